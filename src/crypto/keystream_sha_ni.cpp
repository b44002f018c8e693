// The keystream path on the x86 SHA extensions: each block runs through the
// SHA-256 round instruction (two rounds at a time), and several blocks are
// interleaved so that the instructions of one fill the latency of the
// others. The round instruction is what limits this path, so as few rounds
// as possible go through it: rounds 0..11 are in the prefix, and rounds 12
// and 13, where only the counter words vary, are finished with a few integer
// instructions per block. The state is kept in the instruction's own layout
// (words a, b, e, f in one register, c, d, g, h in the other) from there to
// the end. Only this file's functions carry the SHA target; the dispatcher
// calls them only on CPUs that have it.
#include <immintrin.h>

#include <cstdint>

#include "crypto/byte_order.h"
#include "crypto/keystream_paths.h"

namespace {

#define SHA_FN inline __attribute__((always_inline, target("sha,sse4.1")))

// Blocks in flight at once. Two keep the round instruction busy; more only
// spill the sixteen registers the SHA instructions can use, and measured
// slower.
constexpr int INTERLEAVE = 2;

// What is the same for every block of one call.
struct ShaShared {
  // Rounds 12 and 13 with the counter words left out: round 12 adds word 12
  // to a fixed value to give both a and e; round 13 starts from h + K[13].
  uint32_t a12_base;
  uint32_t e12_base;
  uint32_t h13_plus_k;
  uint32_t a11, a10, a9, e11, e10;  // working words after round 11
  __m128i cdgh;                     // c, d, g, h after round 13: fixed
  __m128i words[3];                 // message words 0..11
  __m128i words_16;                 // words 16..18 and the fixed part of word 19
};

// One block in flight.
struct ShaLane {
  __m128i abef;
  __m128i cdgh;
  __m128i first_abef;  // the hash value after the first block
  __m128i first_cdgh;
  __m128i w[4];        // the last four groups of message words, group q in w[q % 4]
};

// Packs four words into the layout of the round instruction: x0 in the top
// 32 bits down to x3 in the bottom ones.
SHA_FN __m128i pack(uint32_t x0, uint32_t x1, uint32_t x2, uint32_t x3) {
  return _mm_set_epi32(static_cast<int>(x0), static_cast<int>(x1), static_cast<int>(x2), static_cast<int>(x3));
}

SHA_FN __m128i load_words(const uint32_t* words) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
}

// Four rounds; `wk` holds round constant + message word for each.
SHA_FN void four_rounds(ShaLane& lane, __m128i wk) {
  lane.cdgh = _mm_sha256rnds2_epu32(lane.cdgh, lane.abef, wk);
  lane.abef = _mm_sha256rnds2_epu32(lane.abef, lane.cdgh, _mm_shuffle_epi32(wk, 0x0e));
}

// Message words 4G .. 4G + 3: groups 0..2 are the same for every block.
template <int G>
SHA_FN __m128i group(const ShaShared& shared, const __m128i w[4]) {
  if constexpr (G < 3) {
    return shared.words[G];
  } else {
    return w[G % 4];
  }
}

// Rounds 4Q .. 4Q + 3 of the first block for every lane (from Q = 4 on).
// Group 4 is fixed but for the counter's low word in word 19; later groups
// come from the schedule instructions.
template <int Q, int N>
SHA_FN void first_block_groups(const ShaShared& shared, ShaLane lane[N]) {
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) {
    __m128i* w = lane[n].w;
    if constexpr (Q == 4) {
      w[0] = _mm_add_epi32(shared.words_16, _mm_slli_si128(w[3], 12));
    } else {
      // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four at a time.
      __m128i last = w[(Q - 1) % 4];
      __m128i x = _mm_add_epi32(_mm_sha256msg1_epu32(group<Q - 4>(shared, w), group<Q - 3>(shared, w)),
                                _mm_alignr_epi8(last, w[(Q - 2) % 4], 4));
      w[Q % 4] = _mm_sha256msg2_epu32(x, last);
    }
    four_rounds(lane[n], _mm_add_epi32(w[Q % 4], load_words(SHA256_K + 4 * Q)));
  }
  if constexpr (Q < 15) first_block_groups<Q + 1, N>(shared, lane);
}

// Rounds 4Q .. 4Q + 3 of the constant padding block for every lane; the
// round inputs are read two at a time straight from the table.
template <int Q, int N>
SHA_FN void second_block_groups(ShaLane lane[N]) {
  __m128i wk_low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(KEYSTREAM_PAD.wk + 4 * Q));
  __m128i wk_high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(KEYSTREAM_PAD.wk + 4 * Q + 2));
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) {
    lane[n].cdgh = _mm_sha256rnds2_epu32(lane[n].cdgh, lane[n].abef, wk_low);
    lane[n].abef = _mm_sha256rnds2_epu32(lane[n].abef, lane[n].cdgh, wk_high);
  }
  if constexpr (Q < 15) second_block_groups<Q + 1, N>(lane);
}

