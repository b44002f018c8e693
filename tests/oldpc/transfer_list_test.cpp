// The transfer list's growth and ownership, the size texts and the scan's
// skip rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/wizard_state.h"
#include "oldpc/content_scan.h"
#include "oldpc/transfer_list.h"

namespace {

class TransferListTest : public ::testing::Test {
 protected:
  // Each test starts from a reset wizard state, so the list is empty and the capacity and count
  // assertions start from zero.
  void SetUp() override { wizard_state_reset(); }
  // Frees whatever a test appended, so list memory never carries into the next test or shows up as
  // a leak.
  void TearDown() override { transfer_list_free(); }
};

// Turns format_size's UTF-16 output, written into a FORMAT_SIZE_CAPACITY buffer, into a
// std::u16string for comparison.
std::u16string format(uint64_t bytes) {
  char16_t out[FORMAT_SIZE_CAPACITY];
  format_size(bytes, out);
  return out;
}

}  // namespace

// The capacity goes 512, then 1024 at the 513th append, then 2048 because 1100 exceeds 1024; the
// second loop shows that every reallocation kept the earlier entries intact and in order.
TEST_F(TransferListTest, GrowthKeepsEveryEarlierEntryInOrder) {
  for (int i = 0; i < 1100; ++i) {
    std::string name = "Documents/f" + std::to_string(i);
    std::u16string path = u"C:\\f";
    // std::to_string yields narrow ASCII digits, so each one is widened by a cast to build the
    // UTF-16 path.
    for (char c : std::to_string(i)) path += static_cast<char16_t>(c);
    TransferEntry* entry = transfer_list_append(path.c_str(), name.c_str(), static_cast<uint64_t>(i));
    ASSERT_NE(entry, nullptr);
    if (i == 511) {
      EXPECT_EQ(g_wizard.transfer_list.capacity, 512u);
    }
    if (i == 512) {
      EXPECT_EQ(g_wizard.transfer_list.capacity, 1024u) << "the 513th append doubles";
    }
  }
  EXPECT_EQ(g_wizard.transfer_list.capacity, 2048u);
  ASSERT_EQ(g_wizard.transfer_list.count, 1100u);
  for (int i = 0; i < 1100; ++i) {
    const TransferEntry& entry = g_wizard.transfer_list.entries[i];
    EXPECT_EQ(std::string(entry.relative_name), "Documents/f" + std::to_string(i));
    EXPECT_EQ(entry.size, static_cast<uint64_t>(i));
    std::u16string expected_path = u"C:\\f";
    for (char c : std::to_string(i)) expected_path += static_cast<char16_t>(c);
    EXPECT_EQ(std::u16string(entry.source_path), expected_path);
  }
}

TEST_F(TransferListTest, EntriesOwnCopiesOfTheirStrings) {
  char name[] = "Desktop/a.txt";
  char16_t path[] = u"C:\\a.txt";
  ASSERT_NE(transfer_list_append(path, name, 5), nullptr);
  // Index 8 is the 'a' of "a.txt" and path index 3 is the 'a' after the backslash; changing the
  // caller's buffers must not change the stored entry.
  name[8] = 'b';
  path[3] = u'b';
  EXPECT_STREQ(g_wizard.transfer_list.entries[0].relative_name, "Desktop/a.txt");
  EXPECT_EQ(std::u16string(g_wizard.transfer_list.entries[0].source_path), u"C:\\a.txt");
}

TEST_F(TransferListTest, AnEntryNeedsANameAndAPath) {
  // An empty relative name or a null source path is refused with nullptr, and nothing is counted.
  EXPECT_EQ(transfer_list_append(u"C:\\a", "", 1), nullptr);
  EXPECT_EQ(transfer_list_append(nullptr, "Desktop/a", 1), nullptr);
  EXPECT_EQ(g_wizard.transfer_list.count, 0u);
}

TEST_F(TransferListTest, FreeEmptiesListAndTotal) {
  // Freeing a list that was never filled must work and leave the capacity at zero.
  transfer_list_free();  // on an empty list
  EXPECT_EQ(g_wizard.transfer_list.capacity, 0u);
  transfer_list_append(u"C:\\a", "Music/a", 10);
  // bytes_total is set by hand to show that freeing the list also resets the running total.
  g_wizard.bytes_total = 10;
  transfer_list_free();
  EXPECT_EQ(g_wizard.transfer_list.entries, nullptr);
  EXPECT_EQ(g_wizard.transfer_list.count, 0u);
  EXPECT_EQ(g_wizard.transfer_list.capacity, 0u);
  EXPECT_EQ(g_wizard.bytes_total, 0u);
}

