// The wipe and the constant-time compare of secrets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "crypto/wipe.h"

namespace {

TEST(ConstantTimeEqual, FindsADifferenceAtEveryPosition) {
  uint8_t a[32];
  for (size_t i = 0; i < sizeof a; ++i) a[i] = static_cast<uint8_t>(i * 37 + 5);
  uint8_t b[32];
  memcpy(b, a, sizeof b);
  EXPECT_TRUE(constant_time_equal(a, b, sizeof a));
  for (size_t position = 0; position < sizeof a; ++position) {
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      b[position] ^= flip;
      EXPECT_FALSE(constant_time_equal(a, b, sizeof a)) << position << " " << int(flip);
      b[position] ^= flip;
    }
  }
}

TEST(ConstantTimeEqual, ComparesOnlyTheGivenLength) {
  const uint8_t a[4] = {1, 2, 3, 4};
  const uint8_t b[4] = {1, 2, 3, 9};
  EXPECT_TRUE(constant_time_equal(a, b, 3));
  EXPECT_FALSE(constant_time_equal(a, b, 4));
  EXPECT_TRUE(constant_time_equal(a, b, 0)) << "nothing to compare is equal";
}

TEST(SecureZero, ZeroesExactlyTheGivenBytes) {
  uint8_t buffer[16];
  memset(buffer, 0xAB, sizeof buffer);
  secure_zero(buffer + 2, 12);
  EXPECT_EQ(buffer[0], 0xAB);
  EXPECT_EQ(buffer[1], 0xAB);
  for (size_t i = 2; i < 14; ++i) EXPECT_EQ(buffer[i], 0) << i;
  EXPECT_EQ(buffer[14], 0xAB);
  EXPECT_EQ(buffer[15], 0xAB);
}

}  // namespace
