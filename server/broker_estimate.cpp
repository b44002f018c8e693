// The trade-in estimate and booking link (formula in broker_estimate.h).
#include "broker_estimate.h"

#include <algorithm>

namespace {

constexpr int64_t LAPTOP_BASE_POINTS = 45;
constexpr int64_t DESKTOP_BASE_POINTS = 30;
constexpr int64_t POINTS_PER_GB_RAM = 4;
constexpr uint64_t RAM_GB_COUNTED = 64;
constexpr uint64_t DISK_GB_COUNTED = 4000;
constexpr uint64_t DISK_GB_PER_POINT = 40;

// These are the characters RFC 3986 leaves unescaped in a query.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Bytes in the UTF-8 sequence that starts with `lead` (1 for anything that is
// not a valid lead byte, so a stray byte is escaped on its own).
size_t utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

}  // namespace

BuybackEstimate estimate_buyback(uint64_t ram_gb, uint64_t disk_gb, bool is_laptop) {
  // RAM and disk are capped before scaling: a desktop with 128 GB and 8000 GB counts as 64 and
  // 4000, giving 30 + 256 + 100 = 386 points.
  int64_t points = (is_laptop ? LAPTOP_BASE_POINTS : DESKTOP_BASE_POINTS) +
                   POINTS_PER_GB_RAM * int64_t(std::min(ram_gb, RAM_GB_COUNTED)) +
                   int64_t(std::min(disk_gb, DISK_GB_COUNTED) / DISK_GB_PER_POINT);
  BuybackEstimate estimate;
  // All integer: 68 points gives 544 / 10 = 54, then 54 / 5 * 5 = 50.
  estimate.low_gbp = (points * 8 / 10) / 5 * 5;
  // points * 1.3 rounded up to a multiple of 5 is ceil(points * 13 / 50) * 5; adding 49 makes the
  // division round up: 68 gives (884 + 49) / 50 = 18, so 90.
  estimate.high_gbp = (points * 13 + 49) / 50 * 5;
  return estimate;
}

std::string buyback_url(bool is_laptop, const std::string& model) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string url = BUYBACK_PAGE;
  url += "?device_type=";
  url += is_laptop ? "Laptop" : "Desktop";
  url += "&model=";
  size_t at = 0;
  while (at < model.size()) {
    // The min stops a sequence cut short at the end of the text from reading past it.
    size_t length = std::min(utf8_sequence_length(static_cast<unsigned char>(model[at])), model.size() - at);
    std::string piece;
    for (size_t i = at; i < at + length; ++i) {
      unsigned char c = static_cast<unsigned char>(model[i]);
      if (is_unreserved(c)) {
        piece += char(c);
      } else {
        piece += '%';
        piece += HEX[c >> 4];
        piece += HEX[c & 0x0F];
      }
    }
    // A character's escaped bytes are added whole or not at all, so the model is cut between
    // characters and nothing after the first piece that does not fit is added.
    if (url.size() + piece.size() > BUYBACK_URL_MAX_BYTES) break;
    url += piece;
    at += length;
  }
  return url;
}
