// The old PC's record of what it could not send, "__meta__/not_sent.txt":
// UTF-8 lines "KIND<TAB>NAME", KIND one of open, read, changed, long. It
// comes from the other machine, so it is read as untrusted bytes: every
// line is bounded by the text it lies in, a name by the protocol's name
// limit, and a line that is not one of the four kinds is reported as
// unreadable rather than guessed at.
#pragma once
#include <cstddef>
#include <cstdint>

// The record is kept whole up to this many bytes; a longer one cannot be
// settled.
constexpr uint64_t NOT_SENT_RECORD_MAX = 1048576;

enum NotSentKind : int {
  NOT_SENT_OPEN = 0,     // could not be opened: not sent
  NOT_SENT_READ = 1,     // could not be read: sent padded
  NOT_SENT_CHANGED = 2,  // changed since the scan: sent as the scan announced it
  NOT_SENT_LONG = 3,     // left out by the scan: its path is too long
};

struct NotSentLine {
  NotSentKind kind;
  const char* name;  // inside the text; not terminated
  size_t name_len;   // 1 .. LAN_NAME_MAX
};

enum NotSentStep : int {
  NOT_SENT_LINE = 0,        // `line` holds the next line
  NOT_SENT_UNREADABLE = 1,  // the next line is not one of the four kinds; it was passed over
  NOT_SENT_END = 2,         // no lines left
};

// Reads the line at text[*offset] (of `length` bytes) and moves *offset
// past it. Lines end in "\n"; a "\r" before it is dropped; a last line
// without "\n" counts; empty lines are passed over. A name must be 1 to
// LAN_NAME_MAX bytes without a NUL.
NotSentStep not_sent_next(const char* text, size_t length, size_t* offset, NotSentLine* line);
