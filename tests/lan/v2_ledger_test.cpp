// The new PC's ledger of outcomes: DONE's counts by each item's latest
// outcome, and the resume point asked for on the next connection.
#include <gtest/gtest.h>

#include <vector>

#include "lan/v2_ledger.h"

namespace {

struct Ledger {
  V2Ledger ledger;
  explicit Ledger(uint32_t item_count) { EXPECT_EQ(1, v2_ledger_init(&ledger, item_count)); }
  ~Ledger() { v2_ledger_free(&ledger); }
  void set(const std::vector<V2Outcome>& outcomes) {  // items 1, 2, ...
    for (size_t i = 0; i < outcomes.size(); ++i) v2_ledger_set(&ledger, static_cast<uint32_t>(i + 1), outcomes[i]);
  }
};

TEST(V2Ledger, CountsTakeEachItemsLatestOutcome) {
  Ledger l(8);  // seven entries
  l.set({V2_OUTCOME_SAVED, V2_OUTCOME_NOT_SAVED, V2_OUTCOME_ALREADY_THERE, V2_OUTCOME_RENAMED, V2_OUTCOME_REFUSED,
         V2_OUTCOME_NOT_SAVED, V2_OUTCOME_NONE});
  V2DoneCounts first = v2_ledger_counts(&l.ledger);
  EXPECT_EQ(1u, first.saved);
  EXPECT_EQ(1u, first.already_there);
  EXPECT_EQ(1u, first.renamed);
  EXPECT_EQ(2u, first.not_saved);
  EXPECT_EQ(1u, first.refused);
  EXPECT_EQ(0, v2_done_is_complete(&first, 7));
  EXPECT_EQ(3u, v2_done_missing(&first, 7));  // two not saved, one never placed
  // A later connection saves both that failed; the meta item and an index
  // past the list change nothing.
  v2_ledger_set(&l.ledger, 2, V2_OUTCOME_SAVED);
  v2_ledger_set(&l.ledger, 6, V2_OUTCOME_RENAMED);
  v2_ledger_set(&l.ledger, 7, V2_OUTCOME_SAVED);
  v2_ledger_set(&l.ledger, 0, V2_OUTCOME_NOT_SAVED);
  v2_ledger_set(&l.ledger, 8, V2_OUTCOME_NOT_SAVED);
  v2_ledger_set(&l.ledger, UINT32_MAX, V2_OUTCOME_NOT_SAVED);
  V2DoneCounts later = v2_ledger_counts(&l.ledger);
  EXPECT_EQ(3u, later.saved);
  EXPECT_EQ(2u, later.renamed);
  EXPECT_EQ(0u, later.not_saved);
  EXPECT_EQ(1, v2_done_is_complete(&later, 7));
  // The same counts for a longer list: a DONE that leaves entries out
  // completes nothing, whatever its not_saved says.
  EXPECT_EQ(0, v2_done_is_complete(&later, 9));
  EXPECT_EQ(2u, v2_done_missing(&later, 9));
  V2DoneCounts huge = {UINT32_MAX, UINT32_MAX, 0, 0, 0};
  EXPECT_EQ(1, v2_done_is_complete(&huge, 7));
}

TEST(V2Ledger, ResumePoints) {
  struct Case {
    const char* name;
    std::vector<V2Outcome> outcomes;  // of items 1..4
    uint32_t partial_index;
    uint64_t partial_length;
    uint32_t expected_item;
    uint64_t expected_offset;
  };
  const V2Outcome N = V2_OUTCOME_NONE;
  const V2Outcome S = V2_OUTCOME_SAVED;
  const Case cases[] = {
      {"first_connection", {N, N, N, N}, 0, 0, 1, 0},
      {"cut_inside_item_3", {S, S, N, N}, 3, 5000, 3, 5000},
      {"partial_of_another_item_ignored", {S, S, N, N}, 4, 5000, 3, 0},
      {"compared_item_starts_afresh", {S, S, N, N}, 0, 0, 3, 0},
      {"not_saved_asked_again", {S, V2_OUTCOME_NOT_SAVED, S, S}, 0, 0, 2, 0},
      {"refused_counts_as_placed", {V2_OUTCOME_REFUSED, V2_OUTCOME_ALREADY_THERE, V2_OUTCOME_RENAMED, N}, 0, 0, 4, 0},
      {"all_placed_asks_n_plus_one", {S, S, S, V2_OUTCOME_REFUSED}, 0, 0, 5, 0},
      {"all_placed_ignores_partial", {S, S, S, S}, 5, 99, 5, 0},
      {"later_items_done_earlier_one_not", {N, S, S, S}, 1, 7, 1, 7},
  };
  for (const Case& c : cases) {
    Ledger l(5);
    l.set(c.outcomes);
    V2ResumePoint point = v2_ledger_resume_point(&l.ledger, c.partial_index, c.partial_length);
    EXPECT_EQ(c.expected_item, point.item) << c.name;
    EXPECT_EQ(c.expected_offset, point.offset) << c.name;
  }
  Ledger empty_list(1);  // only the meta item: n + 1 is 1
  V2ResumePoint point = v2_ledger_resume_point(&empty_list.ledger, 1, 10);
  EXPECT_EQ(1u, point.item);
  EXPECT_EQ(0u, point.offset);
  V2Ledger none;
  EXPECT_EQ(0, v2_ledger_init(&none, 0));
}

}  // namespace
