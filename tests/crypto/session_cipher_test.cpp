// The session cipher with every keystream path forced in turn: known
// keystream bytes, agreement with a keystream built block by block from
// SHA-256, and the guarantees the LAN sessions rely on (any cut of the
// traffic into calls gives the same bytes and the same state).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/byte_order.h"
#include "crypto/session_cipher.h"
#include "crypto/sha256.h"
#include "crypto_test_support.h"

namespace {

struct KeyAndNonce {
  uint8_t key[32];
  uint8_t nonce[16];
};

KeyAndNonce sequential_key_and_nonce() {
  KeyAndNonce k;
  for (int i = 0; i < 32; ++i) k.key[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 16; ++i) k.nonce[i] = static_cast<uint8_t>(0xa0 + i);
  return k;
}

KeyAndNonce scrambled_key_and_nonce() {
  KeyAndNonce k;
  for (int i = 0; i < 32; ++i) k.key[i] = static_cast<uint8_t>(0x9e * i + 0x35);
  for (int i = 0; i < 16; ++i) k.nonce[i] = static_cast<uint8_t>(0x5b * i + 0xc1);
  return k;
}

// Keystream block j straight from its definition: SHA-256 of key, nonce and
// j as 8 little-endian bytes, spelled out byte by byte.
void reference_block(const KeyAndNonce& k, uint64_t j, uint8_t out[32]) {
  uint8_t message[56];
  memcpy(message, k.key, 32);
  memcpy(message + 32, k.nonce, 16);
  for (int i = 0; i < 8; ++i) message[48 + i] = static_cast<uint8_t>(j >> (8 * i));
  Sha256Context ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, message, sizeof message);
  sha256_final(&ctx, out);
}

// `length` keystream bytes from block `first_block` on.
std::vector<uint8_t> reference_stream(const KeyAndNonce& k, uint64_t first_block, size_t length) {
  std::vector<uint8_t> stream(length);
  for (size_t offset = 0; offset < length; offset += 32) {
    uint8_t block[32];
    reference_block(k, first_block + offset / 32, block);
    memcpy(stream.data() + offset, block, length - offset < 32 ? length - offset : 32);
  }
  return stream;
}

std::vector<uint8_t> sample_data(size_t length) {
  std::vector<uint8_t> data(length);
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  return data;
}

class SessionCipherPath : public ::testing::TestWithParam<KeystreamPath> {
 protected:
  void SetUp() override {
    if (!keystream_force_path(GetParam())) GTEST_SKIP() << "this CPU cannot run the path";
  }
  void TearDown() override { keystream_force_path(KEYSTREAM_PATH_AUTO); }
};

}  // namespace

TEST_P(SessionCipherPath, InitCopiesKeyAndNonceAndStartsAtBlockZero) {
  KeyAndNonce k = scrambled_key_and_nonce();
  SessionCipher cipher;
  memset(&cipher, 0xcc, sizeof cipher);
  session_cipher_init(&cipher, k.key, k.nonce);
  EXPECT_EQ(memcmp(cipher.key, k.key, 32), 0);
  EXPECT_EQ(memcmp(cipher.nonce, k.nonce, 16), 0);
  EXPECT_EQ(cipher.counter, 0u);
  EXPECT_EQ(cipher.position, 32u);
}

// Independently computed keystream of one key and nonce: blocks 0 and 1, and
// block 2^32, whose counter has a non-zero high word.
TEST_P(SessionCipherPath, KnownKeystream) {
  KeyAndNonce k = sequential_key_and_nonce();
  SessionCipher cipher;
  session_cipher_init(&cipher, k.key, k.nonce);
  uint8_t data[64] = {};
  session_cipher_apply(&cipher, data, sizeof data);
  EXPECT_EQ(hex_of(data, 64),
            "1cb37d298013f960668127209f15c06f4fa983b71a9b6b8ec84d09a4b43a8366"
            "9f149bc6b677af6d8b53b3793184776d93cdcfc057744d943aff2b63a6eb1527");

  SessionCipher resumed;
  session_cipher_init(&resumed, k.key, k.nonce);
  resumed.counter = 0x100000000ull;
  uint8_t block[32] = {};
  session_cipher_apply(&resumed, block, sizeof block);
  EXPECT_EQ(hex_of(block, 32), "2259a336d11ab13bdde60d7096e6077a42b81a8a5664ff03706348fb4768264b");
}

