/*
 * Builds the byte streams a sender puts on the wire so receiver tests can feed them.
 * build_test_stream lays out the meta record, hand-written item records and the end marker in
 * plaintext, noting where each record and each data part starts. It then encrypts the whole buffer
 * in place with one keystream. encrypt_at encrypts a slice at any stream offset, and sha256_hex
 * digests content for comparisons.
 */
#include "test_sender.h"

#include "crypto/hex.h"
#include "crypto/session_cipher.h"
#include "crypto/sha256.h"

TestStream build_test_stream(const uint8_t key[LAN_KEY_SIZE], const uint8_t nonce[LAN_NONCE_SIZE],
                             uint32_t apps_mask, const std::vector<TestItem>& items, bool with_meta) {
  TestStream stream;
  if (with_meta) {
    uint8_t meta[LAN_META_RECORD_CAPACITY];
    size_t length = lan_meta_record_encode(apps_mask, meta);
    stream.record_starts.push_back(0);
    // The meta record's data begins after the fixed header and the meta name, so its data start is
    // the sum of those two sizes.
    stream.data_starts.push_back(LAN_RECORD_HEADER_FIXED + LAN_META_NAME_SIZE);
    stream.wire.insert(stream.wire.end(), meta, meta + length);
  }
  for (const TestItem& item : items) {
    stream.record_starts.push_back(stream.wire.size());
    uint8_t field[8];
    // Written field by field so that tests may send names the core's own
    // encoder refuses (too long, empty).
    wire_store32(field, static_cast<uint32_t>(item.name.size()));
    stream.wire.insert(stream.wire.end(), field, field + 4);
    stream.wire.insert(stream.wire.end(), item.name.begin(), item.name.end());
    wire_store64(field, item.data.size());
    stream.wire.insert(stream.wire.end(), field, field + 8);
    stream.data_starts.push_back(stream.wire.size());
    stream.wire.insert(stream.wire.end(), item.data.begin(), item.data.end());
  }
  // The end marker gets its own entry in record_starts. With meta and n items, that gives n + 2
  // record starts but only n + 1 data starts.
  stream.record_starts.push_back(stream.wire.size());
  uint8_t end[LAN_END_MARKER_SIZE];
  lan_end_marker_encode(end);
  stream.wire.insert(stream.wire.end(), end, end + sizeof end);
  SessionCipher cipher;
  session_cipher_init(&cipher, key, nonce);
  // The cipher runs in place over the whole buffer and leaves its length unchanged, so the
  // plaintext offsets recorded above still point into the encrypted wire.
  session_cipher_apply(&cipher, stream.wire.data(), stream.wire.size());
  session_cipher_wipe(&cipher);
  return stream;
}

std::vector<uint8_t> build_test_hello(const uint8_t nonce[LAN_NONCE_SIZE], uint64_t bytes_total) {
  std::vector<uint8_t> hello(LAN_HELLO_SIZE);
  lan_hello_encode(nonce, 7, bytes_total, hello.data());
  return hello;
}

void encrypt_at(const uint8_t key[LAN_KEY_SIZE], const uint8_t nonce[LAN_NONCE_SIZE], uint64_t offset,
                uint8_t* data, size_t length) {
  SessionCipher cipher;
  session_cipher_init(&cipher, key, nonce);
  // The counter selects the 32-byte keystream block that holds `offset`, and the first offset % 32
  // bytes of that block are spent on the skip buffer. For offset 70, that is block 2 with 6 bytes
  // skipped.
  cipher.counter = offset / 32;
  cipher.position = 32;
  uint8_t skip[32];
  session_cipher_apply(&cipher, skip, offset % 32);
  session_cipher_apply(&cipher, data, length);
  session_cipher_wipe(&cipher);
}

std::string sha256_hex(const std::string& data) {
  Sha256Context context;
  sha256_init(&context);
  sha256_update(&context, data.data(), data.size());
  uint8_t digest[32];
  sha256_final(&context, digest);
  char hex[65];
  hex_encode_32(digest, hex);
  return hex;
}
