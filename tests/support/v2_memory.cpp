// The memory stand-ins of v2_memory.h.
#include "v2_memory.h"

#include <cstring>

namespace {

// Appends the bytes and returns their length. When fail_after is set, a write that would take the
// total past it fails whole with -1 and none of it is kept. With fail_after 10 and 8 bytes held, a
// 3-byte write fails but a 2-byte write succeeds.
int64_t vector_write(void* context, const uint8_t* data, size_t length) {
  auto* s = static_cast<VectorSink*>(context);
  if (s->fail_after != 0 && s->bytes.size() + length > s->fail_after) return -1;
  s->bytes.insert(s->bytes.end(), data, data + length);
  return static_cast<int64_t>(length);
}

// Hands out what is left of the vector, capped by piece when that is set, and returns 0 once
// position reaches the end. For 10 bytes with piece 4, the reads give 4, 4, 2, then 0.
int64_t bytes_read(void* context, uint8_t* buffer, size_t length) {
  auto* s = static_cast<BytesSource*>(context);
  size_t left = s->bytes->size() - s->position;
  size_t take = length < left ? length : left;
  if (s->piece != 0 && take > s->piece) take = s->piece;
  if (take > 0) memcpy(buffer, s->bytes->data() + s->position, take);
  s->position += take;
  return static_cast<int64_t>(take);
}

// Item indexes are 1-based, so index 1 is entries[0]. Callers must pass an index from 1 to
// entries.size().
MemoryEntry& entry_of(MemoryList* m, uint32_t index) { return m->entries[index - 1]; }

void list_name(void* context, uint32_t index, const char** name, uint32_t* name_len) {
  MemoryEntry& e = entry_of(static_cast<MemoryList*>(context), index);
  *name = e.name.data();
  *name_len = static_cast<uint32_t>(e.name.size());
}

void list_scan_info(void* context, uint32_t index, uint64_t* size, uint64_t* write_time) {
  MemoryEntry& e = entry_of(static_cast<MemoryList*>(context), index);
  *size = e.scan_size;
  *write_time = e.scan_time;
}

// A missing entry returns 0 and leaves opens, open_index and position as they were. Otherwise the
// open is counted, the read position restarts at 0, and the size reported is the content length,
// which can differ from scan_size.
int list_open(void* context, uint32_t index, uint64_t* size, uint64_t* write_time) {
  auto* m = static_cast<MemoryList*>(context);
  MemoryEntry& e = entry_of(m, index);
  if (e.missing) return 0;
  ++m->opens;
  m->open_index = index;
  m->position = 0;
  *size = e.content.size();
  *write_time = e.handle_time;
  return 1;
}

int list_seek(void* context, uint64_t offset) {
  auto* m = static_cast<MemoryList*>(context);
  // Any offset is accepted, even one past the content; list_read then returns 0 bytes there.
  if (entry_of(m, m->open_index).seek_fails) return 0;
  m->position = offset;
  return 1;
}

// When ends_at is set (0 or more), reads and rechecks stop there although content still holds the
// bytes beyond it. This is how a file that shrank after opening is shown.
uint64_t current_end(const MemoryEntry& e) {
  return e.ends_at >= 0 ? static_cast<uint64_t>(e.ends_at) : e.content.size();
}

int64_t list_read(void* context, uint8_t* buffer, size_t length) {
  auto* m = static_cast<MemoryList*>(context);
  MemoryEntry& e = entry_of(m, m->open_index);
  // A read fails whenever its requested range would reach past fail_read_at, even if fewer bytes
  // remain. With fail_read_at 100, a 64-byte read from 40 fails, while the same read from 30
  // succeeds.
  if (e.fail_read_at >= 0 && m->position + length > static_cast<uint64_t>(e.fail_read_at)) return -1;
  uint64_t end = current_end(e);
  uint64_t left = m->position < end ? end - m->position : 0;
  size_t take = length < left ? length : static_cast<size_t>(left);
  if (take > 0) memcpy(buffer, e.content.data() + m->position, take);
  m->position += take;
  return static_cast<int64_t>(take);
}

// Reports the current end as the size, so a shrunk file shows its new size. The write time is one
// past handle_time when touched_while_sent, so it differs from the time list_open gave.
int list_recheck(void* context, uint64_t* size, uint64_t* write_time) {
  auto* m = static_cast<MemoryList*>(context);
  MemoryEntry& e = entry_of(m, m->open_index);
  *size = current_end(e);
  *write_time = e.handle_time + (e.touched_while_sent ? 1 : 0);
  return 1;
}

// Only open_index is cleared here; position keeps its value until the next list_open resets it.
void list_close(void* context) {
  auto* m = static_cast<MemoryList*>(context);
  ++m->closes;
  m->open_index = 0;
}

std::string name_text(const char* name, uint32_t name_len) { return std::string(name, name_len); }

// Grows items so that index is valid. Slots below it that no item began stay empty.
std::vector<uint8_t>& item_bytes(RecordingPlacement* p, uint32_t index) {
  if (p->items.size() <= index) p->items.resize(index + 1);
  return p->items[index];
}

void place_begin(void* context, uint32_t index, const char* name, uint32_t name_len, uint64_t size, uint64_t offset) {
  auto* p = static_cast<RecordingPlacement*>(context);
  p->current = index;
  item_bytes(p, index).clear();
  p->events.push_back("begin " + std::to_string(index) + " " + name_text(name, name_len) + " size " +
                      std::to_string(size) + " offset " + std::to_string(offset));
}

// Appends to the item last begun and adds to one running total across all items. The call returns
// 0 once that total reaches stop_after_bytes: with a limit of 10 and 4-byte chunks, the third call
// (total 12) returns 0.
int place_data(void* context, const uint8_t* data, size_t length) {
  auto* p = static_cast<RecordingPlacement*>(context);
  std::vector<uint8_t>& bytes = item_bytes(p, p->current);
  bytes.insert(bytes.end(), data, data + length);
  p->bytes += length;
  p->events.push_back("data " + std::to_string(length));
  return p->stop_after_bytes == 0 || p->bytes < p->stop_after_bytes;
}

void place_end(void* context) { static_cast<RecordingPlacement*>(context)->events.push_back("end"); }

void place_abort(void* context, uint8_t reason) {
  static_cast<RecordingPlacement*>(context)->events.push_back("abort " + std::to_string(reason));
}

void place_cut(void* context) { static_cast<RecordingPlacement*>(context)->events.push_back("cut"); }

void place_not_sent(void* context, uint32_t index, uint8_t reason, const char* name, uint32_t name_len) {
  static_cast<RecordingPlacement*>(context)->events.push_back("not_sent " + std::to_string(index) + " " +
                                                              std::to_string(reason) + " " +
                                                              name_text(name, name_len));
}

// Each slot keys its own entry of states, so slot must be 0 or 1.
int openssl_make(void* context, int slot, const uint8_t key[AEAD_KEY_SIZE], Aead* out) {
  return aead_openssl_init(&static_cast<OpensslAeadMaker*>(context)->states[slot], key, out);
}

void openssl_release(void* context, int slot) {
  aead_openssl_free(&static_cast<OpensslAeadMaker*>(context)->states[slot]);
}

}  // namespace

