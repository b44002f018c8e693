// Placement's decisions on untrusted item names. Nothing here touches the
// file system; the Windows shell asks these functions before it creates a
// folder or a file.
#include "newpc/placement_rules.h"

#include <cstring>

#include "lan/lan_protocol.h"
#include "util/text.h"

namespace {

// `length` must equal strlen(text). The trailing "/" makes a bare "Desktop" or "DesktopX" fail to
// match.
struct FolderPrefix {
  const char* text;
  size_t length;
};

// The only first components a user file may have, compared case-sensitively.
constexpr FolderPrefix USER_FOLDERS[] = {
    {"Desktop/", 8}, {"Documents/", 10}, {"Pictures/", 9}, {"Music/", 6}, {"Videos/", 7},
};

bool starts_with(const char* name, size_t length, const char* prefix, size_t prefix_length) {
  return length >= prefix_length && memcmp(name, prefix, prefix_length) == 0;
}

// Exact byte equality; `name` needs no terminator.
bool equals(const char* name, size_t length, const char* text) {
  size_t text_length = strlen(text);
  return length == text_length && memcmp(name, text, length) == 0;
}

// Whether some component of the name, between "/" or "\\" separators or
// the ends, is exactly "..". Two dots inside a name ("AC..DC.mp3") are
// ordinary characters.
bool has_parent_component(const char* name, size_t length) {
  // `i` runs up to `length` inclusive, so the last component is checked too. For Music/../x, the
  // separator at index 8 closes the component at 6..7, which is "..".
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || name[i] == '/' || name[i] == '\\') {
      if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return true;
      start = i + 1;
    }
  }
  return false;
}

// Rejects invalid sequences and an encoded U+0000, which would cut a UTF-16 path short.
bool valid_utf8_without_nul(const char* name, size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(name);
  size_t i = 0;
  while (i < length) {
    char32_t cp = utf8_next(bytes, length, &i);
    if (cp == UTF8_INVALID || cp == 0) return false;
  }
  return true;
}

// Folds only a to z; every other unit is left as it is.
char16_t ascii_upper(char16_t unit) { return unit >= u'a' && unit <= u'z' ? unit - (u'a' - u'A') : unit; }

bool equals_ignoring_case(const char16_t* text, size_t length, const char* ascii) {
  size_t ascii_length = strlen(ascii);
  if (length != ascii_length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (ascii_upper(text[i]) != ascii_upper(static_cast<char16_t>(ascii[i]))) return false;
  }
  return true;
}

// The device names Windows reserves in every folder. `base` is the
// component up to its first dot, trailing spaces removed.
bool reserved_device_name(const char16_t* base, size_t length) {
  // Numbered COM and LPT names are matched only at exactly four units, so COM1 and lpt² are
  // reserved but COM10 is not.
  static const char* const PLAIN[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* name : PLAIN) {
    if (equals_ignoring_case(base, length, name)) return true;
  }
  if (length == 4) {
    bool com = equals_ignoring_case(base, 3, "COM");
    bool lpt = equals_ignoring_case(base, 3, "LPT");
    char16_t digit = base[3];
    bool numbered = (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
    if ((com || lpt) && numbered) return true;
  }
  return false;
}

}  // namespace

