// The state record's bounded texts, the pairing code display, the worker
// flags, the temporary-folder hand-over and DPI scaling.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/layout.h"
#include "app/wizard_state.h"
#include "util/text.h"

namespace {

class WizardStateTest : public ::testing::Test {
 protected:
  void SetUp() override { wizard_state_reset(); }
  void TearDown() override { transfer_list_free(); }
};

}  // namespace

TEST_F(WizardStateTest, FreshStateHasNoSocketAndNoWork) {
  EXPECT_EQ(g_wizard.screen, SCREEN_CHOOSE_ROLE);
  EXPECT_EQ(g_wizard.status_headline[0], 0);
  EXPECT_EQ(g_wizard.status_detail[0], 0);
  EXPECT_EQ(flag_load(&g_wizard.worker_busy), 0);
  EXPECT_EQ(flag_load(&g_wizard.stop_requested), 0);
  EXPECT_EQ(g_wizard.listen_socket, NO_SOCKET);
}

TEST_F(WizardStateTest, LongTextsAreCutAtTheirLimitWithATerminatorInside) {
  std::string long_text(300, 'h');
  set_status_headline(long_text.c_str());
  EXPECT_EQ(wide_length(g_wizard.status_headline), 250u);
  for (size_t i = 250; i < STATUS_HEADLINE_CAPACITY; ++i) EXPECT_EQ(g_wizard.status_headline[i], 0) << i;

  std::string longer(600, 'd');
  set_status_detail(longer.c_str());
  EXPECT_EQ(wide_length(g_wizard.status_detail), 500u);
  set_status_detail_from_broker(longer.c_str());
  EXPECT_EQ(wide_length(g_wizard.status_detail), 499u);
  EXPECT_EQ(g_wizard.status_detail[STATUS_DETAIL_CAPACITY - 1], 0);

  // A shorter text after a longer one leaves nothing of the old one visible.
  set_status_headline("Scanning");
  EXPECT_EQ(std::u16string(g_wizard.status_headline), u"Scanning");
}

TEST_F(WizardStateTest, PairCodeDisplay) {
  struct Case {
    const char* code;
    std::u16string shown;
  } cases[] = {
      {"123456", u"123 - 456"},
      {"12345", u"12345"},
      {"1234567", u"1234567"},
      {"", u""},
      {"AB12CD", u"AB1 - 2CD"},
      {"123456789012345", u"123456789012345"},
  };
  for (const Case& c : cases) {
    for (char16_t& unit : g_wizard.pair_code_display) unit = u'x';
    g_wizard.pair_code_display[PAIR_CODE_DISPLAY_CAPACITY - 1] = 0;
    ascii_copy_bounded(g_wizard.pair_code, sizeof g_wizard.pair_code, c.code);
    pair_code_display_update();
    EXPECT_EQ(std::u16string(g_wizard.pair_code_display), c.shown) << c.code;
  }
}

TEST_F(WizardStateTest, WorkerSlotIsClaimedOnce) {
  EXPECT_TRUE(flag_claim(&g_wizard.worker_busy));
  EXPECT_FALSE(flag_claim(&g_wizard.worker_busy)) << "a second old-PC run must not start";
  EXPECT_EQ(flag_load(&g_wizard.worker_busy), 1);
  flag_store(&g_wizard.worker_busy, 0);
  EXPECT_TRUE(flag_claim(&g_wizard.worker_busy));
}

