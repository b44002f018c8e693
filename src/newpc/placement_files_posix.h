// Placement on POSIX files, for the native tools (the transfer benchmark,
// lan_pair) and the native tests: the same decisions as the exe, through
// the POSIX file calls.
//
// The profile folder is a POSIX path. Placement forms its paths in UTF-16
// with "\" between components, as on Windows; each call converts them to
// UTF-8 with "/". Bookmarks and Wi-Fi profiles have no place on a POSIX
// machine: the local application-data folder and the temporary path stay
// empty, so placement discards those items, and the Wi-Fi import does
// nothing.
#pragma once
#include "newpc/placement.h"

// Resets `context` with the POSIX files and `profile_dir` (UTF-8, at most
// PLACEMENT_PATH_LIMIT units) as the profile folder. False when the folder
// does not fit.
bool placement_posix_init(PlacementContext* context, const char* profile_dir);

// The UTF-8 "/" form of a placement path, into `out` of `capacity` bytes.
// An unpaired surrogate becomes U+FFFD. False when it does not fit.
bool placement_posix_path(const char16_t* path, char* out, size_t capacity);
