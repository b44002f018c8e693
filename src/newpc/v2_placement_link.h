// The second LAN protocol's items into placement. The receiver hands on
// only frames whose tag held and whose order is right; this link places
// them, keeps the pair's ledger (each item's latest outcome, for the DONE
// counts and the next resume point) and keeps a user file cut short by a
// broken stream open, so that the next connection continues it where it
// stopped instead of sending it again.
#pragma once
#include <cstdint>

#include "lan/receiver_core.h"
#include "lan/v2_ledger.h"
#include "lan/v2_receiver.h"
#include "newpc/placement.h"

// What the pair's items came to over every connection and every session
// of this wizard run: files on this PC (Wi-Fi profiles are settings, not
// files) and their bytes, each item counted once, when it first reaches
// this PC.
struct V2PairTally {
  uint32_t files_moved;
  uint64_t bytes_moved;
};

struct V2PlacementLink {
  PlacementContext* placement;
  V2Ledger* ledger;            // the pair's, over every connection of this wizard run
  ReceiverStream* pacing;      // progress and broker reports after every chunk; may be none
  V2PairTally* tally;          // the pair's, kept with the ledger; may be none
  uint32_t current;            // index of the item now arriving
  int short_start;             // it began at an offset that could not be continued here
  int current_is_file;         // it is a file on this PC when placed (not a Wi-Fi profile)
  uint64_t current_size;
  uint32_t counts_before[OUTCOME_KINDS];
  uint32_t held_index;         // 0: nothing held
  ReceivedItem held;           // a user file cut short, its temporary file still open
};

void v2_link_init(V2PlacementLink* link, PlacementContext* placement, V2Ledger* ledger, ReceiverStream* pacing,
                  V2PairTally* tally);

// The link as the receiver's placement.
V2Placement v2_link_placement(V2PlacementLink* link);

// Where the next connection should start: the first item not yet placed,
// at the held length when that item is the one held.
V2ResumePoint v2_link_resume_point(const V2PlacementLink* link);

// Deletes what is held; the link can be used again.
void v2_link_release(V2PlacementLink* link);
