// The folder walk on Windows: FindFirstFileW / FindNextFileW, depth first,
// names, attributes, sizes and last-write times from the enumeration records
// only. A file whose path is too long for the walk is not sent, but it is
// named ("long") so that the new PC can say so; the files inside a folder
// whose path is too long are found through the "\\?\" form of the path,
// which has no 260-unit limit.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/wizard_state.h"
#include "oldpc/content_scan.h"
#include "oldpc/transfer_list.h"
#include "util/text.h"
#include "util/win_text.h"

namespace {

// The profile folder from USERPROFILE, or from the shell when the variable is
// missing, empty or too long for 259 units.
bool find_profile_folder(char16_t profile[MAX_PATH]) {
  DWORD length = GetEnvironmentVariableW(L"USERPROFILE", as_wchar(profile), SCAN_PATH_LIMIT + 1);
  if (length > 0 && length <= SCAN_PATH_LIMIT) return true;
  profile[0] = 0;
  return SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, as_wchar(profile))) && profile[0] != 0;
}

// prefix + "/" + UTF-8 of name, on the heap; none when memory cannot be had.
char* make_relative_name(const char* prefix, const wchar_t* name) {
  char* utf8_name = wide_to_utf8(as_char16(name));
  const char* shown = utf8_name != nullptr ? utf8_name : "";
  size_t bytes = strlen(prefix) + 1 + strlen(shown) + 1;
  char* relative = static_cast<char*>(malloc(bytes));
  if (relative != nullptr) snprintf(relative, bytes, "%s/%s", prefix, shown);
  free(utf8_name);
  return relative;
}

constexpr size_t LONG_PATH_CAPACITY = 32768;  // the longest path Windows has, in units
constexpr char16_t LONG_PATH_PREFIX[] = u"\\\\?\\";

uint64_t joined(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

bool is_folder(const WIN32_FIND_DATAW& found) { return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// Names every file in a folder that the walk cannot open because its path is
// too long, depth first under the same depth and skip rules as the walk.
void note_too_long_folder(const char16_t* path, const char* relative, int depth) {
  if (depth >= MAX_SCAN_DEPTH || flag_load(&g_wizard.stop_requested)) return;
  auto* pattern = static_cast<char16_t*>(malloc(LONG_PATH_CAPACITY * sizeof(char16_t)));
  if (pattern == nullptr) return;
  size_t prefix = wide_length(LONG_PATH_PREFIX);
  memcpy(pattern, LONG_PATH_PREFIX, prefix * sizeof(char16_t));
  WIN32_FIND_DATAW found;
  HANDLE search = INVALID_HANDLE_VALUE;
  if (wide_join_path(pattern + prefix, LONG_PATH_CAPACITY - 1 - prefix, path, u"*")) {
    search = FindFirstFileW(as_wchar(pattern), &found);
  }
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (scan_entry_skipped(as_char16(found.cFileName), found.dwFileAttributes)) continue;
      char* name = make_relative_name(relative, found.cFileName);
      if (name == nullptr) continue;
      if (!is_folder(found)) {
        transfer_list_note_too_long(name);
      } else if (wide_join_path(pattern + prefix, LONG_PATH_CAPACITY - 1 - prefix, path, as_char16(found.cFileName))) {
        // The child's path is kept beyond the prefix: the next level joins to it.
        note_too_long_folder(pattern + prefix, name, depth + 1);
      }
      free(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  free(pattern);
}

// An entry whose path does not fit the walk: a file is named, a folder has
// its files named.
void note_too_long_entry(const char16_t* folder_path, const char* relative, int depth, const WIN32_FIND_DATAW& found) {
  if (!is_folder(found)) {
    transfer_list_note_too_long(relative);
    return;
  }
  auto* path = static_cast<char16_t*>(malloc(LONG_PATH_CAPACITY * sizeof(char16_t)));
  if (path == nullptr) return;
  if (wide_join_path(path, LONG_PATH_CAPACITY - 1, folder_path, as_char16(found.cFileName))) {
    note_too_long_folder(path, relative, depth + 1);
  }
  free(path);
}

void scan_entry(const char16_t* folder_path, const char* relative_prefix, int depth, const WIN32_FIND_DATAW& found) {
  if (scan_entry_skipped(as_char16(found.cFileName), found.dwFileAttributes)) return;
  char* relative = make_relative_name(relative_prefix, found.cFileName);
  if (relative == nullptr) return;
  char16_t full_path[SCAN_PATH_LIMIT + 1];
  bool fits = wide_join_path(full_path, SCAN_PATH_LIMIT, folder_path, as_char16(found.cFileName));
  if (is_folder(found)) {
    // A folder the walk would refuse for its length (over 251 units) is
    // too long as well; one past the depth limit is left out as before.
    if (fits && wide_length(full_path) <= SCAN_FOLDER_PATH_LIMIT) {
      scan_folder(full_path, relative, depth + 1);
    } else {
      note_too_long_entry(folder_path, relative, depth, found);
    }
  } else if (fits) {
    uint64_t size = joined(found.nFileSizeHigh, found.nFileSizeLow);
    transfer_list_append(full_path, relative, size, joined(found.ftLastWriteTime.dwHighDateTime,
                                                           found.ftLastWriteTime.dwLowDateTime));
    g_wizard.bytes_total += size;
  } else {
    note_too_long_entry(folder_path, relative, depth, found);
  }
  free(relative);
}

}  // namespace

void scan_user_folders() {
  char16_t profile[MAX_PATH];
  if (!find_profile_folder(profile)) return;
  for (const UserFolder& row : USER_FOLDERS) {
    char16_t folder[SCAN_PATH_LIMIT + 1];
    if (!wide_join_path(folder, SCAN_PATH_LIMIT, profile, row.folder)) continue;
    if (GetFileAttributesW(as_wchar(folder)) == INVALID_FILE_ATTRIBUTES) continue;
    scan_folder(folder, row.prefix, 0);
  }
}

void scan_folder(const char16_t* folder_path, const char* relative_prefix, int depth) {
  if (depth == MAX_SCAN_DEPTH) return;
  if (flag_load(&g_wizard.stop_requested)) return;
  size_t length = wide_length(folder_path);
  if (length == 0 || length > SCAN_FOLDER_PATH_LIMIT) return;

  char16_t pattern[SCAN_PATH_LIMIT + 1];
  if (!wide_join_path(pattern, SCAN_PATH_LIMIT, folder_path, u"*")) return;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(as_wchar(pattern), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    scan_entry(folder_path, relative_prefix, depth, found);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}
