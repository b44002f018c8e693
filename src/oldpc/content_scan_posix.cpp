// The folder walk's POSIX part, for the native tools (lan_pair): the
// profile folder, and the listing of one folder with readdir and lstat in
// place of FindFirstFileW / FindNextFileW. What is listed is decided in
// content_scan.cpp, as on Windows. A symbolic link stands for a reparse
// point and anything that is neither a folder nor a plain file for a
// system entry, so both are skipped as Windows skips theirs. The profile
// is USERPROFILE, else HOME, as the Windows walk reads USERPROFILE first.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "newpc/placement_files_posix.h"
#include "oldpc/content_scan.h"
#include "util/text.h"

namespace {

constexpr size_t LOCAL_PATH_CAPACITY = (SCAN_PATH_LIMIT + 1) * 3 + 1;

// The attributes Windows would report for what lstat found.
uint32_t scan_attributes(const struct stat& found) {
  if (S_ISLNK(found.st_mode)) return SCAN_ATTRIBUTE_REPARSE_POINT;
  if (S_ISDIR(found.st_mode)) return SCAN_ATTRIBUTE_DIRECTORY;
  if (!S_ISREG(found.st_mode)) return SCAN_ATTRIBUTE_SYSTEM;
  return 0;
}

// The last-write time as Windows counts it: 100 ns units since 1601.
uint64_t windows_time(const struct stat& found) {
  constexpr uint64_t SECONDS_1601_TO_1970 = 11644473600ull;
  return (static_cast<uint64_t>(found.st_mtim.tv_sec) + SECONDS_1601_TO_1970) * 10000000ull +
         static_cast<uint64_t>(found.st_mtim.tv_nsec) / 100;
}

bool local_path(const char16_t* path, char out[LOCAL_PATH_CAPACITY]) {
  return placement_posix_path(path, out, LOCAL_PATH_CAPACITY);
}

}  // namespace

bool scan_find_profile(char16_t profile[SCAN_PATH_LIMIT + 1]) {
  const char* found = getenv("USERPROFILE");
  if (found == nullptr || found[0] == 0) found = getenv("HOME");
  if (found == nullptr || found[0] == 0 || strlen(found) > SCAN_PATH_LIMIT) return false;
  wide_from_utf8_bounded(profile, SCAN_PATH_LIMIT + 1, SCAN_PATH_LIMIT, found);
  return true;
}

bool scan_path_exists(const char16_t* path) {
  char local[LOCAL_PATH_CAPACITY];
  struct stat found;
  return local_path(path, local) && stat(local, &found) == 0;
}

namespace {

// The entry's lstat, through paths as long as Windows allows: an entry whose
// path is too long for the walk is still looked at, so that it can be named.
bool stat_entry(const char16_t* folder_path, const char16_t* name, struct stat* found) {
  const size_t capacity = SCAN_LONG_PATH_CAPACITY * 3 + 1;
  auto* full_path = static_cast<char16_t*>(malloc(SCAN_LONG_PATH_CAPACITY * sizeof(char16_t)));
  auto* local = static_cast<char*>(malloc(capacity));
  bool ok = full_path != nullptr && local != nullptr &&
            wide_join_path(full_path, SCAN_LONG_PATH_CAPACITY - 1, folder_path, name) &&
            placement_posix_path(full_path, local, capacity) && lstat(local, found) == 0;
  free(local);
  free(full_path);
  return ok;
}

// Lists the folder and hands each entry to the walk: to scan_take_entry, or
// to scan_take_too_long_entry for a folder whose path is too long.
void list_folder(const char16_t* folder_path, const char* relative_prefix, int depth, bool too_long) {
  const size_t capacity = SCAN_LONG_PATH_CAPACITY * 3 + 1;
  auto* folder = static_cast<char*>(malloc(capacity));
  DIR* search = folder != nullptr && placement_posix_path(folder_path, folder, capacity) ? opendir(folder) : nullptr;
  free(folder);
  if (search == nullptr) return;
  for (dirent* entry = readdir(search); entry != nullptr; entry = readdir(search)) {
    // A "\\" inside a POSIX name would read as a separator once in a path.
    if (strchr(entry->d_name, '\\') != nullptr) continue;
    char16_t name[SCAN_PATH_LIMIT + 1];
    wide_from_utf8_bounded(name, SCAN_PATH_LIMIT + 1, SCAN_PATH_LIMIT, entry->d_name);
    struct stat found;
    if (!stat_entry(folder_path, name, &found)) continue;
    if (too_long) {
      scan_take_too_long_entry(folder_path, relative_prefix, depth, name, scan_attributes(found));
    } else {
      scan_take_entry(folder_path, relative_prefix, depth, name, scan_attributes(found),
                      static_cast<uint64_t>(found.st_size), windows_time(found));
    }
  }
  closedir(search);
}

}  // namespace

void scan_list_folder(const char16_t* folder_path, const char* relative_prefix, int depth) {
  list_folder(folder_path, relative_prefix, depth, false);
}

void scan_list_too_long_folder(const char16_t* folder_path, const char* relative_prefix, int depth) {
  list_folder(folder_path, relative_prefix, depth, true);
}
