// Placement's file interface on Win32: each operation is one or two calls
// into Windows, and nothing here decides anything.
#include "newpc/placement_win.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/run_hidden_win.h"
#include "util/secure_wipe.h"
#include "util/text.h"
#include "util/win_text.h"

namespace {

// Room in UTF-16 units for the netsh command line. The UTF-8 draft gets four bytes per unit, so
// formatting it never cuts more than the conversion back to UTF-16 would.
constexpr size_t IMPORT_COMMAND_CAPACITY = 520;

// PlacementFile carries the Win32 HANDLE itself. These two casts are the only conversion between
// the two, so a handle from win_open_existing or win_create reaches read, write, rename and close
// unchanged.
HANDLE handle_of(PlacementFile file) { return reinterpret_cast<HANDLE>(file); }
PlacementFile file_of(HANDLE handle) { return reinterpret_cast<PlacementFile>(handle); }

// Attributes are read before any open, so a folder or reparse point at the path is reported as
// EXISTING_OTHER without being opened. A failed attribute query, including a missing path, gives
// EXISTING_NONE. Only a plain file gets a handle, opened for reading and shared for reading only,
// and the caller must close it with win_close.
ExistingKind win_open_existing(void*, const char16_t* path, PlacementFile* file, uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(as_wchar(path), GetFileExInfoStandard, &data)) return EXISTING_NONE;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return EXISTING_OTHER;
  HANDLE handle = CreateFileW(as_wchar(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return EXISTING_OTHER;
  LARGE_INTEGER length;
  // A negative size cannot become a uint64_t, so it is treated as a failed query and the handle is
  // closed here rather than returned.
  if (!GetFileSizeEx(handle, &length) || length.QuadPart < 0) {
    CloseHandle(handle);
    return EXISTING_OTHER;
  }
  *file = file_of(handle);
  *size = static_cast<uint64_t>(length.QuadPart);
  return EXISTING_FILE;
}

// ReadFile takes a DWORD count, so one call reads at most 0x40000000 bytes (1 GiB). A larger
// request gets a short count and must be repeated. The result is the bytes read, 0 at end of file,
// or -1 on failure.
int64_t win_read(void*, PlacementFile file, uint8_t* buffer, size_t length) {
  DWORD want = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
  DWORD got = 0;
  if (!ReadFile(handle_of(file), buffer, want, &got, nullptr)) return -1;
  return got;
}

// Moves back to offset 0 so the same open file can be read again. Returns 1 on success and 0 on
// failure.
int win_rewind(void*, PlacementFile file) {
  LARGE_INTEGER start = {};
  return SetFilePointerEx(handle_of(file), start, nullptr, FILE_BEGIN) ? 1 : 0;
}

// CREATE_HIDDEN_NEW makes a hidden, unshared file with read, write and delete access, and fails if
// the name exists. Any other mode creates or truncates a plain file at the path. Errors are mapped
// so the caller can tell an existing name (try another) and a missing parent folder (make it) from
// everything else.
CreateResult win_create(void*, const char16_t* path, CreateMode mode, PlacementFile* file) {
  // DELETE access lets the finished file be renamed through this handle.
  HANDLE handle = mode == CREATE_HIDDEN_NEW
                      ? CreateFileW(as_wchar(path), GENERIC_WRITE | GENERIC_READ | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_HIDDEN, nullptr)
                      : CreateFileW(as_wchar(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    *file = file_of(handle);
    return CREATE_DONE;
  }
  DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS) return CREATE_EXISTS;
  if (error == ERROR_PATH_NOT_FOUND) return CREATE_NO_FOLDER;
  return CREATE_FAILED;
}

int win_write_all(void*, PlacementFile file, const uint8_t* data, size_t length) {
  // WriteFile takes a DWORD and may write less than asked, so pieces of at most 1 GiB are written
  // until nothing remains. A 3 GiB buffer takes at least three calls. A failed call, or one that
  // writes zero bytes, returns 0 rather than looping forever.
  while (length > 0) {
    DWORD piece = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(handle_of(file), data, piece, &written, nullptr) || written == 0) return 0;
    data += written;
    length -= written;
  }
  return 1;
}

// Renames the open file through its handle (no second open by name, as a
// move by path would need); then the file loses its hidden attribute, still
// through the handle.
RenameResult win_rename(void*, PlacementFile file, const char16_t*, const char16_t* to, int replace) {
  size_t length = wide_length(to);
  // FILE_RENAME_INFO ends in the name; room for it and a terminator.
  alignas(FILE_RENAME_INFO) uint8_t buffer[sizeof(FILE_RENAME_INFO) + PLACEMENT_PATH_CAPACITY * sizeof(WCHAR)];
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer);
  memset(buffer, 0, sizeof buffer);
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  // FileNameLength is in bytes and excludes the terminator; a 40-unit path gives 80. The zeroed
  // buffer supplies the terminator after the copied name.
  rename->FileNameLength = static_cast<DWORD>(length * sizeof(WCHAR));
  memcpy(rename->FileName, to, length * sizeof(char16_t));
  // When replace is 0, an existing target yields one of these two errors. They become
  // RENAME_EXISTS so the caller can try the next "(From Old PC n)" name; any other error is
  // RENAME_FAILED.
  if (!SetFileInformationByHandle(handle_of(file), FileRenameInfo, rename, sizeof buffer)) {
    DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? RENAME_EXISTS : RENAME_FAILED;
  }
  FILE_BASIC_INFO basic = {};  // zero times: left as they are
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  // The result is ignored because the rename has already succeeded. If this call fails, the file
  // keeps its new name but stays hidden.
  SetFileInformationByHandle(handle_of(file), FileBasicInfo, &basic, sizeof basic);
  return RENAME_DONE;
}

