// The new PC's end of the LAN transfer, apart from the socket and the files:
// the key proof and hello check, then the record stream with its progress
// and broker-report pacing. The Windows session passes the socket in as
// ReceiverIo and placement in as an ItemSink; tests and benchmarks pass
// memory, loopback sockets, or an item sink that discards everything.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/session_cipher.h"
#include "lan/lan_protocol.h"
#include "lan/record_reader.h"

// The connection to the old PC: its two directions and the switch to the
// stream's 60 s receive time-out once the hello reply has passed
// (`stream_timeouts` may be none; it gets `timeouts_context`).
struct ReceiverIo {
  ByteSource in;
  ByteSink out;
  void (*stream_timeouts)(void* context);
  void* timeouts_context;
};

enum HandshakeResult : int {
  HANDSHAKE_OK = 0,
  HANDSHAKE_SEND_FAILED = 1,  // the proof could not be sent
  HANDSHAKE_REJECTED = 2,     // no whole hello reply, or another magic
};

// Sends the proof made from `key` and reads the hello reply; on success
// fills the nonce and the old PC's byte total and switches to the stream
// time-out.
HandshakeResult receiver_handshake(const ReceiverIo* io, const uint8_t key[LAN_KEY_SIZE],
                                   uint8_t nonce[LAN_NONCE_SIZE], uint64_t* old_pc_total);

// The session's links to the clock, the stop flag, the screen and the
// broker. `progress` gets the bar position (0..999, or 500 with no total),
// the number of the file now arriving and the rate in MB/s; `report` sends
// a progress report and returns 1 when the broker answered. Any may be none
// except now_ms.
struct ReceiverHooks {
  uint32_t (*now_ms)(void* context);
  int (*should_stop)(void* context);
  void (*progress)(void* context, uint32_t position, uint32_t file_number, double rate);
  int (*report)(void* context, uint64_t bytes_received);
  void* context;
};

constexpr uint32_t RECEIVER_PROGRESS_INTERVAL_MS = 349;  // an update needs more than this
constexpr uint32_t RECEIVER_REPORT_INTERVAL_MS = 3999;   // a report needs more than this

struct ReceiverStream {
  const ReceiverIo* io;
  SessionCipher* cipher;   // keyed with the key and the hello reply's nonce
  uint8_t* chunk;          // LAN_CHUNK_SIZE bytes
  ItemSink items;           // where the items go (placement in the product)
  const uint32_t* files_received;  // the sink's count of whole files, for the progress text; may be none
  // What the sink says of the stream as a whole (both may be none):
  // `halted` non-zero stops the stream at once (the disk is full);
  // `all_placed` non-zero lets the end marker be answered with "DONE".
  int (*halted)(void* context);
  int (*all_placed)(void* context);
  void* verdict_context;
  ReceiverHooks hooks;
  uint64_t old_pc_total;
  uint64_t bytes_received;  // item data bytes, all items alike; headers not counted
  uint32_t start_tick;
  uint32_t last_progress_tick;
  uint32_t last_report_tick;
  int reports_enabled;      // cleared after a report that got no answer
};

// The pacing after every chunk of item data: the progress update at most
// every 350 ms, the broker report at most every 4 s. The caller has added
// the chunk to bytes_received.
void receiver_progress_step(ReceiverStream* stream);

// Sets the counters and takes the start tick.
void receiver_stream_start(ReceiverStream* stream);

// Reads records until the end marker and then sends "DONE" when every item
// was placed (a failed send is ignored); otherwise it ends without "DONE",
// so that the old PC goes back to waiting. STREAM_BROKEN and
// STREAM_STOPPED return without sending.
StreamResult receiver_run_stream(ReceiverStream* stream);

// Bar position while streaming: 500 without a total, else received * 1000 /
// total capped at 999.
uint32_t receiver_progress_position(uint64_t bytes_received, uint64_t old_pc_total);
// MB/s over `elapsed_ms`; 0 until more than 100 ms have passed.
double receiver_rate(uint64_t bytes_received, uint32_t elapsed_ms);
