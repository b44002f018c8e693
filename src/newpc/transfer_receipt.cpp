// The receipt page, built in a caller's buffer with every write bounded.
// Room for the page's end is kept back from the start, so a page that
// meets its capacity still closes properly.
#include "newpc/transfer_receipt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oldpc/transfer_list.h"
#include "util/text.h"

namespace {

// Every append but the final one keeps this many bytes free, so the page's closing tags always fit
// once the capacity check in build_transfer_receipt has passed.
constexpr size_t TAIL_RESERVE = 512;
// A row of two 255-byte names, each byte escaped to at most six bytes ("&quot;"), takes 3060 bytes
// plus 27 bytes of tags, which is under this bound.
constexpr size_t ENTRY_ROOM = 4096;  // the most one escaped entry can take

constexpr const char HEAD[] =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Transfer Receipt \xE2\x80\x94 Talvo New PC "
    "Lumbro</title><style>body{font-family:'Segoe UI',Arial,sans-serif;background:#f8f9fa;color:#202124;margin:0;"
    "padding:30px;}.card{background:#fff;max-width:860px;margin:0 auto;padding:30px;border-radius:8px;box-shadow:0 "
    "1px 3px rgba(0,0,0,.15);}h1{color:#1a73e8;}h2{font-size:1.05rem;margin-top:24px;}td,th{text-align:left;"
    "padding:4px 10px 4px 0;vertical-align:top;font-size:.9rem;}li{font-size:.9rem;}</style></head><body><div "
    "class=\"card\"><h1>Transfer Receipt</h1>";
constexpr const char COMPLETE_TEXT[] = "<p><strong>Everything from your old PC is on this PC.</strong></p>";
constexpr const char INCOMPLETE_TEXT[] =
    "<p><strong>Not everything from your old PC is on this PC yet.</strong> Click Connect again to move the "
    "rest \xE2\x80\x94 files already transferred will not be duplicated.</p>";
constexpr const char DISK_FULL_FORMAT[] =
    "<p><strong>The disk of this PC is full.</strong> The rest needs about %s more space. Free up space, then "
    "click Connect again.</p>";
constexpr const char TAIL[] = "</div></body></html>";

// After every append that lands, out[length] is 0, so the buffer always holds a terminated string.
struct Page {
  char* out;
  size_t capacity;
  size_t length;
};

// Appends unless that would reach into the room kept for the page's end.
bool append(Page* page, const char* text, size_t length, size_t keep = TAIL_RESERVE) {
  // Every earlier append left length at most capacity - keep - 1, so this subtraction cannot wrap.
  // The 1 is the terminator's byte. With capacity 4096 and keep 512, length stops at 3583 or
  // below. A text that does not fit is dropped whole, and a later shorter one may still land.
  if (length > page->capacity - keep - 1 - page->length) return false;
  memcpy(page->out + page->length, text, length);
  page->length += length;
  page->out[page->length] = 0;
  return true;
}

bool append_text(Page* page, const char* text) { return append(page, text, strlen(text)); }

// Each special character is appended as a whole entity, so a page that runs out of room loses the
// rest of a name but never holds half an entity. All other bytes, UTF-8 included, pass through
// unchanged.
void append_escaped(Page* page, const char* text) {
  for (const char* c = text; *c != 0; ++c) {
    switch (*c) {
      case '&': append_text(page, "&amp;"); break;
      case '<': append_text(page, "&lt;"); break;
      case '>': append_text(page, "&gt;"); break;
      case '"': append_text(page, "&quot;"); break;
      case '\'': append_text(page, "&#39;"); break;
      default: append(page, c, 1); break;
    }
  }
}

// The size is formatted in UTF-16 and converted to a heap UTF-8 string. When the conversion gives
// none, nothing is appended.
void append_size(Page* page, uint64_t bytes) {
  char16_t wide[FORMAT_SIZE_CAPACITY];
  format_size(bytes, wide);
  char* utf8 = wide_to_utf8(wide);
  if (utf8 != nullptr) append_text(page, utf8);
  free(utf8);
}

// 160 bytes holds the longest label here (41 characters), a 20-digit count and the tags. A longer
// line would be cut by snprintf.
void append_count(Page* page, const char* label, uint64_t count) {
  char line[160];
  snprintf(line, sizeof line, "<li>%s: %llu</li>", label, static_cast<unsigned long long>(count));
  append_text(page, line);
}

// The moved file count comes from account_moved, so it leaves out Wi-Fi profiles. "Not on this PC"
// adds the items not saved to those the old PC left out.
void append_summary(Page* page, const TransferAccount* account) {
  append_text(page, "<ul><li>Moved: ");
  char number[32];
  snprintf(number, sizeof number, "%u files (", account_moved(account));
  append_text(page, number);
  append_size(page, account->bytes_moved);
  append_text(page, ")</li>");
  append_count(page, "Saved as new files", account->counts[OUTCOME_SAVED]);
  append_count(page, "Already on this PC with the same contents", account->counts[OUTCOME_ALREADY_THERE]);
  append_count(page, "Saved under a \"(From Old PC)\" name", account->counts[OUTCOME_RENAMED]);
  append_count(page, "Not on this PC", account->counts[OUTCOME_NOT_SAVED] + account->counts[OUTCOME_NOT_OFFERED]);
  append_count(page, "Refused as unsafe names", account->counts[OUTCOME_REFUSED]);
  append_text(page, "</ul>");
}

// One list: a heading, a row per kept entry, and "and N more" for the rest.
void append_list(Page* page, const AccountEntries* list, const char* heading, const char* columns) {
  // An empty list adds no heading and no table.
  if (list->total == 0) return;
  append_text(page, "<h2>");
  append_escaped(page, heading);
  append_text(page, "</h2><table>");
  append_text(page, columns);
  // Only the first ACCOUNT_LIST_MAX entries are stored, while total counts them all.
  uint32_t kept = list->total < ACCOUNT_LIST_MAX ? list->total : ACCOUNT_LIST_MAX;
  uint32_t shown = 0;
  // A row starts only when a whole escaped row still fits above the reserve, so no row is cut
  // mid-way. With RECEIPT_CAPACITY, rows stop once length reaches 2097152 - 512 - 4096 = 2092544.
  for (; shown < kept && page->length + ENTRY_ROOM < page->capacity - TAIL_RESERVE; ++shown) {
    const AccountEntry& entry = list->entries[shown];
    append_text(page, "<tr><td>");
    append_escaped(page, entry.name);
    append_text(page, "</td><td>");
    // Only renamed entries carry a placed name; all others show their reason in words.
    append_escaped(page, entry.placed[0] != 0 ? entry.placed : outcome_reason_text(entry.reason));
    append_text(page, "</td></tr>");
  }
  append_text(page, "</table>");
  // Rows that were never stored and rows that the page had no room for are counted together. With
  // a total of 250 and 100 shown, the page says "and 150 more".
  if (shown < list->total) {
    char more[80];
    snprintf(more, sizeof more, "<p>and %u more.</p>", list->total - shown);
    append_text(page, more);
  }
}

}  // namespace