// The 33rd byte is the first of block 1, whose counter bytes are 01 00 00 00
// 00 00 00 00.
TEST_P(SessionCipherPath, ThirtyThirdByteUsesBlockOne) {
  KeyAndNonce k = scrambled_key_and_nonce();
  uint8_t message[56];
  memcpy(message, k.key, 32);
  memcpy(message + 32, k.nonce, 16);
  const uint8_t counter_one[8] = {0x01, 0, 0, 0, 0, 0, 0, 0};
  memcpy(message + 48, counter_one, 8);
  uint8_t block_one[32];
  Sha256Context ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, message, 56);
  sha256_final(&ctx, block_one);

  SessionCipher cipher;
  session_cipher_init(&cipher, k.key, k.nonce);
  uint8_t data[33] = {};
  session_cipher_apply(&cipher, data, sizeof data);
  EXPECT_EQ(data[32], block_one[0]);
  EXPECT_EQ(cipher.counter, 2u);
  EXPECT_EQ(cipher.position, 1u);
  EXPECT_EQ(memcmp(cipher.block, block_one, 32), 0);
}

// Lengths around the number of blocks each path computes at once (1, 4, 8,
// 16), from counters where the low word is about to wrap into the high one
// and where the whole counter wraps.
TEST_P(SessionCipherPath, MatchesTheKeystreamDefinition) {
  const size_t lengths[] = {1, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257,
                            511, 512, 513, 543, 1024, 1025, 1536 + 17, 4096};
  const uint64_t first_blocks[] = {0, 3, 0xfffffff5ull, 0xfffffffffffffff9ull};
  KeyAndNonce k = scrambled_key_and_nonce();
  for (uint64_t first_block : first_blocks) {
    for (size_t length : lengths) {
      SessionCipher cipher;
      session_cipher_init(&cipher, k.key, k.nonce);
      cipher.counter = first_block;
      std::vector<uint8_t> data(length, 0);
      session_cipher_apply(&cipher, data.data(), data.size());
      ASSERT_EQ(hex_of(data.data(), length), hex_of(reference_stream(k, first_block, length).data(), length))
          << length << " bytes from block " << first_block;
      // The block the call ended in is the current block, used up to there.
      EXPECT_EQ(cipher.counter, first_block + (length + 31) / 32);
      EXPECT_EQ(cipher.position, (length - 1) % 32 + 1);
      uint8_t last_block[32];
      reference_block(k, cipher.counter - 1, last_block);
      EXPECT_EQ(hex_of(cipher.block, 32), hex_of(last_block, 32)) << length << " bytes from block " << first_block;
    }
  }
}

TEST_P(SessionCipherPath, ApplyingTwiceRestoresTheData) {
  KeyAndNonce k = scrambled_key_and_nonce();
  const std::vector<uint8_t> original = sample_data(1000);
  std::vector<uint8_t> data = original;
  SessionCipher sender;
  SessionCipher receiver;
  session_cipher_init(&sender, k.key, k.nonce);
  session_cipher_init(&receiver, k.key, k.nonce);
  session_cipher_apply(&sender, data.data(), data.size());
  EXPECT_NE(data, original);
  session_cipher_apply(&receiver, data.data(), data.size());
  EXPECT_EQ(data, original);
}

