// The AVX2 keystream path: eight blocks at a time, one per 32-bit lane of a
// 256-bit register, then transposed so that each block's eight words lie
// together, byte-swapped and XORed onto the data a register at a time.
// Only this file's functions carry the AVX2 target; the dispatcher calls them
// only on CPUs that have it.
#include <immintrin.h>

#include <cstdint>

#include "crypto/byte_order.h"
#include "crypto/keystream_paths.h"

namespace {

using Lane = __m256i;
#define LANES_FN inline __attribute__((always_inline, target("avx2")))

template <int N>
LANES_FN Lane lane_rotr(Lane x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, N), _mm256_slli_epi32(x, 32 - N));
}
LANES_FN Lane lane_xor(Lane a, Lane b) { return _mm256_xor_si256(a, b); }
LANES_FN Lane lane_broadcast(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
LANES_FN Lane lane_zero() { return _mm256_setzero_si256(); }
LANES_FN Lane lane_add(Lane a, Lane b) { return _mm256_add_epi32(a, b); }
LANES_FN Lane lane_big_sigma0(Lane x) { return lane_xor(lane_xor(lane_rotr<2>(x), lane_rotr<13>(x)), lane_rotr<22>(x)); }
LANES_FN Lane lane_big_sigma1(Lane x) { return lane_xor(lane_xor(lane_rotr<6>(x), lane_rotr<11>(x)), lane_rotr<25>(x)); }
LANES_FN Lane lane_small_sigma0(Lane x) {
  return lane_xor(lane_xor(lane_rotr<7>(x), lane_rotr<18>(x)), _mm256_srli_epi32(x, 3));
}
LANES_FN Lane lane_small_sigma1(Lane x) {
  return lane_xor(lane_xor(lane_rotr<17>(x), lane_rotr<19>(x)), _mm256_srli_epi32(x, 10));
}
LANES_FN Lane lane_ch(Lane e, Lane f, Lane g) { return lane_xor(_mm256_and_si256(lane_xor(f, g), e), g); }
// a ^ b here is b ^ c of the next round, so the compiler computes it once.
LANES_FN Lane lane_maj(Lane a, Lane b, Lane c) {
  return lane_xor(_mm256_and_si256(lane_xor(a, b), lane_xor(b, c)), b);
}

#include "crypto/keystream_lanes.h"

constexpr int LANES = 8;

// Keystream blocks counter .. counter + 7 as eight registers, block k in
// stream[k], each holding its 32 bytes in stream order.
LANES_FN void avx2_keystream_8(const KeystreamPrefix& prefix, uint64_t counter, Lane stream[8]) {
  uint32_t w12[LANES];
  uint32_t w13[LANES];
  for (int k = 0; k < LANES; ++k) {
    uint8_t counter_bytes[8];
    store64_le(counter_bytes, counter + static_cast<uint64_t>(k));
    w12[k] = load32_be(counter_bytes);
    w13[k] = load32_be(counter_bytes + 4);
  }
  Lane r[8];
  lanes_keystream(prefix, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w12)),
                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w13)), r);

  // Each word big-endian, then the 8 x 8 transpose: row i holds word i of
  // every block, column k becomes block k.
  const Lane swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,  //
                                     3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  for (int i = 0; i < 8; ++i) r[i] = _mm256_shuffle_epi8(r[i], swap);
  Lane t[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  // u[q] (q = 0..3) holds words 0..3 of blocks q and q + 4; u[4 + q] words 4..7.
  Lane u[8];
  for (int half = 0; half < 8; half += 4) {
    u[half + 0] = _mm256_unpacklo_epi64(t[half + 0], t[half + 2]);
    u[half + 1] = _mm256_unpackhi_epi64(t[half + 0], t[half + 2]);
    u[half + 2] = _mm256_unpacklo_epi64(t[half + 1], t[half + 3]);
    u[half + 3] = _mm256_unpackhi_epi64(t[half + 1], t[half + 3]);
  }
  for (int q = 0; q < 4; ++q) {
    stream[q] = _mm256_permute2x128_si256(u[q], u[4 + q], 0x20);
    stream[q + 4] = _mm256_permute2x128_si256(u[q], u[4 + q], 0x31);
  }
}

#undef LANES_FN

}  // namespace

__attribute__((target("avx2"))) void keystream_xor_avx2(const KeystreamPrefix* prefix, uint64_t counter,
                                                        uint64_t blocks, uint8_t* data) {
  while (blocks > 0) {
    Lane stream[LANES];
    avx2_keystream_8(*prefix, counter, stream);
    int count = blocks < LANES ? static_cast<int>(blocks) : LANES;
    for (int k = 0; k < count; ++k) {
      __m256i* p = reinterpret_cast<__m256i*>(data + 32 * k);
      _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_loadu_si256(p), stream[k]));
    }
    data += 32 * count;
    counter += static_cast<uint64_t>(count);
    blocks -= static_cast<uint64_t>(count);
  }
}
