// The keystream's precomputation per key and nonce, and the choice of path.
#include "crypto/keystream.h"

#include <atomic>

#include "crypto/byte_order.h"
#include "crypto/keystream_paths.h"
#include "crypto/sha256_tables.h"

namespace {

// The path in use and its function; AUTO and none until the first keystream
// is needed or a path is forced. Any thread may resolve them: they all reach
// the same answer.
std::atomic<uint32_t> g_keystream_path{KEYSTREAM_PATH_AUTO};
std::atomic<KeystreamXorFunction> g_keystream_function{nullptr};

// Fastest first.
constexpr KeystreamPath PATH_PREFERENCE[] = {KEYSTREAM_PATH_AVX512, KEYSTREAM_PATH_SHA_NI, KEYSTREAM_PATH_AVX2,
                                             KEYSTREAM_PATH_PORTABLE};

KeystreamPath fastest_path() {
  for (KeystreamPath path : PATH_PREFERENCE) {
    if (keystream_path_function(path) != nullptr) return path;
  }
  return KEYSTREAM_PATH_PORTABLE;
}

// `path` must be available and not AUTO.
void select_path(KeystreamPath path) {
  g_keystream_function.store(keystream_path_function(path), std::memory_order_relaxed);
  g_keystream_path.store(path, std::memory_order_relaxed);
}

}  // namespace

void keystream_prefix_init(KeystreamPrefix* prefix, const uint8_t key[32], const uint8_t nonce[16]) {
  // The first block's message words with the counter words left at 0; they
  // are only read where keystream_word_fixed says they are complete.
  uint32_t w[64] = {};
  for (int t = 0; t < 8; ++t) w[t] = load32_be(key + 4 * t);
  for (int t = 0; t < 4; ++t) w[8 + t] = load32_be(nonce + 4 * t);
  w[14] = 0x80000000;  // the 0x80 byte right after the 56 message bytes
  w[15] = 0;
  for (int t = 16; t < 64; ++t) {
    uint32_t sum = 0;
    if (keystream_word_fixed(t - 2)) sum += sha256_small_sigma1(w[t - 2]);
    if (keystream_word_fixed(t - 7)) sum += w[t - 7];
    if (keystream_word_fixed(t - 15)) sum += sha256_small_sigma0(w[t - 15]);
    if (keystream_word_fixed(t - 16)) sum += w[t - 16];
    w[t] = sum;
  }
  for (int t = 0; t < 64; ++t) prefix->words[t] = w[t];

  uint32_t s[8];
  for (int i = 0; i < 8; ++i) s[i] = SHA256_IV[i];
  for (int t = 0; t < 12; ++t) {
    uint32_t t1 = s[7] + sha256_big_sigma1(s[4]) + sha256_ch(s[4], s[5], s[6]) + SHA256_K[t] + w[t];
    uint32_t t2 = sha256_big_sigma0(s[0]) + sha256_maj(s[0], s[1], s[2]);
    for (int i = 7; i > 0; --i) s[i] = s[i - 1];
    s[4] += t1;
    s[0] = t1 + t2;
  }
  for (int i = 0; i < 8; ++i) prefix->state[i] = s[i];
}

void keystream_xor_blocks(const KeystreamPrefix* prefix, uint64_t counter, uint64_t blocks, uint8_t* data) {
  if (blocks == 0) return;
  KeystreamXorFunction function = g_keystream_function.load(std::memory_order_relaxed);
  if (function == nullptr) {
    select_path(fastest_path());
    function = g_keystream_function.load(std::memory_order_relaxed);
  }
  function(prefix, counter, blocks, data);
}

bool keystream_path_available(KeystreamPath path) {
  if (path == KEYSTREAM_PATH_AUTO) return true;
  return keystream_path_function(path) != nullptr;
}

bool keystream_force_path(KeystreamPath path) {
  if (!keystream_path_available(path)) return false;
  select_path(path == KEYSTREAM_PATH_AUTO ? fastest_path() : path);
  return true;
}

KeystreamPath keystream_current_path() {
  if (g_keystream_path.load(std::memory_order_relaxed) == KEYSTREAM_PATH_AUTO) select_path(fastest_path());
  return static_cast<KeystreamPath>(g_keystream_path.load(std::memory_order_relaxed));
}

const char* keystream_path_name(KeystreamPath path) {
  switch (path) {
    case KEYSTREAM_PATH_AUTO:
      return "auto";
    case KEYSTREAM_PATH_PORTABLE:
      return "portable";
    case KEYSTREAM_PATH_AVX2:
      return "avx2";
    case KEYSTREAM_PATH_SHA_NI:
      return "sha-ni";
    case KEYSTREAM_PATH_AVX512:
      return "avx512";
  }
  return "unknown";
}
