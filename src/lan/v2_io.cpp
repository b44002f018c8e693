// The two loops that continue short reads and writes; everything in the
// second protocol moves its bytes through them.
#include "lan/v2_io.h"

int v2_read_all(const V2Source* source, uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    size_t piece = length - done < V2_IO_PIECE_MAX ? length - done : V2_IO_PIECE_MAX;
    int64_t got = source->read(source->context, buffer + done, piece);
    if (got <= 0 || static_cast<uint64_t>(got) > piece) return 0;
    done += static_cast<size_t>(got);
  }
  return 1;
}

int v2_write_all(const V2Sink* sink, const uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    size_t piece = length - done < V2_IO_PIECE_MAX ? length - done : V2_IO_PIECE_MAX;
    int64_t sent = sink->write(sink->context, data + done, piece);
    if (sent <= 0 || static_cast<uint64_t>(sent) > piece) return 0;
    done += static_cast<size_t>(sent);
  }
  return 1;
}
