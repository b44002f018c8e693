// The file work of placement. Nothing here is reported to the user: a name
// that cannot be placed, a folder or file that cannot be made, a failed
// write, all leave the item uncounted and the stream goes on.
#include "newpc/placement_win.h"

#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lan/lan_protocol.h"
#include "util/run_hidden_win.h"
#include "util/secure_wipe.h"
#include "util/text.h"
#include "util/win_text.h"

namespace {

constexpr size_t IMPORT_COMMAND_CAPACITY = 520;
constexpr size_t COPY_PIECE = 65536;

bool path_exists(const char16_t* path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return GetFileAttributesExW(as_wchar(path), GetFileExInfoStandard, data) != 0;
}

uint64_t file_size_of(const WIN32_FILE_ATTRIBUTE_DATA& data) {
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Creates every folder above the file named by `path` (from its fourth
// character on, so "C:\" itself is never asked for). Failures are ignored.
void create_parent_folders(const char16_t* path) {
  char16_t copy[PLACEMENT_PATH_CAPACITY];
  wide_copy_bounded(copy, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, path);
  size_t length = wide_length(copy);
  for (size_t i = 3; i < length; ++i) {
    if (copy[i] == u'\\' || copy[i] == u'/') {
      char16_t saved = copy[i];
      copy[i] = 0;
      CreateDirectoryW(as_wchar(copy), nullptr);
      copy[i] = saved;
    }
  }
}

// A new hidden file beside `final_path`, opened for writing. Its name never
// collides with an existing file (CREATE_NEW).
HANDLE create_temp_beside(const char16_t* final_path, char16_t out[PLACEMENT_PATH_CAPACITY]) {
  static LONG sequence = 0;
  size_t folder = path_folder_length(final_path);
  char16_t folder_path[PLACEMENT_PATH_CAPACITY];
  wide_copy_bounded(folder_path, PLACEMENT_PATH_CAPACITY, folder, final_path);
  for (int attempt = 0; attempt < 8; ++attempt) {
    char16_t name[32];
    unsigned long tag = (GetTickCount() ^ (GetCurrentProcessId() << 16)) + InterlockedIncrement(&sequence);
    wide_format_bounded(name, 32, 31, ".pcl-incoming-%08lx.tmp", tag);
    if (!wide_join_path(out, PLACEMENT_PATH_LIMIT, folder_path, name)) break;
    HANDLE file = CreateFileW(as_wchar(out), GENERIC_WRITE | GENERIC_READ, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  out[0] = 0;
  return INVALID_HANDLE_VALUE;
}

bool write_all(HANDLE file, const uint8_t* data, size_t length) {
  while (length > 0) {
    DWORD piece = length > 0x40000000 ? 0x40000000 : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(file, data, piece, &written, nullptr) || written == 0) return false;
    data += written;
    length -= written;
  }
  return true;
}

// Reads up to `length` bytes; returns how many arrived before the end.
size_t read_up_to(HANDLE file, uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    DWORD got = 0;
    if (!ReadFile(file, buffer + done, static_cast<DWORD>(length - done), &got, nullptr) || got == 0) break;
    done += got;
  }
  return done;
}

bool candidate_path(const ReceivedItem* item, unsigned candidate, char16_t out[PLACEMENT_PATH_CAPACITY]) {
  if (candidate == 0) {
    wide_copy_bounded(out, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, item->destination);
    return true;
  }
  return from_old_pc_name(item->destination, candidate, out);
}

void close_compares(ReceivedItem* item) {
  for (int i = 0; i < item->compare_count; ++i) {
    if (item->compare[i].file != INVALID_HANDLE_VALUE) CloseHandle(item->compare[i].file);
    item->compare[i].file = INVALID_HANDLE_VALUE;
  }
}

bool any_matching(const ReceivedItem* item) {
  for (int i = 0; i < item->compare_count; ++i) {
    if (item->compare[i].matching) return true;
  }
  return false;
}

void discard(ReceivedItem* item) {
  item->kind = ITEM_DISCARDED;
  item->destination[0] = 0;
}

// The duplicate rule, looked up at the start: existing files of the
// announced size are opened for comparison; the first name with nothing at
// it is noted for a newcomer that matches none of them.
void prepare_user_file(ReceivedItem* item) {
  item->first_free = PLACEMENT_MAX_SUFFIX + 1;
  for (unsigned candidate = 0; candidate <= PLACEMENT_MAX_SUFFIX; ++candidate) {
    char16_t path[PLACEMENT_PATH_CAPACITY];
    if (!candidate_path(item, candidate, path)) break;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path_exists(path, &data)) {
      item->first_free = candidate;
      break;
    }
    bool plain_file = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    if (plain_file && file_size_of(data) == item->announced_size && item->compare_count < PLACEMENT_MAX_COMPARE) {
      HANDLE file = CreateFileW(as_wchar(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
      if (file != INVALID_HANDLE_VALUE) item->compare[item->compare_count++] = {file, candidate, 1};
    }
  }
  if (item->first_free > PLACEMENT_MAX_SUFFIX && item->compare_count == 0) {
    discard(item);  // no name left to write under
    return;
  }
  // Nothing to compare with: the new file is written from the first byte.
  if (item->compare_count == 0) {
    create_parent_folders(item->destination);
    item->file = create_temp_beside(item->destination, item->temp_file);
    if (item->file == INVALID_HANDLE_VALUE) item->failed = 1;
  }
}

// The last file that matched has just differed from the chunk at offset
// `offset`: the bytes before it equal that file's, so they are copied from
// it into a new temporary file, which from then on takes the stream.
void start_writing_after_mismatch(PlacementContext* context, ReceivedItem* item, HANDLE equal_so_far,
                                  uint64_t offset) {
  if (item->first_free > PLACEMENT_MAX_SUFFIX) {
    item->failed = 1;
    return;
  }
  item->file = create_temp_beside(item->destination, item->temp_file);
  if (item->file == INVALID_HANDLE_VALUE) {
    item->failed = 1;
    return;
  }
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(equal_so_far, start, nullptr, FILE_BEGIN)) {
    item->failed = 1;
    return;
  }
  uint8_t* piece = static_cast<uint8_t*>(malloc(COPY_PIECE));
  if (piece == nullptr) {
    item->failed = 1;
    return;
  }
  uint64_t copied = 0;
  while (copied < offset) {
    size_t want = offset - copied < COPY_PIECE ? static_cast<size_t>(offset - copied) : COPY_PIECE;
    size_t got = read_up_to(equal_so_far, piece, want);
    if (got != want || !write_all(item->file, piece, got)) {
      item->failed = 1;
      break;
    }
    copied += got;
  }
  free(piece);
  (void)context;
}

void compare_chunk(PlacementContext* context, ReceivedItem* item, const uint8_t* data, size_t length) {
  if (context->compare_buffer == nullptr) {
    context->compare_buffer = static_cast<uint8_t*>(malloc(LAN_CHUNK_SIZE));
  }
  HANDLE last_matching = INVALID_HANDLE_VALUE;
  for (int i = 0; i < item->compare_count; ++i) {
    CompareFile& compare = item->compare[i];
    if (!compare.matching) continue;
    last_matching = compare.file;
    bool equal = false;
    if (context->compare_buffer != nullptr) {
      size_t got = read_up_to(compare.file, context->compare_buffer, length);
      equal = got == length && memcmp(context->compare_buffer, data, length) == 0;
    }
    if (!equal) compare.matching = 0;
  }
  if (!any_matching(item) && last_matching != INVALID_HANDLE_VALUE) {
    start_writing_after_mismatch(context, item, last_matching, item->bytes_taken);
  }
}

void remove_temp(ReceivedItem* item) {
  if (item->file != INVALID_HANDLE_VALUE) {
    CloseHandle(item->file);
    item->file = INVALID_HANDLE_VALUE;
  }
  if (item->temp_file[0] != 0) {
    SetFileAttributesW(as_wchar(item->temp_file), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(as_wchar(item->temp_file));
    item->temp_file[0] = 0;
  }
}

// Moves the finished temporary file to the first free candidate name that
// still is free; never replaces a file that appeared meanwhile.
bool move_into_place(ReceivedItem* item) {
  for (unsigned candidate = item->first_free; candidate <= PLACEMENT_MAX_SUFFIX; ++candidate) {
    char16_t path[PLACEMENT_PATH_CAPACITY];
    if (!candidate_path(item, candidate, path)) return false;
    if (MoveFileExW(as_wchar(item->temp_file), as_wchar(path), 0)) {
      SetFileAttributesW(as_wchar(path), FILE_ATTRIBUTE_NORMAL);
      item->temp_file[0] = 0;
      return true;
    }
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

void begin_bookmarks(PlacementContext* context, ReceivedItem* item) {
  const char* live_format = item->browser == BOOKMARKS_CHROME ? "%s\\Google\\Chrome\\User Data\\Default\\Bookmarks"
                                                              : "%s\\Microsoft\\Edge\\User Data\\Default\\Bookmarks";
  const char* copy_format = item->browser == BOOKMARKS_CHROME
                                ? "%s\\Desktop\\Old PC Bookmarks\\Chrome Bookmarks (Old PC).json"
                                : "%s\\Desktop\\Old PC Bookmarks\\Edge Bookmarks (Old PC).json";
  char* base = wide_to_utf8(context->local_appdata_dir);
  char formatted[PLACEMENT_PATH_CAPACITY * 4 + 128];
  snprintf(formatted, sizeof formatted, live_format, base != nullptr ? base : "");
  free(base);
  char16_t live[PLACEMENT_PATH_CAPACITY + 1];
  wide_from_utf8_bounded(live, PLACEMENT_PATH_CAPACITY + 1, PLACEMENT_PATH_CAPACITY, formatted);
  if (wide_length(live) > PLACEMENT_PATH_LIMIT) return discard(item);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path_exists(live, &data) && file_size_of(data) >= PLACEMENT_BOOKMARKS_KEEP_SIZE) {
    if (context->profile_dir[0] == 0) return discard(item);
    char* profile = wide_to_utf8(context->profile_dir);
    snprintf(formatted, sizeof formatted, copy_format, profile != nullptr ? profile : "");
    free(profile);
    wide_from_utf8_bounded(live, PLACEMENT_PATH_CAPACITY + 1, PLACEMENT_PATH_CAPACITY, formatted);
    if (wide_length(live) > PLACEMENT_PATH_LIMIT) return discard(item);
  }
  wide_copy_bounded(item->destination, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, live);
  create_parent_folders(item->destination);
  item->file = create_temp_beside(item->destination, item->temp_file);
  if (item->file == INVALID_HANDLE_VALUE) item->failed = 1;
}

void begin_wifi(PlacementContext* context, ReceivedItem* item) {
  if (context->temp_path[0] == 0) return discard(item);
  char16_t name[48];
  wide_format_bounded(name, 48, 47, "pcl_wifi_imp_%lu.xml", static_cast<unsigned long>(GetTickCount()));
  size_t base = wide_length(context->temp_path);
  size_t length = wide_length(name);
  if (base + length > PLACEMENT_PATH_LIMIT) return discard(item);
  memcpy(item->destination, context->temp_path, base * sizeof(char16_t));
  memcpy(item->destination + base, name, (length + 1) * sizeof(char16_t));
  wide_copy_bounded(item->temp_file, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, item->destination);
  item->file = CreateFileW(as_wchar(item->temp_file), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (item->file == INVALID_HANDLE_VALUE) {
    item->failed = 1;
    item->temp_file[0] = 0;
  }
}

void import_wifi_profile(const char16_t* path) {
  char* utf8 = wide_to_utf8(path);
  char command[IMPORT_COMMAND_CAPACITY * 4];
  snprintf(command, sizeof command, "netsh.exe wlan add profile filename=\"%s\" user=current",
           utf8 != nullptr ? utf8 : "");
  free(utf8);
  char16_t wide[IMPORT_COMMAND_CAPACITY];
  wide_from_utf8_bounded(wide, IMPORT_COMMAND_CAPACITY, IMPORT_COMMAND_CAPACITY - 1, command);
  run_hidden_and_wait(as_wchar(wide), PLACEMENT_WIFI_WAIT_MS);
}

}  // namespace

void placement_init(PlacementContext* context) {
  memset(context, 0, sizeof *context);
  wchar_t path[MAX_PATH + 1] = {};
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
  if (temp_length > 0 && temp_length <= PLACEMENT_TEMP_PATH_LIMIT) {
    wide_copy_bounded(context->temp_path, PLACEMENT_TEMP_PATH_LIMIT + 1, PLACEMENT_TEMP_PATH_LIMIT, as_char16(temp));
  }
}

void placement_release(PlacementContext* context) {
  free(context->compare_buffer);
  context->compare_buffer = nullptr;
}

void place_item_begin(PlacementContext* context, ReceivedItem* item, const char* name, uint32_t name_len,
                      uint64_t announced_size) {
  memset(item, 0, sizeof *item);
  item->file = INVALID_HANDLE_VALUE;
  for (CompareFile& compare : item->compare) compare.file = INVALID_HANDLE_VALUE;
  item->announced_size = announced_size;
  ItemClass found = classify_item_name(name, name_len, context->local_appdata_dir[0] != 0);
  item->kind = found.kind;
  item->browser = found.browser;
  switch (item->kind) {
    case ITEM_USER_FILE:
      if (!user_file_destination(context->profile_dir, name, name_len, item->destination)) return discard(item);
      prepare_user_file(item);
      break;
    case ITEM_BOOKMARKS:
      begin_bookmarks(context, item);
      break;
    case ITEM_WIFI:
      begin_wifi(context, item);
      break;
    case ITEM_META:
    case ITEM_DISCARDED:
      break;
  }
}

void place_item_data(PlacementContext* context, ReceivedItem* item, const uint8_t* data, size_t length) {
  if (length == 0) return;
  switch (item->kind) {
    case ITEM_META:
      if (item->announced_size <= PLACEMENT_META_MAX && item->bytes_taken + length <= PLACEMENT_META_MAX) {
        memcpy(item->meta_text + item->bytes_taken, data, length);
        item->meta_text[item->bytes_taken + length] = 0;
      }
      break;
    case ITEM_USER_FILE:
      if (item->file == INVALID_HANDLE_VALUE && !item->failed && any_matching(item)) {
        compare_chunk(context, item, data, length);
      }
      if (item->file != INVALID_HANDLE_VALUE && !item->failed && !write_all(item->file, data, length)) {
        item->failed = 1;
      }
      break;
    case ITEM_BOOKMARKS:
    case ITEM_WIFI:
      if (item->file != INVALID_HANDLE_VALUE && !item->failed && !write_all(item->file, data, length)) {
        item->failed = 1;
      }
      break;
    case ITEM_DISCARDED:
      break;
  }
  item->bytes_taken += length;
}

void place_item_end(PlacementContext* context, ReceivedItem* item) {
  bool whole = item->bytes_taken == item->announced_size && !item->failed;
  switch (item->kind) {
    case ITEM_META: {
      uint32_t mask = 0;
      if (item->announced_size <= PLACEMENT_META_MAX && whole && parse_apps_mask(item->meta_text, &mask)) {
        context->apps_mask_received = mask;
      }
      break;
    }
    case ITEM_USER_FILE: {
      bool already_there = whole && item->file == INVALID_HANDLE_VALUE && any_matching(item);
      close_compares(item);
      if (already_there) {
        ++context->files_received;
        break;
      }
      if (item->file != INVALID_HANDLE_VALUE) {
        CloseHandle(item->file);
        item->file = INVALID_HANDLE_VALUE;
      }
      if (whole && move_into_place(item)) ++context->files_received;
      remove_temp(item);
      break;
    }
    case ITEM_BOOKMARKS: {
      if (item->file != INVALID_HANDLE_VALUE) {
        CloseHandle(item->file);
        item->file = INVALID_HANDLE_VALUE;
      }
      if (whole && MoveFileExW(as_wchar(item->temp_file), as_wchar(item->destination), MOVEFILE_REPLACE_EXISTING)) {
        item->temp_file[0] = 0;
        ++context->files_received;
      }
      remove_temp(item);
      break;
    }
    case ITEM_WIFI:
      if (item->file != INVALID_HANDLE_VALUE) {
        CloseHandle(item->file);
        item->file = INVALID_HANDLE_VALUE;
      }
      if (item->temp_file[0] != 0) {
        // A profile cut short is never imported; its file is wiped all the same.
        if (whole) import_wifi_profile(item->temp_file);
        secure_delete_file(item->temp_file);
        item->temp_file[0] = 0;
      }
      break;
    case ITEM_DISCARDED:
      break;
  }
}
