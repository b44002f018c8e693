// Every outcome of an item is read off placement's account: the count that
// an item's end raised names its outcome in the ledger.
#include "newpc/v2_placement_link.h"

#include <cstring>

namespace {

V2Outcome ledger_outcome(ItemOutcome outcome) {
  switch (outcome) {
    case OUTCOME_SAVED: return V2_OUTCOME_SAVED;
    case OUTCOME_ALREADY_THERE: return V2_OUTCOME_ALREADY_THERE;
    case OUTCOME_RENAMED: return V2_OUTCOME_RENAMED;
    case OUTCOME_REFUSED: return V2_OUTCOME_REFUSED;
    default: return V2_OUTCOME_NOT_SAVED;
  }
}

void note_counts(V2PlacementLink* link) {
  memcpy(link->counts_before, link->placement->account.counts, sizeof link->counts_before);
}

// The outcome the item's end recorded, if it recorded one: not saved wins,
// as an item may be both written and then found failed.
bool recorded_outcome(const V2PlacementLink* link, ItemOutcome* outcome) {
  const uint32_t* now = link->placement->account.counts;
  if (now[OUTCOME_NOT_SAVED] != link->counts_before[OUTCOME_NOT_SAVED]) {
    *outcome = OUTCOME_NOT_SAVED;
    return true;
  }
  for (int kind = 0; kind < OUTCOME_KINDS; ++kind) {
    if (now[kind] != link->counts_before[kind]) {
      *outcome = static_cast<ItemOutcome>(kind);
      return true;
    }
  }
  return false;
}

bool on_this_pc(uint8_t outcome) {
  return outcome == V2_OUTCOME_SAVED || outcome == V2_OUTCOME_ALREADY_THERE || outcome == V2_OUTCOME_RENAMED;
}

// The item's outcome into the ledger; the tally counts an item the first
// time it is on this PC, so an item sent again and found already there
// is not counted twice.
void settle(V2PlacementLink* link) {
  ItemOutcome outcome;
  if (!recorded_outcome(link, &outcome)) return;
  V2Outcome now = ledger_outcome(outcome);
  V2Ledger* ledger = link->ledger;
  bool listed = link->current > 0 && link->current < ledger->item_count;
  if (listed && link->tally != nullptr && on_this_pc(now) && !on_this_pc(ledger->outcomes[link->current])) {
    if (link->current_is_file) link->tally->files_moved += 1;
    link->tally->bytes_moved += link->current_size;
  }
  v2_ledger_set(ledger, link->current, now);
}

void note_item(V2PlacementLink* link) {
  link->current_is_file = link->placement->item.kind != ITEM_WIFI;
  link->current_size = link->placement->item.announced_size;
}

void drop_held(V2PlacementLink* link) {
  if (link->held_index != 0) placement_drop_held(link->placement, &link->held);
  link->held_index = 0;
}

void item_begin(void* context, uint32_t index, const char* name, uint32_t name_len, uint64_t size, uint64_t offset) {
  auto* link = static_cast<V2PlacementLink*>(context);
  link->current = index;
  link->short_start = 0;
  note_counts(link);
  // Every connection begins with the meta item: what is held waits for its
  // own item, and is stale once the old PC sends that item from its start
  // or passes it.
  if (link->held_index != 0 && index >= link->held_index) {
    bool resumed = index == link->held_index && offset > 0 &&
                   placement_resume_held(link->placement, &link->held, name, name_len, size, offset);
    if (resumed) {
      link->held_index = 0;
      note_item(link);
      return;
    }
    drop_held(link);
  }
  place_item_begin(link->placement, name, name_len, size);
  note_item(link);
  // An offset that cannot be continued here leaves the item short: it is
  // counted as not saved and asked for again, from its start, next time.
  link->short_start = offset > 0 ? 1 : 0;
}

int item_data(void* context, const uint8_t* data, size_t length) {
  auto* link = static_cast<V2PlacementLink*>(context);
  place_item_data(link->placement, data, length);
  if (link->pacing != nullptr) {
    link->pacing->bytes_received += length;
    receiver_progress_step(link->pacing);
  }
  return placement_halted(link->placement) ? 0 : 1;
}

// Ends the current item in placement and, when that recorded nothing for
// it, names it as not saved for `reason`.
void end_as_not_saved(V2PlacementLink* link, OutcomeReason reason) {
  ReceivedItem* item = &link->placement->item;
  char name[V2_NAME_MAX + 1];
  uint32_t name_len = item->name_len;
  memcpy(name, item->name, name_len);
  place_item_end(link->placement);
  ItemOutcome outcome;
  if (!recorded_outcome(link, &outcome)) {
    account_record(&link->placement->account, OUTCOME_NOT_SAVED, reason, name, name_len, 0, nullptr, 0);
  }
}

void item_end(void* context) {
  auto* link = static_cast<V2PlacementLink*>(context);
  if (link->short_start) {
    end_as_not_saved(link, REASON_WRITE_FAILED);
  } else {
    place_item_end(link->placement);
  }
  settle(link);
}

// The old PC ended the item short: whatever placement began is removed,
// and the item is named as not saved with the old PC's reason.
void item_abort(void* context, uint8_t reason) {
  auto* link = static_cast<V2PlacementLink*>(context);
  end_as_not_saved(link, reason == V2_ABORT_CHANGED ? REASON_CHANGED : REASON_NOT_READ);
  v2_ledger_set(link->ledger, link->current, V2_OUTCOME_NOT_SAVED);
}

void item_cut(void* context) {
  auto* link = static_cast<V2PlacementLink*>(context);
  if (placement_hold_cut(link->placement, &link->held)) {
    link->held_index = link->current;
  } else {
    settle(link);
  }
}

void not_sent(void* context, uint32_t index, uint8_t, const char* name, uint32_t name_len) {
  auto* link = static_cast<V2PlacementLink*>(context);
  account_record(&link->placement->account, OUTCOME_NOT_SAVED, REASON_NOT_OPENED, name, name_len, 0, nullptr, 0);
  v2_ledger_set(link->ledger, index, V2_OUTCOME_NOT_SAVED);
}

}  // namespace

void v2_link_init(V2PlacementLink* link, PlacementContext* placement, V2Ledger* ledger, ReceiverStream* pacing,
                  V2PairTally* tally) {
  link->placement = placement;
  link->ledger = ledger;
  link->pacing = pacing;
  link->tally = tally;
  link->current_is_file = 0;
  link->current_size = 0;
  link->current = 0;
  link->short_start = 0;
  memset(link->counts_before, 0, sizeof link->counts_before);
  link->held_index = 0;
  placement_clear_held(&link->held);
}

V2Placement v2_link_placement(V2PlacementLink* link) {
  return {item_begin, item_data, item_end, item_abort, item_cut, not_sent, link};
}

V2ResumePoint v2_link_resume_point(const V2PlacementLink* link) {
  if (link->ledger->outcomes == nullptr) return {1, 0};
  return v2_ledger_resume_point(link->ledger, link->held_index, link->held_index != 0 ? link->held.bytes_taken : 0);
}

void v2_link_release(V2PlacementLink* link) { drop_held(link); }