// A memory entry (a Wi-Fi profile read at the pick-up) owns its bytes, also
// when it cannot be stored (the sanitizer's leak check sees a lost buffer);
// the scan's too-long names are kept as "long" lines and go with the list.
TEST_F(TransferListTest, MemoryEntriesAndTooLongNamesBelongToTheList) {
  auto* profile = static_cast<uint8_t*>(malloc(5));
  memcpy(profile, "<key>", 5);
  TransferEntry* entry = transfer_list_append_memory("__wifi__/Home.xml", profile, 5);
  ASSERT_NE(entry, nullptr);
  // The stored pointer equals the caller's buffer, so the list holds that allocation itself rather
  // than a copy.
  EXPECT_EQ(entry->data, profile);
  EXPECT_EQ(entry->size, 5u);
  // A memory entry has an empty source path, since its bytes come from no file.
  EXPECT_EQ(std::u16string(entry->source_path), u"");
  EXPECT_EQ(transfer_list_append_memory("", static_cast<uint8_t*>(malloc(3)), 3), nullptr);
  EXPECT_EQ(transfer_list_append_memory("__wifi__/x.xml", nullptr, 3), nullptr);
  EXPECT_EQ(g_wizard.transfer_list.count, 1u);
  // A file entry has null data, which is what separates it from a memory entry.
  EXPECT_EQ(transfer_list_append(u"C:\\a", "Desktop/a", 1)->data, nullptr);

  transfer_list_note_too_long("Documents/deep/name.txt");
  transfer_list_note_too_long("Music/long.mp3");
  const NotSentRecord& left_out = g_wizard.transfer_list.left_out;
  // Each too-long name becomes a "long", tab, name, newline line, kept in the order the names were
  // noted.
  EXPECT_EQ(std::string(left_out.text, left_out.length), "long\tDocuments/deep/name.txt\nlong\tMusic/long.mp3\n");
  transfer_list_free();
  // Freeing also empties and releases the left-out record.
  EXPECT_TRUE(not_sent_empty(&g_wizard.transfer_list.left_out));
  EXPECT_EQ(g_wizard.transfer_list.left_out.text, nullptr);
}

// Sizes under 1024 B are whole bytes, KB rounds to an integer (1535 gives 1, 1536 gives 2), MB
// shows one decimal and GB two. The unit follows the byte range, so 1048575 still reads "1024 KB".
TEST(FormatSize, UnitsOf1024) {
  struct Case {
    uint64_t bytes;
    std::u16string text;
  } cases[] = {
      {0, u"0 B"},
      {1023, u"1023 B"},
      {1024, u"1 KB"},
      {1535, u"1 KB"},
      {1536, u"2 KB"},
      {1048575, u"1024 KB"},
      {1048576, u"1.0 MB"},
      {1073741823, u"1024.0 MB"},
      {1073741824, u"1.00 GB"},
      {5368709120ull, u"5.00 GB"},
      {UINT64_MAX, u"17179869184.00 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format(c.bytes), c.text) << c.bytes;
}

// Only "." and "..", the exact names desktop.ini and thumbs.db in any case, the system attribute
// and reparse points, whether file or directory, are skipped. Hidden or read-only alone keeps an
// entry.
TEST(ScanRules, WhatTheWalkLeavesOut) {
  struct Case {
    const char16_t* name;
    uint32_t attributes;
    bool skipped;
  } cases[] = {
      {u".", SCAN_ATTRIBUTE_DIRECTORY, true},
      {u"..", SCAN_ATTRIBUTE_DIRECTORY, true},
      {u"...", 0, false},
      {u"desktop.ini", 0, true},
      {u"Desktop.INI", 0x2 /* hidden */, true},
      {u"THUMBS.DB", 0, true},
      {u"thumbs.db.bak", 0, false},
      {u"desktop.in", 0, false},
      {u"notes.txt", 0x2 /* hidden */, false},
      {u"notes.txt", 0x1 /* read-only */, false},
      {u"pagefile", SCAN_ATTRIBUTE_SYSTEM, true},
      {u"Link", SCAN_ATTRIBUTE_DIRECTORY | SCAN_ATTRIBUTE_REPARSE_POINT, true},
      {u"link.txt", SCAN_ATTRIBUTE_REPARSE_POINT, true},
      {u"Photos", SCAN_ATTRIBUTE_DIRECTORY, false},
  };
  for (const Case& c : cases) {
    // Each UTF-16 unit is narrowed to char for the failure message, which is readable because
    // every test name is ASCII.
    EXPECT_EQ(scan_entry_skipped(c.name, c.attributes), c.skipped)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) << " " << c.attributes;
  }
}
