// The one definition of what travels between the two PCs on the LAN:
// the 32-byte key proof, the 36-byte hello reply, the encrypted item records
// and end marker, and the "DONE" acknowledgement. Integers on the wire are
// unsigned little-endian with no padding; text is UTF-8 with its length in
// front and no terminator.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t LAN_KEY_SIZE = 32;
constexpr size_t LAN_PROOF_SIZE = 32;
constexpr size_t LAN_NONCE_SIZE = 16;
constexpr size_t LAN_HELLO_SIZE = 36;
constexpr size_t LAN_HELLO_MAGIC_SIZE = 8;
constexpr size_t LAN_ACK_SIZE = 4;
constexpr size_t LAN_END_MARKER_SIZE = 4;
constexpr size_t LAN_PAIRING_LABEL_SIZE = 12;

constexpr const char LAN_PAIRING_LABEL[] = "SXALT-SDF-W6";      // 12 bytes on the wire
constexpr const uint8_t LAN_HELLO_MAGIC[LAN_HELLO_MAGIC_SIZE] = {'P', 'C', 'L', 'V', '1', 'O', 'K', 0};
constexpr const char LAN_ACK[] = "DONE";                         // 4 bytes on the wire
constexpr const char LAN_META_NAME[] = "__meta__/installed_apps.txt";
constexpr uint32_t LAN_META_NAME_SIZE = 27;

constexpr uint32_t LAN_NAME_MAX = 2048;          // longest name a receiver reads
constexpr size_t LAN_CHUNK_SIZE = 262144;        // unit of reading, ciphering and writing item data
constexpr size_t LAN_SOCKET_IO_MAX = 65536;      // most bytes one socket call moves
constexpr size_t LAN_RECORD_HEADER_FIXED = 12;   // name_len (4) + size (8)
constexpr int LAN_HANDSHAKE_TIMEOUT_MS = 15000;
constexpr int LAN_STREAM_TIMEOUT_MS = 60000;

// Meta record: header with the 27-byte name and the text "apps_mask=%u\n".
constexpr size_t LAN_META_TEXT_CAPACITY = 32;    // "apps_mask=4294967295\n" is 21 bytes
constexpr size_t LAN_META_RECORD_CAPACITY = LAN_RECORD_HEADER_FIXED + LAN_META_NAME_SIZE + LAN_META_TEXT_CAPACITY;

// Byte order helpers of the wire.
void wire_store32(uint8_t out[4], uint32_t value);
void wire_store64(uint8_t out[8], uint64_t value);
uint32_t wire_load32(const uint8_t in[4]);
uint64_t wire_load64(const uint8_t in[8]);

// P = HMAC-SHA256 under the 32-byte key over the 12 bytes of the pairing
// label. The same for every connection made with the same key.
void lan_pairing_proof(const uint8_t key[LAN_KEY_SIZE], uint8_t out[LAN_PROOF_SIZE]);

// Compares a received proof with the expected one over all 32 bytes without
// stopping at the first difference. Returns 1 when they are equal.
int lan_proof_matches(const uint8_t expected[LAN_PROOF_SIZE], const uint8_t received[LAN_PROOF_SIZE]);

// The hello reply: magic, nonce, item_count, bytes_total.
void lan_hello_encode(const uint8_t nonce[LAN_NONCE_SIZE], uint32_t item_count, uint64_t bytes_total,
                      uint8_t out[LAN_HELLO_SIZE]);
// Returns 1 and fills the three values when the 8 magic bytes are right;
// returns 0 and writes nothing otherwise. Nothing else is checked.
int lan_hello_decode(const uint8_t in[LAN_HELLO_SIZE], uint8_t nonce[LAN_NONCE_SIZE], uint32_t* item_count,
                     uint64_t* bytes_total);
// item_count for a transfer list of `entries` entries: one more for the meta
// item, kept in 32 bits as it travels.
uint32_t lan_hello_item_count(uint64_t entries);

// Writes a record header (name_len, name, size) into `out` and returns its
// length, name_len + 12. Returns 0 and writes nothing when name_len is 0 or
// above LAN_NAME_MAX, or when the header does not fit `capacity`.
size_t lan_record_header_encode(const char* name, uint32_t name_len, uint64_t size, uint8_t* out, size_t capacity);

// The meta item's text "apps_mask=<decimal>\n"; returns its length.
size_t lan_meta_text(uint32_t apps_mask, char out[LAN_META_TEXT_CAPACITY]);
// The whole meta record (header and text) as it goes into the cipher in one
// piece; returns its length, 39 + the text's length.
size_t lan_meta_record_encode(uint32_t apps_mask, uint8_t out[LAN_META_RECORD_CAPACITY]);

// The end marker: a name_len of 0.
void lan_end_marker_encode(uint8_t out[LAN_END_MARKER_SIZE]);

// The last-resort nonce, used only when the system's random generators both
// fail: a 64-bit state seeded from the tick count (shifted up by 32), the
// process id and the performance counter, stepped with a 64-bit LCG, each
// byte taken from bits 32 to 39 of the new state. Predictable in principle;
// it only keeps two connections from sharing a keystream.
uint64_t lan_nonce_seed(uint32_t tick_count, uint32_t process_id, uint64_t performance_counter);
void lan_nonce_from_seed(uint64_t seed, uint8_t out[LAN_NONCE_SIZE]);

// A fresh nonce for a new connection from the system's random generator
// (Windows shell).
void lan_make_nonce(uint8_t out[LAN_NONCE_SIZE]);
