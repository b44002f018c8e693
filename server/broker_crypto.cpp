// Random values and credential checks of the broker (see broker_crypto.h).
#include "broker_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdint>

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr char PROOF_PREFIX[] = "TALVO-PCL-REPORT:";

// Largest multiple of 1,000,000 that fits in 32 bits: values at or above it
// are drawn again, so every code is equally likely.
constexpr uint32_t CODE_DRAW_LIMIT = 4294000000u;
// 4294000000 is 4294 × 1,000,000, so each residue of a kept draw modulo CODE_SPACE comes from
// exactly 4294 values.
constexpr uint32_t CODE_SPACE = 1000000u;

// Two lowercase characters per byte, high nibble first: byte 0x3A becomes "3a", so the text is
// always twice count long.
std::string hex_of(const unsigned char* bytes, size_t count) {
  std::string text(count * 2, '0');
  for (size_t i = 0; i < count; ++i) {
    text[2 * i] = HEX_DIGITS[bytes[i] >> 4];
    text[2 * i + 1] = HEX_DIGITS[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace

bool random_pair_code(std::string& out) {
  // Starting at the limit forces at least one draw; only 967,296 of the 2^32 values are drawn
  // again, about one in 4,440.
  uint32_t value = CODE_DRAW_LIMIT;
  while (value >= CODE_DRAW_LIMIT) {
    unsigned char bytes[4];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    value = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
  }
  value %= CODE_SPACE;
  out.assign(PAIR_CODE_DIGITS, '0');
  // Digits are written from the last place backwards, so leading zeros stay: value 42 gives
  // "000042".
  for (int i = PAIR_CODE_DIGITS - 1; i >= 0; --i) {
    out[i] = char('0' + value % 10);
    value /= 10;
  }
  return true;
}

bool random_secret_hex(std::string& out) {
  unsigned char bytes[SECRET_BYTES];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  out = hex_of(bytes, sizeof bytes);
  // Wipes the raw bytes on the stack; the hex copy in out is the only one kept.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return true;
}

bool lan_proof_for(const std::string& lan_key_hex, const std::string& pair_code, std::string& out) {
  out.clear();
  std::string message = PROOF_PREFIX + pair_code;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_length = 0;
  // The key is the hex text's own characters; SHA-256 gives mac_length 32, so out is 64
  // characters.
  if (HMAC(EVP_sha256(), lan_key_hex.data(), int(lan_key_hex.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &mac_length) == nullptr) {
    return false;
  }
  out = hex_of(mac, mac_length);
  OPENSSL_cleanse(mac, sizeof mac);
  return true;
}

bool texts_equal_constant_time(const std::string& a, const std::string& b) {
  // A length mismatch returns early, so timing reveals only whether the lengths differ.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool is_pair_code_form(const std::string& text) {
  if (text.size() != size_t(PAIR_CODE_DIGITS)) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}
