// The hex forms of the LAN key and of proofs.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/wizard_state.h"
#include "crypto/hex.h"
#include "crypto_test_support.h"

namespace {

// Fills the wizard's key text the way decode_lan_key reads it. The strict ASSERT_LT keeps room for
// a terminating zero, and the memset zero-fills everything after the text.
void set_lan_key_hex(const std::string& text) {
  ASSERT_LT(text.size(), sizeof g_wizard.lan_key_hex);
  memset(g_wizard.lan_key_hex, 0, sizeof g_wizard.lan_key_hex);
  memcpy(g_wizard.lan_key_hex, text.data(), text.size());
}

// 64 lowercase hex characters, 32 bytes, that include every digit and every letter a to f, so each
// nibble value is decoded at least once.
const std::string KEY_HEX = "00112233445566778899aabbccddeeff0123456789abcdef7f80fe01a5c3e917";

// A copy of KEY_HEX with one character replaced, to put a single bad character at a chosen index.
std::string with_char_at(size_t index, char c) {
  std::string text = KEY_HEX;
  text[index] = c;
  return text;
}

}  // namespace

TEST(HexEncode32, LowercaseHighNibbleFirst) {
  struct Case {
    const char* name;
    std::string bytes_hex;  // the 32 input bytes
    std::string expected;
  } cases[] = {
      {"zeros", std::string(64, '0'), std::string(64, '0')},
      {"all digits", KEY_HEX, KEY_HEX},
      {"all ones", std::string(64, 'f'), std::string(64, 'f')},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> in = bytes_from_hex(c.bytes_hex);
    ASSERT_EQ(in.size(), 32u);
    // One byte past the 64 characters; the 'X' fill shows whether hex_encode_32 wrote the
    // terminator there.
    char out[65];
    memset(out, 'X', sizeof out);
    hex_encode_32(in.data(), out);
    EXPECT_EQ(out[64], '\0') << c.name;
    EXPECT_EQ(std::string(out, 64), c.expected) << c.name;
  }
}

TEST(DecodeLanKey, AcceptsAndRejects) {
  std::string mixed_case = KEY_HEX;
  // Uppercases every third character; digits are left as they are by toupper.
  for (size_t i = 0; i < mixed_case.size(); i += 3) mixed_case[i] = static_cast<char>(toupper(mixed_case[i]));
  struct Case {
    const char* name;
    std::string text;
    int expected;
  } cases[] = {
      {"lowercase", KEY_HEX, 1},
      {"mixed case", mixed_case, 1},
      {"longer: first 64 characters count", KEY_HEX + "zz not hex", 1},
      {"63 characters", KEY_HEX.substr(0, 63), 0},
      {"62 characters", KEY_HEX.substr(0, 62), 0},
      {"empty", "", 0},
      {"space", with_char_at(10, ' '), 0},
      {"g", with_char_at(63, 'g'), 0},
      {"G", with_char_at(0, 'G'), 0},
      {"0x prefix", "0x" + KEY_HEX.substr(0, 62), 0},
      {"just below 0", with_char_at(20, '/'), 0},
      {"just above 9", with_char_at(21, ':'), 0},
      {"just below A", with_char_at(22, '@'), 0},
      {"just below a", with_char_at(23, '`'), 0},
  };
  // The rejects include the ASCII neighbours of the valid ranges ('/' and ':' around the digits,
  // '@' before 'A', '`' before 'a'), and "0x" plus 62 characters, which is 64 long but has 'x' in
  // it.
  for (const Case& c : cases) {
    set_lan_key_hex(c.text);
    uint8_t key[32];
    ASSERT_EQ(decode_lan_key(key), c.expected) << c.name;
    // Only accepted keys are compared, always against lowercase KEY_HEX, so mixed-case input must
    // decode to the same bytes.
    if (c.expected == 1) {
      EXPECT_EQ(hex_of(key, 32), KEY_HEX) << c.name;
    }
  }
}

TEST(DecodeHexKey, NoTextIsRejected) {
  uint8_t key[32];
  EXPECT_EQ(decode_hex_key(nullptr, key), 0);
}

TEST(DecodeHexKey, RoundTripsWithEncode) {
  uint8_t bytes[32];
  // i*37+11 wraps modulo 256 and gives varied nibbles. For example, i = 7 gives 270, which is
  // stored as 0x0e.
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  char text[65];
  hex_encode_32(bytes, text);
  uint8_t decoded[32];
  ASSERT_EQ(decode_hex_key(text, decoded), 1);
  EXPECT_EQ(memcmp(decoded, bytes, 32), 0);
}