// Rounds 12 and 13 of one block, whose counter gives message words 12
// (`low`) and 13 (`high`), into the lane's state.
SHA_FN void rounds_12_13(const ShaShared& shared, uint32_t low, uint32_t high, ShaLane& lane) {
  uint32_t a12 = shared.a12_base + low;
  uint32_t e12 = shared.e12_base + low;
  uint32_t t1 = shared.h13_plus_k + high + sha256_big_sigma1(e12) + sha256_ch(e12, shared.e11, shared.e10);
  uint32_t t2 = sha256_big_sigma0(a12) + sha256_maj(a12, shared.a11, shared.a10);
  lane.abef = pack(t1 + t2, a12, shared.a9 + t1, e12);
  lane.cdgh = shared.cdgh;
}

// N keystream blocks from `counter` on, XORed onto N * 32 bytes of data.
template <int N>
SHA_FN void sha_xor_blocks(const ShaShared& shared, uint64_t counter, uint8_t* data) {
  ShaLane lane[N];
  // Words 14 and 15 (the 0x80 byte and zeros) are fixed, and so is their
  // part of round inputs 12..15.
  const __m128i wk_14_15 = pack(0, 0, SHA256_K[15], SHA256_K[14] + 0x80000000u);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) {
    uint8_t counter_bytes[8];
    store64_le(counter_bytes, counter + static_cast<uint64_t>(n));
    uint32_t low = load32_be(counter_bytes);
    uint32_t high = load32_be(counter_bytes + 4);
    rounds_12_13(shared, low, high, lane[n]);
    // Words 12..15 for the schedule.
    lane[n].w[3] = _mm_setr_epi32(static_cast<int>(low), static_cast<int>(high), static_cast<int>(0x80000000u), 0);
    // Rounds 14 and 15: the round gives the new a, b, e, f; the old ones
    // become c, d, g, h.
    __m128i abef = _mm_sha256rnds2_epu32(lane[n].cdgh, lane[n].abef, wk_14_15);
    lane[n].cdgh = lane[n].abef;
    lane[n].abef = abef;
  }
  first_block_groups<4, N>(shared, lane);

  const __m128i iv_abef = pack(SHA256_IV[0], SHA256_IV[1], SHA256_IV[4], SHA256_IV[5]);
  const __m128i iv_cdgh = pack(SHA256_IV[2], SHA256_IV[3], SHA256_IV[6], SHA256_IV[7]);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) {
    lane[n].abef = lane[n].first_abef = _mm_add_epi32(lane[n].abef, iv_abef);
    lane[n].cdgh = lane[n].first_cdgh = _mm_add_epi32(lane[n].cdgh, iv_cdgh);
  }
  second_block_groups<0, N>(lane);

  const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
#pragma GCC unroll 16
  for (int n = 0; n < N; ++n) {
    __m128i abef = _mm_add_epi32(lane[n].abef, lane[n].first_abef);
    __m128i cdgh = _mm_add_epi32(lane[n].cdgh, lane[n].first_cdgh);
    // Back to word order: h0..h3 and h4..h7, then big-endian.
    __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    __m128i h0123 = _mm_shuffle_epi8(_mm_blend_epi16(feba, dchg, 0xf0), swap);
    __m128i h4567 = _mm_shuffle_epi8(_mm_alignr_epi8(dchg, feba, 8), swap);
    __m128i* p = reinterpret_cast<__m128i*>(data + 32 * n);
    _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), h0123));
    _mm_storeu_si128(p + 1, _mm_xor_si128(_mm_loadu_si128(p + 1), h4567));
  }
}

#undef SHA_FN

}  // namespace

__attribute__((target("sha,sse4.1"))) void keystream_xor_sha_ni(const KeystreamPrefix* prefix, uint64_t counter,
                                                                uint64_t blocks, uint8_t* data) {
  ShaShared shared;
  // The working words after round 11: a = s[0] ... h = s[7].
  const uint32_t* s = prefix->state;
  uint32_t t1 = s[7] + sha256_big_sigma1(s[4]) + sha256_ch(s[4], s[5], s[6]) + SHA256_K[12];
  uint32_t t2 = sha256_big_sigma0(s[0]) + sha256_maj(s[0], s[1], s[2]);
  shared.a12_base = t1 + t2;
  shared.e12_base = s[3] + t1;
  shared.h13_plus_k = s[6] + SHA256_K[13];
  shared.a11 = s[0];
  shared.a10 = s[1];
  shared.a9 = s[2];
  shared.e11 = s[4];
  shared.e10 = s[5];
  // After round 13, c, d, g, h are a11, a10, e11, e10.
  shared.cdgh = pack(s[0], s[1], s[4], s[5]);
  for (int q = 0; q < 3; ++q) shared.words[q] = load_words(prefix->words + 4 * q);
  shared.words_16 = load_words(prefix->words + 16);
  while (blocks >= INTERLEAVE) {
    sha_xor_blocks<INTERLEAVE>(shared, counter, data);
    data += 32 * INTERLEAVE;
    counter += INTERLEAVE;
    blocks -= INTERLEAVE;
  }
  for (; blocks > 0; --blocks) {
    sha_xor_blocks<1>(shared, counter, data);
    data += 32;
    counter += 1;
  }
}
