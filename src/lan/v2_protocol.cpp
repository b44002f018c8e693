// Handshake messages, key schedule and frame plaintexts of the second LAN
// protocol. Every HMAC message is assembled in a stack buffer of exactly
// its size and hashed in one call.
#include "lan/v2_protocol.h"

#include <cstring>

#include "crypto/wipe.h"
#include "crypto/hkdf.h"
#include "crypto/sha256.h"

namespace {

// Only the first LABEL_SIZE bytes of OLD_LABEL and NEW_LABEL are copied, so their terminators
// never reach the HMAC. DATA_LABEL and ACK_LABEL are passed with sizeof - 1 for the same reason.
constexpr char OLD_LABEL[] = "PCL2-old";    // 8 bytes
constexpr char NEW_LABEL[] = "PCL2-new";    // 8 bytes
constexpr char DATA_LABEL[] = "PCL2 data";  // 9 bytes
constexpr char ACK_LABEL[] = "PCL2 ack";    // 8 bytes
constexpr size_t LABEL_SIZE = 8;

void t_old(const uint8_t key[LAN_KEY_SIZE], const uint8_t m1[V2_M1_SIZE], const uint8_t m2[V2_M2_SIZE],
           uint8_t out[V2_TAG_SIZE]) {
  // 8 + 32 + 36 = 76 bytes: the label, all of M1, and M2 up to where T_old itself is stored.
  uint8_t message[LABEL_SIZE + V2_M1_SIZE + V2_M2_SIGNED];
  memcpy(message, OLD_LABEL, LABEL_SIZE);
  memcpy(message + LABEL_SIZE, m1, V2_M1_SIZE);
  memcpy(message + LABEL_SIZE + V2_M1_SIZE, m2, V2_M2_SIGNED);
  hmac_sha256(key, LAN_KEY_SIZE, message, sizeof message, out);
}

void t_new(const uint8_t key[LAN_KEY_SIZE], const uint8_t m1[V2_M1_SIZE], const uint8_t m2[V2_M2_SIZE],
           const uint8_t m3[V2_M3_SIZE], uint8_t out[V2_TAG_SIZE]) {
  // 8 + 32 + 68 + 12 = 120 bytes: the label, M1, the whole of M2 including T_old, and M3's resume
  // point.
  uint8_t message[LABEL_SIZE + V2_M1_SIZE + V2_M2_SIZE + V2_M3_SIGNED];
  memcpy(message, NEW_LABEL, LABEL_SIZE);
  memcpy(message + LABEL_SIZE, m1, V2_M1_SIZE);
  memcpy(message + LABEL_SIZE + V2_M1_SIZE, m2, V2_M2_SIZE);
  memcpy(message + LABEL_SIZE + V2_M1_SIZE + V2_M2_SIZE, m3, V2_M3_SIGNED);
  hmac_sha256(key, LAN_KEY_SIZE, message, sizeof message, out);
}

// ORs every byte and does not stop at the first nonzero one.
int all_zero(const uint8_t* bytes, size_t length) {
  uint8_t any = 0;
  for (size_t i = 0; i < length; ++i) any |= bytes[i];
  return any == 0;
}

int name_fits(const char* name, uint32_t name_len) { return name != nullptr && name_len >= 1 && name_len <= V2_NAME_MAX; }

}  // namespace

V2FirstMessage v2_classify_first_message(const uint8_t first[V2_M1_SIZE], const uint8_t proof[LAN_PROOF_SIZE]) {
  // The proof is compared first, so 32 bytes equal to P are v1 even when they also carry the M1
  // magic.
  if (constant_time_equal(first, proof, LAN_PROOF_SIZE)) return V2_FIRST_V1;
  // Nc (bytes 8..24) is not inspected; only the magic and the 8 bytes at 24..32 decide.
  if (memcmp(first, V2_M1_MAGIC, V2_MAGIC_SIZE) == 0 && all_zero(first + V2_MAGIC_SIZE + V2_RANDOM_SIZE, 8)) {
    return V2_FIRST_V2;
  }
  return V2_FIRST_CLOSE;
}

void v2_m1_build(const uint8_t nc[V2_RANDOM_SIZE], uint8_t m1[V2_M1_SIZE]) {
  memcpy(m1, V2_M1_MAGIC, V2_MAGIC_SIZE);
  memcpy(m1 + V2_MAGIC_SIZE, nc, V2_RANDOM_SIZE);
  memset(m1 + V2_MAGIC_SIZE + V2_RANDOM_SIZE, 0, 8);
}