// Meta and not-sent names are recognized before the path rules. Then absolute names, any colon,
// ".." components and invalid UTF-8 are discarded. The Wi-Fi prefix is checked before bookmarks
// and user folders. Bookmark names count only when has_local_appdata is set; otherwise they fall
// through to the folder prefixes.
ItemClass classify_item_name(const char* name, size_t length, bool has_local_appdata) {
  ItemClass discarded = {ITEM_DISCARDED, BOOKMARKS_NONE};
  if (name == nullptr || length == 0) return discarded;
  if (equals(name, length, LAN_META_NAME)) return {ITEM_META, BOOKMARKS_NONE};
  if (equals(name, length, PLACEMENT_NOT_SENT_ITEM)) return {ITEM_NOT_SENT, BOOKMARKS_NONE};
  if (name[0] == '\0' || name[0] == '/' || name[0] == '\\') return discarded;
  if (memchr(name, ':', length) != nullptr) return discarded;
  if (has_parent_component(name, length)) return discarded;
  if (!valid_utf8_without_nul(name, length)) return discarded;
  if (starts_with(name, length, PLACEMENT_WIFI_PREFIX, strlen(PLACEMENT_WIFI_PREFIX))) {
    return {ITEM_WIFI, BOOKMARKS_NONE};
  }
  if (has_local_appdata && equals(name, length, PLACEMENT_CHROME_ITEM)) return {ITEM_BOOKMARKS, BOOKMARKS_CHROME};
  if (has_local_appdata && equals(name, length, PLACEMENT_EDGE_ITEM)) return {ITEM_BOOKMARKS, BOOKMARKS_EDGE};
  for (const FolderPrefix& folder : USER_FOLDERS) {
    if (starts_with(name, length, folder.text, folder.length)) return {ITEM_USER_FILE, BOOKMARKS_NONE};
  }
  return discarded;
}

// Refuses the empty component, "." and "..", units below 0x20, the nine characters Windows
// forbids, a trailing dot or space, device names, and the two shell files.
bool path_component_allowed(const char16_t* component, size_t length) {
  if (length == 0) return false;
  if (length == 1 && component[0] == u'.') return false;
  if (length == 2 && component[0] == u'.' && component[1] == u'.') return false;
  for (size_t i = 0; i < length; ++i) {
    char16_t unit = component[i];
    if (unit < 0x20) return false;
    switch (unit) {
      case u'<': case u'>': case u':': case u'"': case u'/': case u'\\': case u'|': case u'?': case u'*':
        return false;
      default:
        break;
    }
  }
  char16_t last = component[length - 1];
  if (last == u'.' || last == u' ') return false;
  // The device check uses the part before the first dot, with trailing spaces removed. For
  // example, "nul .txt" gives "nul" and "aux.tar.gz" gives "aux"; both are refused.
  size_t base = 0;
  while (base < length && component[base] != u'.') ++base;
  size_t trimmed = base;
  while (trimmed > 0 && component[trimmed - 1] == u' ') --trimmed;
  if (reserved_device_name(component, trimmed)) return false;
  // These two compare the whole component, ignoring ASCII case.
  if (equals_ignoring_case(component, length, "desktop.ini")) return false;
  if (equals_ignoring_case(component, length, "thumbs.db")) return false;
  return true;
}

