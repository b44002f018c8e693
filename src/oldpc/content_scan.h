// The walk of the five user folders into the transfer list. What is listed,
// how deep and under which names is decided here, in portable code; the
// listing of one folder is the shell's (content_scan_win.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int MAX_SCAN_DEPTH = 17;        // the user folder is depth 0; depth 17 is not opened
constexpr int SCAN_PATH_LIMIT = 259;      // longest full path, in units
constexpr int SCAN_FOLDER_PATH_LIMIT = 251;

struct UserFolder {
  const char16_t* folder;  // child of the profile folder
  const char* prefix;      // first component of the relative names
};

constexpr int USER_FOLDER_COUNT = 5;
extern const UserFolder USER_FOLDERS[USER_FOLDER_COUNT];

// File attribute bits that the walk looks at (the values Windows uses).
constexpr uint32_t SCAN_ATTRIBUTE_SYSTEM = 0x4;
constexpr uint32_t SCAN_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t SCAN_ATTRIBUTE_REPARSE_POINT = 0x400;

// True for ".", "..", system entries, reparse points (junctions, links) and
// the shell's desktop.ini and thumbs.db in any letter case.
bool scan_entry_skipped(const char16_t* name, uint32_t attributes);

// Walks the user folders under the profile into the state's transfer list
// and bytes_total.
void scan_user_folders();

// Walks one folder, depth first. Stops at MAX_SCAN_DEPTH, on a stop request,
// and for a path that is empty or longer than 251 units.
void scan_folder(const char16_t* folder_path, const char* relative_prefix, int depth);

// One entry that the listing of `folder_path` found, with its attributes
// (the SCAN_ATTRIBUTE_* bits) and size as the listing gave them: skipped
// by the rules above, walked into when it is a folder, or appended to the
// transfer list with its full path and its name on the wire.
// `last_write` is the entry's last-write time (100 ns units since 1601).
// An entry whose path is too long for the walk is not listed but named as
// too long (transfer_list_note_too_long), a folder with every file in it.
void scan_take_entry(const char16_t* folder_path, const char* relative_prefix, int depth, const char16_t* name,
                     uint32_t attributes, uint64_t size, uint64_t last_write);

// An entry found in a folder whose path is too long for the walk: skipped by
// the same rules, else named as too long (a folder: every file in it).
void scan_take_too_long_entry(const char16_t* folder_path, const char* relative_prefix, int depth,
                              const char16_t* name, uint32_t attributes);

// Paths of folders too long for the walk are held in heap buffers of this
// many units (the longest path Windows has).
constexpr size_t SCAN_LONG_PATH_CAPACITY = 32768;

// The shell's part of the walk (content_scan_win.cpp on Windows,
// content_scan_posix.cpp for the native tools):
// the profile folder, at most SCAN_PATH_LIMIT units; false when there is none.
bool scan_find_profile(char16_t profile[SCAN_PATH_LIMIT + 1]);
// Whether anything is at `path`.
bool scan_path_exists(const char16_t* path);
// Lists `folder_path` and hands every entry to scan_take_entry.
void scan_list_folder(const char16_t* folder_path, const char* relative_prefix, int depth);
// Lists a folder whose path (up to SCAN_LONG_PATH_CAPACITY - 1 units) is too
// long for the walk and hands every entry to scan_take_too_long_entry.
void scan_list_too_long_folder(const char16_t* folder_path, const char* relative_prefix, int depth);
