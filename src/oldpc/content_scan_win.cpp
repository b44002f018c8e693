// The folder walk's Windows part: the profile folder, and the listing of
// one folder with FindFirstFileW / FindNextFileW, names, attributes and
// sizes from the enumeration records only. What is listed is decided in
// content_scan.cpp.
#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>

#include "oldpc/content_scan.h"
#include "util/text.h"
#include "util/win_text.h"

// The profile folder from USERPROFILE, or from the shell when the variable is
// missing, empty or too long for 259 units.
bool scan_find_profile(char16_t profile[SCAN_PATH_LIMIT + 1]) {
  DWORD length = GetEnvironmentVariableW(L"USERPROFILE", as_wchar(profile), SCAN_PATH_LIMIT + 1);
  if (length > 0 && length <= SCAN_PATH_LIMIT) return true;
  profile[0] = 0;
  return SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, as_wchar(profile))) && profile[0] != 0;
}

bool scan_path_exists(const char16_t* path) { return GetFileAttributesW(as_wchar(path)) != INVALID_FILE_ATTRIBUTES; }

void scan_list_folder(const char16_t* folder_path, const char* relative_prefix, int depth) {
  char16_t pattern[SCAN_PATH_LIMIT + 1];
  if (!wide_join_path(pattern, SCAN_PATH_LIMIT, folder_path, u"*")) return;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(as_wchar(pattern), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    uint64_t size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    uint64_t written =
        (static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) | found.ftLastWriteTime.dwLowDateTime;
    scan_take_entry(folder_path, relative_prefix, depth, as_char16(found.cFileName), found.dwFileAttributes, size,
                    written);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// Through the "\\?\" form of the path, which has no 260-unit limit.
void scan_list_too_long_folder(const char16_t* folder_path, const char* relative_prefix, int depth) {
  static const char16_t LONG_FORM[] = u"\\\\?\\";
  const size_t prefix = sizeof LONG_FORM / sizeof LONG_FORM[0] - 1;
  auto* pattern = static_cast<char16_t*>(malloc(SCAN_LONG_PATH_CAPACITY * sizeof(char16_t)));
  if (pattern == nullptr) return;
  memcpy(pattern, LONG_FORM, prefix * sizeof(char16_t));
  WIN32_FIND_DATAW found;
  HANDLE search = INVALID_HANDLE_VALUE;
  if (wide_join_path(pattern + prefix, SCAN_LONG_PATH_CAPACITY - 1 - prefix, folder_path, u"*")) {
    search = FindFirstFileW(as_wchar(pattern), &found);
  }
  free(pattern);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    scan_take_too_long_entry(folder_path, relative_prefix, depth, as_char16(found.cFileName), found.dwFileAttributes);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}
