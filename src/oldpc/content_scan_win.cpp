// The folder walk on Windows: FindFirstFileW / FindNextFileW, depth first,
// names, attributes and sizes from the enumeration records only.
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

void scan_entry(const char16_t* folder_path, const char* relative_prefix, int depth, const WIN32_FIND_DATAW& found) {
  if (scan_entry_skipped(as_char16(found.cFileName), found.dwFileAttributes)) return;
  char16_t full_path[SCAN_PATH_LIMIT + 1];
  if (!wide_join_path(full_path, SCAN_PATH_LIMIT, folder_path, as_char16(found.cFileName))) return;
  char* relative = make_relative_name(relative_prefix, found.cFileName);
  if (relative == nullptr) return;
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    scan_folder(full_path, relative, depth + 1);
  } else {
    uint64_t size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    transfer_list_append(full_path, relative, size);
    g_wizard.bytes_total += size;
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
