// Placement of received items on the new PC: user-folder files, browser
// bookmarks, Wi-Fi profiles (imported and wiped at once) and the meta item.
// The decisions are placement_rules; this is the file work around them.
//
// Every file is written under a temporary hidden name in its destination
// folder and moved to its final name only when all of its announced bytes
// have arrived; an item cut short leaves nothing. An existing file is
// compared with the stream as it arrives: equal bytes leave it untouched,
// other bytes send the newcomer to the next free "(From Old PC)" name.
#pragma once
#include <windows.h>

#include <cstdint>

#include "newpc/placement_rules.h"

struct PlacementContext {
  char16_t profile_dir[PLACEMENT_PATH_CAPACITY];
  char16_t local_appdata_dir[PLACEMENT_PATH_CAPACITY];
  char16_t temp_path[PLACEMENT_TEMP_PATH_LIMIT + 1];
  uint32_t files_received;      // items that arrived whole as files
  uint32_t apps_mask_received;  // from the meta item
  uint8_t* compare_buffer;      // LAN_CHUNK_SIZE bytes, made on first use
};

constexpr int PLACEMENT_MAX_COMPARE = 4;
constexpr DWORD PLACEMENT_WIFI_WAIT_MS = 6000;

// An existing file of the announced size, read alongside the stream.
struct CompareFile {
  HANDLE file;
  unsigned candidate;  // 0: the item's own name; n: "(From Old PC n)"
  int matching;        // all bytes so far were equal
};

struct ReceivedItem {
  ItemKind kind;
  BookmarkBrowser browser;
  uint64_t announced_size;
  uint64_t bytes_taken;
  char16_t destination[PLACEMENT_PATH_CAPACITY];  // the item's own final name
  char16_t temp_file[PLACEMENT_PATH_CAPACITY];    // what is being written
  HANDLE file;                                     // the temporary file, or INVALID_HANDLE_VALUE
  int failed;                                      // a file could not be made or written
  unsigned first_free;                             // first candidate name with nothing at it
  CompareFile compare[PLACEMENT_MAX_COMPARE];
  int compare_count;
  char meta_text[PLACEMENT_META_CAPACITY];
};

// Resolves the three base folders (profile: USERPROFILE, else the shell's;
// local application data; the temporary path, left empty when it does not
// fit) and zeroes the counters.
void placement_init(PlacementContext* context);
// Frees the compare buffer.
void placement_release(PlacementContext* context);

// Classifies the item, picks its destination and prepares its file. `name`
// holds `name_len` bytes (the record's name, zero after it).
void place_item_begin(PlacementContext* context, ReceivedItem* item, const char* name, uint32_t name_len,
                      uint64_t announced_size);
void place_item_data(PlacementContext* context, ReceivedItem* item, const uint8_t* data, size_t length);
// Finishes the item: a whole file moves into place (or is found already
// there), a cut one is deleted; a whole Wi-Fi profile is imported; its
// temporary file is wiped either way; the meta item sets the mask.
void place_item_end(PlacementContext* context, ReceivedItem* item);
