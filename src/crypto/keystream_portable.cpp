// The portable keystream path: one block at a time in plain C++, for CPUs
// without the wider instructions and as the reference the others must match.
#include <cstdint>

#include "crypto/byte_order.h"
#include "crypto/keystream_paths.h"

namespace {

using Lane = uint32_t;
#define LANES_FN inline __attribute__((always_inline))

LANES_FN Lane lane_broadcast(uint32_t x) { return x; }
LANES_FN Lane lane_zero() { return 0; }
LANES_FN Lane lane_add(Lane a, Lane b) { return a + b; }
LANES_FN Lane lane_big_sigma0(Lane x) { return sha256_big_sigma0(x); }
LANES_FN Lane lane_big_sigma1(Lane x) { return sha256_big_sigma1(x); }
LANES_FN Lane lane_small_sigma0(Lane x) { return sha256_small_sigma0(x); }
LANES_FN Lane lane_small_sigma1(Lane x) { return sha256_small_sigma1(x); }
LANES_FN Lane lane_ch(Lane e, Lane f, Lane g) { return ((f ^ g) & e) ^ g; }
LANES_FN Lane lane_maj(Lane a, Lane b, Lane c) { return ((a ^ b) & (b ^ c)) ^ b; }

#include "crypto/keystream_lanes.h"

#undef LANES_FN

}  // namespace

void keystream_xor_portable(const KeystreamPrefix* prefix, uint64_t counter, uint64_t blocks, uint8_t* data) {
  for (uint64_t i = 0; i < blocks; ++i) {
    uint8_t counter_bytes[8];
    store64_le(counter_bytes, counter + i);
    uint32_t words[8];
    lanes_keystream(*prefix, load32_be(counter_bytes), load32_be(counter_bytes + 4), words);
    uint8_t stream[32];
    for (int k = 0; k < 8; ++k) store32_be(stream + 4 * k, words[k]);
    xor_32(data + 32 * i, stream);
  }
}
