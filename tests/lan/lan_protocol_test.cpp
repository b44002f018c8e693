// Layouts of the LAN messages, the pairing proof against an independently
// computed vector, and the fallback nonce arithmetic.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../support/test_bytes.h"
#include "lan/lan_protocol.h"

namespace {

// printf 'SXALT-SDF-W6' | openssl dgst -sha256 -mac HMAC -macopt hexkey:<key>
TEST(LanPairingProof, Vectors) {
  // Each case pairs a 32-byte key with the HMAC-SHA256 proof that the command above produces for
  // it, both as lowercase hex.
  struct Case {
    const char* key;
    const char* proof;
  };
  const Case cases[] = {
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "cf16ffdcd2255fb7f95e911b898c9338cab6511c43c9f40b14f1333313489f40"},
      {"00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210",
       "492f4c1749d27eef826c5d07810408dabbe174bb5d7277192e990bb097eb4cc4"},
  };
  // Each key is decoded from hex, checked for full length, run through lan_pairing_proof, and the
  // proof is compared back as hex.
  for (const Case& c : cases) {
    std::vector<uint8_t> key = bytes_from_hex(c.key);
    // A short or malformed hex string would give fewer bytes, and the proof would then be computed
    // over memory past the vector's end.
    ASSERT_EQ(key.size(), LAN_KEY_SIZE);
    uint8_t proof[LAN_PROOF_SIZE];
    lan_pairing_proof(key.data(), proof);
    EXPECT_EQ(c.proof, hex_of(proof, sizeof proof)) << c.key;
  }
}

TEST(LanPairingProof, ComparisonLooksAtEveryByte) {
  uint8_t expected[LAN_PROOF_SIZE];
  // The expected proof is i * 7 + 1 (1, 8, 15, …), so no two bytes are equal and none is zero.
  for (size_t i = 0; i < LAN_PROOF_SIZE; ++i) expected[i] = static_cast<uint8_t>(i * 7 + 1);
  uint8_t received[LAN_PROOF_SIZE];
  memcpy(received, expected, sizeof received);
  EXPECT_EQ(1, lan_proof_matches(expected, received));
  // Positions 0, 15 and 31 cover the first, a middle and the last byte, and each is flipped in its
  // lowest and its highest bit. A comparison that stopped early or masked some bits would accept
  // one of these.
  for (size_t position : {size_t{0}, size_t{15}, size_t{31}}) {
    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
      memcpy(received, expected, sizeof received);
      received[position] ^= flip;
      EXPECT_EQ(0, lan_proof_matches(expected, received)) << position << " " << int(flip);
    }
  }
}

TEST(LanHello, Layout) {
  uint8_t nonce[LAN_NONCE_SIZE];
  // The nonce bytes run A0 to AF, so they show up in the hex in order.
  for (size_t i = 0; i < sizeof nonce; ++i) nonce[i] = static_cast<uint8_t>(0xA0 + i);
  uint8_t hello[LAN_HELLO_SIZE];
  // Each byte of the count and the total differs from the others, so a swapped byte order shows in
  // the hex.
  lan_hello_encode(nonce, 0x01020304u, 0x1122334455667788ULL, hello);
  EXPECT_EQ("50434c56314f4b00"                  // "PCLV1OK" and a zero byte
            "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"  // nonce
            "04030201"                          // item_count, little-endian
            "8877665544332211",                 // bytes_total, little-endian
            hex_of(hello, sizeof hello));
}

TEST(LanHello, DecodeChecksOnlyTheMagic) {
  // Only the first three nonce bytes are set; the rest are zero.
  uint8_t nonce[LAN_NONCE_SIZE] = {1, 2, 3};
  uint8_t hello[LAN_HELLO_SIZE];
  lan_hello_encode(nonce, 7, 99, hello);
  struct Case {
    const char* name;
    size_t position;  // byte changed, or LAN_HELLO_SIZE for none
    int accepted;
  };
  // Each change flips bit 0 of one byte. Bytes 0 and 7 belong to the magic and must be rejected.
  // Byte 8 is the first nonce byte and byte 24 the first count byte; decode must still accept
  // both.
  const Case cases[] = {
      {"as sent", LAN_HELLO_SIZE, 1},   {"first magic byte", 0, 0}, {"zero after PCLV1OK", 7, 0},
      {"nonce is not checked", 8, 1},   {"item_count is not checked", 24, 1},
  };
  for (const Case& c : cases) {
    uint8_t copy[LAN_HELLO_SIZE];
    memcpy(copy, hello, sizeof copy);
    if (c.position < LAN_HELLO_SIZE) copy[c.position] ^= 0x01;
    // Sentinel values show whether a rejected decode wrote to its outputs.
    uint8_t got_nonce[LAN_NONCE_SIZE] = {};
    uint32_t count = 0xDEAD;
    uint64_t total = 0xBEEF;
    EXPECT_EQ(c.accepted, lan_hello_decode(copy, got_nonce, &count, &total)) << c.name;
    if (c.accepted) {
      // The nonce is compared against offset 8 of the altered copy, so the changed nonce byte must
      // come through as received.
      EXPECT_EQ(0, memcmp(got_nonce, copy + 8, LAN_NONCE_SIZE)) << c.name;
      // The count is not checked here because one case changes it. The total is untouched by every
      // change and must stay 99.
      EXPECT_EQ(99u, total) << c.name;
    } else {
      // A rejected hello leaves the count and the total as the caller set them.
      EXPECT_EQ(0xDEADu, count) << c.name;
      EXPECT_EQ(0xBEEFu, total) << c.name;
    }
  }
}

