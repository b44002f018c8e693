// Byte fixtures shared by the native tests and those that run under Wine:
// hex in and out (written here, independently of the code under test) and
// reproducible pseudo-random contents for files and streams.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline std::vector<uint8_t> bytes_from_hex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

inline std::string hex_of(const uint8_t* bytes, size_t length) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex += DIGITS[bytes[i] >> 4];
    hex += DIGITS[bytes[i] & 15];
  }
  return hex;
}

// `length` bytes that differ for every seed, the same on every run.
inline std::vector<uint8_t> pattern_bytes(size_t length, uint32_t seed) {
  std::vector<uint8_t> bytes(length);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

inline std::string pattern_text(size_t length, uint32_t seed) {
  std::vector<uint8_t> bytes = pattern_bytes(length, seed);
  return std::string(bytes.begin(), bytes.end());
}
