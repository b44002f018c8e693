// Fuzz target for the old PC's not-sent record and the receipt built from
// it. The input is the record's text as it arrives. Placement first writes
// two files into memory files (one of them beside a new PC's own file of
// the same name), then settles the record: whatever it holds, the new PC's
// own file stays, no file is left open or hidden, every file lies inside
// the profile folder, and the receipt page stays within its capacity and
// ends whole, with no name from the record unescaped in it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "newpc/not_sent_record.h"
#include "newpc/placement.h"
#include "newpc/placement_files_memory.h"
#include "newpc/transfer_receipt.h"
#include "util/text.h"

namespace {

void check(bool condition) {
  if (!condition) abort();
}

const char16_t PROFILE[] = u"C:\\Users\\fuzz";
const uint8_t OWN[] = "the new PC's own";
const uint8_t INCOMING[] = "from the old PC";
constexpr size_t PAGE_CAPACITY = 65536;

void place(PlacementContext* context, const char* name, const uint8_t* data, size_t size) {
  place_item_begin(context, name, static_cast<uint32_t>(strlen(name)), size);
  if (size > 0) place_item_data(context, data, size);
  place_item_end(context);
}

void check_receipt(const TransferAccount* account) {
  static char page[PAGE_CAPACITY];
  ReceiptFacts facts = {account_all_placed(account) ? 1 : 0, account->disk_full ? 1u : 0u};
  size_t length = build_transfer_receipt(account, &facts, page, PAGE_CAPACITY);
  check(length > 0 && length < PAGE_CAPACITY && page[length] == 0);
  static const char TAIL[] = "</div></body></html>";
  check(length >= sizeof TAIL - 1 && memcmp(page + length - (sizeof TAIL - 1), TAIL, sizeof TAIL - 1) == 0);
  // Inside a table cell nothing opens a tag: names are escaped.
  for (const char* cell = strstr(page, "<td>"); cell != nullptr; cell = strstr(cell + 4, "<td>")) {
    const char* end = strstr(cell + 4, "</td>");
    check(end != nullptr);
    check(memchr(cell + 4, '<', static_cast<size_t>(end - cell - 4)) == nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > NOT_SENT_RECORD_MAX) return 0;
  static MemoryFiles files;
  static PlacementContext context;
  memory_files_init(&files, PROFILE);
  memory_files_add(&files, u"C:\\Users\\fuzz\\Documents", MEMORY_FOLDER, nullptr, 0);
  memory_files_add(&files, u"C:\\Users\\fuzz\\Documents\\a.txt", MEMORY_FILE, OWN, sizeof OWN);
  PlacementFiles interface = memory_placement_files(&files);
  placement_reset(&context, &interface);
  memcpy(context.profile_dir, PROFILE, sizeof PROFILE);
  place(&context, "Documents/a.txt", INCOMING, sizeof INCOMING);
  place(&context, "Documents/b.txt", INCOMING, sizeof INCOMING);
  place_item_begin(&context, PLACEMENT_NOT_SENT_ITEM, sizeof PLACEMENT_NOT_SENT_ITEM - 1, size);
  if (size > 0) place_item_data(&context, data, size);
  place_item_end(&context);

  const MemoryEntry* own = memory_files_find(&files, u"C:\\Users\\fuzz\\Documents\\a.txt");
  check(own != nullptr && own->size == sizeof OWN && memcmp(own->data, OWN, sizeof OWN) == 0);
  check(account_moved(&context.account) <= 2);
  check(memory_files_open_count(&files) == 0);
  size_t base = wide_length(PROFILE);
  for (const MemoryEntry& entry : files.entries) {
    if (entry.kind == MEMORY_FREE) continue;
    check(memcmp(entry.path, PROFILE, base * sizeof(char16_t)) == 0);
    check(!entry.hidden);
  }
  check_receipt(&context.account);
  placement_release(&context);
  memory_files_release(&files);
  return 0;
}
