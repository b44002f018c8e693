// Placement's decisions, with every file operation made through the
// PlacementFiles of the context: the same code places files in the product,
// in the benchmarks and in the native tests.
#include "newpc/placement.h"

#include <cstdlib>
#include <cstring>

#include "lan/lan_protocol.h"
#include "newpc/not_sent_record.h"
#include "util/text.h"

namespace {

constexpr size_t COPY_PIECE = 65536;
constexpr const char16_t CHROME_BOOKMARKS[] = u"Google\\Chrome\\User Data\\Default\\Bookmarks";
constexpr const char16_t EDGE_BOOKMARKS[] = u"Microsoft\\Edge\\User Data\\Default\\Bookmarks";
constexpr const char16_t CHROME_DESKTOP_COPY[] = u"Desktop\\Old PC Bookmarks\\Chrome Bookmarks (Old PC).json";
constexpr const char16_t EDGE_DESKTOP_COPY[] = u"Desktop\\Old PC Bookmarks\\Edge Bookmarks (Old PC).json";
constexpr int TEMP_NAME_ATTEMPTS = 8;

void close_file(PlacementContext* context, PlacementFile* file) {
  if (*file != PLACEMENT_NO_FILE) context->files.close(context->files.context, *file);
  *file = PLACEMENT_NO_FILE;
}

// Marks the item as failed for `reason`; the first full disk also marks
// the account, which ends the session.
void fail_item(PlacementContext* context, ReceivedItem* item, OutcomeReason reason) {
  if (!item->failed) item->reason = reason;
  item->failed = 1;
  TransferAccount* account = &context->account;
  if (reason == REASON_DISK_FULL && !account->disk_full) {
    account->disk_full = 1;
    account->bytes_before_full = account->bytes_offered - item->announced_size;
  }
}

OutcomeReason reason_of_create(CreateResult result) {
  if (result == CREATE_DISK_FULL) return REASON_DISK_FULL;
  if (result == CREATE_NO_FOLDER) return REASON_FOLDER_IS_FILE;
  return REASON_CREATE_FAILED;
}

// Reads up to `length` bytes; returns how many arrived before the end.
size_t read_up_to(PlacementContext* context, PlacementFile file, uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    int64_t got = context->files.read(context->files.context, file, buffer + done, length - done);
    if (got <= 0 || static_cast<uint64_t>(got) > length - done) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// Makes every folder above the file named by `path`, from its fourth unit
// on, so that a drive's root ("C:\") is never asked for.
void make_parent_folders(PlacementContext* context, const char16_t* path) {
  char16_t copy[PLACEMENT_PATH_CAPACITY];
  wide_copy_bounded(copy, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, path);
  size_t length = wide_length(copy);
  for (size_t i = 3; i < length; ++i) {
    if (copy[i] == u'\\' || copy[i] == u'/') {
      char16_t saved = copy[i];
      copy[i] = 0;
      context->files.make_folder(context->files.context, copy);
      copy[i] = saved;
    }
  }
}

// A new hidden ".pcl-incoming-XXXXXXXX.tmp" file beside `final_path`. Its
// name never collides with an existing file: a taken name moves on to the
// next tag.
CreateResult create_temp_beside(PlacementContext* context, const char16_t* final_path,
                                char16_t out[PLACEMENT_PATH_CAPACITY], PlacementFile* file) {
  size_t folder = path_folder_length(final_path);
  char16_t folder_path[PLACEMENT_PATH_CAPACITY];
  wide_copy_bounded(folder_path, PLACEMENT_PATH_CAPACITY, folder, final_path);
  CreateResult result = CREATE_FAILED;
  for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
    char16_t name[32];
    wide_format_bounded(name, 32, 31, ".pcl-incoming-%08lx.tmp", static_cast<unsigned long>(context->name_tag++));
    if (!wide_join_path(out, PLACEMENT_PATH_LIMIT, folder_path, name)) break;
    result = context->files.create(context->files.context, out, CREATE_HIDDEN_NEW, file);
    if (result != CREATE_EXISTS) break;
  }
  if (result != CREATE_DONE) {
    out[0] = 0;
    *file = PLACEMENT_NO_FILE;
  }
  return result;
}

// The temporary file for `destination`. Its folders are made only when the
// file cannot be created for want of them: most items go into a folder that
// exists already (created for an earlier item), and walking every component
// of the path for every file is the largest per-file cost of a transfer of
// many small files.
// A folder still missing after the folders were made means that a file
// stands where one of them should be.
void create_temp_for(PlacementContext* context, ReceivedItem* item) {
  CreateResult result = create_temp_beside(context, item->destination, item->temp_file, &item->file);
  if (result == CREATE_NO_FOLDER) {
    make_parent_folders(context, item->destination);
    result = create_temp_beside(context, item->destination, item->temp_file, &item->file);
  }
  if (result != CREATE_DONE) fail_item(context, item, reason_of_create(result));
}

bool candidate_path(const ReceivedItem* item, unsigned candidate, char16_t out[PLACEMENT_PATH_CAPACITY]) {
  if (candidate == 0) {
    wide_copy_bounded(out, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, item->destination);
    return true;
  }
  return from_old_pc_name(item->destination, candidate, out);
}

void close_compares(PlacementContext* context, ReceivedItem* item) {
  for (int i = 0; i < item->compare_count; ++i) close_file(context, &item->compare[i].file);
}

bool any_matching(const ReceivedItem* item) {
  for (int i = 0; i < item->compare_count; ++i) {
    if (item->compare[i].matching) return true;
  }
  return false;
}

void discard(ReceivedItem* item) {
  item->kind = ITEM_DISCARDED;
  item->destination[0] = 0;
}

// A large item that may be there already is written from its first byte
// all the same, so that a late difference has nothing to catch up. A file
// that cannot be made is no failure yet: the item fails for it only if its
// bytes turn out to differ.
void start_temp_while_comparing(PlacementContext* context, ReceivedItem* item) {
  if (item->first_free > PLACEMENT_MAX_SUFFIX) return;  // no name to write under: compared only
  CreateResult result = create_temp_beside(context, item->destination, item->temp_file, &item->file);
  if (result != CREATE_DONE) item->write_lost = reason_of_create(result);
}

// The duplicate rule, looked up at the start: every existing file of the
// announced size (its size read on the file opened) is kept open for
// comparison; the first name with nothing at it is noted for a newcomer
// that matches none of them. A folder or anything else at a name passes on
// to the next name.
void prepare_user_file(PlacementContext* context, ReceivedItem* item) {
  item->first_free = PLACEMENT_MAX_SUFFIX + 1;
  for (unsigned candidate = 0; candidate <= PLACEMENT_MAX_SUFFIX; ++candidate) {
    char16_t path[PLACEMENT_PATH_CAPACITY];
    if (!candidate_path(item, candidate, path)) break;
    PlacementFile file = PLACEMENT_NO_FILE;
    uint64_t size = 0;
    ExistingKind found = context->files.open_existing(context->files.context, path, &file, &size);
    if (found == EXISTING_NONE) {
      item->first_free = candidate;
      break;
    }
    if (found != EXISTING_FILE) continue;
    if (size == item->announced_size && item->compare_count < PLACEMENT_MAX_COMPARE) {
      item->compare[item->compare_count++] = {file, candidate, 1};
    } else {
      close_file(context, &file);
    }
  }
  if (item->first_free > PLACEMENT_MAX_SUFFIX && item->compare_count == 0) {
    fail_item(context, item, REASON_NO_FREE_NAME);  // no name left to write under
    return;
  }
  // Nothing to compare with: the new file is written from the first byte.
  if (item->compare_count == 0) create_temp_for(context, item);
  else if (item->announced_size > PLACEMENT_COMPARE_ONLY_MAX) start_temp_while_comparing(context, item);
}

// Copies the first `length` bytes of `from` (read from its start) into `to`.
// Only items of at most PLACEMENT_COMPARE_ONLY_MAX bytes come here, so the
// stream never waits on more than that.
OutcomeReason copy_prefix(PlacementContext* context, PlacementFile from, PlacementFile to, uint64_t length) {
  if (!context->files.rewind(context->files.context, from)) return REASON_CREATE_FAILED;
  auto* piece = static_cast<uint8_t*>(malloc(COPY_PIECE));
  if (piece == nullptr) return REASON_WRITE_FAILED;
  OutcomeReason result = REASON_NONE;
  for (uint64_t copied = 0; copied < length && result == REASON_NONE;) {
    size_t want = length - copied < COPY_PIECE ? static_cast<size_t>(length - copied) : COPY_PIECE;
    size_t got = read_up_to(context, from, piece, want);
    WriteResult written = got == want ? context->files.write_all(context->files.context, to, piece, got) : WRITE_FAILED;
    if (written != WRITE_DONE) result = written == WRITE_DISK_FULL ? REASON_DISK_FULL : REASON_WRITE_FAILED;
    copied += got;
  }
  free(piece);
  return result;
}

// The last file that matched has just differed from the chunk at offset
// `offset`. A large item has been written all along (or its file was given
// up, which now fails it). For a small one the bytes before `offset` equal
// that file's, so they are copied from it into a new temporary file, which
// from then on takes the stream.
void start_writing_after_mismatch(PlacementContext* context, ReceivedItem* item, PlacementFile equal_so_far,
                                  uint64_t offset) {
  if (item->file != PLACEMENT_NO_FILE) return;
  if (item->first_free > PLACEMENT_MAX_SUFFIX) {
    fail_item(context, item, REASON_NO_FREE_NAME);
    return;
  }
  if (item->write_lost != REASON_NONE || item->announced_size > PLACEMENT_COMPARE_ONLY_MAX) {
    fail_item(context, item, item->write_lost != REASON_NONE ? item->write_lost : REASON_WRITE_FAILED);
    return;
  }
  create_temp_for(context, item);
  if (item->file == PLACEMENT_NO_FILE) return;
  OutcomeReason copied = copy_prefix(context, equal_so_far, item->file, offset);
  if (copied != REASON_NONE) fail_item(context, item, copied);
}

void compare_chunk(PlacementContext* context, ReceivedItem* item, const uint8_t* data, size_t length) {
  if (context->compare_buffer == nullptr) {
    context->compare_buffer = static_cast<uint8_t*>(malloc(LAN_CHUNK_SIZE));
  }
  PlacementFile last_matching = PLACEMENT_NO_FILE;
  for (int i = 0; i < item->compare_count; ++i) {
    CompareFile& compare = item->compare[i];
    if (!compare.matching) continue;
    last_matching = compare.file;
    bool equal = false;
    if (context->compare_buffer != nullptr && length <= LAN_CHUNK_SIZE) {
      size_t got = read_up_to(context, compare.file, context->compare_buffer, length);
      equal = got == length && memcmp(context->compare_buffer, data, length) == 0;
    }
    if (!equal) compare.matching = 0;
  }
  if (!any_matching(item) && last_matching != PLACEMENT_NO_FILE) {
    start_writing_after_mismatch(context, item, last_matching, item->bytes_taken);
  }
}

void remove_temp(PlacementContext* context, ReceivedItem* item) {
  close_file(context, &item->file);
  if (item->temp_file[0] != 0) {
    context->files.remove(context->files.context, item->temp_file);
    item->temp_file[0] = 0;
  }
}

// While the item may still be there already, a failed write gives up its
// temporary file rather than the item, which fails only if its bytes turn
// out to differ (a full disk then ends the session as ever).
void write_while_comparing(PlacementContext* context, ReceivedItem* item, const uint8_t* data, size_t length) {
  if (item->file == PLACEMENT_NO_FILE || item->failed) return;
  WriteResult written = context->files.write_all(context->files.context, item->file, data, length);
  if (written == WRITE_DONE) return;
  item->write_lost = written == WRITE_DISK_FULL ? REASON_DISK_FULL : REASON_WRITE_FAILED;
  remove_temp(context, item);
}

// Moves the finished temporary file to the first free candidate name that
// still is free; never replaces a file that appeared meanwhile. The file is
// still open when it is renamed and is closed here. Gives the candidate
// taken, or PLACEMENT_MAX_SUFFIX + 1 with the item failed.
unsigned move_into_place(PlacementContext* context, ReceivedItem* item) {
  unsigned moved = PLACEMENT_MAX_SUFFIX + 1;
  OutcomeReason reason = REASON_NO_FREE_NAME;
  for (unsigned candidate = item->first_free; candidate <= PLACEMENT_MAX_SUFFIX; ++candidate) {
    char16_t path[PLACEMENT_PATH_CAPACITY];
    if (!candidate_path(item, candidate, path)) break;
    RenameResult renamed = context->files.rename(context->files.context, item->file, item->temp_file, path, 0);
    if (renamed == RENAME_DONE) {
      item->temp_file[0] = 0;
      moved = candidate;
      break;
    }
    if (renamed != RENAME_EXISTS) {
      reason = REASON_RENAME_FAILED;
      break;
    }
  }
  close_file(context, &item->file);
  if (moved > PLACEMENT_MAX_SUFFIX) fail_item(context, item, reason);
  return moved;
}

// The name a placed file took, relative to the profile folder and with
// "/" between its parts, as the old PC names files.
void placed_name(const PlacementContext* context, const ReceivedItem* item, unsigned candidate,
                 char out[ACCOUNT_NAME_CAPACITY]) {
  out[0] = 0;
  char16_t path[PLACEMENT_PATH_CAPACITY];
  size_t base = wide_length(context->profile_dir) + 1;
  if (!candidate_path(item, candidate, path) || wide_length(path) <= base) return;
  char* utf8 = wide_to_utf8(path + base);
  if (utf8 == nullptr) return;
  ascii_copy_bounded(out, ACCOUNT_NAME_CAPACITY, utf8);
  free(utf8);
  for (char* c = out; *c != 0; ++c) {
    if (*c == '\\') *c = '/';
  }
}

void record(PlacementContext* context, const ReceivedItem* item, ItemOutcome outcome, unsigned candidate,
            const char* placed) {
  account_record(&context->account, outcome, item->reason, item->name, item->name_len, item->announced_size, placed,
                 candidate);
}

// base + "\" + tail into `out`; false when it would pass the path limit.
bool join_within_limit(char16_t out[PLACEMENT_PATH_CAPACITY], const char16_t* base, const char16_t* tail) {
  return base[0] != 0 && wide_join_path(out, PLACEMENT_PATH_LIMIT, base, tail);
}

// The browser's own bookmark file, unless one of at least
// PLACEMENT_BOOKMARKS_KEEP_SIZE bytes is there already: then a copy on the
// Desktop.
void begin_bookmarks(PlacementContext* context, ReceivedItem* item) {
  bool chrome = item->browser == BOOKMARKS_CHROME;
  char16_t live[PLACEMENT_PATH_CAPACITY];
  if (!join_within_limit(live, context->local_appdata_dir, chrome ? CHROME_BOOKMARKS : EDGE_BOOKMARKS)) {
    return discard(item);
  }
  PlacementFile existing = PLACEMENT_NO_FILE;
  uint64_t size = 0;
  ExistingKind found = context->files.open_existing(context->files.context, live, &existing, &size);
  close_file(context, &existing);
  if (found == EXISTING_FILE && size >= PLACEMENT_BOOKMARKS_KEEP_SIZE) {
    if (!join_within_limit(live, context->profile_dir, chrome ? CHROME_DESKTOP_COPY : EDGE_DESKTOP_COPY)) {
      return discard(item);
    }
  }
  wide_copy_bounded(item->destination, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, live);
  create_temp_for(context, item);
}

// A Wi-Fi profile goes to a file of its own in the temporary folder.
void begin_wifi(PlacementContext* context, ReceivedItem* item) {
  if (context->temp_path[0] == 0) return discard(item);
  char16_t name[48];
  wide_format_bounded(name, 48, 47, "pcl_wifi_imp_%lu.xml", static_cast<unsigned long>(context->name_tag++));
  size_t base = wide_length(context->temp_path);
  size_t length = wide_length(name);
  if (base + length > PLACEMENT_PATH_LIMIT) return discard(item);
  memcpy(item->destination, context->temp_path, base * sizeof(char16_t));
  memcpy(item->destination + base, name, (length + 1) * sizeof(char16_t));
  wide_copy_bounded(item->temp_file, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, item->destination);
  CreateResult created = context->files.create(context->files.context, item->temp_file, CREATE_REPLACING, &item->file);
  if (created != CREATE_DONE) {
    item->file = PLACEMENT_NO_FILE;
    fail_item(context, item, reason_of_create(created));
    item->temp_file[0] = 0;
  }
}

void write_data(PlacementContext* context, ReceivedItem* item, const uint8_t* data, size_t length) {
  if (item->file == PLACEMENT_NO_FILE || item->failed) return;
  WriteResult written = context->files.write_all(context->files.context, item->file, data, length);
  if (written != WRITE_DONE) {
    fail_item(context, item, written == WRITE_DISK_FULL ? REASON_DISK_FULL : REASON_WRITE_FAILED);
  }
}

// The first candidate still matching: where the same bytes already are.
unsigned matching_candidate(const ReceivedItem* item) {
  for (int i = 0; i < item->compare_count; ++i) {
    if (item->compare[i].matching) return item->compare[i].candidate;
  }
  return 0;
}

// An item cut short by a broken stream is not counted: it comes again. One
// that failed here is not saved, whole or cut.
void end_user_file(PlacementContext* context, ReceivedItem* item, bool whole) {
  bool already_there = whole && any_matching(item);
  unsigned equal_at = matching_candidate(item);
  close_compares(context, item);
  if (already_there) {
    remove_temp(context, item);  // a large item's copy, written while comparing
    ++context->files_received;
    record(context, item, OUTCOME_ALREADY_THERE, equal_at, nullptr);
    return;
  }
  if (whole && item->file != PLACEMENT_NO_FILE) {
    unsigned candidate = move_into_place(context, item);
    if (candidate <= PLACEMENT_MAX_SUFFIX) {
      ++context->files_received;
      char placed[ACCOUNT_NAME_CAPACITY] = {};
      if (candidate > 0) placed_name(context, item, candidate, placed);
      record(context, item, candidate == 0 ? OUTCOME_SAVED : OUTCOME_RENAMED, candidate,
             candidate > 0 ? placed : nullptr);
    }
  }
  if (item->failed) record(context, item, OUTCOME_NOT_SAVED, 0, nullptr);
  remove_temp(context, item);
}

// The browser's file (or the Desktop copy) is replaced; the result is a
// normal, visible file like any other the move brings.
void end_bookmarks(PlacementContext* context, ReceivedItem* item, bool whole) {
  if (whole && item->file != PLACEMENT_NO_FILE &&
      context->files.rename(context->files.context, item->file, item->temp_file, item->destination, 1) ==
          RENAME_DONE) {
    item->temp_file[0] = 0;
    ++context->files_received;
    record(context, item, OUTCOME_SAVED, 0, nullptr);
  } else if (whole && item->file != PLACEMENT_NO_FILE) {
    fail_item(context, item, REASON_RENAME_FAILED);
  }
  if (item->failed) record(context, item, OUTCOME_NOT_SAVED, 0, nullptr);
  remove_temp(context, item);
}

// A profile cut short is never imported; its file is wiped all the same.
void end_wifi(PlacementContext* context, ReceivedItem* item, bool whole) {
  close_file(context, &item->file);
  if (item->temp_file[0] == 0) return;
  if (whole) context->files.import_wifi(context->files.context, item->temp_file);
  context->files.wipe(context->files.context, item->temp_file);
  item->temp_file[0] = 0;
  if (whole) {
    record(context, item, OUTCOME_SAVED, 0, nullptr);
    ++context->account.profiles_imported;
  }
  if (item->failed) record(context, item, OUTCOME_NOT_SAVED, 0, nullptr);
}

// A file this session wrote under the name the old PC now says it could
// not send whole is deleted; a file that was there before is never
// touched. The item counts as not on this PC either way.
void take_back_written(PlacementContext* context, const NotSentLine& line, OutcomeReason reason) {
  ReceivedItem* item = &context->item;
  WrittenFile found = {};
  if (account_take_back(&context->account, line.name, line.name_len, &found) && found.outcome != OUTCOME_ALREADY_THERE &&
      user_file_destination(context->profile_dir, line.name, line.name_len, item->destination)) {
    char16_t path[PLACEMENT_PATH_CAPACITY];
    if (candidate_path(item, found.candidate, path)) context->files.remove(context->files.context, path);
  }
  account_record(&context->account, OUTCOME_NOT_SAVED, reason, line.name, line.name_len, 0, nullptr, 0);
}

// The old PC's not-sent record, settled line by line once it is whole.
void settle_not_sent(PlacementContext* context, const char* text, size_t length) {
  size_t offset = 0;
  NotSentLine line = {};
  for (;;) {
    NotSentStep step = not_sent_next(text, length, &offset, &line);
    if (step == NOT_SENT_END) return;
    if (step == NOT_SENT_UNREADABLE) {
      context->account.unsettled = 1;
      continue;
    }
    switch (line.kind) {
      case NOT_SENT_OPEN:
        account_record(&context->account, OUTCOME_NOT_SAVED, REASON_NOT_OPENED, line.name, line.name_len, 0, nullptr, 0);
        break;
      case NOT_SENT_READ:
        take_back_written(context, line, REASON_NOT_READ);
        break;
      case NOT_SENT_CHANGED:
        take_back_written(context, line, REASON_CHANGED);
        break;
      case NOT_SENT_LONG:
        account_record(&context->account, OUTCOME_NOT_OFFERED, REASON_PATH_TOO_LONG, line.name, line.name_len, 0,
                       nullptr, 0);
        break;
    }
  }
}

void end_not_sent(PlacementContext* context, ReceivedItem* item, bool whole) {
  if (whole && item->record_text != nullptr) {
    settle_not_sent(context, item->record_text, static_cast<size_t>(item->announced_size));
  } else {
    context->account.unsettled = 1;
  }
  free(item->record_text);
  item->record_text = nullptr;
}

void sink_begin(void* context, const char* name, uint32_t name_len, uint64_t size) {
  place_item_begin(static_cast<PlacementContext*>(context), name, name_len, size);
}
void sink_data(void* context, const uint8_t* data, size_t length) {
  place_item_data(static_cast<PlacementContext*>(context), data, length);
}
void sink_end(void* context) { place_item_end(static_cast<PlacementContext*>(context)); }
int sink_halted(void* context) { return placement_halted(static_cast<PlacementContext*>(context)) ? 1 : 0; }

void reset_item(ReceivedItem* item) {
  memset(item, 0, sizeof *item);
  item->file = PLACEMENT_NO_FILE;
  for (CompareFile& compare : item->compare) compare.file = PLACEMENT_NO_FILE;
}

}  // namespace

