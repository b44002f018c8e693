// The receiving end of the item stream: exact reads from a byte source,
// record headers, and the record loop that hands names and decrypted data to
// a sink. Input here is untrusted; every length is checked before use.
#include "lan/record_reader.h"

#include <cstring>

int lan_read_exact(const ByteSource* source, uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    size_t ask = length - done;
    if (ask > LAN_SOCKET_IO_MAX) ask = LAN_SOCKET_IO_MAX;
    int64_t got = source->read(source->context, buffer + done, ask);
    if (got <= 0) return 0;
    if (static_cast<uint64_t>(got) > ask) return 0;  // a source that claims more than asked is broken
    done += static_cast<size_t>(got);
  }
  return 1;
}

RecordHeaderResult lan_read_record_header(const ByteSource* source, SessionCipher* cipher,
                                          char name[LAN_NAME_MAX + 1], uint32_t* name_len, uint64_t* size) {
  uint8_t field[8];
  if (!lan_read_exact(source, field, 4)) return RECORD_BROKEN;
  session_cipher_apply(cipher, field, 4);
  uint32_t length = wire_load32(field);
  if (length == 0) return RECORD_END;
  if (length > LAN_NAME_MAX) return RECORD_BROKEN;
  uint8_t* name_bytes = reinterpret_cast<uint8_t*>(name);
  if (!lan_read_exact(source, name_bytes, length)) return RECORD_BROKEN;
  session_cipher_apply(cipher, name_bytes, length);
  name[length] = '\0';
  if (!lan_read_exact(source, field, 8)) return RECORD_BROKEN;
  session_cipher_apply(cipher, field, 8);
  *name_len = length;
  *size = wire_load64(field);
  return RECORD_ITEM;
}

StreamResult lan_read_stream(const ByteSource* source, SessionCipher* cipher, uint8_t* chunk,
                             const RecordSink* sink, uint64_t* data_bytes) {
  char name[LAN_NAME_MAX + 1];
  for (;;) {
    if (sink->should_stop != nullptr && sink->should_stop(sink->context)) return STREAM_STOPPED;
    uint32_t name_len = 0;
    uint64_t size = 0;
    RecordHeaderResult header = lan_read_record_header(source, cipher, name, &name_len, &size);
    if (header == RECORD_END) return STREAM_COMPLETE;
    if (header == RECORD_BROKEN) return STREAM_BROKEN;
    if (sink->item_begin != nullptr) sink->item_begin(sink->context, name, name_len, size);
    uint64_t remaining = size;
    while (remaining > 0) {
      size_t piece = remaining < LAN_CHUNK_SIZE ? static_cast<size_t>(remaining) : LAN_CHUNK_SIZE;
      if (!lan_read_exact(source, chunk, piece)) {
        if (sink->item_end != nullptr) sink->item_end(sink->context);
        return STREAM_BROKEN;
      }
      session_cipher_apply(cipher, chunk, piece);
      if (data_bytes != nullptr) *data_bytes += piece;
      if (sink->item_data != nullptr) sink->item_data(sink->context, chunk, piece);
      remaining -= piece;
    }
    if (sink->item_end != nullptr) sink->item_end(sink->context);
  }
}

int64_t memory_source_read(void* context, uint8_t* buffer, size_t length) {
  MemorySource* source = static_cast<MemorySource*>(context);
  size_t left = source->length - source->position;
  if (left == 0) return 0;
  size_t give = length < left ? length : left;
  if (source->piece != 0 && give > source->piece) give = source->piece;
  memcpy(buffer, source->data + source->position, give);
  source->position += give;
  return static_cast<int64_t>(give);
}