void v2_m2_build(const uint8_t key[LAN_KEY_SIZE], const uint8_t m1[V2_M1_SIZE], const uint8_t ns[V2_RANDOM_SIZE],
                 uint32_t item_count, uint64_t bytes_total, uint8_t m2[V2_M2_SIZE]) {
  memcpy(m2, V2_M2_MAGIC, V2_MAGIC_SIZE);
  // Layout: magic at 0, Ns at 8, item_count at 24, bytes_total at 28, T_old at 36.
  memcpy(m2 + 8, ns, V2_RANDOM_SIZE);
  wire_store32(m2 + 24, item_count);
  wire_store64(m2 + 28, bytes_total);
  // The tag is computed last because T_old covers bytes 0..36 just written into m2; it is stored
  // right after them.
  t_old(key, m1, m2, m2 + V2_M2_SIGNED);
}

int v2_m2_check(const uint8_t key[LAN_KEY_SIZE], const uint8_t m1[V2_M1_SIZE], const uint8_t m2[V2_M2_SIZE],
                uint8_t ns[V2_RANDOM_SIZE], uint32_t* item_count, uint64_t* bytes_total) {
  uint8_t expected[V2_TAG_SIZE];
  t_old(key, m1, m2, expected);
  // The tag is compared before the magic is checked, and `expected` is wiped before either check
  // can return.
  int tag_holds = constant_time_equal(expected, m2 + V2_M2_SIGNED, V2_TAG_SIZE);
  secure_zero(expected, sizeof expected);
  if (!tag_holds || memcmp(m2, V2_M2_MAGIC, V2_MAGIC_SIZE) != 0) return 0;
  // Outputs are written only once both checks pass, so a rejected M2 leaves ns and the counts
  // untouched.
  memcpy(ns, m2 + 8, V2_RANDOM_SIZE);
  *item_count = wire_load32(m2 + 24);
  *bytes_total = wire_load64(m2 + 28);
  return 1;
}

void v2_m3_build(const uint8_t key[LAN_KEY_SIZE], const uint8_t m1[V2_M1_SIZE], const uint8_t m2[V2_M2_SIZE],
                 uint32_t resume_item, uint64_t resume_offset, uint8_t m3[V2_M3_SIZE]) {
  // resume_item goes at 0 and resume_offset at 4; T_new follows at 12 and covers those 12 bytes
  // along with all of M1 and M2.
  wire_store32(m3, resume_item);
  wire_store64(m3 + 4, resume_offset);
  t_new(key, m1, m2, m3, m3 + V2_M3_SIGNED);
}

int v2_m3_check(const uint8_t key[LAN_KEY_SIZE], const uint8_t m1[V2_M1_SIZE], const uint8_t m2[V2_M2_SIZE],
                const uint8_t m3[V2_M3_SIZE], uint32_t* resume_item, uint64_t* resume_offset) {
  uint8_t expected[V2_TAG_SIZE];
  t_new(key, m1, m2, m3, expected);
  int tag_holds = constant_time_equal(expected, m3 + V2_M3_SIGNED, V2_TAG_SIZE);
  secure_zero(expected, sizeof expected);
  // M3 has no magic; T_new alone decides, and the resume point is returned as sent for
  // v2_resume_normalize.
  if (!tag_holds) return 0;
  *resume_item = wire_load32(m3);
  *resume_offset = wire_load64(m3 + 4);
  return 1;
}

void v2_derive_keys(const uint8_t key[LAN_KEY_SIZE], const uint8_t nc[V2_RANDOM_SIZE],
                    const uint8_t ns[V2_RANDOM_SIZE], V2Keys* keys) {
  // The salt is Nc followed by Ns, 32 bytes, and K is the input key, giving PRK = HMAC(Nc · Ns,
  // K).
  uint8_t salt[2 * V2_RANDOM_SIZE];
  memcpy(salt, nc, V2_RANDOM_SIZE);
  memcpy(salt + V2_RANDOM_SIZE, ns, V2_RANDOM_SIZE);
  uint8_t prk[HKDF_SHA256_PRK_SIZE];
  hkdf_sha256_extract(salt, sizeof salt, key, LAN_KEY_SIZE, prk);
  // Both 32-byte keys are expanded from one PRK under different labels; the PRK and salt are wiped
  // afterwards.
  hkdf_sha256_expand(prk, DATA_LABEL, sizeof DATA_LABEL - 1, keys->data, V2_SESSION_KEY_SIZE);
  hkdf_sha256_expand(prk, ACK_LABEL, sizeof ACK_LABEL - 1, keys->ack, V2_SESSION_KEY_SIZE);
  secure_zero(prk, sizeof prk);
  secure_zero(salt, sizeof salt);
}