void placement_reset(PlacementContext* context, const PlacementFiles* files) {
  memset(context, 0, sizeof *context);
  context->files = *files;
  reset_item(&context->item);
}

void placement_release(PlacementContext* context) {
  // A context that was never reset (zeroed, no file interface) has nothing open.
  if (context->files.close == nullptr) {
    free(context->compare_buffer);
    context->compare_buffer = nullptr;
    free(context->item.record_text);
    context->item.record_text = nullptr;
    account_release(&context->account);
    return;
  }
  close_compares(context, &context->item);
  remove_temp(context, &context->item);
  free(context->item.record_text);
  context->item.record_text = nullptr;
  free(context->compare_buffer);
  context->compare_buffer = nullptr;
  account_release(&context->account);
}

bool placement_halted(const PlacementContext* context) { return context->account.disk_full != 0; }

void place_item_begin(PlacementContext* context, const char* name, uint32_t name_len, uint64_t announced_size) {
  ReceivedItem* item = &context->item;
  free(item->record_text);
  reset_item(item);
  item->announced_size = announced_size;
  item->name_len = name_len <= LAN_NAME_MAX ? name_len : LAN_NAME_MAX;
  memcpy(item->name, name, item->name_len);
  item->name[item->name_len] = 0;
  context->account.bytes_offered += announced_size;
  ItemClass found = classify_item_name(name, name_len, context->local_appdata_dir[0] != 0);
  item->kind = found.kind;
  item->browser = found.browser;
  switch (item->kind) {
    case ITEM_USER_FILE:
      if (!user_file_destination(context->profile_dir, name, name_len, item->destination)) {
        item->reason = REASON_UNSAFE_NAME;
        return discard(item);
      }
      prepare_user_file(context, item);
      break;
    case ITEM_BOOKMARKS:
      begin_bookmarks(context, item);
      break;
    case ITEM_WIFI:
      begin_wifi(context, item);
      break;
    case ITEM_NOT_SENT:
      // Kept whole in memory up to its bound; a longer one cannot be settled.
      if (announced_size <= NOT_SENT_RECORD_MAX) {
        item->record_text = static_cast<char*>(malloc(static_cast<size_t>(announced_size) + 1));
      }
      break;
    case ITEM_META:
      break;
    case ITEM_DISCARDED:
      item->reason = REASON_UNSAFE_NAME;
      break;
  }
}