bool user_file_destination(const char16_t* profile_dir, const char* name, size_t length,
                           char16_t out[PLACEMENT_PATH_CAPACITY]) {
  // Cleared first so every failure leaves an empty path.
  out[0] = 0;
  if (profile_dir == nullptr || profile_dir[0] == 0) return false;
  // Passing false keeps bookmark item names from ever becoming user files.
  if (classify_item_name(name, length, false).kind != ITEM_USER_FILE) return false;
  // A backslash would become a separator of its own once "/" turns into "\".
  if (memchr(name, '\\', length) != nullptr) return false;

  char16_t relative[PLACEMENT_PATH_CAPACITY];
  size_t units = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(name);
  size_t i = 0;
  while (i < length) {
    char32_t cp = utf8_next(bytes, length, &i);
    if (cp == UTF8_INVALID) return false;
    // A code point above U+FFFF takes a surrogate pair. For example, U+1F600 gives 0xF600, then
    // 0xD800+0x3D and 0xDC00+0x200.
    size_t needed = cp >= 0x10000 ? 2 : 1;
    if (units + needed > PLACEMENT_PATH_LIMIT) return false;
    if (cp >= 0x10000) {
      relative[units++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      relative[units++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      relative[units++] = cp == U'/' ? u'\\' : static_cast<char16_t>(cp);
    }
  }
  relative[units] = 0;

  size_t start = 0;
  // Every component is checked, the folder name and the last one included. A trailing "/" leaves
  // an empty last component, which is refused.
  for (size_t k = 0; k <= units; ++k) {
    if (k == units || relative[k] == u'\\') {
      if (!path_component_allowed(relative + start, k - start)) return false;
      start = k + 1;
    }
  }
  // The prefix fixed the first component as one of the five folders, and no
  // component can climb out, so the joined path lies inside that folder.
  return wide_join_path(out, PLACEMENT_PATH_LIMIT, profile_dir, relative);
}

// Inserts " (From Old PC)", or " (From Old PC n)" for n of 2 or more, before the extension. With
// C:\x\report.pdf and n 3, the result is C:\x\report (From Old PC 3).pdf.
bool from_old_pc_name(const char16_t* destination, unsigned n, char16_t out[PLACEMENT_PATH_CAPACITY]) {
  out[0] = 0;
  if (n == 0 || destination == nullptr) return false;
  size_t length = wide_length(destination);
  size_t dot = length;
  size_t slash = length;
  for (size_t i = 0; i < length; ++i) {
    if (destination[i] == u'.') dot = i;
    if (destination[i] == u'\\') slash = i;
  }
  // The last dot counts as an extension only after the last backslash, so a dot in a folder name
  // is ignored. A leading dot, as in \.profile, counts too.
  bool extension = dot < length && (slash == length || slash < dot);
  size_t stem = extension ? dot : length;

  char suffix_ascii[32];
  size_t suffix_length = 0;
  {
    const char* text = " (From Old PC";
    for (const char* p = text; *p != 0; ++p) suffix_ascii[suffix_length++] = *p;
    if (n >= 2) {
      char digits[12];
      size_t count = 0;
      // Digits come out least significant first and the while loop copies them back in reverse.
      // For example, 12 is stored as "21" and written as "12".
      for (unsigned v = n; v != 0; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
      suffix_ascii[suffix_length++] = ' ';
      while (count > 0) suffix_ascii[suffix_length++] = digits[--count];
    }
    suffix_ascii[suffix_length++] = ')';
  }
  // The check counts the whole suffix, so the result never exceeds PLACEMENT_PATH_LIMIT units plus
  // its terminator.
  if (length + suffix_length > PLACEMENT_PATH_LIMIT) return false;
  size_t o = 0;
  for (size_t i = 0; i < stem; ++i) out[o++] = destination[i];
  for (size_t i = 0; i < suffix_length; ++i) out[o++] = static_cast<char16_t>(suffix_ascii[i]);
  for (size_t i = stem; i < length; ++i) out[o++] = destination[i];
  out[o] = 0;
  return true;
}

// True whenever the prefix matches. Only the leading decimal digits after it are read, and none
// gives 0. Values above UINT32_MAX clamp to UINT32_MAX: for example, 4294967296 gives 0xFFFFFFFF.
bool parse_apps_mask(const char* text, uint32_t* mask) {
  size_t prefix = strlen(PLACEMENT_META_PREFIX);
  if (strncmp(text, PLACEMENT_META_PREFIX, prefix) != 0) return false;
  uint64_t value = 0;
  for (const char* p = text + prefix; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > UINT32_MAX) value = UINT32_MAX + static_cast<uint64_t>(1);  // stays saturated, never wraps
  }
  *mask = value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
  return true;
}

// Returns the index of the last backslash, which is the folder's length without that separator;
// with no backslash it returns 0. For example, C:\a\b.txt gives 4.
size_t path_folder_length(const char16_t* path) {
  size_t length = wide_length(path);
  size_t slash = 0;
  for (size_t i = 0; i < length; ++i) {
    if (path[i] == u'\\') slash = i;
  }
  return slash;
}
