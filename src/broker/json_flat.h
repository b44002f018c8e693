// The flat JSON helpers of the broker client: escaping a text into a request
// and reading single members out of an answer by searching for the quoted
// key. There is no parser on purpose; what these accept and reject is part of
// the contract with the broker, so every rule below is exact to the byte.
#pragma once
#include <cstddef>
#include <cstdint>

// Longest key pattern, terminator included: the key wrapped in double quotes
// is formatted into this many bytes, so a pattern of more than 127 bytes is
// cut (and then usually no longer ends with its closing quote).
constexpr size_t JSON_KEY_PATTERN_CAPACITY = 128;

// Appends `source` (none: nothing happens) to the zero-terminated text in
// `destination`, whose capacity is `capacity` bytes. Before each source byte
// the room is checked: once the length + 8 reaches the capacity, appending
// stops. '"' and '\' get a backslash, line feed and carriage return become
// \n and \r, every other byte below 0x20 is dropped, all others (0x7F and the
// bytes of UTF-8 sequences) are copied. The result is at most capacity - 7
// bytes plus its terminator and is always terminated. A destination with no
// terminator inside its capacity is left untouched.
void json_append_escaped(char* destination, size_t capacity, const char* source);

// The four readers look for the first occurrence of "key" (quotes included)
// anywhere in `answer`, with no regard to nesting or to string values. A
// missing pattern, or a value in a form the reader does not take, gives the
// default. A none answer or key counts as a missing pattern.

// After the pattern, tabs, spaces and colons are skipped; a digit or '-'
// starts a decimal number converted as the C library's atof does in the "C"
// locale, anything else (quote, '+', '.', letter, line feed, end) gives
// `fallback`. Hexadecimal, "inf" and "nan" forms are not numbers here.
double json_get_number(const char* answer, const char* key, double fallback);

// As json_get_number, converted as a base-10 signed 64-bit integer that
// saturates at INT64_MIN / INT64_MAX on overflow.
int64_t json_get_int(const char* answer, const char* key, int64_t fallback);

// After skipping tabs, spaces and colons: 1 when the text goes on with
// "true" or with '1', otherwise 0.
int json_get_bool(const char* answer, const char* key);

// Makes `out` empty, then: after the pattern, optional white space (tab,
// line feed, carriage return, space), a colon, optional white space and a
// double quote; copies from there up to an unescaped '"' or the end of the
// text. \n, \r and \t give their control characters, a backslash before any
// other character gives that character (\u is not decoded), a backslash that
// ends the text is kept. At most capacity - 1 bytes are stored; `out` is
// always terminated when the capacity is at least 1.
void json_get_string(const char* answer, const char* key, char* out, size_t capacity);
