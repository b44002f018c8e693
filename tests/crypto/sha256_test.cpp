// SHA-256 and HMAC-SHA256 against published answers: the FIPS 180-4
// examples, messages around the one- and two-block padding boundary,
// incremental hashing cut at every point, and the RFC 4231 HMAC cases; each
// under every compression this CPU can run. Also the switch between them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/sha256.h"
#include "crypto_test_support.h"

namespace {

std::string sha256_hex(const void* data, size_t length) {
  Sha256Context ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data, length);
  uint8_t digest[32];
  sha256_final(&ctx, digest);
  return hex_of(digest, 32);
}

std::string sha256_hex(const std::string& message) { return sha256_hex(message.data(), message.size()); }

// The FIPS 180-4 two-block example; its prefixes give messages of every
// length around the padding boundary.
const std::string MESSAGE_896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
    "nopqrstu";

class Sha256 : public ForcedSha256Compression {};
class HmacSha256 : public ForcedSha256Compression {};

}  // namespace

TEST_P(Sha256, FipsExamples) {
  struct Case {
    const char* name;
    std::string message;
    const char* digest;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits", MESSAGE_896, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha256_hex(c.message), c.digest) << c.name;
}

TEST_P(Sha256, MillionA) {
  std::string thousand(1000, 'a');
  Sha256Context ctx;
  sha256_init(&ctx);
  for (int i = 0; i < 1000; ++i) sha256_update(&ctx, thousand.data(), thousand.size());
  uint8_t digest[32];
  sha256_final(&ctx, digest);
  EXPECT_EQ(hex_of(digest, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(ctx.bit_count, 8000000u);
}

// Up to 55 bytes, padding and length fit the last block; 56 to 63 need one
// more; 64 and 65 start a block of their own.
TEST_P(Sha256, LengthsAroundThePaddingBoundary) {
  struct Case {
    size_t length;
    const char* digest;
  } cases[] = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {55, "4243974b4dd5dcbe9952db216e4e399d1d1a21d0bc15d6197aa93a12136cef55"},
      {56, "078c0dfc3278fd7759920f5cca94c6d55db2c694510f6e26a8fe5c5b50a4f417"},
      {63, "6e406c4796591ba9868fe98f1c8201e06c6d8b55d273f17fdd957d1288a31d85"},
      {64, "2ff100b36c386c65a1afc462ad53e25479bec9498ed00aa5a04de584bc25301b"},
      {65, "c9921c3698ec01ddbeff794e96e28e9d47ef23c08618553c9b345fe6c55d3562"},
      {111, "a1f8892caff6d17a915a750bf28df3ce68f77b75209f8f96f7ad4a037e9a635f"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha256_hex(MESSAGE_896.substr(0, c.length)), c.digest) << c.length;
}

// Any cut of the input into updates, empty ones included, gives the digest
// of the whole: here every pair of cut points in a 200-byte message.
TEST_P(Sha256, IncrementalEqualsOneShotAtEverySplit) {
  uint8_t message[200];
  for (int i = 0; i < 200; ++i) message[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::string expected = "2c7e18c942ef065b526a2d4e5546283749cd3ddfb51d8fc71f42717363685f46";
  ASSERT_EQ(sha256_hex(message, sizeof message), expected);
  for (size_t first = 0; first <= 200; ++first) {
    for (size_t second = first; second <= 200; ++second) {
      Sha256Context ctx;
      sha256_init(&ctx);
      sha256_update(&ctx, nullptr, 0);
      sha256_update(&ctx, message, first);
      sha256_update(&ctx, message + first, 0);
      sha256_update(&ctx, message + first, second - first);
      sha256_update(&ctx, message + second, 200 - second);
      uint8_t digest[32];
      sha256_final(&ctx, digest);
      ASSERT_EQ(hex_of(digest, 32), expected) << "cut at " << first << " and " << second;
    }
  }
}

TEST_P(Sha256, InitStartsAfreshWhateverTheContextHeld) {
  Sha256Context ctx;
  memset(&ctx, 0xa5, sizeof ctx);
  sha256_init(&ctx);
  EXPECT_EQ(ctx.bit_count, 0u);
  for (uint8_t byte : ctx.block) ASSERT_EQ(byte, 0);
  sha256_update(&ctx, "abc", 3);
  uint8_t digest[32];
  sha256_final(&ctx, digest);
  EXPECT_EQ(hex_of(digest, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// One compression of the padded "abc" block from the initial value is the
// whole hash of "abc".
TEST_P(Sha256, CompressOfOnePaddedBlock) {
  uint8_t block[64] = {'a', 'b', 'c', 0x80};
  block[63] = 24;  // the length in bits
  uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  sha256_compress(state, block);
  const uint32_t expected[8] = {0xba7816bf, 0x8f01cfea, 0x414140de, 0x5dae2223,
                                0xb00361a3, 0x96177a9c, 0xb410ff61, 0xf20015ad};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(state[i], expected[i]) << "word " << i;
}

TEST_P(HmacSha256, Rfc4231) {
  struct Case {
    const char* name;
    std::vector<uint8_t> key;
    std::string data;
    const char* mac;  // case 5 gives only the first 128 bits
  } cases[] = {
      {"1", std::vector<uint8_t>(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", {'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", std::vector<uint8_t>(20, 0xaa), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", bytes_from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"5 (truncated)", std::vector<uint8_t>(20, 0x0c), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {"6", std::vector<uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", std::vector<uint8_t>(131, 0xaa),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
       "be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    uint8_t mac[32];
    hmac_sha256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), mac);
    std::string expected = c.mac;
    EXPECT_EQ(hex_of(mac, expected.size() / 2), expected) << "case " << c.name;
  }
}

// The proofs of the system: a 12-byte message under the 32-byte LAN key and
// under the 64 ASCII characters of its hex form, both used without hashing;
// and the empty key and message.
TEST_P(HmacSha256, KeysUpToABlockAreUsedDirectly) {
  std::vector<uint8_t> lan_key(32);
  for (int i = 0; i < 32; ++i) lan_key[i] = static_cast<uint8_t>(i);
  const std::string hex_key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string message = "LUMBRO-PROOF";
  struct Case {
    const char* name;
    const void* key;
    size_t key_length;
    const void* message;
    size_t message_length;
    const char* mac;
  } cases[] = {
      {"32-byte key", lan_key.data(), 32, message.data(), 12,
       "95d3dd86bbd79b067f944ce70bab17aa707cd7d96c1d75e8193a2905f879854b"},
      {"64-byte ASCII key", hex_key.data(), 64, message.data(), 12,
       "16877d1abaec9f9d47256c3575983b21942f18d08497dd02caa97605d1387443"},
      {"empty key and message", nullptr, 0, nullptr, 0,
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Case& c : cases) {
    uint8_t mac[32];
    hmac_sha256(c.key, c.key_length, c.message, c.message_length, mac);
    EXPECT_EQ(hex_of(mac, 32), c.mac) << c.name;
  }
}

// A key of 65 bytes or more stands for its digest; one of 64 does not.
TEST_P(HmacSha256, KeysLongerThanABlockAreHashedFirst) {
  for (size_t length : {64u, 65u, 200u}) {
    std::vector<uint8_t> key(length);
    for (size_t i = 0; i < length; ++i) key[i] = static_cast<uint8_t>(i * 13 + 1);
    uint8_t key_digest[32];
    Sha256Context ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, key.data(), key.size());
    sha256_final(&ctx, key_digest);
    uint8_t with_key[32];
    uint8_t with_digest[32];
    hmac_sha256(key.data(), key.size(), "x", 1, with_key);
    hmac_sha256(key_digest, 32, "x", 1, with_digest);
    EXPECT_EQ(memcmp(with_key, with_digest, 32) == 0, length > 64) << length << "-byte key";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCompression, Sha256, ::testing::ValuesIn(ALL_SHA256_COMPRESSIONS),
                         sha256_compression_test_name);
INSTANTIATE_TEST_SUITE_P(EveryCompression, HmacSha256, ::testing::ValuesIn(ALL_SHA256_COMPRESSIONS),
                         sha256_compression_test_name);

// Forcing a compression makes it the current one; AUTO picks an available
// one; a value outside the list is refused and changes nothing.
TEST(Sha256CompressionSwitch, ForcesReportsAndRefuses) {
  for (Sha256Compression compression : ALL_SHA256_COMPRESSIONS) {
    if (!sha256_compression_available(compression)) continue;
    ASSERT_TRUE(sha256_force_compression(compression)) << sha256_compression_name(compression);
    EXPECT_EQ(sha256_current_compression(), compression) << sha256_compression_name(compression);
  }
  EXPECT_TRUE(sha256_compression_available(SHA256_COMPRESSION_PORTABLE));
  ASSERT_TRUE(sha256_force_compression(SHA256_COMPRESSION_PORTABLE));
  EXPECT_FALSE(sha256_force_compression(static_cast<Sha256Compression>(SHA256_COMPRESSION_COUNT)));
  EXPECT_EQ(sha256_current_compression(), SHA256_COMPRESSION_PORTABLE);
  ASSERT_TRUE(sha256_force_compression(SHA256_COMPRESSION_AUTO));
  Sha256Compression chosen = sha256_current_compression();
  EXPECT_NE(chosen, SHA256_COMPRESSION_AUTO);
  EXPECT_TRUE(sha256_compression_available(chosen)) << sha256_compression_name(chosen);
  EXPECT_STREQ(sha256_compression_name(static_cast<Sha256Compression>(SHA256_COMPRESSION_COUNT)), "unknown");
}
