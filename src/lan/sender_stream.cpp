// The sender's records: every header is built in a buffer of exactly its
// size and encrypted in one call; data goes through the one chunk buffer,
// encrypted in place; the keystream runs on across the whole stream.
#include "lan/sender_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Encrypts in place, so the caller's buffer holds ciphertext afterwards. The cipher is applied
// before the write is tried, so a failed write has still used up that part of the keystream.
// Returns byte_write_all's result, which is 0 when the write fails.
int encrypt_and_send(const ByteSink* sink, SessionCipher* cipher, uint8_t* data, size_t length) {
  session_cipher_apply(cipher, data, length);
  return byte_write_all(sink, data, length);
}

// The record is encoded into a stack buffer of capacity size, and only the encoded length is
// encrypted and sent.
int send_meta(const ByteSink* sink, SessionCipher* cipher, uint32_t apps_mask) {
  uint8_t record[LAN_META_RECORD_CAPACITY];
  size_t length = lan_meta_record_encode(apps_mask, record);
  return encrypt_and_send(sink, cipher, record, length);
}

// ENTRY_SKIPPED lets the stream go on to the next index; only ENTRY_BROKEN makes lan_send_stream
// return SEND_BROKEN.
enum EntryResult { ENTRY_SENT, ENTRY_SKIPPED, ENTRY_BROKEN };

// NOT_SENT_NONE means the entry went out cleanly, so it adds no line. Without a record nothing is
// noted.
void note_not_sent(const SendItems* items, NotSentReason reason, const char* name, uint32_t name_len) {
  if (items->not_sent != nullptr && reason != NOT_SENT_NONE) not_sent_add(items->not_sent, reason, name, name_len);
}

// The data field: exactly `size` bytes, zeros where the file gave none;
// `padded` tells whether any zeros stood in.
EntryResult send_data(const ByteSink* sink, SessionCipher* cipher, const SendItems* items, const ByteSource* data,
                      uint64_t index, uint64_t size, uint8_t* chunk, uint64_t* bytes_sent, bool* padded) {
  // Counts down from the size that open reported, not from what the file really holds, so the
  // receiver gets exactly `size` bytes even if the file grew or shrank meanwhile.
  uint64_t remaining = size;
  while (remaining > 0) {
    // Example with 262,144-byte chunks: a size of 600,000 asks for 262,144, then 262,144, then
    // 75,712.
    size_t want = remaining < LAN_CHUNK_SIZE ? static_cast<size_t>(remaining) : LAN_CHUNK_SIZE;
    int64_t got = byte_read(data, chunk, want);
    size_t use = want;
    // A failed, empty or impossible read sends a whole `want` of zeros, so the loop still
    // advances. A short positive read is sent as it is, and the rest is asked for on the next
    // turn.
    if (got <= 0 || static_cast<uint64_t>(got) > want) {
      memset(chunk, 0, want);
      *padded = true;
    } else {
      use = static_cast<size_t>(got);
    }
    if (!encrypt_and_send(sink, cipher, chunk, use)) return ENTRY_BROKEN;
    *bytes_sent += use;
    remaining -= use;
    // The total passed on is the running sum for the whole connection, not for this entry.
    if (items->chunk_sent != nullptr) items->chunk_sent(items->context, index, *bytes_sent);
  }
  return ENTRY_SENT;
}

EntryResult send_entry(const ByteSink* sink, SessionCipher* cipher, const SendItems* items, uint64_t index,
                       uint8_t* chunk, uint64_t* bytes_sent) {
  const char* name = nullptr;
  uint32_t name_len = 0;
  uint64_t size = 0;
  ByteSource data = {};
  // On a failed open, close is not called; the name may still be given, or be null.
  if (!items->open(items->context, index, &name, &name_len, &size, &data)) {
    note_not_sent(items, NOT_SENT_OPEN, name, name_len);
    return ENTRY_SKIPPED;
  }
  EntryResult result = ENTRY_SKIPPED;
  bool padded = false;
  // A null, empty or over-long name leaves the result ENTRY_SKIPPED. Nothing is sent for it and no
  // not-sent line is added, but close still runs below.
  if (name != nullptr && name_len != 0 && name_len <= LAN_NAME_MAX) {
    // Example: a 10-byte name gives a header of 10 + LAN_RECORD_HEADER_FIXED bytes.
    size_t header_length = name_len + LAN_RECORD_HEADER_FIXED;
    auto* header = static_cast<uint8_t*>(malloc(header_length));
    if (header == nullptr) {
      result = ENTRY_BROKEN;
    } else {
      lan_record_header_encode(name, name_len, size, header, header_length);
      int sent = encrypt_and_send(sink, cipher, header, header_length);
      // The header is freed before the data goes out, so only `chunk` is held during the data.
      free(header);
      result = sent ? send_data(sink, cipher, items, &data, index, size, chunk, bytes_sent, &padded) : ENTRY_BROKEN;
    }
  }
  // Only a fully sent entry can get a padded or changed line. changed is asked before close, while
  // the entry is still open.
  if (result == ENTRY_SENT) {
    bool changed = items->changed != nullptr && items->changed(items->context) != 0;
    note_not_sent(items, sent_entry_reason(padded, changed), name, name_len);
  }
  if (items->close != nullptr) items->close(items->context);
  return result;
}

