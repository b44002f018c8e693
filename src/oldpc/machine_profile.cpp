// The machine profile's arithmetic and the private-address rule.
#include "oldpc/machine_profile.h"

int32_t ram_gb_from_bytes(uint64_t total_physical) {
  uint64_t gib = (total_physical + 0x20000000ull) >> 30;
  return gib > INT32_MAX ? INT32_MAX : static_cast<int32_t>(gib);
}

int32_t disk_gb_from_bytes(uint64_t total_bytes) {
  uint64_t gb = total_bytes / 1000000000ull;
  return gb > INT32_MAX ? INT32_MAX : static_cast<int32_t>(gb);
}

int32_t is_laptop_from_battery_flag(uint8_t battery_flag) {
  return (battery_flag == 128 || battery_flag == 255) ? 0 : 1;
}

bool ipv4_is_private(uint8_t first, uint8_t second) {
  if (first == 10) return true;
  if (first == 172 && second >= 16 && second <= 31) return true;
  return first == 192 && second == 168;
}
