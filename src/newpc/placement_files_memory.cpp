// The memory tree behind placement's file interface. It keeps the Win32
// semantics that placement relies on: a create needs its folder, a new
// file's name must be free, a rename without replace refuses any entry at
// the target, and a size is read on the open file.
#include "newpc/placement_files_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/text.h"

namespace {

// Compares UTF-16 unit for unit, so case and any normalization count. The loop stops at the first
// difference or at the end of `a`, and the final test is true only when both end at the same
// index. For example, C:\a against C:\ab stops at index 4, where `a` has ended and `b` has 'b', so
// the result is false.
bool same_path(const char16_t* a, const char16_t* b) {
  size_t i = 0;
  for (; a[i] != 0 && a[i] == b[i]; ++i) {
  }
  return a[i] == b[i];
}

// Scans all MEMORY_FILES_ENTRIES slots, skips free ones, and returns the index of the first live
// entry with this exact path, or -1.
int find_entry(const MemoryFiles* files, const char16_t* path) {
  for (int i = 0; i < MEMORY_FILES_ENTRIES; ++i) {
    if (files->entries[i].kind != MEMORY_FREE && same_path(files->entries[i].path, path)) return i;
  }
  return -1;
}

// FOLDER_BLOCKED means a non-folder entry sits where the parent folder should be. Rename and
// make_folder accept only FOLDER_THERE.
enum FolderState { FOLDER_THERE, FOLDER_MISSING, FOLDER_BLOCKED };

// Whether the first `length` units of `path` name `root` or a folder above it.
bool root_or_above(const MemoryFiles* files, const char16_t* path, size_t length) {
  // The prefix must match and end exactly at root's end or just before one of root's backslashes.
  // With root C:\Users\x (10 units), the prefix C:\Users (8 units) passes because root[8] is a
  // backslash. The prefix C:\Use fails because root[6] is 'r'.
  size_t root_length = wide_length(files->root);
  return length <= root_length && memcmp(path, files->root, length * sizeof(char16_t)) == 0 &&
         (length == root_length || files->root[length] == u'\\');
}

// Whether the folder holding `path` exists: `root`, a folder above it, or
// a folder entry. A file entry where the folder should be blocks it.
FolderState parent_state(const MemoryFiles* files, const char16_t* path) {
  size_t folder = path_folder_length(path);
  char16_t parent[PLACEMENT_PATH_CAPACITY];
  wide_copy_bounded(parent, PLACEMENT_PATH_CAPACITY, folder, path);
  // Root and its ancestors exist without any entry, so they are tested before the table.
  if (root_or_above(files, parent, folder)) return FOLDER_THERE;
  int entry = find_entry(files, parent);
  if (entry < 0) return FOLDER_MISSING;
  return files->entries[entry].kind == MEMORY_FOLDER ? FOLDER_THERE : FOLDER_BLOCKED;
}

// Returns the first MEMORY_FREE slot, or -1 when every slot is in use.
int free_entry(const MemoryFiles* files) {
  for (int i = 0; i < MEMORY_FILES_ENTRIES; ++i) {
    if (files->entries[i].kind == MEMORY_FREE) return i;
  }
  return -1;
}

// Zeroing the record makes its kind MEMORY_FREE and its data null, so the slot can be reused.
void drop_entry(MemoryEntry* entry) {
  free(entry->data);
  memset(entry, 0, sizeof *entry);
}

// A handle is an index into the open table. Out-of-range handles and slots closed by close or
// remove give nullptr, and callers turn that into their own failure value.
MemoryOpenFile* open_slot(MemoryFiles* files, PlacementFile file) {
  if (file < 0 || file >= MEMORY_FILES_OPEN || files->open[file].entry < 0) return nullptr;
  return &files->open[file];
}

// Takes the first unused slot with its position at 0, so one entry can be open in several slots,
// each with its own position. Returns PLACEMENT_NO_FILE when all MEMORY_FILES_OPEN slots are
// taken.
PlacementFile open_entry(MemoryFiles* files, int entry) {
  for (int i = 0; i < MEMORY_FILES_OPEN; ++i) {
    if (files->open[i].entry < 0) {
      files->open[i] = {entry, 0};
      return i;
    }
  }
  return PLACEMENT_NO_FILE;
}

// Folders, MEMORY_UNREADABLE entries and a full open table all report EXISTING_OTHER. *file and
// *size are written only on EXISTING_FILE.
ExistingKind memory_open_existing(void* context, const char16_t* path, PlacementFile* file, uint64_t* size) {
  auto* files = static_cast<MemoryFiles*>(context);
  int entry = find_entry(files, path);
  if (entry < 0) return EXISTING_NONE;
  if (files->entries[entry].kind != MEMORY_FILE) return EXISTING_OTHER;
  PlacementFile opened = open_entry(files, entry);
  if (opened == PLACEMENT_NO_FILE) return EXISTING_OTHER;
  *file = opened;
  *size = files->entries[entry].size;
  return EXISTING_FILE;
}

// Returns the number of bytes copied: 0 at the end of the file, -1 for a bad handle. For example,
// with a size of 10, a position of 8 and a request of 4, it copies 2 bytes and moves the position
// to 10, so the next call returns 0.
int64_t memory_read(void* context, PlacementFile file, uint8_t* buffer, size_t length) {
  auto* files = static_cast<MemoryFiles*>(context);
  MemoryOpenFile* open = open_slot(files, file);
  if (open == nullptr) return -1;
  const MemoryEntry& entry = files->entries[open->entry];
  // A create on the same path sets the size to 0 while other handles keep their positions, so the
  // position can lie past the size. This guard then keeps `left` at 0.
  size_t left = entry.size > open->position ? entry.size - open->position : 0;
  size_t give = length < left ? length : left;
  if (give > 0) memcpy(buffer, entry.data + open->position, give);
  open->position += give;
  return static_cast<int64_t>(give);
}

// Returns 1 after moving the position to 0, or 0 for a bad handle.
int memory_rewind(void* context, PlacementFile file) {
  MemoryOpenFile* open = open_slot(static_cast<MemoryFiles*>(context), file);
  if (open == nullptr) return 0;
  open->position = 0;
  return 1;
}

// The checks run in this order: the fail_creates switch, the parent folder, then any entry already
// at the path. CREATE_HIDDEN_NEW refuses any existing entry. Any other mode truncates an existing
// file by setting its size to 0, keeping its buffer, capacity and hidden flag, and fails on a
// folder or an unreadable entry.
CreateResult memory_create(void* context, const char16_t* path, CreateMode mode, PlacementFile* file) {
  auto* files = static_cast<MemoryFiles*>(context);
  if (files->fail_creates) return CREATE_FAILED;
  FolderState folder = parent_state(files, path);
  if (folder == FOLDER_MISSING) return CREATE_NO_FOLDER;
  // As on Windows: a file where a folder of the path should be is a path not found.
  if (folder == FOLDER_BLOCKED) return CREATE_NO_FOLDER;
  int entry = find_entry(files, path);
  if (entry >= 0) {
    if (mode == CREATE_HIDDEN_NEW) return CREATE_EXISTS;
    if (files->entries[entry].kind != MEMORY_FILE) return CREATE_FAILED;
    files->entries[entry].size = 0;
  } else {
    entry = free_entry(files);
    if (entry < 0) return CREATE_FAILED;
    MemoryEntry& made = files->entries[entry];
    made.kind = MEMORY_FILE;
    wide_copy_bounded(made.path, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, path);
    made.hidden = mode == CREATE_HIDDEN_NEW;
  }
  PlacementFile opened = open_entry(files, entry);
  if (opened == PLACEMENT_NO_FILE) return CREATE_FAILED;
  *file = opened;
  return CREATE_DONE;
}

// The limit is checked before anything changes, so a write larger than space_left writes nothing.
// The buffer grows to the larger of `end` and twice the old capacity. For example, a capacity of 5
// with a 3-byte write at position 5 gives an end of 8 and a new capacity of 10.
WriteResult memory_write_all(void* context, PlacementFile file, const uint8_t* data, size_t length) {
  auto* files = static_cast<MemoryFiles*>(context);
  MemoryOpenFile* open = open_slot(files, file);
  if (open == nullptr) return WRITE_FAILED;
  if (length > files->space_left) return WRITE_DISK_FULL;
  MemoryEntry& entry = files->entries[open->entry];
  size_t end = open->position + length;
  if (end > entry.capacity) {
    size_t capacity = end > 2 * entry.capacity ? end : 2 * entry.capacity;
    auto* grown = static_cast<uint8_t*>(realloc(entry.data, capacity));
    if (grown == nullptr) return WRITE_FAILED;
    entry.data = grown;
    entry.capacity = capacity;
  }
  memcpy(entry.data + open->position, data, length);
  open->position = end;
  // Writing inside the current bytes overwrites them without shrinking the size.
  if (end > entry.size) entry.size = end;
  // SIZE_MAX marks no limit and is never decremented.
  if (files->space_left != SIZE_MAX) files->space_left -= length;
  files->bytes_written += length;
  return WRITE_DONE;
}

// The entry behind the handle is renamed; `from` is ignored. A destination whose folder is missing
// or blocked fails like fail_renames. With `replace`, only a file target is dropped; a folder or
// unreadable target fails.
RenameResult memory_rename(void* context, PlacementFile file, const char16_t*, const char16_t* to, int replace) {
  auto* files = static_cast<MemoryFiles*>(context);
  MemoryOpenFile* open = open_slot(files, file);
  if (open == nullptr || files->fail_renames || parent_state(files, to) != FOLDER_THERE) return RENAME_FAILED;
  int target = find_entry(files, to);
  // Renaming onto its own path succeeds and changes nothing, so a hidden entry stays hidden.
  if (target == open->entry) return RENAME_DONE;
  if (target >= 0) {
    if (!replace) return RENAME_EXISTS;
    if (files->entries[target].kind != MEMORY_FILE) return RENAME_FAILED;
    drop_entry(&files->entries[target]);
  }
  MemoryEntry& entry = files->entries[open->entry];
  wide_copy_bounded(entry.path, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, to);
  entry.hidden = 0;
  return RENAME_DONE;
}

// Only frees the slot; the bytes already live in the entry.
void memory_close(void* context, PlacementFile file) {
  MemoryOpenFile* open = open_slot(static_cast<MemoryFiles*>(context), file);
  if (open != nullptr) open->entry = -1;
}

// A missing path or a folder is ignored silently; files and unreadable entries are removed.
void memory_remove(void* context, const char16_t* path) {
  auto* files = static_cast<MemoryFiles*>(context);
  int entry = find_entry(files, path);
  if (entry < 0 || files->entries[entry].kind == MEMORY_FOLDER) return;
  // Every handle on the entry is closed first, so later calls through those handles fail in
  // open_slot.
  for (MemoryOpenFile& open : files->open) {
    if (open.entry == entry) open.entry = -1;  // as if the handle had gone with the file
  }
  drop_entry(&files->entries[entry]);
}

void memory_make_folder(void* context, const char16_t* path) {
  auto* files = static_cast<MemoryFiles*>(context);
  // Nothing else is checked for root and its ancestors.
  if (root_or_above(files, path, wide_length(path))) return;  // always there
  // The folder is made only when its parent exists and nothing is at the path. So folders must be
  // made one level at a time, parents first, and nothing reports a refusal.
  if (parent_state(files, path) == FOLDER_THERE && find_entry(files, path) < 0) {
    memory_files_add(files, path, MEMORY_FOLDER, nullptr, 0);
  }
}

// Only counts calls; the path is ignored.
void memory_import_wifi(void* context, const char16_t*) { ++static_cast<MemoryFiles*>(context)->wifi_imports; }

// Counts every call, even one that then removes nothing.
void memory_wipe(void* context, const char16_t* path) {
  ++static_cast<MemoryFiles*>(context)->wipes;
  memory_remove(context, path);
}

}  // namespace

