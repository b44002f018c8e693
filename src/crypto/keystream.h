// Generation of the session keystream. Block j is SHA-256 over the 56 bytes
// key[32] || nonce[16] || j (64-bit little-endian): two compressions, the
// first over those bytes with 0x80 and zeros after them, the second over a
// padding block that carries only the length (448 bits) and is the same for
// every j. Only message words 12 and 13 of the first block (the counter)
// change from block to block, so much of the work is done once per key and
// nonce, and the blocks, independent of one another, are computed many at a
// time by the fastest path the CPU offers. Every path gives the same bytes.
#pragma once
#include <cstdint>

// What is computed once per key and nonce.
struct KeystreamPrefix {
  // Message schedule of the first block. words[t] is the word itself where it
  // does not depend on the counter (keystream_word_fixed), otherwise the sum
  // of those of its terms that do not (0 for the counter words 12 and 13).
  uint32_t words[64];
  // The working words a..h after rounds 0..11, which see only key and nonce.
  uint32_t state[8];
};

// Whether message word t (0..63) of the first block is the same for every
// counter: words 0..11 (key and nonce) and 14, 15 (padding) are, and so is
// every later word built only from such words.
constexpr bool keystream_word_fixed(int t) {
  bool fixed[64] = {};
  for (int i = 0; i < 64; ++i) {
    fixed[i] = i < 16 ? (i != 12 && i != 13)
                      : fixed[i - 2] && fixed[i - 7] && fixed[i - 15] && fixed[i - 16];
  }
  return fixed[t];
}

void keystream_prefix_init(KeystreamPrefix* prefix, const uint8_t key[32], const uint8_t nonce[16]);

// XORs keystream blocks counter, counter + 1, ... counter + blocks - 1 onto
// blocks * 32 bytes of `data`, through the selected path.
void keystream_xor_blocks(const KeystreamPrefix* prefix, uint64_t counter, uint64_t blocks, uint8_t* data);

enum KeystreamPath : uint32_t {
  KEYSTREAM_PATH_AUTO = 0,  // the fastest path this CPU offers
  KEYSTREAM_PATH_PORTABLE = 1,
  KEYSTREAM_PATH_AVX2 = 2,      // 8 blocks at a time
  KEYSTREAM_PATH_SHA_NI = 3,    // x86 SHA extensions, several blocks interleaved
  KEYSTREAM_PATH_AVX512 = 4,    // 16 blocks at a time
};
constexpr uint32_t KEYSTREAM_PATH_COUNT = 5;

// Whether this build and this CPU can run the path (AUTO and PORTABLE always).
bool keystream_path_available(KeystreamPath path);
// Makes every later keystream go through `path`; AUTO returns to choosing the
// fastest. Returns false, changing nothing, when the path is not available.
// For tests and benchmarks: a switch while a cipher is in use elsewhere is
// harmless (all paths agree) but not meant to happen.
bool keystream_force_path(KeystreamPath path);
// The path in use now; never AUTO.
KeystreamPath keystream_current_path();
// "auto", "portable", "avx2", "sha-ni", "avx512"; "unknown" otherwise.
const char* keystream_path_name(KeystreamPath path);
