// The sending end of the item stream: the meta record, one record per
// transfer-list entry with its data in 262,144-byte chunks, and the end
// marker, all through the connection's session cipher. The socket and the
// files come in as small callbacks (a Winsock socket and Win32 files in the
// product, memory or a loopback TCP socket in the tests and benchmarks), so
// every byte the old PC sends is produced by this portable code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/session_cipher.h"
#include "lan/lan_protocol.h"
#include "lan/byte_io.h"
#include "lan/not_sent_record.h"

// The entries to send and what the sender asks of its owner. Every callback
// except open may be none, and so may not_sent.
struct SendItems {
  uint64_t count;
  // Opens entry `index` for reading. Returns 1 with the wire name (not
  // terminated; name_len bytes), the size at this moment and the entry's
  // bytes as a source (read up to a chunk at a time; 0 at the end of the
  // file), or 0 when the entry cannot be opened or sized: it is then left
  // out of the stream. The name is given in both cases (none when it is not
  // known).
  int (*open)(void* context, uint64_t index, const char** name, uint32_t* name_len, uint64_t* size,
              ByteSource* data);
  // Closes the open entry; called once after every successful open.
  void (*close)(void* context);
  // Asked before every entry; non-zero ends the stream as SEND_STOPPED.
  int (*should_stop)(void* context);
  // After every data chunk that went out: the entry's index and the data
  // bytes sent so far on this connection.
  void (*chunk_sent)(void* context, uint64_t index, uint64_t bytes_sent);
  void* context;
  // Asked after an entry's data went out, before close: non-zero when the
  // file changed since the scan or under the send (file_stamp_changed).
  int (*changed)(void* context);
  // When given: the lines of this connection. The sender adds "open",
  // "read" and "changed" lines to it and sends it as the record
  // "__meta__/not_sent.txt" just before the end marker when it is not empty.
  NotSentRecord* not_sent;
};

enum SendResult : int {
  SEND_COMPLETE = 0,  // the end marker has gone out
  SEND_BROKEN = 1,    // a send failed or a header's memory could not be had
  SEND_STOPPED = 2,   // should_stop asked to stop before an entry
};

// Sends the meta record (apps_mask), every entry in order and the end
// marker. `chunk` holds LAN_CHUNK_SIZE bytes and is the only data buffer:
// data is read, encrypted and sent from it. Each entry goes out with the size
// that `open` reported; a read that fails or returns nothing is replaced by
// a whole chunk of zeros, so the data field always carries exactly that many
// bytes. An entry whose name is empty or longer than LAN_NAME_MAX is left
// out. An entry that could not be opened, was padded or changed is named in
// items->not_sent, which then goes out last. `bytes_sent` receives the data
// bytes sent (headers and the not-sent record not counted).
SendResult lan_send_stream(const ByteSink* sink, SessionCipher* cipher, uint32_t apps_mask, const SendItems* items,
                           uint8_t* chunk, uint64_t* bytes_sent);

// Waits for the acknowledgement: reads up to 4 bytes. Returns 1 only when
// exactly "DONE" arrived; a peer that closes early, an error, a time-out or
// other bytes give 0.
int lan_read_ack(const ByteSource* source);

// The progress step of the sender.
constexpr uint32_t SENDER_PROGRESS_INTERVAL_MS = 399;  // an update is due past this
constexpr uint32_t SENDER_PROGRESS_MIDDLE = 500;       // position when bytes_total is 0
constexpr uint32_t SENDER_PROGRESS_CAP = 999;          // the sender never reaches 1000
constexpr size_t SENDER_DETAIL_CAPACITY = 512;

// Whether more than 399 ms have passed, as an unsigned 32-bit tick difference.
int sender_progress_due(uint32_t now, uint32_t last);
// bytes_sent * 1000 / bytes_total, capped at 999; 500 when bytes_total is 0.
uint32_t sender_progress_position(uint64_t bytes_sent, uint64_t bytes_total);
// MB (1,048,576 bytes) per second; 0 when no more than 0.1 s has passed.
double sender_rate(uint64_t bytes_sent, uint32_t elapsed_ms);
// "Sent %llu / %llu files (%.1f MB/s)..." in UTF-8, always terminated.
void sender_progress_detail(uint64_t file_number, uint64_t file_count, double rate,
                            char out[SENDER_DETAIL_CAPACITY]);
