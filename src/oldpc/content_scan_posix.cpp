// The folder walk on POSIX, for the native tools (lan_pair): readdir in
// place of FindFirstFileW / FindNextFileW, with the same portable rules and
// limits as the Windows walk, into the same transfer list. A symbolic link
// stands for a reparse point and anything that is neither a folder nor a
// plain file for a system entry, so both are skipped as Windows skips
// theirs. The profile is USERPROFILE, else HOME, as the Windows walk reads
// USERPROFILE first.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/wizard_state.h"
#include "newpc/placement_files_posix.h"
#include "oldpc/content_scan.h"
#include "oldpc/transfer_list.h"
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

// prefix + "/" + name, on the heap; none when memory cannot be had.
char* make_relative_name(const char* prefix, const char* name) {
  size_t bytes = strlen(prefix) + 1 + strlen(name) + 1;
  auto* relative = static_cast<char*>(malloc(bytes));
  if (relative != nullptr) snprintf(relative, bytes, "%s/%s", prefix, name);
  return relative;
}

void scan_entry(const char16_t* folder_path, const char* relative_prefix, int depth, const char* name) {
  char16_t wide_name[SCAN_PATH_LIMIT + 1];
  wide_from_utf8_bounded(wide_name, SCAN_PATH_LIMIT + 1, SCAN_PATH_LIMIT, name);
  char16_t full_path[SCAN_PATH_LIMIT + 1];
  if (!wide_join_path(full_path, SCAN_PATH_LIMIT, folder_path, wide_name)) return;
  char local[LOCAL_PATH_CAPACITY];
  struct stat found;
  if (!placement_posix_path(full_path, local, sizeof local) || lstat(local, &found) != 0) return;
  uint32_t attributes = scan_attributes(found);
  if (scan_entry_skipped(wide_name, attributes)) return;
  char* relative = make_relative_name(relative_prefix, name);
  if (relative == nullptr) return;
  if (attributes & SCAN_ATTRIBUTE_DIRECTORY) {
    scan_folder(full_path, relative, depth + 1);
  } else {
    uint64_t size = static_cast<uint64_t>(found.st_size);
    transfer_list_append(full_path, relative, size);
    g_wizard.bytes_total += size;
  }
  free(relative);
}

}  // namespace

void scan_user_folders() {
  const char* profile = getenv("USERPROFILE");
  if (profile == nullptr || profile[0] == 0) profile = getenv("HOME");
  if (profile == nullptr || strlen(profile) > SCAN_PATH_LIMIT) return;
  char16_t wide_profile[SCAN_PATH_LIMIT + 1];
  wide_from_utf8_bounded(wide_profile, SCAN_PATH_LIMIT + 1, SCAN_PATH_LIMIT, profile);
  for (const UserFolder& row : USER_FOLDERS) {
    char16_t folder[SCAN_PATH_LIMIT + 1];
    char local[LOCAL_PATH_CAPACITY];
    struct stat found;
    if (!wide_join_path(folder, SCAN_PATH_LIMIT, wide_profile, row.folder)) continue;
    if (!placement_posix_path(folder, local, sizeof local) || stat(local, &found) != 0) continue;
    scan_folder(folder, row.prefix, 0);
  }
}

void scan_folder(const char16_t* folder_path, const char* relative_prefix, int depth) {
  if (depth == MAX_SCAN_DEPTH) return;
  if (flag_load(&g_wizard.stop_requested)) return;
  size_t length = wide_length(folder_path);
  if (length == 0 || length > SCAN_FOLDER_PATH_LIMIT) return;
  char local[LOCAL_PATH_CAPACITY];
  if (!placement_posix_path(folder_path, local, sizeof local)) return;
  DIR* search = opendir(local);
  if (search == nullptr) return;
  for (dirent* found = readdir(search); found != nullptr; found = readdir(search)) {
    // A "\" inside a POSIX name would read as a separator once in a path.
    if (strchr(found->d_name, '\\') != nullptr) continue;
    scan_entry(folder_path, relative_prefix, depth, found->d_name);
  }
  closedir(search);
}
