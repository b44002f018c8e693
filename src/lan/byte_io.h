// The byte-I/O family of the LAN path, declared once: a byte source and a
// byte sink, each a function with its context, and the loops that continue
// short reads and writes. A socket, a file, memory, or a decrypting layer
// over another source are all the same source to the code that reads; a
// new framing of the stream plugs in as one more source.
#pragma once
#include <cstddef>
#include <cstdint>

// Reads up to `length` bytes into `buffer`. Returns the number read (1 to
// `length`; fewer than asked is a short read, not an end), 0 when the
// stream has ended (the peer closed, the file is at its end), or a negative
// value on an error or time-out. A source is never asked for more than
// LAN_SOCKET_IO_MAX bytes by the loops below.
struct ByteSource {
  int64_t (*read)(void* context, uint8_t* buffer, size_t length);
  void* context;
};

// Sends up to `length` bytes. Returns the number taken (1 to `length`;
// fewer is a short write and the rest is offered again), or 0 or a negative
// value when the write failed. Never handed more than LAN_SOCKET_IO_MAX
// bytes by the loops below.
struct ByteSink {
  int64_t (*write)(void* context, const uint8_t* data, size_t length);
  void* context;
};

inline int64_t byte_read(const ByteSource* source, uint8_t* buffer, size_t length) {
  return source->read(source->context, buffer, length);
}

inline int64_t byte_write(const ByteSink* sink, const uint8_t* data, size_t length) {
  return sink->write(sink->context, data, length);
}

// Reads exactly `length` bytes, continuing short reads and asking for at
// most LAN_SOCKET_IO_MAX bytes per call. Returns 1, or 0 when the source
// ended, failed, or claimed more bytes than it was asked for.
int byte_read_all(const ByteSource* source, uint8_t* buffer, size_t length);

// Hands all `length` bytes to the sink in pieces of at most
// LAN_SOCKET_IO_MAX, continuing short writes. Returns 1, or 0 when a write
// failed or the sink claimed more than it was given.
int byte_write_all(const ByteSink* sink, const uint8_t* data, size_t length);

// A ByteSource over memory, delivering at most `piece` bytes per read (0:
// as much as asked) so that tests can cut the stream anywhere.
struct MemorySource {
  const uint8_t* data;
  size_t length;
  size_t position;
  size_t piece;
};
int64_t memory_source_read(void* context, uint8_t* buffer, size_t length);

// A ByteSink into memory that takes at most `piece` bytes per call (0: all
// it is given) and fails once `fail_after` bytes have been taken (0: never),
// for the tests. It records the largest single write it was handed.
struct MemorySink {
  uint8_t* data;
  size_t capacity;
  size_t length;
  size_t piece;
  size_t fail_after;
  size_t largest_write;
};
int64_t memory_sink_write(void* context, const uint8_t* data, size_t length);
