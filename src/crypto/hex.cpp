// Hexadecimal forms of the LAN key and of proofs: the broker delivers the key
// as 64 hex characters, and proofs go back to it as 64 lowercase ones.
#include "crypto/hex.h"

#include "app/wizard_state.h"

namespace {

// The value of one hex digit of either case, or -1.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void hex_encode_32(const uint8_t in[32], char out[65]) {
  static const char DIGITS[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    out[2 * i] = DIGITS[in[i] >> 4];
    out[2 * i + 1] = DIGITS[in[i] & 0x0f];
  }
  out[64] = '\0';
}

int decode_hex_key(const char* text, uint8_t out[32]) {
  if (text == nullptr) return 0;
  for (int i = 0; i < 32; ++i) {
    // The second character is only read once the first has shown that the
    // text goes on.
    if (text[2 * i] == '\0' || text[2 * i + 1] == '\0') return 0;
    int high = hex_digit_value(text[2 * i]);
    int low = hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return 0;
    out[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return 1;
}

int decode_lan_key(uint8_t out[32]) { return decode_hex_key(g_wizard.lan_key_hex, out); }
