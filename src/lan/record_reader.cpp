// The receiving end of the item stream: the decrypting source, record
// headers, and the record loop that hands names and data to a sink. Input
// here is untrusted; every length is checked before use.
#include "lan/record_reader.h"

#include <cstring>

int64_t cipher_source_read(void* context, uint8_t* buffer, size_t length) {
  auto* source = static_cast<CipherSource*>(context);
  int64_t got = byte_read(&source->inner, buffer, length);
  // Only bytes actually received are decrypted, so the keystream advances exactly as far as the
  // sender's; an error or a zero result passes through unchanged.
  if (got > 0 && static_cast<uint64_t>(got) <= length) session_cipher_apply(source->cipher, buffer, got);
  return got;
}

RecordHeaderResult lan_read_record_header(const ByteSource* source, char name[LAN_NAME_MAX + 1],
                                          uint32_t* name_len, uint64_t* size) {
  uint8_t field[8];
  if (!byte_read_all(source, field, 4)) return RECORD_BROKEN;
  uint32_t length = wire_load32(field);
  if (length == 0) return RECORD_END;
  // The length is checked before the name is read, so at most LAN_NAME_MAX bytes land in `name`
  // and the terminator below still fits.
  if (length > LAN_NAME_MAX) return RECORD_BROKEN;
  if (!byte_read_all(source, reinterpret_cast<uint8_t*>(name), length)) return RECORD_BROKEN;
  name[length] = '\0';
  if (!byte_read_all(source, field, 8)) return RECORD_BROKEN;
  *name_len = length;
  *size = wire_load64(field);
  return RECORD_ITEM;
}

StreamResult lan_read_stream(const ByteSource* source, uint8_t* chunk, const ItemSink* sink, uint64_t* data_bytes) {
  char name[LAN_NAME_MAX + 1];
  for (;;) {
    // Stopping is only checked between records, never inside an item's data.
    if (sink->should_stop != nullptr && sink->should_stop(sink->context)) return STREAM_STOPPED;
    uint32_t name_len = 0;
    uint64_t size = 0;
    RecordHeaderResult header = lan_read_record_header(source, name, &name_len, &size);
    if (header == RECORD_END) return STREAM_COMPLETE;
    if (header == RECORD_BROKEN) return STREAM_BROKEN;
    if (sink->item_begin != nullptr) sink->item_begin(sink->context, name, name_len, size);
    uint64_t remaining = size;
    while (remaining > 0) {
      // Each piece is at most LAN_CHUNK_SIZE bytes: an item of two and a half chunks arrives as
      // two full pieces, then one half piece.
      size_t piece = remaining < LAN_CHUNK_SIZE ? static_cast<size_t>(remaining) : LAN_CHUNK_SIZE;
      if (!byte_read_all(source, chunk, piece)) {
        // The sink still gets item_end for a half-received item, so it can close what item_begin
        // opened.
        if (sink->item_end != nullptr) sink->item_end(sink->context);
        return STREAM_BROKEN;
      }
      // The counter is added to and never reset, so the caller sets its starting value.
      if (data_bytes != nullptr) *data_bytes += piece;
      if (sink->item_data != nullptr) sink->item_data(sink->context, chunk, piece);
      remaining -= piece;
    }
    if (sink->item_end != nullptr) sink->item_end(sink->context);
  }
}
