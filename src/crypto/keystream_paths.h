// The keystream paths behind keystream_xor_blocks, each in its own file and
// compiled for its own instruction set, and the choice among them.
#pragma once
#include <cstdint>

#include "crypto/keystream.h"
#include "crypto/sha256_tables.h"

// The second block of every keystream block is the padding of a 56-byte
// message: 56 zero bytes and the length, 448 bits. Its whole message
// schedule is therefore constant; each entry is round constant + word.
struct KeystreamPadSchedule {
  uint32_t wk[64];
};

constexpr KeystreamPadSchedule keystream_pad_schedule() {
  uint32_t w[64] = {};
  w[15] = 448;
  for (int t = 16; t < 64; ++t) {
    w[t] = sha256_small_sigma1(w[t - 2]) + w[t - 7] + sha256_small_sigma0(w[t - 15]) + w[t - 16];
  }
  KeystreamPadSchedule schedule = {};
  for (int t = 0; t < 64; ++t) schedule.wk[t] = SHA256_K[t] + w[t];
  return schedule;
}

inline constexpr KeystreamPadSchedule KEYSTREAM_PAD = keystream_pad_schedule();

// XORs keystream blocks counter .. counter + blocks - 1 onto `data`.
using KeystreamXorFunction = void (*)(const KeystreamPrefix* prefix, uint64_t counter, uint64_t blocks,
                                      uint8_t* data);

void keystream_xor_portable(const KeystreamPrefix* prefix, uint64_t counter, uint64_t blocks, uint8_t* data);
void keystream_xor_avx2(const KeystreamPrefix* prefix, uint64_t counter, uint64_t blocks, uint8_t* data);
void keystream_xor_sha_ni(const KeystreamPrefix* prefix, uint64_t counter, uint64_t blocks, uint8_t* data);
void keystream_xor_avx512(const KeystreamPrefix* prefix, uint64_t counter, uint64_t blocks, uint8_t* data);

// The function of `path` (not AUTO) when this build and this CPU can run it,
// none otherwise. Implemented once per processor family.
KeystreamXorFunction keystream_path_function(KeystreamPath path);
