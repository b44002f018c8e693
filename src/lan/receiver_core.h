// The new PC's end of the LAN transfer, apart from the socket and the files:
// the key proof and hello check, then the record stream with its progress
// and broker-report pacing. The Windows session passes the socket in as
// ReceiverIo and placement in as ItemPlacer; tests and benchmarks pass
// memory, loopback sockets, or a placer that discards everything.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/session_cipher.h"
#include "lan/lan_protocol.h"
#include "lan/record_reader.h"

// The connection to the old PC. `read` has ByteSource's contract; `write`
// returns the bytes sent (at most `length`), or 0 or less on failure.
// `stream_timeouts`, when given, switches the receive time-out to the
// stream's 60 s once the hello reply has passed.
struct ReceiverIo {
  int64_t (*read)(void* context, uint8_t* buffer, size_t length);
  int64_t (*write)(void* context, const uint8_t* data, size_t length);
  void (*stream_timeouts)(void* context);
  void* context;
};

// Sends all `length` bytes, at most LAN_SOCKET_IO_MAX per call. 1 when all
// went out.
int receiver_write_all(const ReceiverIo* io, const uint8_t* data, size_t length);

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

// Where item data goes. Every callback must be given.
struct ItemPlacer {
  void (*begin)(void* context, const char* name, uint32_t name_len, uint64_t size);
  void (*data)(void* context, const uint8_t* data, size_t length);
  void (*end)(void* context);
  uint32_t (*files_received)(void* context);
  void* context;
};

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
  ItemPlacer placer;
  ReceiverHooks hooks;
  uint64_t old_pc_total;
  uint64_t bytes_received;  // item data bytes, all items alike; headers not counted
  uint32_t start_tick;
  uint32_t last_progress_tick;
  uint32_t last_report_tick;
  int reports_enabled;      // cleared after a report that got no answer
};

// Sets the counters and takes the start tick.
void receiver_stream_start(ReceiverStream* stream);

// Reads records until the end marker and then sends "DONE" (a failed send
// is ignored). STREAM_BROKEN and STREAM_STOPPED return without sending.
StreamResult receiver_run_stream(ReceiverStream* stream);

// Bar position while streaming: 500 without a total, else received * 1000 /
// total capped at 999.
uint32_t receiver_progress_position(uint64_t bytes_received, uint64_t old_pc_total);
// MB/s over `elapsed_ms`; 0 until more than 100 ms have passed.
double receiver_rate(uint64_t bytes_received, uint32_t elapsed_ms);
