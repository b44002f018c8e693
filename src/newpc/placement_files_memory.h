// Placement's file interface over memory, for the fuzzers and the native
// table tests: a small tree of folders and files held in a MemoryFiles
// record, with failures that can be asked for (a full disk, a file that
// cannot be created, a rename that fails). Paths compare unit for unit.
// Everything under `root` needs its folders made; `root` and the folders
// above it always exist.
#pragma once
#include <cstddef>
#include <cstdint>

#include "newpc/placement.h"

constexpr int MEMORY_FILES_ENTRIES = 64;
constexpr int MEMORY_FILES_OPEN = 16;

enum MemoryEntryKind : int {
  MEMORY_FREE = 0,
  MEMORY_FILE = 1,
  MEMORY_FOLDER = 2,
  MEMORY_UNREADABLE = 3,  // a file that cannot be opened (held by another program)
};

struct MemoryEntry {
  MemoryEntryKind kind;
  char16_t path[PLACEMENT_PATH_CAPACITY];
  uint8_t* data;  // heap; freed by memory_files_release
  size_t size;
  size_t capacity;
  int hidden;
};

struct MemoryOpenFile {
  int entry;  // index into entries; -1: slot unused
  size_t position;
};

struct MemoryFiles {
  char16_t root[PLACEMENT_PATH_CAPACITY];
  MemoryEntry entries[MEMORY_FILES_ENTRIES];
  MemoryOpenFile open[MEMORY_FILES_OPEN];
  size_t space_left;     // bytes that can still be written; SIZE_MAX: no limit
  int fail_creates;      // every create fails
  int fail_renames;      // every rename fails
  uint32_t wifi_imports;  // import_wifi calls
  uint32_t wipes;         // wipe calls
  uint64_t bytes_written;  // by write_all, over all files
};

// An empty tree under `root` (UTF-16), no limits.
void memory_files_init(MemoryFiles* files, const char16_t* root);
// Frees every file's bytes.
void memory_files_release(MemoryFiles* files);
// Adds a folder or a file with `size` bytes of `data` (none for a folder).
// False when the table is full or the path is taken.
bool memory_files_add(MemoryFiles* files, const char16_t* path, MemoryEntryKind kind, const uint8_t* data,
                      size_t size);
// The entry at `path`, or none.
const MemoryEntry* memory_files_find(const MemoryFiles* files, const char16_t* path);
// How many files are open now.
int memory_files_open_count(const MemoryFiles* files);

// The file interface over `files`.
PlacementFiles memory_placement_files(MemoryFiles* files);
