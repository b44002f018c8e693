// The new PC's account of a session, natively: the outcome of each item as
// placement records it on the memory files (saved, already there, renamed,
// not saved with its reason, refused), when "DONE" may be answered, the
// old PC's not-sent record (parsed as untrusted text, then settled: what
// this session wrote under those names is deleted, the new PC's own files
// stay), and the receipt page built from the account.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "newpc/not_sent_record.h"
#include "newpc/placement.h"
#include "newpc/placement_files_memory.h"
#include "newpc/transfer_receipt.h"

namespace {

// Drives placement natively against memory files rooted at a fake profile and checks the transfer
// account it keeps. Each Session pairs a MemoryFiles tree with a PlacementContext built over it.
// open_session must run first and close_session last. place feeds one item as begin, data and end,
// and skips the data step for an empty item. Tests set space_left and fail_renames on the memory
// files before placing to make writes or renames fail, then read results back through content and
// the account's counts and lists. Receipt pages are built into buffers of exact size to check
// their wording, escaping and bounds.
const char16_t ROOT[] = u"C:\\Users\\t";

struct Session {
  MemoryFiles files;
  PlacementContext context;
};

// Creates only Documents and Music under the root. sizeof ROOT counts the terminator, so
// profile_dir gets a terminated copy.
void open_session(Session* s) {
  memory_files_init(&s->files, ROOT);
  for (const char16_t* folder : {u"C:\\Users\\t\\Documents", u"C:\\Users\\t\\Music"}) {
    memory_files_add(&s->files, folder, MEMORY_FOLDER, nullptr, 0);
  }
  PlacementFiles interface = memory_placement_files(&s->files);
  placement_reset(&s->context, &interface);
  memcpy(s->context.profile_dir, ROOT, sizeof ROOT);
}

void close_session(Session* s) {
  placement_release(&s->context);
  memory_files_release(&s->files);
}

void add_file(Session* s, const char16_t* path, const std::string& bytes) {
  memory_files_add(&s->files, path, MEMORY_FILE, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// begin is told the size up front, since an empty item gets no data call.
void place(Session* s, const std::string& name, const std::string& data) {
  place_item_begin(&s->context, name.data(), static_cast<uint32_t>(name.size()), data.size());
  if (!data.empty()) place_item_data(&s->context, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  place_item_end(&s->context);
}

std::string content(const Session& s, const char16_t* path) {
  const MemoryEntry* entry = memory_files_find(&s.files, path);
  if (entry == nullptr || entry->kind != MEMORY_FILE) return "<none>";
  return std::string(reinterpret_cast<const char*>(entry->data), entry->size);
}

const AccountEntries& list(const Session& s, AccountList which) { return s.context.account.lists[which]; }

// One item into a prepared tree; its outcome, reason and whether the
// session may still answer "DONE".
TEST(TransferAccount, OutcomeOfEachItem) {
  struct Case {
    const char* what;
    std::string name;
    const char16_t* existing;  // a file there first, or none
    std::string existing_bytes;
    size_t space_left;
    int fail_renames;
    ItemOutcome outcome;
    OutcomeReason reason;
    bool done_allowed;
  };
  // Every case places these 8 bytes, so each outcome that moves bytes moves 8.
  const std::string x = "incoming";
  // "Documents/" (10), 234 a's and ".txt" (4) make 248 units. With the root and its backslash
  // (11), the full path is 259, and " (From Old PC)" would take it to 273.
  const std::string longest = "Documents/" + std::string(259 - 10 - 15, 'a') + ".txt";  // 259 units in all
  const Case cases[] = {
      {"new file", "Documents/a.txt", nullptr, "", SIZE_MAX, 0, OUTCOME_SAVED, REASON_NONE, true},
      {"same bytes there", "Documents/a.txt", u"C:\\Users\\t\\Documents\\a.txt", x, SIZE_MAX, 0,
       OUTCOME_ALREADY_THERE, REASON_NONE, true},
      {"other bytes there", "Documents/a.txt", u"C:\\Users\\t\\Documents\\a.txt", "other!!!", SIZE_MAX, 0,
       OUTCOME_RENAMED, REASON_NONE, true},
      {"two dots inside the name arrive", "Music/AC..DC - Back in Black.mp3", nullptr, "", SIZE_MAX, 0, OUTCOME_SAVED,
       REASON_NONE, true},
      {"'..' as a component is refused", "Music/../x.mp3", nullptr, "", SIZE_MAX, 0, OUTCOME_REFUSED,
       REASON_UNSAFE_NAME, true},
      {"a device name is refused", "Documents/CON.txt", nullptr, "", SIZE_MAX, 0, OUTCOME_REFUSED, REASON_UNSAFE_NAME,
       true},
      {"a folder on the way is a file", "Documents/a.txt/b.txt", u"C:\\Users\\t\\Documents\\a.txt", "file", SIZE_MAX,
       0, OUTCOME_NOT_SAVED, REASON_FOLDER_IS_FILE, false},
      {"the (From Old PC) name passes the path limit", longest, nullptr, "other!!!", SIZE_MAX, 0, OUTCOME_NOT_SAVED,
       REASON_NO_FREE_NAME, false},
      {"the disk is full", "Documents/a.txt", nullptr, "", 3, 0, OUTCOME_NOT_SAVED, REASON_DISK_FULL, false},
      {"the rename fails", "Documents/a.txt", nullptr, "", SIZE_MAX, 1, OUTCOME_NOT_SAVED, REASON_RENAME_FAILED, false},
  };
  for (const Case& c : cases) {
    Session s;
    open_session(&s);
    if (c.existing != nullptr) add_file(&s, c.existing, c.existing_bytes);
    // The long name's file is made in advance with other bytes, which forces placement to look for
    // a renamed name.
    if (c.name == longest) {
      std::u16string path = u"C:\\Users\\t\\" + std::u16string(longest.begin(), longest.end());
      // Slashes become backslashes to form the path the memory tree uses.
      for (char16_t& unit : path) unit = unit == u'/' ? u'\\' : unit;
      add_file(&s, path.c_str(), c.existing_bytes);
    }
    // SIZE_MAX leaves space unlimited; 3 bytes is less than the 8 being placed.
    s.files.space_left = c.space_left;
    s.files.fail_renames = c.fail_renames;
    place(&s, c.name, x);
    const TransferAccount& account = s.context.account;
    // Exactly one outcome kind counts the item; every other count stays 0.
    for (int kind = 0; kind < OUTCOME_KINDS; ++kind) {
      EXPECT_EQ(kind == c.outcome ? 1u : 0u, account.counts[kind]) << c.what << ", outcome " << kind;
    }
    EXPECT_EQ(c.done_allowed, account_all_placed(&account)) << c.what;
    // Not saved and refused items move no bytes; every other outcome counts the full 8.
    EXPECT_EQ(c.outcome == OUTCOME_NOT_SAVED || c.outcome == OUTCOME_REFUSED ? 0u : x.size(), account.bytes_moved)
        << c.what;
    // Saved items go on no list, so the fallback LIST_ALREADY_THERE is only read for outcomes that
    // are not SAVED.
    AccountList which = c.outcome == OUTCOME_NOT_SAVED ? LIST_NOT_SAVED
                        : c.outcome == OUTCOME_REFUSED ? LIST_REFUSED
                        : c.outcome == OUTCOME_RENAMED ? LIST_RENAMED
                                                       : LIST_ALREADY_THERE;
    if (c.outcome != OUTCOME_SAVED) {
      ASSERT_NE(nullptr, account.lists) << c.what;
      ASSERT_EQ(1u, list(s, which).total) << c.what;
      EXPECT_EQ(c.name, list(s, which).entries[0].name) << c.what;
      EXPECT_EQ(c.reason, list(s, which).entries[0].reason) << c.what;
    }
    if (c.outcome == OUTCOME_RENAMED) EXPECT_STREQ("Documents/a (From Old PC).txt", list(s, which).entries[0].placed);
    // Only a full disk halts placement for the rest of the session.
    EXPECT_EQ(c.reason == REASON_DISK_FULL, placement_halted(&s.context)) << c.what;
    // No outcome, failing or not, may leave a file open in the memory tree.
    EXPECT_EQ(0, memory_files_open_count(&s.files)) << c.what;
    close_session(&s);
  }
}

// A full disk: the space the rest needs counts the item that met it and
// everything after it, from the old PC's total.
TEST(TransferAccount, RestNeededAfterAFullDisk) {
  Session s;
  open_session(&s);
  // 1000 bytes go in with space unlimited, then only 500 bytes are left for a 4000-byte item.
  place(&s, "Documents/first.bin", std::string(1000, 'a'));
  s.files.space_left = 500;
  place(&s, "Documents/big.bin", std::string(4000, 'b'));
  EXPECT_TRUE(placement_halted(&s.context));
  EXPECT_EQ(1000u, s.context.account.bytes_moved);
  // The old PC's total minus bytes moved: 12000 - 1000 = 11000, which is the failed 4000 plus 7000
  // still to come.
  EXPECT_EQ(uint64_t{4000 + 7000}, account_rest_needed(&s.context.account, 12000));
  EXPECT_EQ(uint64_t{4000}, account_rest_needed(&s.context.account, 100));  // never less than the item itself
  // The item that met the full disk leaves no partial file behind.
  EXPECT_EQ("<none>", content(s, u"C:\\Users\\t\\Documents\\big.bin"));
  EXPECT_EQ(std::string(1000, 'a'), content(s, u"C:\\Users\\t\\Documents\\first.bin"));
  close_session(&s);
}

TEST(NotSentRecord, LinesAsUntrustedText) {
  struct Line {
    NotSentStep step;
    NotSentKind kind;
    std::string name;
  };
  struct Case {
    const char* what;
    std::string text;
    std::vector<Line> lines;
  };
  // 2048 bytes is the longest name accepted; one more makes the line unreadable.
  const std::string longest(2048, 'n');
  const Case cases[] = {
      {"the four kinds", "open\tDocuments/a\nread\tb\nchanged\tc\nlong\td\n",
       {{NOT_SENT_LINE, NOT_SENT_OPEN, "Documents/a"},
        {NOT_SENT_LINE, NOT_SENT_READ, "b"},
        {NOT_SENT_LINE, NOT_SENT_CHANGED, "c"},
        {NOT_SENT_LINE, NOT_SENT_LONG, "d"}}},
      {"CRLF, no end on the last line, empty lines passed over", "open\ta\r\n\n\r\nread\tb",
       {{NOT_SENT_LINE, NOT_SENT_OPEN, "a"}, {NOT_SENT_LINE, NOT_SENT_READ, "b"}}},
      {"a tab inside the name belongs to the name", "open\ta\tb\n", {{NOT_SENT_LINE, NOT_SENT_OPEN, "a\tb"}}},
      {"unknown kind, no tab, empty name", "gone\ta\nopen a\nopen\t\nlong\tok",
       {{NOT_SENT_UNREADABLE, NOT_SENT_OPEN, ""},
        {NOT_SENT_UNREADABLE, NOT_SENT_OPEN, ""},
        {NOT_SENT_UNREADABLE, NOT_SENT_OPEN, ""},
        {NOT_SENT_LINE, NOT_SENT_LONG, "ok"}}},
      {"kind words match whole", "opened\ta\nOPEN\tb\n",
       {{NOT_SENT_UNREADABLE, NOT_SENT_OPEN, ""}, {NOT_SENT_UNREADABLE, NOT_SENT_OPEN, ""}}},
      {"the longest name, and one byte more", "read\t" + longest + "\nread\t" + longest + "x\n",
       {{NOT_SENT_LINE, NOT_SENT_READ, longest}, {NOT_SENT_UNREADABLE, NOT_SENT_OPEN, ""}}},
      {"a NUL inside the name", std::string("open\ta\0b\n", 9), {{NOT_SENT_UNREADABLE, NOT_SENT_OPEN, ""}}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    // A copy on the heap of exactly the text's size, so that the sanitizer
    // sees any read past it.
    char* text = static_cast<char*>(malloc(c.text.size() + 1));
    memcpy(text, c.text.data(), c.text.size());
    size_t offset = 0;
    for (const Line& expected : c.lines) {
      NotSentLine line = {};
      // offset carries the parse position from call to call. Each call yields the next line, an
      // unreadable marker or the end, and an unreadable line still consumes its text, as the
      // fourth case shows.
      NotSentStep step = not_sent_next(text, c.text.size(), &offset, &line);
      ASSERT_EQ(expected.step, step) << c.what;
      // An unreadable line carries no kind or name to check.
      if (step != NOT_SENT_LINE) continue;
      EXPECT_EQ(expected.kind, line.kind) << c.what;
      EXPECT_EQ(expected.name, std::string(line.name, line.name_len)) << c.what;
    }
    NotSentLine line = {};
    // After the expected lines the parser must report the end, even for empty text.
    EXPECT_EQ(NOT_SENT_END, not_sent_next(text, c.text.size(), &offset, &line)) << c.what;
    free(text);
  }
}

// The record settled: files this session wrote under the names read or
// changed are deleted, the new PC's own files stay, and no "DONE" follows
// unless only too-long paths were named.
TEST(NotSentRecord, SettledAgainstWhatThisSessionWrote) {
  struct Case {
    const char* what;
    std::string record;
    bool done_allowed;
    uint32_t not_saved;
    uint32_t moved;
  };
  const Case cases[] = {
      {"read and changed: written files taken back", "read\tDocuments/padded.bin\nchanged\tDocuments/grew.bin\n",
       false, 2, 1},
      {"could not be opened", "open\tDocuments/held.pst\n", false, 1, 3},
      {"too long on the old PC only: named, DONE still allowed", "long\tDocuments/deep/x.txt\n", true, 0, 3},
      {"an unreadable line: no DONE", "what\tDocuments/x\n", false, 0, 3},
      {"read, of a file that was already there with the same bytes: it stays", "read\tDocuments/same.txt\n", false,
       1, 2},
  };
  for (const Case& c : cases) {
    Session s;
    open_session(&s);
    // grew.bin already holds the new PC's own bytes, so the incoming grew.bin is renamed, and the
    // record must never remove the original.
    add_file(&s, u"C:\\Users\\t\\Documents\\grew.bin", "own file");  // the new PC's own file of that name
    add_file(&s, u"C:\\Users\\t\\Documents\\same.txt", "same");
    place(&s, "Documents/padded.bin", std::string(10, '\0'));
    place(&s, "Documents/grew.bin", "old size");  // other bytes: goes to "(From Old PC)"
    place(&s, "Documents/same.txt", "same");
    // Placing the record under this name settles it against the items placed before it.
    place(&s, "__meta__/not_sent.txt", c.record);
    // rfind at position 0 matches only at the start, so this tests whether the record begins with
    // that prefix; only the first case does.
    bool taken_back = c.record.rfind("read\tDocuments/padded", 0) == 0;
    EXPECT_EQ(taken_back ? "<none>" : std::string(10, '\0'), content(s, u"C:\\Users\\t\\Documents\\padded.bin"))
        << c.what;
    EXPECT_EQ(taken_back ? "<none>" : "old size", content(s, u"C:\\Users\\t\\Documents\\grew (From Old PC).bin"))
        << c.what;
    EXPECT_EQ("own file", content(s, u"C:\\Users\\t\\Documents\\grew.bin")) << c.what;
    EXPECT_EQ("same", content(s, u"C:\\Users\\t\\Documents\\same.txt")) << c.what;
    EXPECT_EQ(c.done_allowed, account_all_placed(&s.context.account)) << c.what;
    EXPECT_EQ(c.not_saved, s.context.account.counts[OUTCOME_NOT_SAVED]) << c.what;
    // Three items were moved beforehand (saved, renamed, already there). Each file taken back
    // lowers the count, giving 3 - 2 = 1 in the first case, and naming the file that was already
    // there lowers it to 2 even though that file stays.
    EXPECT_EQ(c.moved, account_moved(&s.context.account)) << c.what;
    // The receipt lists a "(From Old PC)" copy only while it is there.
    const AccountEntries& renamed = s.context.account.lists[LIST_RENAMED];
    EXPECT_EQ(taken_back ? 0u : 1u, renamed.total) << c.what;
    if (!taken_back && renamed.total == 1) {
      EXPECT_STREQ("Documents/grew.bin", renamed.entries[0].name) << c.what;
    }
    close_session(&s);
  }
}

// Builds into a buffer of exactly capacity bytes and checks that the returned length leaves room
// for the NUL written after it.
std::string receipt_of(const TransferAccount* account, int complete, uint64_t rest, size_t capacity) {
  std::vector<char> page(capacity);
  ReceiptFacts facts = {complete, rest};
  size_t length = build_transfer_receipt(account, &facts, page.data(), capacity);
  EXPECT_LT(length, capacity);
  EXPECT_EQ('\0', page[length]);
  return std::string(page.data(), length);
}

TEST(TransferReceipt, NamesEveryKindEscapedAndBounded) {
  TransferAccount account;
  account_reset(&account);
  const std::string hostile = "Documents/<script>alert('x')</script> & \"q\".txt";
  // 1048576 bytes saved plus 10 and 10 give three moved files, shown as 1.0 MB.
  account_record(&account, OUTCOME_SAVED, REASON_NONE, "Documents/a.txt", 15, 1048576, nullptr, 0);
  account_record(&account, OUTCOME_ALREADY_THERE, REASON_NONE, "Music/b.mp3", 11, 10, nullptr, 0);
  account_record(&account, OUTCOME_RENAMED, REASON_NONE, "Documents/c.txt", 15, 10, "Documents/c (From Old PC).txt",
                 1);
  account_record(&account, OUTCOME_NOT_SAVED, REASON_DISK_FULL, hostile.data(), hostile.size(), 0, nullptr, 0);
  account_record(&account, OUTCOME_REFUSED, REASON_UNSAFE_NAME, "Desktop/../x", 12, 0, nullptr, 0);
  account_record(&account, OUTCOME_NOT_OFFERED, REASON_PATH_TOO_LONG, "Documents/deep", 14, 0, nullptr, 0);
  account.disk_full = 1;
  // An incomplete session with 3 MB still needed, shown as about 3.0 MB.
  std::string page = receipt_of(&account, 0, 3u * 1048576, RECEIPT_CAPACITY);
  for (const char* expected :
       {"Not everything from your old PC is on this PC yet.", "Moved: 3 files (1.0 MB)",
        "The rest needs about 3.0 MB more space.", "<td>Documents/c.txt</td><td>Documents/c (From Old PC).txt</td>",
        "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;.txt</td><td>the disk of this PC is full",
        "<td>Desktop/../x</td><td>its name is not safe to use on Windows", "<td>Music/b.mp3</td>",
        "<td>Documents/deep</td><td>its path on the old PC is too long to copy", "Not on this PC: 2"}) {
    EXPECT_NE(std::string::npos, page.find(expected)) << expected;
  }
  // The hostile name may appear only in escaped form.
  EXPECT_EQ(std::string::npos, page.find("<script>"));
  // 20 is the length of the closing tags, so the page ends exactly with them.
  EXPECT_EQ(page.size() - 20, page.rfind("</div></body></html>"));
  std::string complete = receipt_of(&account, 1, 0, RECEIPT_CAPACITY);
  EXPECT_NE(std::string::npos, complete.find("Everything from your old PC is on this PC."));
  account_release(&account);
}

// Past the kept entries a list ends in "and N more"; a page that meets its
// capacity still closes.
TEST(TransferReceipt, LongListsAndASmallCapacity) {
  TransferAccount account;
  account_reset(&account);
  // Each name holds 200 ampersands, which escape to five characters each, so a 16384-byte page
  // cannot hold all the kept entries.
  for (int i = 0; i < 250; ++i) {
    std::string name = "Documents/" + std::string(200, '&') + std::to_string(i);
    account_record(&account, OUTCOME_NOT_SAVED, REASON_WRITE_FAILED, name.data(), name.size(), 0, nullptr, 0);
  }
  std::string page = receipt_of(&account, 0, 0, RECEIPT_CAPACITY);
  // 100 entries are kept, so the remaining 150 are summarized.
  EXPECT_NE(std::string::npos, page.find("<p>and 150 more.</p>"));
  EXPECT_NE(std::string::npos, page.find("Not on this PC: 250"));
  // At 16384 bytes the page is cut short but still closes and still says how many more there are.
  std::string small = receipt_of(&account, 0, 0, 16384);
  EXPECT_LE(small.size(), 16384u);
  EXPECT_EQ(small.size() - 20, small.rfind("</div></body></html>"));
  EXPECT_NE(std::string::npos, small.find(" more.</p>"));
  // With no page buffer, the length is 0.
  EXPECT_EQ(0u, build_transfer_receipt(&account, nullptr, nullptr, 100));
  account_release(&account);
}

}  // namespace
