// Memory stand-ins for the second LAN protocol's seams, shared by its
// tests, the fuzz target's seed maker and the benchmark: a sink into a
// growing vector, a source over bytes, a transfer list whose files are
// vectors (and can fail to open, fail to read, shrink or change while being
// sent), a placement that records what it is told, and a pair of session
// keys under OpenSSL.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/aead_openssl.h"
#include "lan/v2_connection.h"
#include "lan/v2_frame.h"
#include "lan/v2_io.h"
#include "lan/v2_protocol.h"
#include "lan/v2_receiver.h"
#include "lan/v2_sender.h"

// Everything written, kept; writes fail once `fail_after` bytes were taken
// (0: never).
struct VectorSink {
  std::vector<uint8_t> bytes;
  size_t fail_after = 0;
  V2Sink sink();
};

// Reads `bytes` from `position`, at most `piece` per read (0: as asked).
struct BytesSource {
  const std::vector<uint8_t>* bytes;
  size_t position = 0;
  size_t piece = 0;
  V2Source source();
};

// One list entry: what the scan saw and what the file does when sent.
struct MemoryEntry {
  std::string name;
  std::vector<uint8_t> content;  // the file's bytes when opened (the handle's size)
  uint64_t scan_size = 0;
  uint64_t scan_time = 1000;
  uint64_t handle_time = 1000;   // last-write time on the handle when opened
  bool missing = false;          // cannot be opened
  int64_t fail_read_at = -1;     // reads from this position on fail
  int64_t ends_at = -1;          // the file shrinks to this many bytes once opened
  bool touched_while_sent = false;  // its last-write time moves once opened
  bool seek_fails = false;
};

// A file of `size` bytes of a pattern made from `seed`, the scan in step.
MemoryEntry memory_file(const std::string& name, size_t size, uint32_t seed);

struct MemoryList {
  std::vector<MemoryEntry> entries;  // entries[0] is item 1
  uint32_t open_index = 0;           // 0: nothing open
  uint64_t position = 0;
  int opens = 0;
  int closes = 0;
  V2SendList list();
};

// What a placement is told, as text lines ("begin 2 a/b.txt size 10 offset
// 0", "data 10", "end", "abort 2", "cut", "not_sent 3 1 c.txt"), and each
// item's bytes by index. item_data answers 0 once `stop_after_bytes` bytes
// have arrived (0: never).
struct RecordingPlacement {
  std::vector<std::string> events;
  std::vector<std::vector<uint8_t>> items;  // by index; grown as needed
  uint32_t current = 0;
  uint64_t bytes = 0;
  uint64_t stop_after_bytes = 0;
  V2Placement placement();
};

// k_data and k_ack of one connection under OpenSSL, with a frame counter
// for each end of each direction.
struct MemoryKeys {
  AeadOpenssl data_state = {};
  AeadOpenssl ack_state = {};
  Aead data = {};
  Aead ack = {};
  explicit MemoryKeys(const V2Keys& keys);
  ~MemoryKeys();
  MemoryKeys(const MemoryKeys&) = delete;
  MemoryKeys& operator=(const MemoryKeys&) = delete;
};

// Keyed Aead records under OpenSSL for whole connections (v2_old_pc_serve,
// v2_new_pc_receive): one per slot, released by the connection.
struct OpensslAeadMaker {
  AeadOpenssl states[2] = {};
  V2AeadMaker maker();
};

// Fixed session keys for tests that do not run the handshake.
V2Keys memory_fixed_keys();

// The whole stream a sender produces for `list` from `start`, under the
// data key of `keys`, with its result.
std::vector<uint8_t> memory_send(MemoryKeys* keys, MemoryList* list, uint32_t apps_mask, V2ResumePoint start,
                                 V2SendResult* result);