void place_item_data(PlacementContext* context, const uint8_t* data, size_t length) {
  ReceivedItem* item = &context->item;
  if (length == 0) return;
  switch (item->kind) {
    case ITEM_META:
      if (item->announced_size <= PLACEMENT_META_MAX && item->bytes_taken + length <= PLACEMENT_META_MAX) {
        memcpy(item->meta_text + item->bytes_taken, data, length);
        item->meta_text[item->bytes_taken + length] = 0;
      }
      break;
    case ITEM_USER_FILE:
      if (!item->failed && any_matching(item)) compare_chunk(context, item, data, length);
      if (any_matching(item)) {
        write_while_comparing(context, item, data, length);
      } else {
        write_data(context, item, data, length);
      }
      break;
    case ITEM_BOOKMARKS:
    case ITEM_WIFI:
      write_data(context, item, data, length);
      break;
    case ITEM_NOT_SENT:
      if (item->record_text != nullptr && length <= item->announced_size - item->bytes_taken) {
        memcpy(item->record_text + item->bytes_taken, data, length);
      }
      break;
    case ITEM_DISCARDED:
      break;
  }
  item->bytes_taken += length;
}

void place_item_end(PlacementContext* context) {
  ReceivedItem* item = &context->item;
  bool whole = item->bytes_taken == item->announced_size && !item->failed;
  switch (item->kind) {
    case ITEM_META: {
      uint32_t mask = 0;
      if (item->announced_size <= PLACEMENT_META_MAX && whole && parse_apps_mask(item->meta_text, &mask)) {
        context->apps_mask_received = mask;
      }
      break;
    }
    case ITEM_USER_FILE:
      end_user_file(context, item, whole);
      break;
    case ITEM_BOOKMARKS:
      end_bookmarks(context, item, whole);
      break;
    case ITEM_WIFI:
      end_wifi(context, item, whole);
      break;
    case ITEM_NOT_SENT:
      end_not_sent(context, item, whole);
      break;
    case ITEM_DISCARDED:
      if (item->name_len > 0) record(context, item, OUTCOME_REFUSED, 0, nullptr);
      break;
  }
  item->kind = ITEM_DISCARDED;  // nothing left open for placement_release
}

