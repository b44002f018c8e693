// Bounded text for the fixed-capacity fields of the wizard.
//
// "Wide" text is UTF-16 in char16_t units, so capacities match Windows'
// wchar_t exactly; the Win32 shell casts it to wchar_t at the API boundary.
// Every writer here takes the field's capacity and the unit limit at which it
// must cut, and sets the terminator itself, so a reader always meets a zero
// unit inside the array.
#pragma once
#include <cstddef>
#include <cstdint>

// Number of units before the terminator.
size_t wide_length(const char16_t* text);

// Copies at most `limit` units of `source` (none counts as empty) into
// `destination` and terminates it right after the last unit copied.
// `limit` must be below `capacity`; the units from limit + 1 on are never
// written, so they keep the zeros they hold.
void wide_copy_bounded(char16_t* destination, size_t capacity, size_t limit, const char16_t* source);

// What utf8_next gives for bytes that are not valid UTF-8.
constexpr char32_t UTF8_INVALID = 0xFFFFFFFF;

// Decodes the code point that starts at bytes[*i] (the text has `length`
// bytes; *i must be below it) and advances *i past it. Overlong forms,
// surrogates, values above U+10FFFF, stray continuation bytes and sequences
// cut short give UTF8_INVALID; *i then moves past the lead byte and the
// continuation bytes that followed it. The one decoder of the program: the
// lenient conversions make U+FFFD of UTF8_INVALID, the strict ones refuse.
char32_t utf8_next(const unsigned char* bytes, size_t length, size_t* i);

// Converts UTF-8 to UTF-16 (invalid sequences become U+FFFD) and stores at
// most `limit` units, terminated as wide_copy_bounded does.
void wide_from_utf8_bounded(char16_t* destination, size_t capacity, size_t limit, const char* utf8);

// printf-style formatting of a UTF-8 text, stored as UTF-16 within `limit`.
void wide_format_bounded(char16_t* destination, size_t capacity, size_t limit, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Converts zero-terminated UTF-16 to a heap UTF-8 text that the caller frees
// with free(). An unpaired surrogate becomes U+FFFD (EF BF BD), as Windows'
// own conversion does. Never none unless even an empty text cannot be had.
char* wide_to_utf8(const char16_t* text);

// Copies `source` into `destination` with every "&" doubled, as controls
// that take "&" as a mnemonic marker want their text, so that each ampersand
// is shown (and read) as itself. Stops before a unit that would not fit,
// never splitting a doubled pair; always terminates.
void wide_escape_ampersands(char16_t* destination, size_t capacity, const char16_t* source);

// Copies at most capacity - 1 bytes of `source` and always terminates.
void ascii_copy_bounded(char* destination, size_t capacity, const char* source);

// Writes folder, a backslash and name into `out` (room for limit + 1 units).
// Returns false, leaving `out` empty, when the result would be longer than
// `limit` units: a cut path would name some other file.
bool wide_join_path(char16_t* out, size_t limit, const char16_t* folder, const char16_t* name);
