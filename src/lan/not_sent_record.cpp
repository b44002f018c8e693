// Building the old PC's not-sent record under its size bound.
#include "lan/not_sent_record.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Gives the word that starts a line, or nullptr for NOT_SENT_NONE and any unknown value, which
// not_sent_add then counts in `more` instead of writing a line.
const char* reason_word(NotSentReason reason) {
  switch (reason) {
    case NOT_SENT_OPEN: return "open";
    case NOT_SENT_READ: return "read";
    case NOT_SENT_CHANGED: return "changed";
    case NOT_SENT_LONG: return "long";
    case NOT_SENT_NONE:
    default: return nullptr;
  }
}

// A name with a line feed or tab would break the "REASON<TAB>NAME<LF>" shape for a reader, so such
// names, and empty ones, go to the count.
bool name_fits_a_line(const char* name, size_t name_len) {
  if (name == nullptr || name_len == 0) return false;
  return memchr(name, '\n', name_len) == nullptr && memchr(name, '\t', name_len) == nullptr;
}

// Makes room for `extra` more bytes, growing geometrically up to the bound.
bool reserve(NotSentRecord* record, size_t extra) {
  // Example: capacity 0 and 10 bytes needed gives 4096; capacity 4096 and 5000 needed doubles to
  // 8192; growth stops at NOT_SENT_TEXT_LIMIT, which callers have already checked `needed`
  // against.
  size_t needed = record->length + extra;
  if (needed <= record->capacity) return true;
  size_t capacity = record->capacity == 0 ? NOT_SENT_FIRST_CAPACITY : record->capacity;
  while (capacity < needed) capacity *= 2;
  if (capacity > NOT_SENT_TEXT_LIMIT) capacity = NOT_SENT_TEXT_LIMIT;
  void* grown = realloc(record->text, capacity);
  if (grown == nullptr) return false;
  record->text = static_cast<char*>(grown);
  record->capacity = capacity;
  return true;
}

// Appends bytes that are already known to stay below the line bound.
int append_line(NotSentRecord* record, const char* line, size_t length) {
  // The check leaves NOT_SENT_MORE_RESERVE free below the limit so the closing "more" line always
  // fits; a line that does not fit is counted, not cut.
  if (length > NOT_SENT_TEXT_LIMIT - NOT_SENT_MORE_RESERVE - record->length || !reserve(record, length)) {
    record->more += 1;
    return 0;
  }
  memcpy(record->text + record->length, line, length);
  record->length += length;
  record->lines += 1;
  return 1;
}

}  // namespace

int not_sent_add(NotSentRecord* record, NotSentReason reason, const char* name, size_t name_len) {
  const char* word = reason_word(reason);
  if (word == nullptr || !name_fits_a_line(name, name_len)) {
    record->more += 1;
    return 0;
  }
  size_t word_len = strlen(word);
  size_t room = NOT_SENT_TEXT_LIMIT - NOT_SENT_MORE_RESERVE - record->length;
  // Tested in this order so no subtraction wraps: with room 10 and an 8-byte name, "open" needs 4
  // + 2 = 6 bytes but only 2 remain, so the file is counted.
  if (name_len > room || word_len + 2 > room - name_len || !reserve(record, word_len + name_len + 2)) {
    record->more += 1;
    return 0;
  }
  char* at = record->text + record->length;
  memcpy(at, word, word_len);
  at[word_len] = '\t';
  memcpy(at + word_len + 1, name, name_len);
  at[word_len + 1 + name_len] = '\n';
  record->length += word_len + name_len + 2;
  record->lines += 1;
  return 1;
}

void not_sent_add_all(NotSentRecord* record, const NotSentRecord* from) {
  size_t start = 0;
  // Each piece keeps its line feed; a last piece without one is taken whole, and every piece goes
  // through append_line so the bound still holds.
  while (start < from->length) {
    const char* end = static_cast<const char*>(memchr(from->text + start, '\n', from->length - start));
    size_t line = end == nullptr ? from->length - start : static_cast<size_t>(end - (from->text + start)) + 1;
    append_line(record, from->text + start, line);
    start += line;
  }
  record->more += from->more;
}

bool not_sent_empty(const NotSentRecord* record) { return record->length == 0 && record->more == 0; }

size_t not_sent_finish(NotSentRecord* record) {
  // Nothing was counted, so the text ends with its last file line.
  if (record->more == 0) return record->length;
  char line[NOT_SENT_MORE_RESERVE];
  // Example: a count of 3 gives "more\t3\n", 7 bytes.
  int length = snprintf(line, sizeof line, "more\t%llu\n", static_cast<unsigned long long>(record->more));
  // The reserve below the bound is always left free, so only memory can fail.
  if (length > 0 && reserve(record, static_cast<size_t>(length))) {
    memcpy(record->text + record->length, line, static_cast<size_t>(length));
    record->length += static_cast<size_t>(length);
  }
  return record->length;
}

uint64_t not_sent_count(const NotSentRecord* record) { return record->lines + record->more; }

void not_sent_free(NotSentRecord* record) {
  free(record->text);
  *record = NotSentRecord{};
}

bool file_stamp_changed(const FileStamp* scan, const FileStamp* opened, const FileStamp* after_send) {
  if (scan->size != opened->size) return true;
  // Size is always compared, last-write only when both sides know it; the check after the send
  // compares both fields strictly.
  if (scan->last_write != 0 && opened->last_write != 0 && scan->last_write != opened->last_write) return true;
  return after_send->size != opened->size || after_send->last_write != opened->last_write;
}

NotSentReason sent_entry_reason(bool padded, bool changed) {
  // A file that changed may also have been padded; only "changed" is reported.
  if (changed) return NOT_SENT_CHANGED;
  return padded ? NOT_SENT_READ : NOT_SENT_NONE;
}