void v2_keys_wipe(V2Keys* keys) { secure_zero(keys, sizeof *keys); }

size_t v2_item_encode(uint32_t index, uint64_t size, uint64_t offset, const char* name, uint32_t name_len,
                      uint8_t* out, size_t capacity) {
  // Example: a 10-byte name needs a capacity of at least 25 + 10 = 35. The check comes before any
  // write, so a short buffer is left untouched.
  if (!name_fits(name, name_len) || capacity < V2_ITEM_FIXED + name_len) return 0;
  out[0] = V2_ITEM;
  // Offsets: index at 1, size at 5, offset at 13, name_len at 21, then the name at 25 with no
  // terminator.
  wire_store32(out + 1, index);
  wire_store64(out + 5, size);
  wire_store64(out + 13, offset);
  wire_store32(out + 21, name_len);
  memcpy(out + V2_ITEM_FIXED, name, name_len);
  return V2_ITEM_FIXED + name_len;
}

size_t v2_not_sent_encode(uint32_t index, uint8_t reason, const char* name, uint32_t name_len, uint8_t* out,
                          size_t capacity) {
  // The same rule applies with a 10-byte head: index at 1, reason at 5, name_len at 6, name at 10.
  if (!name_fits(name, name_len) || capacity < V2_NOT_SENT_FIXED + name_len) return 0;
  out[0] = V2_NOT_SENT;
  wire_store32(out + 1, index);
  out[5] = reason;
  wire_store32(out + 6, name_len);
  memcpy(out + V2_NOT_SENT_FIXED, name, name_len);
  return V2_NOT_SENT_FIXED + name_len;
}

// There is no capacity parameter, so `out` must hold V2_END_SIZE bytes.
size_t v2_end_encode(uint32_t items, uint8_t out[V2_END_SIZE]) {
  out[0] = V2_END;
  wire_store32(out + 1, items);
  return V2_END_SIZE;
}

size_t v2_abort_encode(uint8_t reason, uint8_t out[V2_ABORT_SIZE]) {
  out[0] = V2_ABORT;
  out[1] = reason;
  return V2_ABORT_SIZE;
}

size_t v2_done_encode(const V2DoneCounts* counts, uint8_t out[V2_DONE_SIZE]) {
  out[0] = V2_DONE;
  // The counts sit at 1, 5, 9, 13 and 17, four bytes each, ending at 21, which is V2_DONE_SIZE.
  wire_store32(out + 1, counts->saved);
  wire_store32(out + 5, counts->already_there);
  wire_store32(out + 9, counts->renamed);
  wire_store32(out + 13, counts->not_saved);
  wire_store32(out + 17, counts->refused);
  return V2_DONE_SIZE;
}

int v2_done_decode(const uint8_t* plaintext, size_t length, V2DoneCounts* counts) {
  // Both the length and the type byte must match exactly; on 0 `counts` is untouched.
  if (length != V2_DONE_SIZE || plaintext[0] != V2_DONE) return 0;
  counts->saved = wire_load32(plaintext + 1);
  counts->already_there = wire_load32(plaintext + 5);
  counts->renamed = wire_load32(plaintext + 9);
  counts->not_saved = wire_load32(plaintext + 13);
  counts->refused = wire_load32(plaintext + 17);
  return 1;
}

V2ResumePoint v2_resume_normalize(uint32_t resume_item, uint64_t resume_offset, uint32_t n,
                                  uint64_t (*scan_size)(void* context, uint32_t index), void* context) {
  // past_last is 64-bit, so n + 1 does not wrap to 0 when n is the largest uint32.
  uint64_t past_last = static_cast<uint64_t>(n) + 1;
  // Resuming past the last entry drops any offset, since only the meta item and END follow.
  if (resume_item == past_last) return {resume_item, 0};
  // scan_size is called only for an item in 1..n. Example: n 3, item 2 and offset 100 with a scan
  // size of 80 gives {1, 0}; offset 80 would be kept.
  if (resume_item >= 1 && resume_item <= n && resume_offset <= scan_size(context, resume_item)) {
    return {resume_item, resume_offset};
  }
  // Item 0, an item above n + 1, or an offset past the entry's size all restart from item 1 at
  // offset 0.
  return {1, 0};
}
