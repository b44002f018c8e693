// Digit extraction for the pairing code: "482-915", "482 915" and
// " 4 8 2 9 1 5 " all give 482915; five or seven digits give nothing.
#include "newpc/pair_code.h"

bool extract_pair_digits(const char16_t* field, char out[PAIR_CODE_DIGITS + 1]) {
  char digits[PAIR_CODE_MAX_COLLECTED];
  size_t count = 0;
  out[0] = 0;
  if (field == nullptr) return false;
  for (size_t i = 0; i < PAIR_CODE_FIELD_LIMIT && field[i] != 0 && count < PAIR_CODE_MAX_COLLECTED; ++i) {
    if (field[i] >= u'0' && field[i] <= u'9') digits[count++] = static_cast<char>(field[i]);
  }
  if (count != PAIR_CODE_DIGITS) return false;
  for (size_t i = 0; i < PAIR_CODE_DIGITS; ++i) out[i] = digits[i];
  out[PAIR_CODE_DIGITS] = 0;
  return true;
}
