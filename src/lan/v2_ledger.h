// The new PC's record of what became of every item of one pair over all
// connections of a wizard run: each item's latest outcome. From it come
// the counts of the DONE acknowledgement and the resume point to ask for
// on the next connection. Item 0 (the meta item) is never counted.
#pragma once
#include <cstdint>

#include "lan/v2_protocol.h"

enum V2Outcome : uint8_t {
  V2_OUTCOME_NONE = 0,           // not placed yet
  V2_OUTCOME_SAVED = 1,          // written (user file under its own name, bookmark file, Wi-Fi profile imported)
  V2_OUTCOME_ALREADY_THERE = 2,  // a user file found with the same bytes
  V2_OUTCOME_RENAMED = 3,        // a user file written under a "(From Old PC)" name
  V2_OUTCOME_NOT_SAVED = 4,      // could not be saved, aborted or not sent
  V2_OUTCOME_REFUSED = 5,        // its name was refused by the name rules
};

struct V2Ledger {
  uint8_t* outcomes;    // heap, one per item 0..item_count-1
  uint32_t item_count;  // M2's item_count: list entries plus one
};

// Allocates a ledger for M2's item_count, every item V2_OUTCOME_NONE.
// Returns 0 (nothing held) when the memory cannot be had or item_count is 0.
int v2_ledger_init(V2Ledger* ledger, uint32_t item_count);
void v2_ledger_free(V2Ledger* ledger);

// Records the latest outcome of item `index`; item 0 and indexes past the
// ledger are ignored.
void v2_ledger_set(V2Ledger* ledger, uint32_t index, V2Outcome outcome);

// DONE's five counts: every item 1..n by its latest outcome.
V2DoneCounts v2_ledger_counts(const V2Ledger* ledger);

// The resume point to ask for: the first item that is neither saved,
// already there, renamed nor refused (n + 1 when there is none), at offset
// `partial_length` when that item is `partial_index`, the user file whose
// temporary file holds that many authenticated bytes; else at offset 0.
V2ResumePoint v2_ledger_resume_point(const V2Ledger* ledger, uint32_t partial_index, uint64_t partial_length);

// How many of the list's `entries` a DONE leaves off the new PC: its
// not_saved count, or more when its counts do not reach every entry (a
// DONE that accounts for fewer items than were listed cannot mean that
// everything arrived).
uint32_t v2_done_missing(const V2DoneCounts* counts, uint32_t entries);

// Whether the old PC may count a DONE as the end of the transfer: only
// when no entry is missing. Otherwise it keeps listening.
int v2_done_is_complete(const V2DoneCounts* counts, uint32_t entries);