bool placement_hold_cut(PlacementContext* context, ReceivedItem* held) {
  ReceivedItem* item = &context->item;
  bool resumable = item->kind == ITEM_USER_FILE && item->file != PLACEMENT_NO_FILE && !item->failed &&
                   !any_matching(item) && item->bytes_taken < item->announced_size;
  if (!resumable) {
    place_item_end(context);
    return false;
  }
  close_compares(context, item);
  *held = *item;  // the temporary file is the held item's now
  reset_item(item);
  item->kind = ITEM_DISCARDED;
  return true;
}

bool placement_resume_held(PlacementContext* context, ReceivedItem* held, const char* name, uint32_t name_len,
                           uint64_t size, uint64_t offset) {
  if (held->file == PLACEMENT_NO_FILE || held->announced_size != size || held->bytes_taken != offset ||
      held->name_len != name_len || memcmp(held->name, name, name_len) != 0) {
    return false;
  }
  ReceivedItem* item = &context->item;
  free(item->record_text);
  *item = *held;
  reset_item(held);
  return true;
}

void placement_drop_held(PlacementContext* context, ReceivedItem* held) {
  close_compares(context, held);
  remove_temp(context, held);
  reset_item(held);
}

void placement_clear_held(ReceivedItem* held) { reset_item(held); }

ItemSink placement_item_sink(PlacementContext* context) {
  ItemSink sink = {};
  sink.item_begin = sink_begin;
  sink.item_data = sink_data;
  sink.item_end = sink_end;
  sink.halted = sink_halted;
  sink.context = context;
  return sink;
}
