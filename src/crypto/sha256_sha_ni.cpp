// SHA-256 compression on the x86 SHA extensions: the round instruction does
// two rounds at a time and the two schedule instructions extend the message
// four words at a time. The state stays in the instructions' own layout
// (words a, b, e, f in one register, c, d, g, h in the other) from the first
// block of a call to the last, and is converted from and back to word order
// only once per call. Input is read with unaligned loads, so blocks may sit
// anywhere in the caller's memory. Only this file's functions carry the SHA
// target; the dispatcher calls them only on CPUs that have it.
#include <immintrin.h>

#include <cstdint>

#include "crypto/sha256_compressions.h"
#include "crypto/sha256_tables.h"

namespace {

#define SHA_FN inline __attribute__((always_inline, target("sha,sse4.1")))

// The running state of one block: the working words and the message words of
// the last four groups of four, group q in w[q % 4].
struct ShaBlock {
  __m128i abef;
  __m128i cdgh;
  __m128i w[4];
};

// Rounds 4Q .. 4Q + 3. Groups 0..3 are the block's own words, byte-swapped
// to big-endian order; later ones come from the schedule:
// W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four at a time.
template <int Q>
SHA_FN void block_groups(ShaBlock& b, const uint8_t* block) {
  __m128i* w = b.w;
  if constexpr (Q < 4) {
    const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    w[Q] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * Q)), swap);
  } else {
    __m128i last = w[(Q - 1) % 4];
    __m128i x = _mm_add_epi32(_mm_sha256msg1_epu32(w[Q % 4], w[(Q - 3) % 4]),
                              _mm_alignr_epi8(last, w[(Q - 2) % 4], 4));
    w[Q % 4] = _mm_sha256msg2_epu32(x, last);
  }
  __m128i wk = _mm_add_epi32(w[Q % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(SHA256_K + 4 * Q)));
  b.cdgh = _mm_sha256rnds2_epu32(b.cdgh, b.abef, wk);
  b.abef = _mm_sha256rnds2_epu32(b.abef, b.cdgh, _mm_shuffle_epi32(wk, 0x0e));
  if constexpr (Q < 15) block_groups<Q + 1>(b, block);
}

#undef SHA_FN

}  // namespace

__attribute__((target("sha,sse4.1"))) void sha256_blocks_sha_ni(uint32_t state[8], const uint8_t* blocks,
                                                                uint64_t count) {
  if (count == 0) return;
  // From h0..h3 (a, b, c, d) and h4..h7 (e, f, g, h), lowest word first, to
  // the round instruction's layout: a, b, e, f and c, d, g, h from the top
  // 32 bits down.
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  __m128i cdab = _mm_shuffle_epi32(abcd, 0xb1);
  __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1b);
  ShaBlock b;
  b.abef = _mm_alignr_epi8(cdab, hgfe, 8);
  b.cdgh = _mm_blend_epi16(hgfe, cdab, 0xf0);
  for (uint64_t i = 0; i < count; ++i) {
    __m128i abef = b.abef;
    __m128i cdgh = b.cdgh;
    block_groups<0>(b, blocks + 64 * i);
    b.abef = _mm_add_epi32(b.abef, abef);
    b.cdgh = _mm_add_epi32(b.cdgh, cdgh);
  }
  // Back to word order.
  __m128i feba = _mm_shuffle_epi32(b.abef, 0x1b);
  __m128i dchg = _mm_shuffle_epi32(b.cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}
