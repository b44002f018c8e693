// The second LAN protocol's clear handshake and key schedule, and the
// plaintexts its frames carry. Integers are little-endian; labels are ASCII
// without terminator. K is the 32-byte LAN key from the broker.
//
//   M1 new -> old (32): "PCLV2HI" 00 · Nc (16) · 8 zero bytes
//   M2 old -> new (68): "PCLV2OK" 00 · Ns (16) · item_count (4) · bytes_total (8) · T_old (32)
//   M3 new -> old (44): resume_item (4) · resume_offset (8) · T_new (32)
//   T_old = HMAC(K, "PCL2-old" · M1 · M2[0..36])
//   T_new = HMAC(K, "PCL2-new" · M1 · M2 · M3[0..12])
//   PRK = HMAC(Nc · Ns, K); k_data = HMAC(PRK, "PCL2 data" · 01); k_ack = HMAC(PRK, "PCL2 ack" · 01)
//
// Each tag is checked in constant time; every buffer that held K, a tag's
// expected value or a derived key is wiped before returning.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lan/lan_protocol.h"

constexpr size_t V2_M1_SIZE = 32;
constexpr size_t V2_M2_SIZE = 68;
constexpr size_t V2_M3_SIZE = 44;
constexpr size_t V2_MAGIC_SIZE = 8;
constexpr size_t V2_RANDOM_SIZE = 16;  // Nc and Ns
constexpr size_t V2_TAG_SIZE = 32;     // T_old and T_new
constexpr size_t V2_M2_SIGNED = 36;    // M2 bytes covered by T_old
constexpr size_t V2_M3_SIGNED = 12;    // M3 bytes covered by T_new
constexpr size_t V2_SESSION_KEY_SIZE = 32;

constexpr uint8_t V2_M1_MAGIC[V2_MAGIC_SIZE] = {'P', 'C', 'L', 'V', '2', 'H', 'I', 0};
constexpr uint8_t V2_M2_MAGIC[V2_MAGIC_SIZE] = {'P', 'C', 'L', 'V', '2', 'O', 'K', 0};

// The two session keys of one connection. Wiped with v2_keys_wipe.
struct V2Keys {
  uint8_t data[V2_SESSION_KEY_SIZE];  // k_data: frames old -> new
  uint8_t ack[V2_SESSION_KEY_SIZE];   // k_ack: the acknowledgement new -> old
};

// What the old PC makes of the first 32 bytes of a connection.
enum V2FirstMessage : int {
  V2_FIRST_V1 = 0,     // equal to the first protocol's proof P
  V2_FIRST_V2 = 1,     // an M1: "PCLV2HI" 00 at the front, 8 zero bytes at the end
  V2_FIRST_CLOSE = 2,  // anything else: close without sending anything
};
// P is compared in constant time. P always wins (a P that looked like an M1
// would still be v1).
V2FirstMessage v2_classify_first_message(const uint8_t first[V2_M1_SIZE], const uint8_t proof[LAN_PROOF_SIZE]);

// M1 from the new PC's fresh random Nc.
void v2_m1_build(const uint8_t nc[V2_RANDOM_SIZE], uint8_t m1[V2_M1_SIZE]);

// M2 (with T_old over M1 and the first 36 bytes) from the old PC's fresh
// random Ns, item_count (list entries plus one) and the scan's bytes_total.
void v2_m2_build(const uint8_t key[LAN_KEY_SIZE], const uint8_t m1[V2_M1_SIZE], const uint8_t ns[V2_RANDOM_SIZE],
                 uint32_t item_count, uint64_t bytes_total, uint8_t m2[V2_M2_SIZE]);
// The new PC's check of M2: magic and T_old. Returns 1 and fills Ns, the
// item count and the byte total; 0 (writing nothing) when either is wrong.
int v2_m2_check(const uint8_t key[LAN_KEY_SIZE], const uint8_t m1[V2_M1_SIZE], const uint8_t m2[V2_M2_SIZE],
                uint8_t ns[V2_RANDOM_SIZE], uint32_t* item_count, uint64_t* bytes_total);

