// What the folder walk lists and what it leaves out.
#include "oldpc/content_scan.h"

#include <cstddef>

// Each wide folder name is joined to the profile path, and its narrow twin begins the names sent
// on the wire.
const UserFolder USER_FOLDERS[USER_FOLDER_COUNT] = {
    {u"Desktop", "Desktop"}, {u"Documents", "Documents"}, {u"Pictures", "Pictures"},
    {u"Music", "Music"},     {u"Videos", "Videos"},
};

namespace {

char16_t ascii_lower(char16_t unit) { return (unit >= u'A' && unit <= u'Z') ? unit + (u'a' - u'A') : unit; }

// Only the ASCII letters of `name` are folded, so the second argument must already be lowercase.
// The lengths must match too: "Thumbs.DB" matches "thumbs.db", but "thumbs.db2" does not.
bool equals_ignoring_case(const char16_t* name, const char16_t* lower_ascii) {
  size_t i = 0;
  for (; name[i] != 0 && lower_ascii[i] != 0; ++i) {
    if (ascii_lower(name[i]) != lower_ascii[i]) return false;
  }
  return name[i] == 0 && lower_ascii[i] == 0;
}

}  // namespace

bool scan_entry_skipped(const char16_t* name, uint32_t attributes) {
  if (equals_ignoring_case(name, u".") || equals_ignoring_case(name, u"..")) return true;
  // Either bit alone skips the entry, whatever its name.
  if (attributes & (SCAN_ATTRIBUTE_SYSTEM | SCAN_ATTRIBUTE_REPARSE_POINT)) return true;
  return equals_ignoring_case(name, u"desktop.ini") || equals_ignoring_case(name, u"thumbs.db");
}
