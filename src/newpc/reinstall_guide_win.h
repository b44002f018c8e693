// The pages the new PC leaves on the current user's Desktop: the reinstall
// guide and the transfer receipt.
#pragma once
#include <cstddef>
#include <cstdint>

// The guide's path on the Desktop (the shell's file-system Desktop folder,
// current path), at most 259 units. False when there is no Desktop folder
// or the path would be longer.
bool reinstall_guide_path(char16_t out[260]);

// Builds the page for `apps_mask` and writes it, replacing an earlier guide.
// Silent on every failure.
void write_reinstall_guide(uint32_t apps_mask);

// Writes `length` bytes of `page` to the file `name` on the Desktop,
// replacing an earlier one whole. Silent on every failure.
void write_desktop_page(const char16_t* name, const char* page, size_t length);
