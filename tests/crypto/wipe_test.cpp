// The wipe and the constant-time compare of secrets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/wipe.h"

namespace {

// Builds length bytes counting up from first and wrapping past 0xFF; counting(0x10, 3) gives 0x10,
// 0x11, 0x12.
std::vector<uint8_t> counting(uint8_t first, size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}


// Expects 1 for a zero-length compare and for an identical copy. Flipping the lowest bit, the
// highest bit or all bits of any one of the 32 bytes must give 0.
TEST(ConstantTimeEqual, DifferencesAnywhere) {
  const std::vector<uint8_t> base = counting(0x10, 32);
  EXPECT_EQ(1, constant_time_equal(base.data(), base.data(), 0));
  std::vector<uint8_t> same = base;
  EXPECT_EQ(1, constant_time_equal(base.data(), same.data(), base.size()));
  for (size_t i = 0; i < base.size(); ++i) {
    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
      std::vector<uint8_t> other = base;
      other[i] ^= flip;
      EXPECT_EQ(0, constant_time_equal(base.data(), other.data(), base.size())) << i << " " << int(flip);
    }
  }
}

// The arrays differ only in their last byte, so length 3 stops short of it and compares equal,
// while length 4 reaches it.
TEST(ConstantTimeEqual, ComparesOnlyTheGivenLength) {
  const uint8_t a[4] = {1, 2, 3, 4};
  const uint8_t b[4] = {1, 2, 3, 9};
  EXPECT_TRUE(constant_time_equal(a, b, 3));
  EXPECT_FALSE(constant_time_equal(a, b, 4));
  EXPECT_TRUE(constant_time_equal(a, b, 0)) << "nothing to compare is equal";
}

// Zeroes bytes 2 to 13 and expects the two 0xAB bytes on each side untouched. A wipe that starts
// early or runs past the given length would fail.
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