void memory_files_init(MemoryFiles* files, const char16_t* root) {
  // Zeroing leaves every entry MEMORY_FREE, both fail switches off and all counters at 0.
  memset(files, 0, sizeof *files);
  wide_copy_bounded(files->root, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, root);
  // Open slots must be set to -1 explicitly, because 0 is a valid entry index.
  for (MemoryOpenFile& open : files->open) open.entry = -1;
  files->space_left = SIZE_MAX;
}

// Root, space_left, the fail switches and the counters are kept.
void memory_files_release(MemoryFiles* files) {
  for (MemoryEntry& entry : files->entries) drop_entry(&entry);
  for (MemoryOpenFile& open : files->open) open.entry = -1;
}

bool memory_files_add(MemoryFiles* files, const char16_t* path, MemoryEntryKind kind, const uint8_t* data,
                      size_t size) {
  // Unlike create, no parent folder is required, so tests can lay out a tree in any order.
  // Duplicates and paths longer than PLACEMENT_PATH_LIMIT are refused.
  if (find_entry(files, path) >= 0 || wide_length(path) > PLACEMENT_PATH_LIMIT) return false;
  int slot = free_entry(files);
  if (slot < 0) return false;
  MemoryEntry& entry = files->entries[slot];
  // A size of 0 allocates nothing, so `data` may be null.
  if (size > 0) {
    entry.data = static_cast<uint8_t*>(malloc(size));
    // The kind is still MEMORY_FREE here, so a failed allocation leaves the slot free.
    if (entry.data == nullptr) return false;
    memcpy(entry.data, data, size);
  }
  entry.kind = kind;
  wide_copy_bounded(entry.path, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, path);
  entry.size = size;
  // Capacity equals size, so the first write past the end reallocates.
  entry.capacity = size;
  return true;
}

const MemoryEntry* memory_files_find(const MemoryFiles* files, const char16_t* path) {
  int entry = find_entry(files, path);
  // Points into the table and stays valid only until that slot is dropped or reused.
  return entry < 0 ? nullptr : &files->entries[entry];
}

int memory_files_open_count(const MemoryFiles* files) {
  int count = 0;
  for (const MemoryOpenFile& open : files->open) count += open.entry >= 0 ? 1 : 0;
  return count;
}

// The function order must match the fields of PlacementFiles. `files` is the context passed back
// to each function and must outlive the returned table.
PlacementFiles memory_placement_files(MemoryFiles* files) {
  return {memory_open_existing, memory_read,   memory_rewind,      memory_create,
          memory_write_all,     memory_rename, memory_close,       memory_remove,
          memory_make_folder,   memory_import_wifi, memory_wipe,   files};
}
