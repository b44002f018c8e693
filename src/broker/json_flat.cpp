// Flat JSON escaping and member reading for broker requests and answers.
// See json_flat.h for the exact rules; the conversions reproduce the Windows
// C runtime's atof and _strtoi64 (base 10) with portable library calls.
#include "broker/json_flat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void json_append_escaped(char* destination, size_t capacity, const char* source) {
  if (source == nullptr || destination == nullptr || capacity == 0) return;
  size_t length = strnlen(destination, capacity);
  if (length == capacity) return;  // not a text: there is no end to append at
  for (const char* p = source; *p != '\0'; ++p) {
    if (length + 8 >= capacity) break;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      destination[length++] = '\\';
      destination[length++] = static_cast<char>(c);
    } else if (c == '\n') {
      destination[length++] = '\\';
      destination[length++] = 'n';
    } else if (c == '\r') {
      destination[length++] = '\\';
      destination[length++] = 'r';
    } else if (c < 0x20) {
      continue;
    } else {
      destination[length++] = static_cast<char>(c);
    }
  }
  destination[length] = '\0';
}

// The first occurrence of "key" in the answer, or none.
static const char* find_member(const char* answer, const char* key) {
  if (answer == nullptr || key == nullptr) return nullptr;
  char pattern[JSON_KEY_PATTERN_CAPACITY];
  snprintf(pattern, sizeof pattern, "\"%s\"", key);
  const char* found = strstr(answer, pattern);
  if (found == nullptr) return nullptr;
  return found + strlen(pattern);
}

static const char* skip_tab_space_colon(const char* p) {
  while (*p == '\t' || *p == ' ' || *p == ':') ++p;
  return p;
}

static bool starts_number(char c) { return (c >= '0' && c <= '9') || c == '-'; }

// atof in the "C" locale: an optional '-', then digits with an optional
// fraction and exponent. Windows' msvcrt atof reads "0x1A" as 0 and "-inf" as
// 0, where a C99 strtod reads hexadecimal and infinities; those two forms are
// settled here before strtod sees the text, so every build reads alike.
static double decimal_to_double(const char* text) {
  const char* p = text;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return negative ? -0.0 : 0.0;
  if (!(*p >= '0' && *p <= '9') && *p != '.') return 0.0;
  return strtod(text, nullptr);
}

double json_get_number(const char* answer, const char* key, double fallback) {
  const char* p = find_member(answer, key);
  if (p == nullptr) return fallback;
  p = skip_tab_space_colon(p);
  if (!starts_number(*p)) return fallback;
  return decimal_to_double(p);
}

int64_t json_get_int(const char* answer, const char* key, int64_t fallback) {
  const char* p = find_member(answer, key);
  if (p == nullptr) return fallback;
  p = skip_tab_space_colon(p);
  if (!starts_number(*p)) return fallback;
  // strtoll saturates at LLONG_MIN / LLONG_MAX as _strtoi64 does.
  return static_cast<int64_t>(strtoll(p, nullptr, 10));
}

int json_get_bool(const char* answer, const char* key) {
  const char* p = find_member(answer, key);
  if (p == nullptr) return 0;
  p = skip_tab_space_colon(p);
  if (strncmp(p, "true", 4) == 0 || *p == '1') return 1;
  return 0;
}

static const char* skip_white(const char* p) {
  while (*p == '\t' || *p == '\n' || *p == '\r' || *p == ' ') ++p;
  return p;
}

void json_get_string(const char* answer, const char* key, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  out[0] = '\0';
  const char* p = find_member(answer, key);
  if (p == nullptr) return;
  p = skip_white(p);
  if (*p != ':') return;
  p = skip_white(p + 1);
  if (*p != '"') return;
  ++p;
  size_t length = 0;
  while (*p != '\0' && *p != '"' && length < capacity - 1) {
    char c = *p;
    if (c == '\\' && p[1] != '\0') {
      char next = p[1];
      if (next == 'n') {
        c = '\n';
      } else if (next == 'r') {
        c = '\r';
      } else if (next == 't') {
        c = '\t';
      } else {
        c = next;
      }
      p += 2;
    } else {
      ++p;
    }
    out[length++] = c;
  }
  out[length] = '\0';
}
