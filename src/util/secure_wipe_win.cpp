// Secure deletion on Windows: zeros written through the file handle and
// flushed to the disk before the file is deleted.
#include <windows.h>

#include <cwchar>

#include "app/wizard_state.h"
#include "util/secure_wipe.h"
#include "util/text.h"
#include "util/win_text.h"

namespace {

void overwrite_with_zeros(HANDLE file, uint64_t size) {
  static const char zeros[SECURE_OVERWRITE_BLOCK] = {};
  uint64_t covered = 0;
  while (covered < size) {
    DWORD chunk = static_cast<DWORD>(size - covered < SECURE_OVERWRITE_BLOCK ? size - covered : SECURE_OVERWRITE_BLOCK);
    DWORD written = 0;
    if (!WriteFile(file, zeros, chunk, &written, nullptr) || written == 0) break;
    covered += written;
  }
  FlushFileBuffers(file);
}

// A program that was just ended (the export ended by a stop or a session
// end) may still hold its file for a moment after its process has gone:
// under Wine its handles close a little after the process is signalled.
// Such a file is tried again for a short while before it is given up.
constexpr int HELD_FILE_TRIES = 20;
constexpr DWORD HELD_FILE_PAUSE_MS = 50;

bool held_by_another(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED; }

int delete_once(const wchar_t* wpath) {
  HANDLE file = CreateFileW(wpath, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size) && size.QuadPart >= 1 &&
        static_cast<uint64_t>(size.QuadPart) <= SECURE_OVERWRITE_LIMIT) {
      overwrite_with_zeros(file, static_cast<uint64_t>(size.QuadPart));
    }
    CloseHandle(file);
  }
  SetFileAttributesW(wpath, FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(wpath) ? 1 : 0;
}

}  // namespace

int secure_delete_file(const char16_t* path) {
  const wchar_t* wpath = as_wchar(path);
  for (int attempt = 1;; ++attempt) {
    if (delete_once(wpath)) return 1;
    if (attempt == HELD_FILE_TRIES || !held_by_another(GetLastError())) return 0;
    Sleep(HELD_FILE_PAUSE_MS);
  }
}

void wipe_temp_dir() {
  char16_t folder[TEMP_DIR_CAPACITY];
  if (temp_dir_take(folder)) wipe_folder(folder);
}

void wipe_folder(const char16_t* folder) {
  char16_t pattern[TEMP_DIR_CAPACITY];
  if (wide_join_path(pattern, TEMP_DIR_LIMIT, folder, u"*")) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(as_wchar(pattern), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
        char16_t path[TEMP_DIR_CAPACITY];
        if (wide_join_path(path, TEMP_DIR_LIMIT, folder, as_char16(found.cFileName))) secure_delete_file(path);
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
  }
  RemoveDirectoryW(as_wchar(folder));
}

void temp_dir_exit_hook() { wipe_temp_dir(); }
