// The AVX-512 keystream path: sixteen blocks at a time, one per 32-bit lane
// of a 512-bit register. Rotations are single instructions and the
// three-input functions (Ch, Maj, the three-way XORs) one ternary-logic
// instruction each. The sixteen results are transposed so that each block's
// words lie together, byte-swapped and XORed onto the data 64 bytes at a
// time. Only this file's functions carry the AVX-512 target; the dispatcher
// calls them only on CPUs that have AVX-512F and AVX-512BW.

// GCC 12 reports its own _mm512_undefined_epi32 (a self-initialised value
// that the ror and shuffle intrinsics pass for the unused merge source) as
// maybe uninitialised once they are inlined; the value is never read. Clang
// has no such warning and would warn about the name.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#include "crypto/byte_order.h"
#include "crypto/keystream_paths.h"

namespace {

using Lane = __m512i;
#define LANES_FN inline __attribute__((always_inline, target("avx512f,avx512bw")))

// Truth tables for _mm512_ternarylogic_epi32(a, b, c, table).
constexpr int TERNARY_XOR3 = 0x96;    // a ^ b ^ c
constexpr int TERNARY_CHOOSE = 0xca;  // a ? b : c
constexpr int TERNARY_MAJORITY = 0xe8;

LANES_FN Lane lane_xor3(Lane a, Lane b, Lane c) { return _mm512_ternarylogic_epi32(a, b, c, TERNARY_XOR3); }
LANES_FN Lane lane_broadcast(uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
LANES_FN Lane lane_zero() { return _mm512_setzero_si512(); }
LANES_FN Lane lane_add(Lane a, Lane b) { return _mm512_add_epi32(a, b); }
LANES_FN Lane lane_big_sigma0(Lane x) {
  return lane_xor3(_mm512_ror_epi32(x, 2), _mm512_ror_epi32(x, 13), _mm512_ror_epi32(x, 22));
}
LANES_FN Lane lane_big_sigma1(Lane x) {
  return lane_xor3(_mm512_ror_epi32(x, 6), _mm512_ror_epi32(x, 11), _mm512_ror_epi32(x, 25));
}
LANES_FN Lane lane_small_sigma0(Lane x) {
  return lane_xor3(_mm512_ror_epi32(x, 7), _mm512_ror_epi32(x, 18), _mm512_srli_epi32(x, 3));
}
LANES_FN Lane lane_small_sigma1(Lane x) {
  return lane_xor3(_mm512_ror_epi32(x, 17), _mm512_ror_epi32(x, 19), _mm512_srli_epi32(x, 10));
}
LANES_FN Lane lane_ch(Lane e, Lane f, Lane g) { return _mm512_ternarylogic_epi32(e, f, g, TERNARY_CHOOSE); }
LANES_FN Lane lane_maj(Lane a, Lane b, Lane c) { return _mm512_ternarylogic_epi32(a, b, c, TERNARY_MAJORITY); }

#include "crypto/keystream_lanes.h"

constexpr int LANES = 16;

// Keystream blocks counter .. counter + 15 as eight registers of two blocks
// each: stream[m] holds blocks 2m and 2m + 1 in stream order.
LANES_FN void avx512_keystream_16(const KeystreamPrefix& prefix, uint64_t counter, Lane stream[8]) {
  uint32_t w12[LANES];
  uint32_t w13[LANES];
  for (int k = 0; k < LANES; ++k) {
    uint8_t counter_bytes[8];
    store64_le(counter_bytes, counter + static_cast<uint64_t>(k));
    w12[k] = load32_be(counter_bytes);
    w13[k] = load32_be(counter_bytes + 4);
  }
  Lane r[8];
  lanes_keystream(prefix, _mm512_loadu_si512(w12), _mm512_loadu_si512(w13), r);

  // Each word big-endian, then the transpose: row i holds word i of every
  // block; block k must become the 32 bytes (r[0][k], ..., r[7][k]).
  const Lane swap = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
  for (int i = 0; i < 8; ++i) r[i] = _mm512_shuffle_epi8(r[i], swap);
  // Within each 128-bit quarter q: t[k] (rows 0..3) and t[4 + k] (rows 4..7)
  // hold words 0..3 and 4..7 of block 4q + k.
  Lane t[8];
  for (int half = 0; half < 8; half += 4) {
    Lane lo01 = _mm512_unpacklo_epi32(r[half + 0], r[half + 1]);
    Lane hi01 = _mm512_unpackhi_epi32(r[half + 0], r[half + 1]);
    Lane lo23 = _mm512_unpacklo_epi32(r[half + 2], r[half + 3]);
    Lane hi23 = _mm512_unpackhi_epi32(r[half + 2], r[half + 3]);
    t[half + 0] = _mm512_unpacklo_epi64(lo01, lo23);
    t[half + 1] = _mm512_unpackhi_epi64(lo01, lo23);
    t[half + 2] = _mm512_unpacklo_epi64(hi01, hi23);
    t[half + 3] = _mm512_unpackhi_epi64(hi01, hi23);
  }
  // Join the two halves of each block: low[k] holds blocks k and 4 + k,
  // high[k] blocks 8 + k and 12 + k, 32 bytes each.
  const Lane join_low = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const Lane join_high = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  Lane low[4];
  Lane high[4];
  for (int k = 0; k < 4; ++k) {
    low[k] = _mm512_permutex2var_epi64(t[k], join_low, t[4 + k]);
    high[k] = _mm512_permutex2var_epi64(t[k], join_high, t[4 + k]);
  }
  // Pair neighbouring blocks: 0x44 takes the low 256 bits of both
  // operands, 0xee the high ones.
  stream[0] = _mm512_shuffle_i64x2(low[0], low[1], 0x44);    // blocks 0, 1
  stream[1] = _mm512_shuffle_i64x2(low[2], low[3], 0x44);    // blocks 2, 3
  stream[2] = _mm512_shuffle_i64x2(low[0], low[1], 0xee);    // blocks 4, 5
  stream[3] = _mm512_shuffle_i64x2(low[2], low[3], 0xee);    // blocks 6, 7
  stream[4] = _mm512_shuffle_i64x2(high[0], high[1], 0x44);  // blocks 8, 9
  stream[5] = _mm512_shuffle_i64x2(high[2], high[3], 0x44);  // blocks 10, 11
  stream[6] = _mm512_shuffle_i64x2(high[0], high[1], 0xee);  // blocks 12, 13
  stream[7] = _mm512_shuffle_i64x2(high[2], high[3], 0xee);  // blocks 14, 15
}

#undef LANES_FN

}  // namespace

__attribute__((target("avx512f,avx512bw"))) void keystream_xor_avx512(const KeystreamPrefix* prefix,
                                                                      uint64_t counter, uint64_t blocks,
                                                                      uint8_t* data) {
  while (blocks >= LANES) {
    Lane stream[8];
    avx512_keystream_16(*prefix, counter, stream);
    for (int m = 0; m < 8; ++m) {
      uint8_t* p = data + 64 * m;
      _mm512_storeu_si512(p, _mm512_xor_si512(_mm512_loadu_si512(p), stream[m]));
    }
    data += 32 * LANES;
    counter += LANES;
    blocks -= LANES;
  }
  if (blocks > 0) {
    // The last few blocks: masked loads and stores touch only their bytes.
    Lane stream[8];
    avx512_keystream_16(*prefix, counter, stream);
    for (int m = 0; m < 8 && 2 * static_cast<uint64_t>(m) < blocks; ++m) {
      __mmask8 mask = 2 * static_cast<uint64_t>(m) + 1 < blocks ? 0xff : 0x0f;
      uint8_t* p = data + 64 * m;
      Lane x = _mm512_xor_si512(_mm512_maskz_loadu_epi64(mask, p), stream[m]);
      _mm512_mask_storeu_epi64(p, mask, x);
    }
  }
}
