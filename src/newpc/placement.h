// Placement of received items on the new PC: user-folder files, browser
// bookmarks, Wi-Fi profiles (imported and wiped at once) and the meta item.
// Every decision is made here, in portable code: which name an item takes,
// the duplicate rule, when folders are made, when a temporary file becomes
// the real one. The file system comes in as PlacementFiles, a few
// operations on paths and open files: Win32 files in the product
// (placement_win.cpp), POSIX files for the native tools and tests
// (placement_files_posix.cpp), memory for the fuzzers and table tests
// (placement_files_memory.cpp). The name rules themselves are
// placement_rules.
//
// Every file is written under a temporary hidden name in its destination
// folder and moved to its final name only when all of its announced bytes
// have arrived; an item cut short leaves nothing. An existing file is
// compared with the stream as it arrives: equal bytes leave it untouched,
// other bytes send the newcomer to the next free "(From Old PC)" name.
// What becomes of every item goes into the session's TransferAccount: a
// name refused, a folder or file that cannot be made, a failed write or
// rename, each with its reason. A full disk marks the account so that the
// session ends at once (placement_halted). The old PC's not-sent record
// takes back what this session wrote of a file it could not send whole.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lan/record_reader.h"
#include "newpc/placement_rules.h"
#include "newpc/transfer_account.h"

// An open file of the file interface: a Win32 HANDLE, a POSIX descriptor or
// a slot of the memory files, as the implementation chooses. -1 is none on
// all three.
using PlacementFile = intptr_t;
constexpr PlacementFile PLACEMENT_NO_FILE = -1;

enum ExistingKind : int {
  EXISTING_NONE = 0,   // nothing at the path: the name is free
  EXISTING_FILE = 1,   // a plain file, now open for reading
  EXISTING_OTHER = 2,  // a folder, a link, or a file that cannot be opened
};

enum CreateMode : int {
  CREATE_HIDDEN_NEW = 0,  // only when nothing is there; hidden; may later be renamed through the handle
  CREATE_REPLACING = 1,   // replaces any file of that name
};

enum CreateResult : int {
  CREATE_DONE = 0,
  CREATE_EXISTS = 1,     // CREATE_HIDDEN_NEW found something at the path
  CREATE_NO_FOLDER = 2,  // a folder on the way is missing
  CREATE_FAILED = 3,
  CREATE_DISK_FULL = 4,  // no room on the disk
};

enum WriteResult : int {
  WRITE_FAILED = 0,
  WRITE_DONE = 1,
  WRITE_DISK_FULL = 2,  // no room on the disk
};

enum RenameResult : int {
  RENAME_DONE = 0,
  RENAME_EXISTS = 1,  // the target exists and was not to be replaced
  RENAME_FAILED = 2,
};

// The file system as placement sees it. Paths are UTF-16 with "\" between
// components, as placement_rules forms them; an implementation converts
// them as its system needs. Every operation must be given.
struct PlacementFiles {
  // What is at `path`, without following a link. For a plain file it opens
  // the file for reading and gives its size as read from that open file, so
  // that the size and the bytes compared are those of one and the same file.
  ExistingKind (*open_existing)(void* context, const char16_t* path, PlacementFile* file, uint64_t* size);
  // Reads up to `length` bytes from the file's position: the number read,
  // 0 at the end, negative on an error.
  int64_t (*read)(void* context, PlacementFile file, uint8_t* buffer, size_t length);
  // Moves the file's position back to its start. 1 on success.
  int (*rewind)(void* context, PlacementFile file);
  // Creates `path` for reading and writing (see CreateMode). A file made
  // with CREATE_HIDDEN_NEW disappears when it is closed or the process
  // ends, unless it was renamed into place first.
  CreateResult (*create)(void* context, const char16_t* path, CreateMode mode, PlacementFile* file);
  // Writes all `length` bytes at the file's position.
  WriteResult (*write_all)(void* context, PlacementFile file, const uint8_t* data, size_t length);
  // Renames the open file `file`, created as `from`, to `to`, replacing a
  // file there only when `replace`. A renamed file is no longer hidden.
  RenameResult (*rename)(void* context, PlacementFile file, const char16_t* from, const char16_t* to, int replace);
  void (*close)(void* context, PlacementFile file);
  // Deletes the file at `path`, whatever its attributes.
  void (*remove)(void* context, const char16_t* path);
  // Makes one folder; a failure shows in the create that follows.
  void (*make_folder)(void* context, const char16_t* path);
  // Imports a whole Wi-Fi profile file (may wait a bounded time).
  void (*import_wifi)(void* context, const char16_t* path);
  // Deletes a file that held secrets, overwriting it first.
  void (*wipe)(void* context, const char16_t* path);
  void* context;
};

