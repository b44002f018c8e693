// Reading the encrypted item stream of the LAN transfer. The bytes come from
// a ByteSource, a function and its context: the socket in the product,
// memory in the tests and fuzzers. Everything is decrypted through the
// session cipher strictly in arrival order, so an item that nobody keeps is
// still drained and the keystream stays in step with the sender.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/session_cipher.h"
#include "lan/lan_protocol.h"

// Reads up to `length` bytes (never more than LAN_SOCKET_IO_MAX is asked
// for) into `buffer`. Returns the number read, 0 when the peer has closed,
// or a negative value on an error or time-out.
struct ByteSource {
  int64_t (*read)(void* context, uint8_t* buffer, size_t length);
  void* context;
};

// Reads exactly `length` bytes, continuing short reads and asking for at
// most LAN_SOCKET_IO_MAX bytes per call. Returns 1, or 0 when the source
// ended or failed first.
int lan_read_exact(const ByteSource* source, uint8_t* buffer, size_t length);

enum RecordHeaderResult : int {
  RECORD_ITEM = 0,    // a header was read: name and size are valid
  RECORD_END = 1,     // the end marker (name_len 0)
  RECORD_BROKEN = 2,  // the source failed, or name_len is above LAN_NAME_MAX
};

// Reads and decrypts name_len, the name (terminated by a zero of our own in
// `name`) and the size.
RecordHeaderResult lan_read_record_header(const ByteSource* source, SessionCipher* cipher,
                                          char name[LAN_NAME_MAX + 1], uint32_t* name_len, uint64_t* size);

// What the stream reader does with the records it reads. Every callback may
// be none. `should_stop` is asked before every record; `item_data` gets each
// decrypted chunk (at most LAN_CHUNK_SIZE bytes; it may change them in
// place); `item_end` also runs when the stream breaks inside an item's data.
struct RecordSink {
  int (*should_stop)(void* context);
  void (*item_begin)(void* context, const char* name, uint32_t name_len, uint64_t size);
  void (*item_data)(void* context, uint8_t* data, size_t length);
  void (*item_end)(void* context);
  void* context;
};

enum StreamResult : int {
  STREAM_COMPLETE = 0,  // the end marker was read
  STREAM_BROKEN = 1,    // short read, error, or a name_len above LAN_NAME_MAX
  STREAM_STOPPED = 2,   // should_stop asked to stop before a record
};

// Reads records until the end marker. `chunk` holds LAN_CHUNK_SIZE bytes and
// receives each piece of item data; `data_bytes`, when given, counts the item
// data bytes read (headers not included).
StreamResult lan_read_stream(const ByteSource* source, SessionCipher* cipher, uint8_t* chunk,
                             const RecordSink* sink, uint64_t* data_bytes);

// A ByteSource over memory, delivering at most `piece` bytes per read (0:
// as much as asked) so that tests can cut the stream anywhere.
struct MemorySource {
  const uint8_t* data;
  size_t length;
  size_t position;
  size_t piece;
};
int64_t memory_source_read(void* context, uint8_t* buffer, size_t length);
