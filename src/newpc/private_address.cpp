// The private-address rule for the old PC's address in a claim answer. The
// text is parsed strictly here so that the address checked is exactly the
// address the receiver's inet_pton later connects to.
#include "newpc/private_address.h"

#include <cstdint>

namespace {

constexpr int IPV4_PARTS = 4;
constexpr int PART_MAX_DIGITS = 3;

struct Ipv4Range {
  uint32_t network;
  int prefix_bits;
};

constexpr Ipv4Range PRIVATE_RANGES[] = {
    {0x0A000000u, 8},   // 10.0.0.0/8
    {0xAC100000u, 12},  // 172.16.0.0/12
    {0xC0A80000u, 16},  // 192.168.0.0/16
    {0x64400000u, 10},  // 100.64.0.0/10, carrier-grade NAT
    {0xA9FE0000u, 16},  // 169.254.0.0/16, link-local
};

// Reads one part at *text: one to three digits, no leading zero, at most
// 255. Moves *text past it.
bool read_part(const char** text, uint32_t* value) {
  const char* at = *text;
  uint32_t number = 0;
  int digits = 0;
  while (digits < PART_MAX_DIGITS && at[digits] >= '0' && at[digits] <= '9') {
    number = number * 10 + static_cast<uint32_t>(at[digits] - '0');
    ++digits;
  }
  if (digits == 0 || (digits > 1 && at[0] == '0') || number > 255) return false;
  if (at[digits] >= '0' && at[digits] <= '9') return false;  // a fourth digit
  *value = number;
  *text = at + digits;
  return true;
}

bool parse_ipv4(const char* text, uint32_t* address) {
  uint32_t result = 0;
  for (int part = 0; part < IPV4_PARTS; ++part) {
    if (part > 0) {
      if (*text != '.') return false;
      ++text;
    }
    uint32_t value = 0;
    if (!read_part(&text, &value)) return false;
    result = (result << 8) | value;
  }
  if (*text != '\0') return false;
  *address = result;
  return true;
}

bool in_range(uint32_t address, const Ipv4Range& range) {
  uint32_t mask = ~0u << (32 - range.prefix_bits);
  return (address & mask) == range.network;
}

}  // namespace

bool is_private_ipv4(const char* dotted) {
  uint32_t address = 0;
  if (dotted == nullptr || !parse_ipv4(dotted, &address)) return false;
  for (const Ipv4Range& range : PRIVATE_RANGES) {
    if (in_range(address, range)) return true;
  }
  return false;
}
