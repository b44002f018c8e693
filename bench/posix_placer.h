// Placement's file work on POSIX, for the transfer benchmark. It does per
// item what the new PC's placement does with Win32 files, so that a native
// run pays the same file-system costs:
//  - the item name goes through the same classification and user-folder
//    destination rules (placement_rules), and the "(From Old PC)" names are
//    made by the same function;
//  - the duplicate rule looks up the destination and each suffixed name in
//    turn (stat in place of GetFileAttributesExW); an existing file of the
//    announced size is opened and read alongside the stream, a chunk at a
//    time, and compared with it;
//  - a new file's parent folders are made one component at a time from the
//    fourth character on (mkdir in place of CreateDirectoryW), then the data
//    goes into a new ".pcl-incoming-XXXXXXXX.tmp" file in the destination
//    folder (O_CREAT | O_EXCL in place of CREATE_NEW), written chunk by
//    chunk as it arrives;
//  - a whole item is moved to the first free name without replacing
//    anything (renameat2 with RENAME_NOREPLACE in place of MoveFileExW with
//    no flags); an item cut short has its temporary file deleted.
// Paths are formed in UTF-16 by the rules, as on Windows, and converted to
// UTF-8 with "/" for the POSIX calls. Bookmark and Wi-Fi items do not occur
// in the benchmark and are dropped like discarded items.
#pragma once
#include <cstddef>
#include <cstdint>

#include "newpc/placement_rules.h"

constexpr int POSIX_PLACER_MAX_COMPARE = 4;

struct PosixPlacer {
  char16_t profile_dir[PLACEMENT_PATH_CAPACITY];
  uint32_t files_received;
  uint32_t apps_mask_received;
  uint8_t* compare_buffer;  // one chunk, made on first use
  // The item now arriving.
  ItemKind kind;
  uint64_t announced_size;
  uint64_t bytes_taken;
  char16_t destination[PLACEMENT_PATH_CAPACITY];
  char destination_path[PLACEMENT_PATH_CAPACITY * 3 + 1];  // the same, as a POSIX path
  char temp_file[PLACEMENT_PATH_CAPACITY * 3 + 1];
  int file;  // the temporary file, or -1
  int failed;
  unsigned first_free;
  int compare_file[POSIX_PLACER_MAX_COMPARE];
  int compare_matching[POSIX_PLACER_MAX_COMPARE];
  int compare_count;
  char meta_text[PLACEMENT_META_CAPACITY];
};

// `profile_dir` is a POSIX folder path (ASCII) standing for the profile.
void posix_placer_init(PosixPlacer* placer, const char* profile_dir);
void posix_placer_release(PosixPlacer* placer);

void posix_place_begin(void* placer, const char* name, uint32_t name_len, uint64_t size);
void posix_place_data(void* placer, const uint8_t* data, size_t length);
void posix_place_end(void* placer);
uint32_t posix_place_files(void* placer);
