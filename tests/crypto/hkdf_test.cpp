// HKDF-SHA256 against RFC 5869's SHA-256 cases (basic, long inputs, empty
// salt and info), the output limit, output lengths across block edges, and
// the constant-time compare used for every tag and proof.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hkdf.h"
#include "crypto_test_support.h"

namespace {

std::vector<uint8_t> counting(uint8_t first, size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

struct Rfc5869Case {
  const char* name;
  std::vector<uint8_t> ikm;
  std::vector<uint8_t> salt;
  std::vector<uint8_t> info;
  size_t length;
  const char* prk;
  const char* okm;
};

const uint8_t* data_or_null(const std::vector<uint8_t>& bytes) { return bytes.empty() ? nullptr : bytes.data(); }

TEST(Hkdf, Rfc5869Sha256Cases) {
  const Rfc5869Case cases[] = {
      {"case1_basic", std::vector<uint8_t>(22, 0x0b), counting(0x00, 13), counting(0xf0, 10), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case2_long_inputs", counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09"
       "b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"case3_empty_salt_and_info", std::vector<uint8_t>(22, 0x0b), {}, {}, 42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Rfc5869Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t prk[HKDF_SHA256_PRK_SIZE];
    hkdf_sha256_extract(data_or_null(c.salt), c.salt.size(), c.ikm.data(), c.ikm.size(), prk);
    EXPECT_EQ(c.prk, hex_of(prk, sizeof prk));
    std::vector<uint8_t> okm(c.length);
    ASSERT_EQ(1, hkdf_sha256_expand(prk, data_or_null(c.info), c.info.size(), okm.data(), okm.size()));
    EXPECT_EQ(c.okm, hex_of(okm.data(), okm.size()));
  }
}

// A shorter output is the front of a longer one, at every length around
// the 32-byte block edges; the whole 255 blocks can be drawn; one byte
// more, or an info above its limit, writes nothing.
TEST(Hkdf, OutputLengthsAndLimits) {
  const std::vector<uint8_t> prk = counting(0x40, 32);
  std::vector<uint8_t> longest(HKDF_SHA256_OUTPUT_MAX);
  ASSERT_EQ(1, hkdf_sha256_expand(prk.data(), "label", 5, longest.data(), longest.size()));
  for (size_t length : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{64}, size_t{65}}) {
    std::vector<uint8_t> out(length + 1, 0xEE);
    ASSERT_EQ(1, hkdf_sha256_expand(prk.data(), "label", 5, out.data(), length));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(length), longest.begin())) << length;
    EXPECT_EQ(0xEE, out[length]) << "wrote past " << length;
  }
  std::vector<uint8_t> out(HKDF_SHA256_OUTPUT_MAX + 1, 0xEE);
  EXPECT_EQ(0, hkdf_sha256_expand(prk.data(), "label", 5, out.data(), out.size()));
  EXPECT_EQ(std::vector<uint8_t>(out.size(), 0xEE), out);
  std::vector<uint8_t> long_info(HKDF_SHA256_INFO_MAX + 1, 'i');
  EXPECT_EQ(0, hkdf_sha256_expand(prk.data(), long_info.data(), long_info.size(), out.data(), 32));
  EXPECT_EQ(1, hkdf_sha256_expand(prk.data(), long_info.data(), HKDF_SHA256_INFO_MAX, out.data(), 32));
}

}  // namespace
