// The reinstall guide: one HTML page that lists applications to install
// again on the new PC, those found on the old PC marked as detected and
// gathered into one silent install command. Only the mask comes from the
// other PC; every text on the page comes from the known-applications table
// (oldpc/known_apps.h), the same rows by bit that the old PC reports.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t GUIDE_PAGE_CAPACITY = 32768;
constexpr size_t GUIDE_CARD_LIMIT = 767;
constexpr char16_t GUIDE_FILE_NAME[] = u"Reinstall Common Apps (Talvo).html";
constexpr const char GUIDE_BADGE_DETECTED[] = "Detected on your Old PC";
constexpr const char GUIDE_BADGE_POPULAR[] = "Popular Essential App";

// Writes the page for `mask` into `out` (GUIDE_PAGE_CAPACITY bytes) and
// returns its length in bytes, without the terminator that follows it.
// Bits beyond the table's rows are never looked at.
size_t build_reinstall_guide(uint32_t mask, char out[GUIDE_PAGE_CAPACITY]);
