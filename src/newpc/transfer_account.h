// The new PC's account of one transfer session: what became of every item
// the old PC sent, counted, and within fixed bounds named, so that the
// wizard says honestly what arrived, answers "DONE" only when nothing is
// missing, writes the receipt, and can find again a file it wrote in this
// session when the old PC's not-sent record names it. Names come from the
// other machine: they are kept cut to a bound and escaped only where they
// are shown.
#pragma once
#include <cstddef>
#include <cstdint>

enum ItemOutcome : int {
  OUTCOME_SAVED = 0,          // written under its own name
  OUTCOME_ALREADY_THERE = 1,  // a file with the same bytes was there
  OUTCOME_RENAMED = 2,        // written under a "(From Old PC)" name
  OUTCOME_NOT_SAVED = 3,      // sent (or named as not sent) but not on this PC
  OUTCOME_REFUSED = 4,        // its name is not safe to use here
  OUTCOME_NOT_OFFERED = 5,    // the old PC left it out before the transfer (path too long there)
  OUTCOME_KINDS = 6,
};

enum OutcomeReason : int {
  REASON_NONE = 0,
  REASON_CREATE_FAILED,
  REASON_WRITE_FAILED,
  REASON_RENAME_FAILED,
  REASON_FOLDER_IS_FILE,
  REASON_NO_FREE_NAME,
  REASON_DISK_FULL,
  REASON_NOT_OPENED,     // the old PC could not open it
  REASON_NOT_READ,       // the old PC could not read all of it
  REASON_CHANGED,        // it changed on the old PC while it was sent
  REASON_PATH_TOO_LONG,  // its path on the old PC is too long
  REASON_UNSAFE_NAME,
  REASON_COUNT,
};

// The words the receipt gives each reason.
const char* outcome_reason_text(OutcomeReason reason);

// The lists the receipt shows, each holding its first ACCOUNT_LIST_MAX
// entries; `total` counts them all.
enum AccountList : int {
  LIST_ALREADY_THERE = 0,
  LIST_RENAMED = 1,
  LIST_NOT_SAVED = 2,  // not saved, and not sent (the old PC's record)
  LIST_REFUSED = 3,
  LIST_COUNT = 4,
};

constexpr uint32_t ACCOUNT_LIST_MAX = 100;
constexpr size_t ACCOUNT_NAME_CAPACITY = 256;  // bytes kept of a name, terminator included
// Files remembered for the not-sent record; past this a record that names
// one of the others cannot be settled, and the session is not complete.
constexpr uint32_t ACCOUNT_WRITTEN_MAX = 4000000;

struct AccountEntry {
  OutcomeReason reason;
  char name[ACCOUNT_NAME_CAPACITY];    // as the old PC named it
  char placed[ACCOUNT_NAME_CAPACITY];  // LIST_RENAMED: the name it took, in the same form
};

struct AccountEntries {
  uint32_t total;
  AccountEntry entries[ACCOUNT_LIST_MAX];
};

// A user file this session placed: the hash of its wire name, which of its
// candidate names it took, and how it was placed.
struct WrittenFile {
  uint64_t name_hash;
  uint64_t size;
  uint32_t candidate;
  ItemOutcome outcome;
};

struct TransferAccount {
  uint32_t counts[OUTCOME_KINDS];
  uint64_t bytes_moved;      // saved, renamed and already there
  uint64_t bytes_offered;    // announced sizes of every item begun
  uint64_t bytes_before_full;  // bytes_offered before the item that met a full disk
  uint32_t profiles_imported;  // Wi-Fi profiles among the saved items: not files on this PC
  int disk_full;
  int unsettled;             // the not-sent record could not be read or settled whole
  AccountEntries* lists;     // LIST_COUNT of them on the heap; none: counts only
  WrittenFile* written;      // heap, grows up to ACCOUNT_WRITTEN_MAX
  uint32_t written_count;
  uint32_t written_capacity;
};

// All zeros. account_release frees what the account holds and resets it.
void account_reset(TransferAccount* account);
void account_release(TransferAccount* account);

// Counts one item and, for the receipt, names it in its list. `placed` is
// the name a renamed file took (may be none). User files placed (saved,
// renamed, already there) are also remembered by name with `candidate`.
void account_record(TransferAccount* account, ItemOutcome outcome, OutcomeReason reason, const char* name,
                    size_t name_len, uint64_t size, const char* placed, uint32_t candidate);

// The latest placement of the user file named `name` in this session, now
// taken back: its count and bytes leave the account (the caller records
// the item again as not saved). False when it was not placed here.
bool account_take_back(TransferAccount* account, const char* name, size_t name_len, WrittenFile* found);

// Whether every item the old PC sent is on this PC or was refused by the
// name rules: the condition for answering "DONE".
bool account_all_placed(const TransferAccount* account);

// After a full disk: the bytes that the item that met it and everything
// after it need, from the old PC's announced total.
uint64_t account_rest_needed(const TransferAccount* account, uint64_t old_pc_total);

// Files written or found here: saved, renamed and already there, less the
// Wi-Fi profiles imported (settings, not files on this PC).
uint32_t account_moved(const TransferAccount* account);

// Whether the session placed or tried to place anything worth a receipt.
bool account_has_anything(const TransferAccount* account);
