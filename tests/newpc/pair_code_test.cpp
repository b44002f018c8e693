#include <gtest/gtest.h>

#include <string>

#include "newpc/pair_code.h"

TEST(PairDigits, ExactlySixDigitsWithinTheFirstThirtyUnits) {
  struct Case {
    std::u16string field;
    const char* digits;  // none: refused
  };
  const Case cases[] = {
      {u"482-915", "482915"},
      {u"  482 915  ", "482915"},
      {u"a4b8c2-9x1y5z", "482915"},
      {u"\uff14482915", "482915"},  // a full-width digit is not a digit here
      {u"48291", nullptr},
      {u"4829150", nullptr},
      {u"", nullptr},
      {u"12345678901234567890", nullptr},
      {std::u16string(24, u' ') + u"482915", "482915"},
      {std::u16string(25, u' ') + u"482915", nullptr},  // the sixth digit is unit 31
      {std::u16string(24, u'-') + u"4829151", "482915"},  // the seventh digit is not seen
  };
  for (const Case& c : cases) {
    char out[PAIR_CODE_DIGITS + 1];
    bool ok = extract_pair_digits(c.field.c_str(), out);
    EXPECT_EQ(c.digits != nullptr, ok) << c.field.size();
    if (c.digits != nullptr) {
      EXPECT_STREQ(c.digits, out);
    }
  }
}