// Every candidate name (the item's own and each "(From Old PC n)") may hold
// a file of the announced size; each one is read alongside the stream.
constexpr int PLACEMENT_MAX_COMPARE = static_cast<int>(PLACEMENT_MAX_SUFFIX) + 1;

// Up to this size an item that is compared with existing files is only
// compared: when its bytes first differ, the equal part is copied from the
// existing file, which is never more than this. A larger item is also
// written to its temporary file from the first byte while it is compared,
// so that a difference found late never has gigabytes to copy while the
// stream waits; its temporary file is deleted when the item turns out to
// be there already.
constexpr uint64_t PLACEMENT_COMPARE_ONLY_MAX = 2 * LAN_CHUNK_SIZE;

// An existing file of the announced size, read alongside the stream.
struct CompareFile {
  PlacementFile file;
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
  PlacementFile file;                              // the temporary file, or PLACEMENT_NO_FILE
  int failed;                                      // a file could not be made or written
  unsigned first_free;                             // first candidate name with nothing at it
  CompareFile compare[PLACEMENT_MAX_COMPARE];
  int compare_count;
  OutcomeReason write_lost;                        // the temporary file written while comparing was given up
  char meta_text[PLACEMENT_META_CAPACITY];
  char* record_text;                               // ITEM_NOT_SENT: the record, NOT_SENT_RECORD_MAX bytes on the heap
  OutcomeReason reason;                            // why it failed, when it did
  uint32_t name_len;
  char name[LAN_NAME_MAX + 1];                     // as the old PC sent it
};

struct PlacementContext {
  char16_t profile_dir[PLACEMENT_PATH_CAPACITY];        // empty: user files are discarded
  char16_t local_appdata_dir[PLACEMENT_PATH_CAPACITY];  // empty: bookmarks are discarded
  char16_t temp_path[PLACEMENT_TEMP_PATH_LIMIT + 1];    // ends in "\"; empty: Wi-Fi profiles are discarded
  uint32_t files_received;      // items that arrived whole as files
  uint32_t apps_mask_received;  // from the meta item
  uint8_t* compare_buffer;      // LAN_CHUNK_SIZE bytes, made on first use
  uint32_t name_tag;            // the next tag of a temporary name; the shell seeds it
  PlacementFiles files;
  ReceivedItem item;            // the item now arriving
  TransferAccount account;      // what became of every item; freed by placement_release
};

// Sets everything to zero and no file, with `files` as the file system.
// The caller then fills the base folders and seeds name_tag.
void placement_reset(PlacementContext* context, const PlacementFiles* files);
// Closes whatever an item left open and frees the compare buffer. Safe on
// a context that is all zeros (never reset).
void placement_release(PlacementContext* context);

// Classifies the item, picks its destination and prepares its file. `name`
// holds `name_len` bytes (the record's name, zero after it).
void place_item_begin(PlacementContext* context, const char* name, uint32_t name_len, uint64_t announced_size);
void place_item_data(PlacementContext* context, const uint8_t* data, size_t length);
// Finishes the item: a whole file moves into place (or is found already
// there), a cut one is deleted; a whole Wi-Fi profile is imported; its
// temporary file is wiped either way; the meta item sets the mask.
void place_item_end(PlacementContext* context);

// Resuming a user file after a cut, for a protocol that can ask for the
// rest of an item. placement_hold_cut ends the current item as cut short;
// when it is a user file whose temporary file holds every byte taken so
// far (written from the first byte, or since the last comparison failed,
// with nothing left to compare), the item moves into `held` with that file
// still open, and true is returned. Otherwise it is ended as
// place_item_end ends a cut item. placement_resume_held puts a held item
// back as the current one when the old PC continues exactly that file
// (same name and size) at exactly the held length; then the data that
// follows goes on at its end. placement_drop_held deletes a held file.
bool placement_hold_cut(PlacementContext* context, ReceivedItem* held);
bool placement_resume_held(PlacementContext* context, ReceivedItem* held, const char* name, uint32_t name_len,
                           uint64_t size, uint64_t offset);
void placement_drop_held(PlacementContext* context, ReceivedItem* held);
// An empty held slot, as placement_drop_held leaves it.
void placement_clear_held(ReceivedItem* held);

// Whether a full disk has ended placing: the session stops at once.
bool placement_halted(const PlacementContext* context);

// Placement as the record reader's item sink.
ItemSink placement_item_sink(PlacementContext* context);
