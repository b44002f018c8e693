// Opening an entry's file and reading its stamp on the handle.
#include "lan/entry_file_win.h"

#include <cstring>

#include "util/win_text.h"

HANDLE entry_file_open(const TransferEntry* entry) {
  return CreateFileW(as_wchar(entry->source_path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

bool entry_file_stamp(HANDLE file, FileStamp* stamp) {
  LARGE_INTEGER size;
  FILETIME written;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || !GetFileTime(file, nullptr, nullptr, &written)) {
    return false;
  }
  stamp->size = static_cast<uint64_t>(size.QuadPart);
  // The two halves of FILETIME join into one 64-bit count, so stamps compare as plain integers.
  stamp->last_write = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  return true;
}

int64_t entry_read_next(const TransferEntry* entry, HANDLE file, uint64_t* memory_position, uint8_t* buffer,
                        size_t length) {
  // An entry held in memory ignores `file`; each call gives what remains up to `length`, so 0
  // marks its end.
  if (entry->data != nullptr) {
    uint64_t left = entry->size - *memory_position;
    size_t give = left < length ? static_cast<size_t>(left) : length;
    memcpy(buffer, entry->data + *memory_position, give);
    *memory_position += give;
    return static_cast<int64_t>(give);
  }
  DWORD got = 0;
  // ReadFile takes a 32-bit count, so a larger request is cut to MAXDWORD; at the file's end it
  // succeeds with 0 read, returned as the end.
  DWORD want = length > MAXDWORD ? MAXDWORD : static_cast<DWORD>(length);
  if (!ReadFile(file, buffer, want, &got, nullptr)) return -1;
  return got;
}