V2AeadMaker OpensslAeadMaker::maker() { return {openssl_make, openssl_release, this}; }

V2Sink VectorSink::sink() { return {vector_write, this}; }

V2Source BytesSource::source() { return {bytes_read, this}; }

MemoryEntry memory_file(const std::string& name, size_t size, uint32_t seed) {
  MemoryEntry entry;
  entry.name = name;
  entry.content.resize(size);
  // The seed is mixed once, then each byte takes bits 16 to 23 of a linear congruential step. The
  // same seed and size therefore always give the same bytes, and scan_size is set to match the
  // content.
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    entry.content[i] = static_cast<uint8_t>(x >> 16);
  }
  entry.scan_size = size;
  return entry;
}

V2SendList MemoryList::list() {
  return {static_cast<uint32_t>(entries.size()), list_name, list_scan_info, list_open, list_seek, list_read,
          list_recheck, list_close, this};
}

V2Placement RecordingPlacement::placement() {
  return {place_begin, place_data, place_end, place_abort, place_cut, place_not_sent, this};
}

MemoryKeys::MemoryKeys(const V2Keys& keys) {
  aead_openssl_init(&data_state, keys.data, &data);
  aead_openssl_init(&ack_state, keys.ack, &ack);
}

MemoryKeys::~MemoryKeys() {
  aead_openssl_free(&data_state);
  aead_openssl_free(&ack_state);
}

V2Keys memory_fixed_keys() {
  V2Keys keys;
  for (size_t i = 0; i < V2_SESSION_KEY_SIZE; ++i) {
    keys.data[i] = static_cast<uint8_t>(0x11 * i + 3);
    keys.ack[i] = static_cast<uint8_t>(0x29 * i + 7);
  }
  return keys;
}

// Runs one send into a fresh sink that never fails, with a frame counter starting at 0 under the
// data key. No hooks are set and the report is dropped. The bytes written are returned even when
// the send fails.
std::vector<uint8_t> memory_send(MemoryKeys* keys, MemoryList* list, uint32_t apps_mask, V2ResumePoint start,
                                 V2SendResult* result) {
  VectorSink sink;
  V2Sink out = sink.sink();
  V2FrameCounter counter = {&keys->data, 0};
  std::vector<uint8_t> frame(V2_FRAME_CAPACITY);
  V2SendList items = list->list();
  V2SendHooks hooks = {nullptr, nullptr, nullptr};
  V2SendReport report;
  *result = v2_send_stream(&counter, &out, frame.data(), apps_mask, start, &items, &hooks, &report);
  return sink.bytes;
}
