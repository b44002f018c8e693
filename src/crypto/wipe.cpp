// Wiping and comparing secrets; see wipe.h.
#include "crypto/wipe.h"

#include <cstdint>

void secure_zero(void* data, size_t length) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (length-- > 0) *p++ = 0;
}

bool constant_time_equal(const void* a, const void* b, size_t length) {
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  // The accumulator is volatile so that the compiler cannot turn the loop
  // into one that stops at the first difference.
  volatile uint8_t difference = 0;
  for (size_t i = 0; i < length; ++i) difference = difference | static_cast<uint8_t>(x[i] ^ y[i]);
  return difference == 0;
}
