// Reading the old PC's not-sent record one line at a time, within the
// bytes it was given.
#include "newpc/not_sent_record.h"

#include <cstring>

#include "lan/lan_protocol.h"

namespace {

struct KindWord {
  const char* word;
  size_t length;
  NotSentKind kind;
};

// Each length equals its word's length, and words match only at exactly that length, so "opened"
// is not taken as "open".
constexpr KindWord KIND_WORDS[] = {
    {"open", 4, NOT_SENT_OPEN},
    {"read", 4, NOT_SENT_READ},
    {"changed", 7, NOT_SENT_CHANGED},
    {"long", 4, NOT_SENT_LONG},
};

// Splits one line (without its end) into kind and name.
bool parse_line(const char* line, size_t length, NotSentLine* out) {
  // Only the first tab splits the line, so any later tab belongs to the name.
  const char* tab = static_cast<const char*>(memchr(line, '\t', length));
  if (tab == nullptr) return false;
  size_t word = static_cast<size_t>(tab - line);
  // For "read\tx", length 6 and word 4 give a name_len of 1.
  size_t name_len = length - word - 1;
  if (name_len == 0 || name_len > LAN_NAME_MAX || memchr(tab + 1, '\0', name_len) != nullptr) return false;
  for (const KindWord& kind : KIND_WORDS) {
    if (word == kind.length && memcmp(line, kind.word, word) == 0) {
      *out = {kind.kind, tab + 1, name_len};
      return true;
    }
  }
  return false;
}

}  // namespace

NotSentStep not_sent_next(const char* text, size_t length, size_t* offset, NotSentLine* line) {
  while (*offset < length) {
    const char* start = text + *offset;
    size_t left = length - *offset;
    const char* end = static_cast<const char*>(memchr(start, '\n', left));
    size_t line_len = end != nullptr ? static_cast<size_t>(end - start) : left;
    *offset += end != nullptr ? line_len + 1 : line_len;
    // The "\r" is dropped before the empty-line test, so a bare "\r\n" line is skipped.
    if (line_len > 0 && start[line_len - 1] == '\r') --line_len;
    if (line_len == 0) continue;
    // A bad line is still consumed, so the caller can keep calling.
    return parse_line(start, line_len, line) ? NOT_SENT_LINE : NOT_SENT_UNREADABLE;
  }
  return NOT_SENT_END;
}
