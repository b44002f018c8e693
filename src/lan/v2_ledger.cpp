// One byte per item; counts and the resume point are read off in one pass.
#include "lan/v2_ledger.h"

#include <cstdlib>

int v2_ledger_init(V2Ledger* ledger, uint32_t item_count) {
  // The fields are cleared before any return, so after a failed init v2_ledger_free only frees a
  // null pointer, which does nothing.
  ledger->outcomes = nullptr;
  ledger->item_count = 0;
  if (item_count == 0) return 0;
  // calloc zeroes every byte, and 0 is V2_OUTCOME_NONE.
  ledger->outcomes = static_cast<uint8_t*>(calloc(item_count, 1));
  if (ledger->outcomes == nullptr) return 0;
  ledger->item_count = item_count;
  return 1;
}

void v2_ledger_free(V2Ledger* ledger) {
  free(ledger->outcomes);
  ledger->outcomes = nullptr;
  ledger->item_count = 0;
}

void v2_ledger_set(V2Ledger* ledger, uint32_t index, V2Outcome outcome) {
  if (index == 0 || index >= ledger->item_count) return;
  ledger->outcomes[index] = outcome;
}

V2DoneCounts v2_ledger_counts(const V2Ledger* ledger) {
  V2DoneCounts counts = {};
  // Index 0, the meta item, is skipped; V2_OUTCOME_NONE and any unknown byte land in no count.
  for (uint32_t index = 1; index < ledger->item_count; ++index) {
    switch (ledger->outcomes[index]) {
      case V2_OUTCOME_SAVED: ++counts.saved; break;
      case V2_OUTCOME_ALREADY_THERE: ++counts.already_there; break;
      case V2_OUTCOME_RENAMED: ++counts.renamed; break;
      case V2_OUTCOME_NOT_SAVED: ++counts.not_saved; break;
      case V2_OUTCOME_REFUSED: ++counts.refused; break;
      default: break;
    }
  }
  return counts;
}

namespace {

// NONE and NOT_SAVED are not placed, so the resume scan stops at them.
int placed(uint8_t outcome) {
  return outcome == V2_OUTCOME_SAVED || outcome == V2_OUTCOME_ALREADY_THERE || outcome == V2_OUTCOME_RENAMED ||
         outcome == V2_OUTCOME_REFUSED;
}

}  // namespace

// Example: item_count 5 with items 1 and 2 saved and item 3 not saved gives index 3, at offset
// partial_length when partial_index is 3, else 0. With items 1 to 4 all placed it gives 5, that is
// n + 1, at offset 0.
V2ResumePoint v2_ledger_resume_point(const V2Ledger* ledger, uint32_t partial_index, uint64_t partial_length) {
  uint32_t index = 1;
  while (index < ledger->item_count && placed(ledger->outcomes[index])) ++index;
  if (ledger->item_count == 0) index = 1;
  uint64_t offset = index == partial_index && index < ledger->item_count ? partial_length : 0;
  return {index, offset};
}

uint32_t v2_done_missing(const V2DoneCounts* counts, uint32_t entries) {
  // The four placed counts are summed in 64 bits so they cannot wrap. short_of is at most
  // `entries`, so the cast back to 32 bits fits.
  uint64_t placed = static_cast<uint64_t>(counts->saved) + counts->already_there + counts->renamed + counts->refused;
  uint64_t short_of = placed < entries ? entries - placed : 0;
  // Example: entries 10, saved 7 and not_saved 1 give short_of 3, so 3 are missing, not 1.
  return counts->not_saved > short_of ? counts->not_saved : static_cast<uint32_t>(short_of);
}

int v2_done_is_complete(const V2DoneCounts* counts, uint32_t entries) {
  return v2_done_missing(counts, entries) == 0 ? 1 : 0;
}
