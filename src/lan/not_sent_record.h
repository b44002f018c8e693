// The record "__meta__/not_sent.txt" that the old PC sends just before the
// end marker when it could not send every file whole: one UTF-8 line per
// file, "REASON<TAB>NAME<LF>", NAME as on the wire. A new PC reads it so that
// a file left out, padded with zeros or changed under the send is never
// counted as moved. A receiver that does not know the name discards it.
//
// Reasons: "open" (the file could not be opened or sized: nothing was sent
// for it), "read" (a read failed or ended early: the missing part went as
// zeros), "changed" (its size or last-write time differs from the scan's, or
// changed on the open handle while it was sent), "long" (the scan left it
// out because its path is too long for the old PC's path limit).
//
// Bound: the text is at most NOT_SENT_TEXT_LIMIT (1 MiB) bytes, so the
// record is at most 1 MiB + 33 bytes on the wire whatever the old PC holds
// (tens of thousands of too-long names included). Lines are added while
// they fit below the limit less NOT_SENT_MORE_RESERVE; every line that does
// not fit (or whose name holds a line feed or a tab, or for which memory
// could not be had) is counted instead, and the text then ends with one
// line "more<TAB>COUNT<LF>", so a reader always knows the list is cut.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr const char NOT_SENT_NAME[] = "__meta__/not_sent.txt";
constexpr uint32_t NOT_SENT_NAME_SIZE = 21;
constexpr size_t NOT_SENT_TEXT_LIMIT = 1u << 20;
constexpr size_t NOT_SENT_MORE_RESERVE = 32;  // "more\t18446744073709551615\n" is 26 bytes
constexpr size_t NOT_SENT_FIRST_CAPACITY = 4096;

enum NotSentReason : int {
  NOT_SENT_NONE = 0,  // sent whole: no line
  NOT_SENT_OPEN = 1,
  NOT_SENT_READ = 2,
  NOT_SENT_CHANGED = 3,
  NOT_SENT_LONG = 4,
};

// The lines so far (heap, owned; none while empty) and the count of lines
// that did not fit. Zero-initialise before use; release with not_sent_free.
struct NotSentRecord {
  char* text;
  size_t length;
  size_t capacity;
  uint64_t lines;  // lines in the text ("more" not counted)
  uint64_t more;
};

// Adds "REASON\tNAME\n". Returns 1 when the line was added; 0 when it was
// counted in `more` instead (no room below the bound, no memory, a name that
// is empty or holds a line feed or tab, or reason NOT_SENT_NONE).
int not_sent_add(NotSentRecord* record, NotSentReason reason, const char* name, size_t name_len);

// Appends the lines and the count of `from` to `record`, under the same
// bound (what does not fit is counted).
void not_sent_add_all(NotSentRecord* record, const NotSentRecord* from);

// True when there is nothing to say: no line and nothing counted.
bool not_sent_empty(const NotSentRecord* record);

// Ends the text with "more\tCOUNT\n" when lines were counted, and returns the
// whole text's length (0 for an empty record, which then goes nowhere).
// Call once, after the last line.
size_t not_sent_finish(NotSentRecord* record);

// How many files the record stands for: its lines and the count of those
// that did not fit. Still right after not_sent_finish and after the text
// was sent (encrypted in place).
uint64_t not_sent_count(const NotSentRecord* record);

// Frees the text and zeroes the record. Safe on a zeroed record.
void not_sent_free(NotSentRecord* record);

// What the scan found and what the open handle says: size and last-write
// time (100 ns units since 1601; 0 when not known).
struct FileStamp {
  uint64_t size;
  uint64_t last_write;
};

// A file counts as changed when its stamp at opening differs from the
// scan's (a last-write time of 0 on either side is not compared), or when
// its stamp on the handle after the send differs from the one at opening.
bool file_stamp_changed(const FileStamp* scan, const FileStamp* opened, const FileStamp* after_send);

// The line for an entry that was opened and sent: changed wins over a padded
// read (a file that shrank under the send was padded because it changed).
NotSentReason sent_entry_reason(bool padded, bool changed);