// However the traffic is cut into calls, the bytes and the final state of the
// cipher are those of one call over the whole.
TEST_P(SessionCipherPath, AnyCutIntoCallsGivesTheSameBytesAndState) {
  struct Case {
    const char* name;
    std::vector<size_t> pieces;  // the rest of the buffer follows the last piece
  } cases[] = {
      {"1, 31, 32, 33, rest", {1, 31, 32, 33}},
      {"header then chunk", {4}},
      {"single bytes across a block", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                       1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"empty calls between", {0, 17, 0, 0, 15, 0}},
      {"whole blocks", {32, 64, 512}},
      {"ending a block each time", {31, 32, 32}},
      {"just past a batch", {513, 1}},
      {"records: header fields, then data", {4, 45, 8, 700, 4, 29, 8, 0, 4, 61, 8, 512}},
  };
  KeyAndNonce k = scrambled_key_and_nonce();
  const std::vector<uint8_t> original = sample_data(2000);

  std::vector<uint8_t> whole = original;
  SessionCipher one_call;
  session_cipher_init(&one_call, k.key, k.nonce);
  session_cipher_apply(&one_call, whole.data(), whole.size());

  for (const Case& c : cases) {
    std::vector<uint8_t> data = original;
    SessionCipher cipher;
    session_cipher_init(&cipher, k.key, k.nonce);
    size_t offset = 0;
    for (size_t piece : c.pieces) {
      session_cipher_apply(&cipher, data.data() + offset, piece);
      offset += piece;
    }
    session_cipher_apply(&cipher, data.data() + offset, data.size() - offset);
    EXPECT_EQ(data, whole) << c.name;
    EXPECT_EQ(memcmp(&cipher, &one_call, sizeof cipher), 0) << c.name;
  }
}

TEST_P(SessionCipherPath, LengthZeroChangesNothing) {
  KeyAndNonce k = scrambled_key_and_nonce();
  SessionCipher cipher;
  session_cipher_init(&cipher, k.key, k.nonce);
  for (size_t before : {0u, 5u, 32u}) {
    std::vector<uint8_t> data = sample_data(before + 8);
    session_cipher_apply(&cipher, data.data(), before);
    const std::vector<uint8_t> data_before = data;
    SessionCipher state_before;
    memcpy(&state_before, &cipher, sizeof cipher);
    session_cipher_apply(&cipher, data.data() + before, 0);
    session_cipher_apply(&cipher, nullptr, 0);
    EXPECT_EQ(data, data_before) << "after " << before << " bytes";
    EXPECT_EQ(memcmp(&cipher, &state_before, sizeof cipher), 0) << "after " << before << " bytes";
  }
}

// Data at any alignment: the paths use unaligned wide loads and stores.
TEST_P(SessionCipherPath, DataAtAnyAlignment) {
  KeyAndNonce k = sequential_key_and_nonce();
  const std::vector<uint8_t> expected = reference_stream(k, 0, 600);
  for (size_t shift = 1; shift < 64; shift += 7) {
    std::vector<uint8_t> buffer(600 + shift, 0);
    SessionCipher cipher;
    session_cipher_init(&cipher, k.key, k.nonce);
    session_cipher_apply(&cipher, buffer.data() + shift, 600);
    EXPECT_EQ(hex_of(buffer.data() + shift, 600), hex_of(expected.data(), 600)) << "offset " << shift;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, SessionCipherPath, ::testing::ValuesIn(ALL_KEYSTREAM_PATHS),
                         [](const ::testing::TestParamInfo<KeystreamPath>& info) {
                           return keystream_path_test_name(info.param);
                         });

TEST(SessionCipherWipe, LeavesNoByteOfTheKeyOrItsPrefix) {
  KeyAndNonce k = {};
  for (int i = 0; i < 32; ++i) k.key[i] = static_cast<uint8_t>(0xA0 + i);
  for (int i = 0; i < 16; ++i) k.nonce[i] = static_cast<uint8_t>(i + 1);
  SessionCipher cipher;
  session_cipher_init(&cipher, k.key, k.nonce);
  std::vector<uint8_t> data = sample_data(100);
  session_cipher_apply(&cipher, data.data(), data.size());
  session_cipher_wipe(&cipher);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&cipher);
  for (size_t i = 0; i < sizeof cipher; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(KeystreamPath, ForcingSelectsThePathAndAutoChoosesAgain) {
  for (KeystreamPath path : ALL_KEYSTREAM_PATHS) {
    if (path == KEYSTREAM_PATH_AUTO || !keystream_path_available(path)) continue;
    ASSERT_TRUE(keystream_force_path(path));
    EXPECT_EQ(keystream_current_path(), path);
  }
  ASSERT_TRUE(keystream_force_path(KEYSTREAM_PATH_AUTO));
  EXPECT_NE(keystream_current_path(), KEYSTREAM_PATH_AUTO);
  EXPECT_TRUE(keystream_path_available(KEYSTREAM_PATH_PORTABLE));
  EXPECT_FALSE(keystream_force_path(static_cast<KeystreamPath>(KEYSTREAM_PATH_COUNT)));
}
