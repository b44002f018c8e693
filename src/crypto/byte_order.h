// Byte order for the crypto code: every multi-byte value crosses between
// bytes and words through these helpers, never through a cast of a buffer,
// so the code means the same on any host.
#pragma once
#include <cstdint>
#include <cstring>

inline uint32_t load32_be(const uint8_t p[4]) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void store32_be(uint8_t p[4], uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

inline void store64_be(uint8_t p[8], uint64_t value) {
  store32_be(p, static_cast<uint32_t>(value >> 32));
  store32_be(p + 4, static_cast<uint32_t>(value));
}

inline void store64_le(uint8_t p[8], uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// XORs `stream` onto `data` eight bytes at a time. Both sides are read and
// written in the host's own order, so no byte order is involved.
inline void xor_32(uint8_t data[32], const uint8_t stream[32]) {
  for (int i = 0; i < 32; i += 8) {
    uint64_t d;
    uint64_t s;
    memcpy(&d, data + i, 8);
    memcpy(&s, stream + i, 8);
    d ^= s;
    memcpy(data + i, &d, 8);
  }
}
