// SHA-256, HMAC-SHA256 and the session keystream against OpenSSL on random
// inputs cut into random pieces, every keystream path and every SHA-256
// compression in turn. The seed is
// printed; LUMBRO_TEST_SEED=<number> repeats a run.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "crypto/session_cipher.h"
#include "crypto/sha256.h"
#include "crypto_test_support.h"

namespace {

// The static lambda runs once per process, so every test here uses the same seed and it is printed
// once. LUMBRO_TEST_SEED is read as base 10; without it, two random_device draws are joined into
// the high and low 32 bits.
uint64_t test_seed() {
  static const uint64_t seed = [] {
    const char* fixed = getenv("LUMBRO_TEST_SEED");
    uint64_t value = fixed != nullptr ? strtoull(fixed, nullptr, 10)
                                      : (static_cast<uint64_t>(std::random_device{}()) << 32) |
                                            std::random_device{}();
    printf("crypto differential seed: %llu (LUMBRO_TEST_SEED=%llu repeats it)\n",
           static_cast<unsigned long long>(value), static_cast<unsigned long long>(value));
    return value;
  }();
  return seed;
}

// Each byte is the low 8 bits of one generator output.
std::vector<uint8_t> random_bytes(std::mt19937_64& rng, size_t length) {
  std::vector<uint8_t> bytes(length);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// Cuts `length` into pieces: mostly the sizes that straddle a keystream
// block (1, 31, 32, 33), some of any size, some empty.
std::vector<size_t> random_pieces(std::mt19937_64& rng, size_t length) {
  // Two picks in three come from this table and one in three is uniform over 0 to 699. Each piece
  // is cut down to what is left, so the pieces add up to exactly length. A 0 piece leaves left
  // unchanged, which puts empty calls between the real ones.
  static const size_t BOUNDARY_SIZES[] = {1, 31, 32, 33, 0, 64, 511, 513};
  std::vector<size_t> pieces;
  size_t left = length;
  while (left > 0) {
    size_t piece = rng() % 3 == 0 ? rng() % 700 : BOUNDARY_SIZES[rng() % 8];
    if (piece > left) piece = left;
    pieces.push_back(piece);
    left -= piece;
  }
  return pieces;
}

// Forces the parameter's keystream path for one test and skips the test where the CPU lacks it.
// TearDown puts AUTO back so later tests are not left on a forced path.
class OpensslDifferentialPath : public ::testing::TestWithParam<KeystreamPath> {
 protected:
  void SetUp() override {
    if (!keystream_force_path(GetParam())) GTEST_SKIP() << "this CPU cannot run the path";
  }
  void TearDown() override { keystream_force_path(KEYSTREAM_PATH_AUTO); }
};

// Runs each SHA-256 and HMAC test under the compression its parameter forces, through
// ForcedSha256Compression's SetUp and TearDown.
class OpensslDifferential : public ForcedSha256Compression {};

}  // namespace

TEST_P(OpensslDifferentialPath, KeystreamMatchesSha256OfKeyNonceCounter) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  for (int trial = 0; trial < 150; ++trial) {
    std::vector<uint8_t> key = random_bytes(rng, 32);
    std::vector<uint8_t> nonce = random_bytes(rng, 16);
    // Mostly counters from 0 as in a session; some just before the low
    // word wraps into the high one.
    uint64_t first_block = rng() % 4 == 0 ? 0xffffffffull - rng() % 40 : 0;
    // Up to 5999 bytes, which can be 0; with 0 no reference block is built and the cipher gets no
    // pieces.
    size_t length = rng() % 6000;
    std::vector<uint8_t> data = random_bytes(rng, length);
    std::vector<uint8_t> expected = data;
    // Reference keystream from its definition: block j is SHA-256 of key, nonce and j as 8
    // little-endian bytes, XORed onto the data. The last block is cut short. Example: with
    // first_block 0xfffffffc, offset 128 gives j = 0x100000000, the first block that sets the high
    // word.
    for (size_t offset = 0; offset < length; offset += 32) {
      uint8_t message[56];
      memcpy(message, key.data(), 32);
      memcpy(message + 32, nonce.data(), 16);
      uint64_t j = first_block + offset / 32;
      for (int i = 0; i < 8; ++i) message[48 + i] = static_cast<uint8_t>(j >> (8 * i));
      uint8_t block[32];
      SHA256(message, sizeof message, block);
      for (size_t i = 0; i < 32 && offset + i < length; ++i) expected[offset + i] ^= block[i];
    }

    SessionCipher cipher;
    session_cipher_init(&cipher, key.data(), nonce.data());
    // Set straight after init, which leaves position at 32 with no block left in hand, so the
    // first apply computes block first_block itself.
    cipher.counter = first_block;
    size_t offset = 0;
    // The pieces add up to length, so the cipher covers exactly the bytes the reference did,
    // however they are split into calls.
    for (size_t piece : random_pieces(rng, length)) {
      session_cipher_apply(&cipher, data.data() + offset, piece);
      offset += piece;
    }
    // Compared as hex so a mismatch prints readable bytes, together with the trial, the length and
    // the first block.
    ASSERT_EQ(hex_of(data.data(), length), hex_of(expected.data(), length))
        << "trial " << trial << ", " << length << " bytes from block " << first_block;
  }
}

