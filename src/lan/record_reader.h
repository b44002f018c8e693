// Reading the item stream of the LAN transfer. The bytes come from a
// ByteSource (byte_io.h); for the first protocol that source is a
// CipherSource, which decrypts the connection's bytes through the session
// cipher as they arrive, strictly in order, so an item that nobody keeps is
// still drained and the keystream stays in step with the sender. The reader
// itself sees only plain records and hands each item to an ItemSink.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/session_cipher.h"
#include "lan/byte_io.h"
#include "lan/lan_protocol.h"

// A ByteSource that reads from `inner` and decrypts what arrived in place.
struct CipherSource {
  ByteSource inner;
  SessionCipher* cipher;
};
int64_t cipher_source_read(void* context, uint8_t* buffer, size_t length);

enum RecordHeaderResult : int {
  RECORD_ITEM = 0,    // a header was read: name and size are valid
  RECORD_END = 1,     // the end marker (name_len 0)
  RECORD_BROKEN = 2,  // the source failed, or name_len is above LAN_NAME_MAX
};

// Reads name_len, the name (terminated by a zero of our own in `name`) and
// the size from a source of plain records.
RecordHeaderResult lan_read_record_header(const ByteSource* source, char name[LAN_NAME_MAX + 1],
                                          uint32_t* name_len, uint64_t* size);

// Where the items of a stream go. For each item: item_begin, item_data for
// each piece in order (at most LAN_CHUNK_SIZE bytes, together exactly the
// announced size unless the stream breaks), then item_end, which also runs
// when the stream breaks inside the item's data. `should_stop` is asked
// before every record. Every callback may be none.
struct ItemSink {
  int (*should_stop)(void* context);
  void (*item_begin)(void* context, const char* name, uint32_t name_len, uint64_t size);
  void (*item_data)(void* context, const uint8_t* data, size_t length);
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
StreamResult lan_read_stream(const ByteSource* source, uint8_t* chunk, const ItemSink* sink, uint64_t* data_bytes);
