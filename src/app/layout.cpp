// DPI scaling of user-interface lengths.
#include "app/layout.h"

#include <cstdint>

// The product is taken in 64 bits so a large n times dpi cannot overflow. The rounding is
// symmetric: 13 at 144 DPI is 1872, and (1872 + 48) / 96 = 20; -13 gives -20.
int dpi_scale_for(int n, int dpi) {
  if (dpi < 1) dpi = BASE_DPI;
  int64_t product = static_cast<int64_t>(n) * dpi;
  int64_t half = BASE_DPI / 2;
  int64_t rounded = product >= 0 ? (product + half) / BASE_DPI : -((-product + half) / BASE_DPI);
  return static_cast<int>(rounded);
}

// A reading of 0 or 95 becomes 96, and 120 stays 120.
int effective_dpi(int measured) { return measured <= 95 ? BASE_DPI : measured; }
