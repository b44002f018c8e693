// Counting and naming what became of each item, within fixed bounds.
#include "newpc/transfer_account.h"

#include <cstdlib>
#include <cstring>

namespace {

// Indexed by OutcomeReason, so the order must follow that enum. Entry 0 is REASON_NONE's empty
// text.
constexpr const char* REASON_TEXTS[REASON_COUNT] = {
    "",
    "the file could not be created on this PC",
    "writing the file failed",
    "the finished file could not be given its name",
    "a folder on its way is a file on this PC",
    "its \"(From Old PC)\" name would be too long for Windows",
    "the disk of this PC is full",
    "the old PC could not open it (another program may hold it)",
    "the old PC could not read all of it",
    "it changed on the old PC while it was being sent",
    "its path on the old PC is too long to copy",
    "its name is not safe to use on Windows",
};

// 64-bit FNV-1a over the raw bytes. Written files are kept only by this hash, so two names with
// the same hash look alike to account_take_back.
uint64_t name_hash(const char* name, size_t length) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (size_t i = 0; i < length; ++i) {
    hash ^= static_cast<uint8_t>(name[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

// Copies at most capacity - 1 bytes, never ending inside a UTF-8 sequence.
void copy_name(char* out, size_t capacity, const char* name, size_t length) {
  if (name == nullptr) {
    out[0] = 0;
    return;
  }
  // When the name is cut, take steps back over continuation bytes (10xxxxxx) so the copy ends
  // before a split character. With capacity 8 and a 10-byte name whose byte 7 continues a
  // sequence, take drops from 7 until it reaches the byte that starts that sequence.
  size_t take = length < capacity - 1 ? length : capacity - 1;
  if (take < length) {
    while (take > 0 && (static_cast<uint8_t>(name[take]) & 0xC0) == 0x80) --take;
  }
  memcpy(out, name, take);
  out[take] = 0;
}

// Maps an outcome to the receipt list that names it. LIST_COUNT means the outcome is only counted.
AccountList list_of(ItemOutcome outcome) {
  switch (outcome) {
    case OUTCOME_ALREADY_THERE:
      return LIST_ALREADY_THERE;
    case OUTCOME_RENAMED:
      return LIST_RENAMED;
    case OUTCOME_NOT_SAVED:
    case OUTCOME_NOT_OFFERED:
      return LIST_NOT_SAVED;
    case OUTCOME_REFUSED:
      return LIST_REFUSED;
    default:
      return LIST_COUNT;  // saved files are counted, not listed
  }
}

void name_in_list(TransferAccount* account, ItemOutcome outcome, OutcomeReason reason, const char* name,
                  size_t name_len, const char* placed) {
  AccountList list = list_of(outcome);
  if (list == LIST_COUNT) return;
  // The lists are allocated zeroed on the first named item. If allocation fails, only the naming
  // is lost; the counts in account_record still rise.
  if (account->lists == nullptr) {
    account->lists = static_cast<AccountEntries*>(calloc(LIST_COUNT, sizeof(AccountEntries)));
    if (account->lists == nullptr) return;
  }
  AccountEntries* entries = &account->lists[list];
  // Only the first ACCOUNT_LIST_MAX entries are stored. total keeps counting past that, stopping
  // at UINT32_MAX, so the receipt can say how many more there were.
  if (entries->total < ACCOUNT_LIST_MAX) {
    AccountEntry* entry = &entries->entries[entries->total];
    entry->reason = reason;
    copy_name(entry->name, ACCOUNT_NAME_CAPACITY, name, name_len);
    copy_name(entry->placed, ACCOUNT_NAME_CAPACITY, placed, placed != nullptr ? strlen(placed) : 0);
  }
  if (entries->total < UINT32_MAX) ++entries->total;
}

// Takes a name back out of its list, so the receipt does not name a file
// this session deleted again (an entry past the stored ones is only counted).
void name_out_of_list(TransferAccount* account, ItemOutcome outcome, const char* name, size_t name_len) {
  AccountList list = list_of(outcome);
  if (list == LIST_COUNT || account->lists == nullptr) return;
  AccountEntries* entries = &account->lists[list];
  if (entries->total == 0) return;
  char wanted[ACCOUNT_NAME_CAPACITY];
  copy_name(wanted, sizeof wanted, name, name_len);
  // Only stored entries are searched, newest first. A match is removed by shifting the later
  // entries down. total drops even without a match, because the item may be one that was only
  // counted.
  uint32_t stored = entries->total < ACCOUNT_LIST_MAX ? entries->total : ACCOUNT_LIST_MAX;
  for (uint32_t i = stored; i > 0; --i) {
    if (strcmp(entries->entries[i - 1].name, wanted) != 0) continue;
    memmove(&entries->entries[i - 1], &entries->entries[i], (stored - i) * sizeof(AccountEntry));
    break;
  }
  --entries->total;
}

void remember_written(TransferAccount* account, const char* name, size_t name_len, uint64_t size,
                      ItemOutcome outcome, uint32_t candidate) {
  // Growth starts at 1024 entries, then doubles, capped at ACCOUNT_WRITTEN_MAX. When the list is
  // full or realloc fails, this file is not remembered and account_take_back cannot find it.
  if (account->written_count == account->written_capacity) {
    uint32_t grown = account->written_capacity == 0 ? 1024 : account->written_capacity * 2;
    if (grown > ACCOUNT_WRITTEN_MAX) grown = ACCOUNT_WRITTEN_MAX;
    if (grown <= account->written_capacity) return;  // full: a record naming it cannot be settled
    auto* bigger = static_cast<WrittenFile*>(realloc(account->written, grown * sizeof(WrittenFile)));
    if (bigger == nullptr) return;
    account->written = bigger;
    account->written_capacity = grown;
  }
  // Only the hash of the name is kept, with its size, candidate and outcome.
  account->written[account->written_count++] = {name_hash(name, name_len), size, candidate, outcome};
}

}  // namespace

// An out-of-range reason gives an empty text rather than an index past the table.
const char* outcome_reason_text(OutcomeReason reason) {
  return reason >= REASON_NONE && reason < REASON_COUNT ? REASON_TEXTS[reason] : "";
}

void account_reset(TransferAccount* account) { memset(account, 0, sizeof *account); }

// Frees both arrays and then zeroes the account, so it can be reused or released again.
void account_release(TransferAccount* account) {
  free(account->lists);
  free(account->written);
  account_reset(account);
}

void account_record(TransferAccount* account, ItemOutcome outcome, OutcomeReason reason, const char* name,
                    size_t name_len, uint64_t size, const char* placed, uint32_t candidate) {
  // An outcome outside the counted kinds is ignored entirely.
  if (outcome < OUTCOME_SAVED || outcome >= OUTCOME_KINDS) return;
  if (account->counts[outcome] < UINT32_MAX) ++account->counts[outcome];
  // Only files that ended up on this PC add bytes and are remembered for take-back. Other outcomes
  // are only counted and perhaps listed.
  bool moved = outcome == OUTCOME_SAVED || outcome == OUTCOME_RENAMED || outcome == OUTCOME_ALREADY_THERE;
  if (moved) {
    account->bytes_moved += size;
    remember_written(account, name, name_len, size, outcome, candidate);
  }
  name_in_list(account, outcome, reason, name, name_len, placed);
}

// Searches newest first, so the latest placement of a name is undone. The record is then marked
// OUTCOME_NOT_SAVED, so a second take-back of that name finds an older record or fails. The count
// and bytes_moved are lowered without going below zero.
bool account_take_back(TransferAccount* account, const char* name, size_t name_len, WrittenFile* found) {
  uint64_t hash = name_hash(name, name_len);
  for (uint32_t i = account->written_count; i > 0; --i) {
    WrittenFile* file = &account->written[i - 1];
    if (file->name_hash != hash || file->outcome == OUTCOME_NOT_SAVED) continue;
    *found = *file;
    if (account->counts[file->outcome] > 0) --account->counts[file->outcome];
    account->bytes_moved -= file->size <= account->bytes_moved ? file->size : account->bytes_moved;
    name_out_of_list(account, file->outcome, name, name_len);
    file->outcome = OUTCOME_NOT_SAVED;
    return true;
  }
  return false;
}

// True only when nothing went unsaved, the disk never filled and nothing is left unsettled.
bool account_all_placed(const TransferAccount* account) {
  return account->counts[OUTCOME_NOT_SAVED] == 0 && !account->disk_full && !account->unsettled;
}

// rest is what remains of the old PC's total after the bytes placed before the disk filled;
// current is what was offered after that point. The larger is returned. For a total of 10,
// before_full 6 and offered 7, rest is 4 and current is 1, so 4 is returned.
uint64_t account_rest_needed(const TransferAccount* account, uint64_t old_pc_total) {
  uint64_t rest = old_pc_total > account->bytes_before_full ? old_pc_total - account->bytes_before_full : 0;
  uint64_t current = account->bytes_offered - account->bytes_before_full;
  return rest > current ? rest : current;
}

// The saved, renamed and already-there counts, minus profiles_imported. The subtraction is
// clamped, so a larger profiles_imported gives 0.
uint32_t account_moved(const TransferAccount* account) {
  uint32_t placed =
      account->counts[OUTCOME_SAVED] + account->counts[OUTCOME_RENAMED] + account->counts[OUTCOME_ALREADY_THERE];
  return placed - (account->profiles_imported < placed ? account->profiles_imported : placed);
}

// True when any outcome was counted, or the disk filled before anything was.
bool account_has_anything(const TransferAccount* account) {
  for (uint32_t count : account->counts) {
    if (count > 0) return true;
  }
  return account->disk_full != 0;
}
