// The 14 well-known applications whose presence the old PC reports. The row
// number is the bit number in apps_mask; the new PC's reinstall guide reads
// the same rows by bit.
#pragma once
#include <cstdint>

struct KnownApp {
  const char16_t* match;        // looked for, case-sensitively, inside a display name
  const char* label;            // UTF-8 name shown in the reinstall guide
  const char* package_id;       // Windows Package Manager identifier
  const char* download_page;    // the application's official download page
};

constexpr int KNOWN_APPS_COUNT = 14;
extern const KnownApp KNOWN_APPS[KNOWN_APPS_COUNT];

// The bits of every row whose match text occurs in `display_name` (a plain
// substring test; one name may set several bits). None or empty gives 0.
uint32_t known_apps_mask_for(const char16_t* display_name);
