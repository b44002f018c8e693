// The read-all and write-all loops and the memory ends of the byte-I/O
// family.
#include "lan/byte_io.h"

#include <cstring>

#include "lan/lan_protocol.h"

// At most LAN_SOCKET_IO_MAX per call; an end of stream and an error both give 0, and a zero length
// returns 1 at once.
int byte_read_all(const ByteSource* source, uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    size_t ask = length - done;
    if (ask > LAN_SOCKET_IO_MAX) ask = LAN_SOCKET_IO_MAX;
    int64_t got = byte_read(source, buffer + done, ask);
    if (got <= 0) return 0;
    if (static_cast<uint64_t>(got) > ask) return 0;  // a source that claims more than asked is broken
    done += static_cast<size_t>(got);
  }
  return 1;
}

int byte_write_all(const ByteSink* sink, const uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    size_t piece = length - done;
    if (piece > LAN_SOCKET_IO_MAX) piece = LAN_SOCKET_IO_MAX;
    int64_t sent = byte_write(sink, data + done, piece);
    if (sent <= 0 || static_cast<uint64_t>(sent) > piece) return 0;
    done += static_cast<size_t>(sent);
  }
  return 1;
}

int64_t memory_source_read(void* context, uint8_t* buffer, size_t length) {
  auto* source = static_cast<MemorySource*>(context);
  size_t left = source->length - source->position;
  if (left == 0) return 0;
  size_t give = length < left ? length : left;
  // Example: 10 bytes left, asked for 8, piece 3: give is 3, and the next read goes on from
  // position 3.
  if (source->piece != 0 && give > source->piece) give = source->piece;
  memcpy(buffer, source->data + source->position, give);
  source->position += give;
  return static_cast<int64_t>(give);
}

int64_t memory_sink_write(void* context, const uint8_t* data, size_t length) {
  auto* sink = static_cast<MemorySink*>(context);
  // Recorded before any clipping, so tests see the size the write loop handed over, not what was
  // taken.
  if (length > sink->largest_write) sink->largest_write = length;
  size_t take = length;
  if (sink->piece != 0 && take > sink->piece) take = sink->piece;
  if (sink->fail_after != 0) {
    if (sink->length >= sink->fail_after) return -1;
    // Writes are clipped to land exactly on fail_after: with fail_after 10 and 8 taken, a 5-byte
    // write takes 2 and the next returns -1.
    if (take > sink->fail_after - sink->length) take = sink->fail_after - sink->length;
  }
  // Without room for `take` the call fails as a whole rather than taking part.
  if (take > sink->capacity - sink->length) return -1;
  memcpy(sink->data + sink->length, data, take);
  sink->length += take;
  return static_cast<int64_t>(take);
}
