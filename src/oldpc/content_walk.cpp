// The walk of the user folders: which folders are entered, how deep, and
// what each entry found becomes. A file whose path is too long is not sent,
// but it is named ("long") so that the new PC can say so; the files inside a
// folder whose path is too long are named too. Portable, but it calls the shell's listing
// (content_scan.h), so it is built into each shell's library: the exe's
// and the native tools'.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/wizard_state.h"
#include "oldpc/content_scan.h"
#include "oldpc/transfer_list.h"
#include "util/text.h"

namespace {

// prefix + "/" + UTF-8 of name, on the heap; none when memory cannot be had.
char* make_relative_name(const char* prefix, const char16_t* name) {
  char* utf8_name = wide_to_utf8(name);
  const char* shown = utf8_name != nullptr ? utf8_name : "";
  size_t bytes = strlen(prefix) + 1 + strlen(shown) + 1;
  auto* relative = static_cast<char*>(malloc(bytes));
  if (relative != nullptr) snprintf(relative, bytes, "%s/%s", prefix, shown);
  free(utf8_name);
  return relative;
}

// A file whose path is too long is named; a folder has its files named,
// under the walk's depth limit.
void note_too_long(const char16_t* folder_path, const char* relative, int depth, const char16_t* name,
                   uint32_t attributes) {
  if ((attributes & SCAN_ATTRIBUTE_DIRECTORY) == 0) {
    transfer_list_note_too_long(relative);
    return;
  }
  if (depth + 1 >= MAX_SCAN_DEPTH || flag_load(&g_wizard.stop_requested)) return;
  auto* path = static_cast<char16_t*>(malloc(SCAN_LONG_PATH_CAPACITY * sizeof(char16_t)));
  if (path != nullptr && wide_join_path(path, SCAN_LONG_PATH_CAPACITY - 1, folder_path, name)) {
    scan_list_too_long_folder(path, relative, depth + 1);
  }
  free(path);
}

}  // namespace

void scan_user_folders() {
  char16_t profile[SCAN_PATH_LIMIT + 1];
  if (!scan_find_profile(profile)) return;
  for (const UserFolder& row : USER_FOLDERS) {
    char16_t folder[SCAN_PATH_LIMIT + 1];
    if (!wide_join_path(folder, SCAN_PATH_LIMIT, profile, row.folder)) continue;
    if (!scan_path_exists(folder)) continue;
    scan_folder(folder, row.prefix, 0);
  }
}

void scan_folder(const char16_t* folder_path, const char* relative_prefix, int depth) {
  if (depth == MAX_SCAN_DEPTH) return;
  if (flag_load(&g_wizard.stop_requested)) return;
  size_t length = wide_length(folder_path);
  if (length == 0 || length > SCAN_FOLDER_PATH_LIMIT) return;
  scan_list_folder(folder_path, relative_prefix, depth);
}

void scan_take_entry(const char16_t* folder_path, const char* relative_prefix, int depth, const char16_t* name,
                     uint32_t attributes, uint64_t size, uint64_t last_write) {
  if (scan_entry_skipped(name, attributes)) return;
  char* relative = make_relative_name(relative_prefix, name);
  if (relative == nullptr) return;
  char16_t full_path[SCAN_PATH_LIMIT + 1];
  bool fits = wide_join_path(full_path, SCAN_PATH_LIMIT, folder_path, name);
  bool folder = (attributes & SCAN_ATTRIBUTE_DIRECTORY) != 0;
  // A folder that the walk would refuse for its length (over 251 units) is
  // too long as well; one past the depth limit is left out as before.
  if (folder && fits && wide_length(full_path) <= SCAN_FOLDER_PATH_LIMIT) {
    scan_folder(full_path, relative, depth + 1);
  } else if (!folder && fits) {
    transfer_list_append(full_path, relative, size, last_write);
    g_wizard.bytes_total += size;
  } else {
    note_too_long(folder_path, relative, depth, name, attributes);
  }
  free(relative);
}

void scan_take_too_long_entry(const char16_t* folder_path, const char* relative_prefix, int depth,
                              const char16_t* name, uint32_t attributes) {
  if (scan_entry_skipped(name, attributes)) return;
  char* relative = make_relative_name(relative_prefix, name);
  if (relative == nullptr) return;
  note_too_long(folder_path, relative, depth, name, attributes);
  free(relative);
}
