// Bounded UTF-16 / UTF-8 text. The conversions are written out here rather
// than taken from the platform so that the same code runs natively under the
// sanitizers; they follow Windows' UTF-8 rules (U+FFFD for what cannot be
// converted).
#include "util/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Reads one code point at text[*i] and advances *i.
char32_t next_code_point_utf16(const char16_t* text, size_t* i) {
  char16_t unit = text[*i];
  *i += 1;
  if (is_high_surrogate(unit) && is_low_surrogate(text[*i])) {
    char32_t low = text[*i];
    *i += 1;
    return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
  }
  if (is_high_surrogate(unit) || is_low_surrogate(unit)) return REPLACEMENT;
  return unit;
}

size_t utf8_length_of(char32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;
  return 4;
}

void put_utf8(char32_t cp, char* out) {
  auto* o = reinterpret_cast<unsigned char*>(out);
  switch (utf8_length_of(cp)) {
    case 1: o[0] = static_cast<unsigned char>(cp); break;
    case 2:
      o[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      break;
    case 3:
      o[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      o[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      break;
    default:
      o[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      break;
  }
}

}  // namespace

char32_t utf8_next(const unsigned char* bytes, size_t length, size_t* i) {
  unsigned char lead = bytes[*i];
  *i += 1;
  if (lead < 0x80) return lead;
  size_t extra;
  char32_t cp;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return UTF8_INVALID;
  }
  for (size_t k = 0; k < extra; ++k) {
    if (*i >= length || (bytes[*i] & 0xC0) != 0x80) return UTF8_INVALID;
    cp = (cp << 6) | (bytes[*i] & 0x3F);
    *i += 1;
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return UTF8_INVALID;
  return cp;
}

size_t wide_length(const char16_t* text) {
  size_t n = 0;
  if (text == nullptr) return 0;
  while (text[n] != 0) ++n;
  return n;
}

void wide_copy_bounded(char16_t* destination, size_t capacity, size_t limit, const char16_t* source) {
  if (capacity == 0) return;
  if (limit >= capacity) limit = capacity - 1;
  size_t n = 0;
  if (source != nullptr) {
    while (n < limit && source[n] != 0) {
      destination[n] = source[n];
      ++n;
    }
  }
  destination[n] = 0;
}

void wide_from_utf8_bounded(char16_t* destination, size_t capacity, size_t limit, const char* utf8) {
  if (capacity == 0) return;
  if (limit >= capacity) limit = capacity - 1;
  size_t n = 0;
  if (utf8 != nullptr) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8);
    size_t length = strlen(utf8);
    size_t i = 0;
    while (n < limit && i < length) {
      char32_t cp = utf8_next(bytes, length, &i);
      if (cp == UTF8_INVALID) cp = REPLACEMENT;
      if (cp >= 0x10000) {
        // A pair is stored whole or, when only one unit fits, its high half:
        // the cut falls at the unit limit like every other bounded write.
        destination[n++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        if (n < limit) destination[n++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        destination[n++] = static_cast<char16_t>(cp);
      }
    }
  }
  destination[n] = 0;
}

void wide_format_bounded(char16_t* destination, size_t capacity, size_t limit, const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  int written = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (written < 0) buffer[0] = 0;
  wide_from_utf8_bounded(destination, capacity, limit, buffer);
}

char* wide_to_utf8(const char16_t* text) {
  size_t bytes = 0;
  size_t i = 0;
  if (text != nullptr) {
    while (text[i] != 0) bytes += utf8_length_of(next_code_point_utf16(text, &i));
  }
  char* out = static_cast<char*>(malloc(bytes + 1));
  if (out == nullptr) {
    out = static_cast<char*>(malloc(1));
    if (out != nullptr) out[0] = 0;
    return out;
  }
  size_t o = 0;
  i = 0;
  if (text != nullptr) {
    while (text[i] != 0) {
      char32_t cp = next_code_point_utf16(text, &i);
      put_utf8(cp, out + o);
      o += utf8_length_of(cp);
    }
  }
  out[o] = 0;
  return out;
}

void wide_escape_ampersands(char16_t* destination, size_t capacity, const char16_t* source) {
  if (capacity == 0) return;
  size_t n = 0;
  for (size_t i = 0; source != nullptr && source[i] != 0; ++i) {
    size_t needed = source[i] == u'&' ? 2 : 1;
    if (needed > capacity - 1 - n) break;
    destination[n++] = source[i];
    if (needed == 2) destination[n++] = u'&';
  }
  destination[n] = 0;
}

void ascii_copy_bounded(char* destination, size_t capacity, const char* source) {
  if (capacity == 0) return;
  size_t n = 0;
  if (source != nullptr) {
    while (n + 1 < capacity && source[n] != 0) {
      destination[n] = source[n];
      ++n;
    }
  }
  destination[n] = 0;
}

bool wide_join_path(char16_t* out, size_t limit, const char16_t* folder, const char16_t* name) {
  size_t folder_length = wide_length(folder);
  size_t name_length = wide_length(name);
  out[0] = 0;
  // folder + '\\' + name must fit in limit units; written so it cannot overflow.
  if (folder_length >= limit || name_length >= limit - folder_length) return false;
  memcpy(out, folder, folder_length * sizeof(char16_t));
  out[folder_length] = u'\\';
  memcpy(out + folder_length + 1, name, name_length * sizeof(char16_t));
  out[folder_length + 1 + name_length] = 0;
  return true;
}
