// Placement on Windows: the base folders from the system and the file
// interface on Win32 files. Every decision of placement is in placement.h.
#pragma once
#include <cstdint>

#include "newpc/placement.h"

constexpr uint32_t PLACEMENT_WIFI_WAIT_MS = 6000;

// Resolves the three base folders (profile: USERPROFILE, else the shell's;
// local application data; the temporary path, left empty when it does not
// fit), zeroes the counters and plugs in the Win32 files.
void placement_init(PlacementContext* context);