// Every handle handed out by win_open_existing or win_create must come back through here.
void win_close(void*, PlacementFile file) { CloseHandle(handle_of(file)); }

// The attributes are reset first because DeleteFileW fails on a read-only file. Both results are
// ignored.
void win_remove(void*, const char16_t* path) {
  SetFileAttributesW(as_wchar(path), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(as_wchar(path));
}

// The result is ignored. An existing folder just makes the call fail, and a later win_create
// reports CREATE_NO_FOLDER if the folder is still missing.
void win_make_folder(void*, const char16_t* path) { CreateDirectoryW(as_wchar(path), nullptr); }

// The path goes to UTF-8 only to be formatted into the netsh command, then back to UTF-16 cut at
// 519 units. A failed conversion leaves the filename empty. The profile is added for the current
// user only, and the call waits at most PLACEMENT_WIFI_WAIT_MS (6 s).
void win_import_wifi(void*, const char16_t* path) {
  char* utf8 = wide_to_utf8(path);
  char command[IMPORT_COMMAND_CAPACITY * 4];
  snprintf(command, sizeof command, "netsh.exe wlan add profile filename=\"%s\" user=current",
           utf8 != nullptr ? utf8 : "");
  free(utf8);
  char16_t wide[IMPORT_COMMAND_CAPACITY];
  wide_from_utf8_bounded(wide, IMPORT_COMMAND_CAPACITY, IMPORT_COMMAND_CAPACITY - 1, command);
  run_hidden_and_wait(as_wchar(wide), PLACEMENT_WIFI_WAIT_MS);
}

void win_wipe(void*, const char16_t* path) { secure_delete_file(path); }

// The order must match the members of PlacementFiles; nothing is supplied for the last one.
const PlacementFiles WIN32_FILES = {win_open_existing, win_read,   win_rewind, win_create,      win_write_all,
                                    win_rename,        win_close,  win_remove, win_make_folder, win_import_wifi,
                                    win_wipe,          nullptr};

}  // namespace

// The reset comes first, so any folder that cannot be resolved stays empty. name_tag mixes the
// tick count with the process id shifted up 16 bits, so two runs started in the same millisecond
// still get different tags.
void placement_init(PlacementContext* context) {
  placement_reset(context, &WIN32_FILES);
  context->name_tag = static_cast<uint32_t>(GetTickCount() ^ (GetCurrentProcessId() << 16));
  wchar_t path[MAX_PATH + 1] = {};
  // When the value fits, the call returns its length without the terminator. When the buffer is
  // too small, it returns the size needed, which is over 261. Either way, 0 or anything over 259
  // falls back to the shell's profile folder.
  DWORD length = GetEnvironmentVariableW(L"USERPROFILE", path, MAX_PATH + 1);
  if (length > 0 && length <= PLACEMENT_PATH_LIMIT) {
    wide_copy_bounded(context->profile_dir, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, as_char16(path));
  } else if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, path))) {
    wide_copy_bounded(context->profile_dir, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, as_char16(path));
  }
  path[0] = 0;
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) {
    wide_copy_bounded(context->local_appdata_dir, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, as_char16(path));
  }
  // A temporary path that does not fit (or none) leaves Wi-Fi items with
  // nowhere to go: they are discarded rather than written elsewhere.
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD temp_length = GetTempPathW(MAX_PATH + 1, temp);
  // GetTempPathW counts without the terminator. A result of 0 or over 227 units leaves temp_path
  // empty.
  if (temp_length > 0 && temp_length <= PLACEMENT_TEMP_PATH_LIMIT) {
    wide_copy_bounded(context->temp_path, PLACEMENT_TEMP_PATH_LIMIT + 1, PLACEMENT_TEMP_PATH_LIMIT, as_char16(temp));
  }
}