TEST(LanHello, ItemCountCountsTheMetaItem) {
  // The count is n + 1 for the meta record. With n = 0xFFFFFFFF the sum wraps to 0 in 32 bits.
  EXPECT_EQ(1u, lan_hello_item_count(0));
  EXPECT_EQ(4u, lan_hello_item_count(3));
  EXPECT_EQ(0u, lan_hello_item_count(0xFFFFFFFFull));  // kept in 32 bits on the wire
}

TEST(LanRecord, HeaderLayout) {
  uint8_t out[64];
  // A header is a 4-byte name length, the name, and an 8-byte size: 4 + 2 + 8 = 14 bytes for "ab".
  ASSERT_EQ(14u, lan_record_header_encode("ab", 2, 0x0102030405060708ULL, out, sizeof out));
  EXPECT_EQ("02000000" "6162" "0807060504030201", hex_of(out, 14));
}

TEST(LanRecord, HeaderLimits) {
  // The buffer is static, so it sits outside the stack. It has room for the longest name plus the
  // 12 fixed bytes.
  static uint8_t out[LAN_NAME_MAX + 64];
  std::string name(LAN_NAME_MAX + 1, 'n');
  struct Case {
    const char* name;
    uint32_t name_len;
    size_t capacity;
    size_t expected;
  };
  // A return of 0 means no header was written. Twelve fixed bytes plus the name must fit: a 5-byte
  // name needs exactly 17, so a capacity of 16 fails.
  const Case cases[] = {
      {"one byte", 1, sizeof out, 13},
      {"longest name", LAN_NAME_MAX, sizeof out, LAN_NAME_MAX + 12},
      {"name too long", LAN_NAME_MAX + 1, sizeof out, 0},
      {"empty name is the end marker, not a record", 0, sizeof out, 0},
      {"exact fit", 5, 17, 17},
      {"one byte short", 5, 16, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, lan_record_header_encode(name.c_str(), c.name_len, 1, out, c.capacity)) << c.name;
  }
}

TEST(LanRecord, MetaRecordAndEndMarker) {
  struct Case {
    uint32_t apps_mask;
    const char* text;
  };
  const Case cases[] = {{0, "apps_mask=0\n"}, {5, "apps_mask=5\n"}, {0xFFFFFFFFu, "apps_mask=4294967295\n"}};
  for (const Case& c : cases) {
    uint8_t out[LAN_META_RECORD_CAPACITY];
    size_t length = lan_meta_record_encode(c.apps_mask, out);
    size_t text_length = strlen(c.text);
    // The meta record is a 4-byte length, the 27-byte name, an 8-byte size, then the text: 39
    // bytes before the text.
    ASSERT_EQ(39 + text_length, length) << c.text;
    EXPECT_EQ(27u, wire_load32(out));
    EXPECT_EQ(0, memcmp(out + 4, "__meta__/installed_apps.txt", 27));
    // The size field starts at 4 + 27 = 31 and holds the text length.
    EXPECT_EQ(text_length, wire_load64(out + 31));
    EXPECT_EQ(0, memcmp(out + 39, c.text, text_length)) << c.text;
  }
  // The marker is filled with 9s first, so all four bytes must be overwritten with zero.
  uint8_t end[LAN_END_MARKER_SIZE] = {9, 9, 9, 9};
  lan_end_marker_encode(end);
  EXPECT_EQ("00000000", hex_of(end, sizeof end));
}

// Expected values from a separate model of the generator:
//   x = (x * 6364136223846793005 + 1442695040888963407) mod 2^64,
//   byte = (x >> 32) & 0xFF, sixteen times.
TEST(LanNonceFallback, Vectors) {
  struct Case {
    uint64_t seed;
    const char* nonce;
  };
  const Case cases[] = {
      {0, "7e1122e9da36708ec1379ea40d7a683c"},
      {0x0123456789abcdefULL, "235a66d8e7815c1136c6f90a2eb76bb3"},
  };
  // Each seed must give exactly the 16 bytes from the separate model of the generator.
  for (const Case& c : cases) {
    uint8_t nonce[LAN_NONCE_SIZE];
    lan_nonce_from_seed(c.seed, nonce);
    EXPECT_EQ(c.nonce, hex_of(nonce, sizeof nonce));
  }
  // For these inputs the expected value equals (first << 32) ^ second ^ third: 0x89ABCDEF00000000
  // ^ 0x1234 ^ 0x00000F00DEADBEEF.
  EXPECT_EQ(0x89abc2efdeadacdbULL, lan_nonce_seed(0x89ABCDEFu, 0x1234u, 0x00000F00DEADBEEFULL));
}

TEST(LanByteOrder, RoundTrip) {
  uint8_t bytes[8];
  // The values include zero, the top bit alone, and all ones, where a sign or shift slip would
  // show.
  for (uint64_t value : {0ULL, 1ULL, 0x8000000000000000ULL, 0x0123456789ABCDEFULL, ~0ULL}) {
    wire_store64(bytes, value);
    EXPECT_EQ(value, wire_load64(bytes));
    // The 32-bit store and load are checked on the low half of each value.
    wire_store32(bytes, static_cast<uint32_t>(value));
    EXPECT_EQ(static_cast<uint32_t>(value), wire_load32(bytes));
  }
  wire_store32(bytes, 0x0A0B0C0Du);
  // 32-bit values go on the wire little-endian.
  EXPECT_EQ("0d0c0b0a", hex_of(bytes, 4));
}

}  // namespace
