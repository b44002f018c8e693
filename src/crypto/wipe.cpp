// Wiping and comparing secrets; see wipe.h.
#include "crypto/wipe.h"

#include <cstdint>

void secure_zero(void* data, size_t length) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (length-- > 0) *p++ = 0;
}

// The difference of all bytes is gathered with OR and looked at once, after
// the loop, so no branch depends on the secret bytes.
int constant_time_equal(const void* a, const void* b, size_t length) {
  const volatile uint8_t* x = static_cast<const volatile uint8_t*>(a);
  const volatile uint8_t* y = static_cast<const volatile uint8_t*>(b);
  uint32_t difference = 0;
  for (size_t i = 0; i < length; ++i) difference |= static_cast<uint32_t>(x[i] ^ y[i]);
  return static_cast<int>(1 & ((difference - 1) >> 8));
}
