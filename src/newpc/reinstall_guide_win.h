// Writing the reinstall guide onto the current user's Desktop.
#pragma once
#include <cstdint>

// The guide's path on the Desktop (the shell's file-system Desktop folder,
// current path), at most 259 units. False when there is no Desktop folder
// or the path would be longer.
bool reinstall_guide_path(char16_t out[260]);

// Builds the page for `apps_mask` and writes it, replacing an earlier guide.
// Silent on every failure.
void write_reinstall_guide(uint32_t apps_mask);
