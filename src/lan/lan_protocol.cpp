// Encoding of the fixed LAN messages and record headers, the key proof and
// the fallback nonce arithmetic.
#include "lan/lan_protocol.h"

#include <cstdio>
#include <cstring>

#include "crypto/sha256.h"
#include "crypto/wipe.h"

// Little-endian, lowest byte first: 0x01020304 is written 04 03 02 01.
void wire_store32(uint8_t out[4], uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void wire_store64(uint8_t out[8], uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t wire_load32(const uint8_t in[4]) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

uint64_t wire_load64(const uint8_t in[8]) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

// Equal keys give equal proofs, so a received proof is checked by computing one's own and
// comparing.
void lan_pairing_proof(const uint8_t key[LAN_KEY_SIZE], uint8_t out[LAN_PROOF_SIZE]) {
  hmac_sha256(key, LAN_KEY_SIZE, LAN_PAIRING_LABEL, LAN_PAIRING_LABEL_SIZE, out);
}

int lan_proof_matches(const uint8_t expected[LAN_PROOF_SIZE], const uint8_t received[LAN_PROOF_SIZE]) {
  return constant_time_equal(expected, received, LAN_PROOF_SIZE);
}

// Layout: magic from offset 0, nonce at 8, item count at 24 and byte total at 28, both
// little-endian.
void lan_hello_encode(const uint8_t nonce[LAN_NONCE_SIZE], uint32_t item_count, uint64_t bytes_total,
                      uint8_t out[LAN_HELLO_SIZE]) {
  memcpy(out, LAN_HELLO_MAGIC, LAN_HELLO_MAGIC_SIZE);
  memcpy(out + 8, nonce, LAN_NONCE_SIZE);
  wire_store32(out + 24, item_count);
  wire_store64(out + 28, bytes_total);
}

int lan_hello_decode(const uint8_t in[LAN_HELLO_SIZE], uint8_t nonce[LAN_NONCE_SIZE], uint32_t* item_count,
                     uint64_t* bytes_total) {
  if (memcmp(in, LAN_HELLO_MAGIC, LAN_HELLO_MAGIC_SIZE) != 0) return 0;
  memcpy(nonce, in + 8, LAN_NONCE_SIZE);
  *item_count = wire_load32(in + 24);
  *bytes_total = wire_load64(in + 28);
  return 1;
}

// One more than the entries; the cast keeps only the low 32 bits.
uint32_t lan_hello_item_count(uint64_t entries) { return static_cast<uint32_t>(entries + 1); }

// Name length, name, then size; 0 means refused. Example: a 5-byte name and size 100 give 05 00 00
// 00, the name, then 64 and seven zero bytes.
size_t lan_record_header_encode(const char* name, uint32_t name_len, uint64_t size, uint8_t* out, size_t capacity) {
  if (name_len == 0 || name_len > LAN_NAME_MAX) return 0;
  size_t length = LAN_RECORD_HEADER_FIXED + name_len;
  if (capacity < length) return 0;
  wire_store32(out, name_len);
  memcpy(out + 4, name, name_len);
  wire_store64(out + 4 + name_len, size);
  return length;
}

// apps_mask 5 gives apps_mask=5 and a newline, 12 characters; a negative snprintf result is
// returned as 0.
size_t lan_meta_text(uint32_t apps_mask, char out[LAN_META_TEXT_CAPACITY]) {
  int written = snprintf(out, LAN_META_TEXT_CAPACITY, "apps_mask=%u\n", static_cast<unsigned>(apps_mask));
  return written < 0 ? 0 : static_cast<size_t>(written);
}

size_t lan_meta_record_encode(uint32_t apps_mask, uint8_t out[LAN_META_RECORD_CAPACITY]) {
  char text[LAN_META_TEXT_CAPACITY];
  size_t text_length = lan_meta_text(apps_mask, text);
  size_t header = lan_record_header_encode(LAN_META_NAME, LAN_META_NAME_SIZE, text_length, out,
                                           LAN_META_RECORD_CAPACITY);
  memcpy(out + header, text, text_length);
  return header + text_length;
}

// A name length of 0, which lan_record_header_encode never writes, so the marker cannot be
// mistaken for a record.
void lan_end_marker_encode(uint8_t out[LAN_END_MARKER_SIZE]) { wire_store32(out, 0); }

// The tick count fills the high half, the process id mixes into the low half, the counter into all
// 64 bits.
uint64_t lan_nonce_seed(uint32_t tick_count, uint32_t process_id, uint64_t performance_counter) {
  return (static_cast<uint64_t>(tick_count) << 32) ^ process_id ^ performance_counter;
}

// Each byte steps a 64-bit linear congruential generator and takes bits 32 to 39 of the new state;
// the state is wiped afterwards.
void lan_nonce_from_seed(uint64_t seed, uint8_t out[LAN_NONCE_SIZE]) {
  uint64_t x = seed;
  for (size_t i = 0; i < LAN_NONCE_SIZE; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    out[i] = static_cast<uint8_t>(x >> 32);
  }
  secure_zero(&x, sizeof x);
}