TEST_F(WizardStateTest, ControlsShownPerScreen) {
  // Every cell of the table: rows are the controls in handle order, columns
  // the screens 0..6; "x" shown, "." hidden.
  struct Row {
    int control;
    const char* shown;
  } table[] = {
      {CONTROL_OLD_PC, "x......"},       {CONTROL_NEW_PC, "x......"},  {CONTROL_BACK, "..x.x.."},
      {CONTROL_TRADE_IN, "..xx..."},     {CONTROL_PAIR_CODE, "....x.."}, {CONTROL_CONNECT, "....x.."},
      {CONTROL_PROGRESS, "..x..x."},     {CONTROL_CLOUD_BACKUP, "......x"}, {CONTROL_OPEN_GUIDE, "......x"},
  };
  ASSERT_EQ(sizeof table / sizeof table[0], static_cast<size_t>(CONTROL_COUNT));
  for (const Row& row : table) {
    for (uint32_t screen = 0; screen < SCREEN_COUNT; ++screen) {
      EXPECT_EQ(control_visible_on_screen(row.control, screen), row.shown[screen] == 'x')
          << "control " << row.control << " on screen " << screen;
    }
    // Screen numbers outside 0..6 show nothing at all.
    for (uint32_t screen : {7u, 8u, 0x80000000u, 0xFFFFFFFFu}) {
      EXPECT_FALSE(control_visible_on_screen(row.control, screen)) << "control " << row.control << " on " << screen;
    }
  }
  // Control numbers outside the nine are never shown.
  EXPECT_FALSE(control_visible_on_screen(-1, 0));
  EXPECT_FALSE(control_visible_on_screen(CONTROL_COUNT, 0));
}

// Two wipes may start at once (Back on the UI thread, the worker finishing).
// Exactly one of them may get the folder's path.
TEST_F(WizardStateTest, TemporaryFolderIsHandedToOneTakerOnly) {
  for (int round = 0; round < 500; ++round) {
    temp_dir_set(u"C:\\Users\\me\\AppData\\Local\\Temp\\lumbro-wifi");
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> takers;
    for (int t = 0; t < 3; ++t) {
      takers.emplace_back([&] {
        while (!go.load()) {
        }
        char16_t path[TEMP_DIR_CAPACITY];
        if (temp_dir_take(path)) {
          EXPECT_EQ(std::u16string(path), u"C:\\Users\\me\\AppData\\Local\\Temp\\lumbro-wifi");
          winners += 1;
        } else {
          EXPECT_EQ(path[0], 0);
        }
      });
    }
    go = true;
    for (std::thread& taker : takers) taker.join();
    ASSERT_EQ(winners.load(), 1) << "round " << round;
    EXPECT_EQ(g_wizard.temp_dir[0], 0);
  }
}

TEST(DpiScale, RoundsToTheNearestPixel) {
  struct Case {
    int n, dpi, expected;
  } cases[] = {
      {756, 96, 756}, {528, 96, 528}, {756, 144, 1134}, {528, 144, 792},
      {22, 144, 33},  {17, 144, 26},  {13, 144, 20},    {38, 144, 57},
      {10, 120, 13} /* 12.5 rounds up */, {3, 120, 4} /* 3.75 */, {2, 120, 3} /* 2.5 */,
      {7, 0, 7} /* no DPI counts as 96 */, {-10, 120, -13},
  };
  for (const Case& c : cases) EXPECT_EQ(dpi_scale_for(c.n, c.dpi), c.expected) << c.n << " at " << c.dpi;
}

TEST(DpiScale, LowReadingsCountAs96) {
  EXPECT_EQ(effective_dpi(0), 96);
  EXPECT_EQ(effective_dpi(72), 96);
  EXPECT_EQ(effective_dpi(95), 96);
  EXPECT_EQ(effective_dpi(120), 120);
}

// Back, destruction and the worker's own end may all close the listener at
// once. Exactly one of them may get the handle.
TEST_F(WizardStateTest, ListeningSocketIsHandedToOneTakerOnly) {
  for (int round = 0; round < 500; ++round) {
    EXPECT_EQ(listen_socket_put(1000 + round), NO_SOCKET);
    std::atomic<int> winners{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> takers;
    for (int t = 0; t < 3; ++t) {
      takers.emplace_back([&] {
        while (!go.load()) {
        }
        uintptr_t socket = listen_socket_take();
        if (socket != NO_SOCKET) {
          EXPECT_EQ(socket, static_cast<uintptr_t>(1000 + round));
          winners += 1;
        }
      });
    }
    go = true;
    for (std::thread& taker : takers) taker.join();
    ASSERT_EQ(winners.load(), 1) << "round " << round;
    EXPECT_EQ(g_wizard.listen_socket, NO_SOCKET);
  }
}