// M3 with the resume point the new PC asks for and T_new.
void v2_m3_build(const uint8_t key[LAN_KEY_SIZE], const uint8_t m1[V2_M1_SIZE], const uint8_t m2[V2_M2_SIZE],
                 uint32_t resume_item, uint64_t resume_offset, uint8_t m3[V2_M3_SIZE]);
// The old PC's check of M3: T_new. Returns 1 and fills the resume point as
// sent (not yet normalised), 0 writing nothing when T_new is wrong.
int v2_m3_check(const uint8_t key[LAN_KEY_SIZE], const uint8_t m1[V2_M1_SIZE], const uint8_t m2[V2_M2_SIZE],
                const uint8_t m3[V2_M3_SIZE], uint32_t* resume_item, uint64_t* resume_offset);

// k_data and k_ack from K and the two random values (Nc in M1[8..24], Ns in
// M2[8..24]).
void v2_derive_keys(const uint8_t key[LAN_KEY_SIZE], const uint8_t nc[V2_RANDOM_SIZE],
                    const uint8_t ns[V2_RANDOM_SIZE], V2Keys* keys);
void v2_keys_wipe(V2Keys* keys);

// Frame plaintexts: a type byte and a body of exactly the length its type
// says.
enum V2FrameType : uint8_t {
  V2_ITEM = 1,
  V2_DATA = 2,
  V2_ABORT = 3,
  V2_NOT_SENT = 4,
  V2_END = 5,
  V2_DONE = 6,
};

constexpr uint32_t V2_NAME_MAX = LAN_NAME_MAX;       // names are 1 to 2,048 bytes
constexpr size_t V2_DATA_MAX = 262144;               // most item bytes in one DATA frame
constexpr size_t V2_ITEM_FIXED = 25;                 // type · index · size · offset · name_len
constexpr size_t V2_NOT_SENT_FIXED = 10;             // type · index · reason · name_len
constexpr size_t V2_END_SIZE = 5;                    // type · items
constexpr size_t V2_ABORT_SIZE = 2;                  // type · reason
constexpr size_t V2_DONE_SIZE = 21;                  // type · five counts
constexpr size_t V2_PLAINTEXT_MAX = 266240;          // the largest frame `length`

constexpr uint8_t V2_ABORT_UNREADABLE = 1;  // could not be read
constexpr uint8_t V2_ABORT_CHANGED = 2;     // shrank, or its size or last-write time changed
constexpr uint8_t V2_NOT_SENT_UNOPENED = 1; // could not be opened

// Each encoder writes the whole plaintext into `out` and returns its
// length; `capacity` bounds every write and a plaintext that would not fit,
// or a name of 0 or more than V2_NAME_MAX bytes, gives 0 with nothing written.
size_t v2_item_encode(uint32_t index, uint64_t size, uint64_t offset, const char* name, uint32_t name_len,
                      uint8_t* out, size_t capacity);
size_t v2_not_sent_encode(uint32_t index, uint8_t reason, const char* name, uint32_t name_len, uint8_t* out,
                          size_t capacity);
size_t v2_end_encode(uint32_t items, uint8_t out[V2_END_SIZE]);
size_t v2_abort_encode(uint8_t reason, uint8_t out[V2_ABORT_SIZE]);

// The new PC's totals over every connection of this pair in this wizard run.
struct V2DoneCounts {
  uint32_t saved;
  uint32_t already_there;
  uint32_t renamed;
  uint32_t not_saved;
  uint32_t refused;
};
size_t v2_done_encode(const V2DoneCounts* counts, uint8_t out[V2_DONE_SIZE]);
// Returns 1 and fills `counts` when `plaintext` is exactly a DONE (type 6,
// 21 bytes); 0 otherwise.
int v2_done_decode(const uint8_t* plaintext, size_t length, V2DoneCounts* counts);

// Where the old PC starts after a resume point, for a list of `n` entries
// whose scan sizes `scan_size` gives (entries 1..n): item 0 -> 1 and 0;
// 1..n with an offset at most that entry's size -> as asked; n + 1 -> n + 1
// and 0 (only the meta item and END); anything else -> 1 and 0.
struct V2ResumePoint {
  uint32_t item;
  uint64_t offset;
};
V2ResumePoint v2_resume_normalize(uint32_t resume_item, uint64_t resume_offset, uint32_t n,
                                  uint64_t (*scan_size)(void* context, uint32_t index), void* context);