size_t build_transfer_receipt(const TransferAccount* account, const ReceiptFacts* facts, char* out,
                              size_t capacity) {
  // Returns before writing anything, so `out` is left untouched.
  if (capacity < 4096) return 0;
  Page page = {out, capacity, 0};
  // Terminated first, so the buffer holds a string even if the head does not fit.
  out[0] = 0;
  append_text(&page, HEAD);
  // The verdict comes from the caller's facts, not from the account.
  append_text(&page, facts->complete ? COMPLETE_TEXT : INCOMPLETE_TEXT);
  if (account->disk_full) {
    char16_t wide[FORMAT_SIZE_CAPACITY];
    format_size(facts->rest_needed, wide);
    char* size = wide_to_utf8(wide);
    char line[512];
    // When the size cannot be converted, the sentence is still written, with an empty size.
    snprintf(line, sizeof line, DISK_FULL_FORMAT, size != nullptr ? size : "");
    free(size);
    append_text(&page, line);
  }
  append_summary(&page, account);
  // An account kept without lists gives a receipt of counts only.
  if (account->lists != nullptr) {
    // The lists are appended in this order, so when room runs short the items not on this PC are
    // shown first.
    append_list(&page, &account->lists[LIST_NOT_SAVED], "Not on this PC",
                "<tr><th>File on the old PC</th><th>Why</th></tr>");
    append_list(&page, &account->lists[LIST_RENAMED], "Saved under a \"(From Old PC)\" name",
                "<tr><th>File on the old PC</th><th>Saved on this PC as</th></tr>");
    append_list(&page, &account->lists[LIST_REFUSED], "Refused as unsafe names",
                "<tr><th>Name sent by the old PC</th><th>Why</th></tr>");
    append_list(&page, &account->lists[LIST_ALREADY_THERE], "Already on this PC with the same contents",
                "<tr><th>File</th><th></th></tr>");
  }
  // A keep of 0 spends the reserved bytes, which always leaves room for the tail.
  append(&page, TAIL, strlen(TAIL), 0);
  return page.length;
}