// Test names come from keystream_path_test_name, which turns '-' into '_' so each path name is a
// valid gtest name.
INSTANTIATE_TEST_SUITE_P(EveryPath, OpensslDifferentialPath, ::testing::ValuesIn(ALL_KEYSTREAM_PATHS),
                         [](const ::testing::TestParamInfo<KeystreamPath>& info) {
                           return keystream_path_test_name(info.param);
                         });

TEST_P(OpensslDifferential, Sha256InRandomPieces) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  // The seed is offset by 1 so this test draws a different random sequence from the keystream
  // test.
  std::mt19937_64 rng(seed + 1);
  for (int trial = 0; trial < 400; ++trial) {
    // Trials 0 to 199 hash each length from 0 to 199 once, which crosses SHA-256's padding edges
    // at 55, 56 and 64 bytes. Later trials take random lengths below 3000.
    size_t length = trial < 200 ? static_cast<size_t>(trial) : rng() % 3000;
    std::vector<uint8_t> message = random_bytes(rng, length);
    uint8_t expected[32];
    SHA256(message.data(), message.size(), expected);

    Sha256Context ctx;
    sha256_init(&ctx);
    size_t offset = 0;
    for (size_t piece : random_pieces(rng, length)) {
      sha256_update(&ctx, message.data() + offset, piece);
      offset += piece;
    }
    uint8_t digest[32];
    sha256_final(&ctx, digest);
    ASSERT_EQ(hex_of(digest, 32), hex_of(expected, 32)) << "trial " << trial << ", " << length << " bytes";
  }
}

TEST_P(OpensslDifferential, HmacSha256) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed + 2);
  for (int trial = 0; trial < 400; ++trial) {
    // Every key length up to three blocks, and a random message.
    size_t key_length = static_cast<size_t>(trial) % 193;
    size_t message_length = rng() % 600;
    std::vector<uint8_t> key = random_bytes(rng, key_length);
    std::vector<uint8_t> message = random_bytes(rng, message_length);
    uint8_t expected[32];
    unsigned int expected_length = 0;
    // A one-byte placeholder, so that OpenSSL's HMAC gets a non-null pointer for an empty key or
    // message.
    static const uint8_t NO_BYTES[1] = {0};
    HMAC(EVP_sha256(), key_length > 0 ? key.data() : NO_BYTES, static_cast<int>(key_length),
         message_length > 0 ? message.data() : NO_BYTES, message_length, expected, &expected_length);
    // SHA-256 HMAC output is 32 bytes; anything else means the reference call went wrong.
    ASSERT_EQ(expected_length, 32u);
    uint8_t mac[32];
    hmac_sha256(key.data(), key_length, message.data(), message_length, mac);
    ASSERT_EQ(hex_of(mac, 32), hex_of(expected, 32))
        << "trial " << trial << ", key " << key_length << " bytes, message " << message_length << " bytes";
  }
}

// Runs both SHA-256 tests once for each compression in ALL_SHA256_COMPRESSIONS, named by
// sha256_compression_test_name.
INSTANTIATE_TEST_SUITE_P(EveryCompression, OpensslDifferential, ::testing::ValuesIn(ALL_SHA256_COMPRESSIONS),
                         sha256_compression_test_name);