// The not-sent record, when there is anything in it: header and text each
// encrypted in one call, the text in place in its own buffer (the record is
// spent: one per connection).
int send_not_sent(const ByteSink* sink, SessionCipher* cipher, NotSentRecord* record) {
  // An absent or empty record sends nothing and counts as success, so the end marker still
  // follows.
  if (record == nullptr || not_sent_empty(record)) return 1;
  size_t length = not_sent_finish(record);
  uint8_t header[LAN_RECORD_HEADER_FIXED + NOT_SENT_NAME_SIZE];
  lan_record_header_encode(NOT_SENT_NAME, NOT_SENT_NAME_SIZE, length, header, sizeof header);
  if (!encrypt_and_send(sink, cipher, header, sizeof header)) return 0;
  // A zero-length text sends the header alone.
  return length == 0 || encrypt_and_send(sink, cipher, reinterpret_cast<uint8_t*>(record->text), length);
}

}  // namespace

SendResult lan_send_stream(const ByteSink* sink, SessionCipher* cipher, uint32_t apps_mask, const SendItems* items,
                           uint8_t* chunk, uint64_t* bytes_sent) {
  *bytes_sent = 0;
  if (!send_meta(sink, cipher, apps_mask)) return SEND_BROKEN;
  for (uint64_t index = 0; index < items->count; ++index) {
    // Checked only between entries: a stop that is asked during an entry waits until that entry's
    // data is done.
    if (items->should_stop != nullptr && items->should_stop(items->context)) return SEND_STOPPED;
    if (send_entry(sink, cipher, items, index, chunk, bytes_sent) == ENTRY_BROKEN) return SEND_BROKEN;
  }
  if (!send_not_sent(sink, cipher, items->not_sent)) return SEND_BROKEN;
  uint8_t end[LAN_END_MARKER_SIZE];
  lan_end_marker_encode(end);
  return encrypt_and_send(sink, cipher, end, sizeof end) ? SEND_COMPLETE : SEND_BROKEN;
}

// byte_read_all must fill all 4 bytes; a short read gives 0 before any comparison.
int lan_read_ack(const ByteSource* source) {
  uint8_t ack[LAN_ACK_SIZE];
  if (!byte_read_all(source, ack, sizeof ack)) return 0;
  return memcmp(ack, LAN_ACK, LAN_ACK_SIZE) == 0 ? 1 : 0;
}

int sender_progress_due(uint32_t now, uint32_t last) {
  // The unsigned difference survives tick wrap-around: with last 0xFFFFFF00 and now 5, the
  // difference is 261, so no update is due.
  return static_cast<uint32_t>(now - last) > SENDER_PROGRESS_INTERVAL_MS ? 1 : 0;
}

uint32_t sender_progress_position(uint64_t bytes_sent, uint64_t bytes_total) {
  if (bytes_total == 0) return SENDER_PROGRESS_MIDDLE;
  // Example: 1,500,000 of 3,000,000 bytes gives 500. The 128-bit product keeps bytes_sent × 1000
  // from overflowing for very large totals.
  if (bytes_sent >= bytes_total) return SENDER_PROGRESS_CAP;
  // bytes_sent < bytes_total, so the 128-bit product divided by it is below 1000.
  auto position = static_cast<uint32_t>(static_cast<unsigned __int128>(bytes_sent) * 1000u / bytes_total);
  return position > SENDER_PROGRESS_CAP ? SENDER_PROGRESS_CAP : position;
}

double sender_rate(uint64_t bytes_sent, uint32_t elapsed_ms) {
  double elapsed = static_cast<double>(elapsed_ms) / 1000.0;
  // Up to 100 ms the rate reads 0 instead of dividing by a tiny time. Example: 10,485,760 bytes in
  // 2,000 ms gives 5.0.
  if (!(elapsed > 0.1)) return 0.0;
  return static_cast<double>(bytes_sent) / (elapsed * 1048576.0);
}

void sender_progress_detail(uint64_t file_number, uint64_t file_count, double rate,
                            char out[SENDER_DETAIL_CAPACITY]) {
  // snprintf cuts the text at the capacity and always terminates it.
  snprintf(out, SENDER_DETAIL_CAPACITY, "Sent %llu / %llu files (%.1f MB/s)...",
           static_cast<unsigned long long>(file_number), static_cast<unsigned long long>(file_count), rate);
}
