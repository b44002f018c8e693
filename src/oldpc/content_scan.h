// The walk of the five user folders into the transfer list. The rules that
// decide what is listed are portable; the walk itself is in content_scan_win.cpp.
#pragma once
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
