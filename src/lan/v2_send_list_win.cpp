// The second protocol's V2SendList over Win32 files and the entries held
// in memory. The size and last-write time the sender compares are those on
// the open handle; the scan's are the list's own.
#include "lan/v2_send_list_win.h"

#include <cstring>

#include "app/wizard_state.h"
#include "lan/entry_file_win.h"

namespace {

// Item 0 is the meta item, so list item i is entries[i - 1], and indices run from 1 to count.
const TransferEntry& entry_at(uint32_t index) { return g_wizard.transfer_list.entries[index - 1]; }

void list_name(void*, uint32_t index, const char** name, uint32_t* name_len) {
  const char* text = entry_at(index).relative_name;
  // A name longer than a uint32_t can hold is reported as length 0, which the sender passes over
  // as a name that cannot travel.
  size_t length = strlen(text);
  *name = text;
  *name_len = length > UINT32_MAX ? 0 : static_cast<uint32_t>(length);
}

void list_scan_info(void*, uint32_t index, uint64_t* size, uint64_t* write_time) {
  *size = entry_at(index).size;
  *write_time = entry_at(index).last_write;
}

int list_open(void* context, uint32_t index, uint64_t* size, uint64_t* write_time) {
  auto* state = static_cast<V2WinList*>(context);
  // Only the first index opened on this connection is recorded, before the open is tried, so an
  // entry that then fails to open still marks where the connection began.
  if (state->first_opened == 0) state->first_opened = index;
  const TransferEntry* entry = &entry_at(index);
  // An entry held in memory reports its scan size and time as its handle values, so start_offset
  // always finds it unchanged.
  FileStamp stamp = {entry->size, entry->last_write};  // an entry in memory does not change
  if (entry->data == nullptr) {
    HANDLE file = entry_file_open(entry);
    if (file == INVALID_HANDLE_VALUE) return 0;
    if (!entry_file_stamp(file, &stamp)) {
      CloseHandle(file);
      return 0;
    }
    state->file = file;
  }
  state->entry = entry;
  // Every open restarts the in-memory read position at 0.
  state->memory_position = 0;
  *size = stamp.size;
  *write_time = stamp.last_write;
  return 1;
}

int list_seek(void* context, uint64_t offset) {
  auto* state = static_cast<V2WinList*>(context);
  if (state->entry->data != nullptr) {
    // Seeking exactly to the end is allowed: a resume with nothing left to read.
    if (offset > state->entry->size) return 0;
    state->memory_position = offset;
  } else {
    // LARGE_INTEGER is signed, so an offset above INT64_MAX cannot be expressed.
    if (offset > INT64_MAX) return 0;
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(state->file, to, nullptr, FILE_BEGIN)) return 0;
  }
  // The sender only seeks for the asked item, so this keeps the resume offset; it stays 0 when no
  // seek happens.
  state->first_offset = offset;
  return 1;
}

int64_t list_read(void* context, uint8_t* buffer, size_t length) {
  auto* state = static_cast<V2WinList*>(context);
  return entry_read_next(state->entry, state->file, &state->memory_position, buffer, length);
}

int list_recheck(void* context, uint64_t* size, uint64_t* write_time) {
  auto* state = static_cast<V2WinList*>(context);
  FileStamp stamp = {state->entry->size, state->entry->last_write};
  // Only a file is read again; an in-memory entry always matches itself.
  if (state->entry->data == nullptr && !entry_file_stamp(state->file, &stamp)) return 0;
  *size = stamp.size;
  *write_time = stamp.last_write;
  return 1;
}

void list_close(void* context) {
  auto* state = static_cast<V2WinList*>(context);
  if (state->file != INVALID_HANDLE_VALUE) CloseHandle(state->file);
  state->file = INVALID_HANDLE_VALUE;
  state->entry = nullptr;
}

}  // namespace

V2SendList v2_win_send_list(V2WinList* state) {
  *state = {INVALID_HANDLE_VALUE, nullptr, 0, 0, 0};
  uint64_t count = g_wizard.transfer_list.count;
  // Item numbers and M2's item count (entries plus one) are 32-bit.
  uint32_t items = count >= UINT32_MAX ? UINT32_MAX - 1 : static_cast<uint32_t>(count);
  return {items, list_name, list_scan_info, list_open, list_seek, list_read, list_recheck, list_close, state};
}

uint64_t v2_win_list_resumed_bytes(const V2WinList* state) {
  uint64_t count = g_wizard.transfer_list.count;
  // If first_opened is 3 and first_offset is 100, the result is entries[0].size + entries[1].size
  // + 100.
  uint64_t before = state->first_opened == 0 ? count : state->first_opened - 1;
  uint64_t bytes = state->first_offset;
  for (uint64_t i = 0; i < before && i < count; ++i) bytes += g_wizard.transfer_list.entries[i].size;
  return bytes;
}
