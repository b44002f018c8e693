// The byte source and sink the second LAN protocol reads and writes: a
// function and its context each, the socket in the product, memory in the
// tests and fuzzers. Same shape as the first protocol's reader and sender
// use, so one socket adapter serves both.
#pragma once
#include <cstddef>
#include <cstdint>

// Reads up to `length` bytes into `buffer`. Returns the number read, 0 when
// the peer has closed, or a negative value on an error or time-out.
struct V2Source {
  int64_t (*read)(void* context, uint8_t* buffer, size_t length);
  void* context;
};

// Sends up to `length` bytes. Returns the number taken (at least 1), or 0
// or a negative value when the send failed.
struct V2Sink {
  int64_t (*write)(void* context, const uint8_t* data, size_t length);
  void* context;
};

constexpr size_t V2_IO_PIECE_MAX = 65536;  // most bytes one read or write is asked to move

// Reads exactly `length` bytes, continuing short reads, asking for at most
// V2_IO_PIECE_MAX per call. Returns 1, or 0 when the source ended or failed
// first (what was read by then is in `buffer`).
int v2_read_all(const V2Source* source, uint8_t* buffer, size_t length);
// Sends all `length` bytes, continuing short writes. Returns 1, or 0 when a
// write failed or claimed more than it was given.
int v2_write_all(const V2Sink* sink, const uint8_t* data, size_t length);
