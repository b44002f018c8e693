// The second protocol's link into placement, on the memory files: what a
// cut, a resume, an ABORT and a NOT_SENT leave on disk, in the ledger and
// in the account. The receiver's own checks (order, lengths, offsets) are
// tested with the receiver; here the calls come in the order it allows.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "newpc/placement_files_memory.h"
#include "newpc/v2_placement_link.h"
#include "util/text.h"

namespace {

const char16_t ROOT[] = u"C:\\Users\\t";
constexpr uint32_t ITEMS = 4;  // meta item and entries 1..3

std::string pattern(size_t size, char seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 7 + (i >> 9));
  return data;
}

std::u16string path_of(const std::string& relative) {
  std::u16string path(ROOT);
  path += u'\\';
  for (char c : relative) path += c == '/' ? u'\\' : static_cast<char16_t>(c);
  return path;
}

struct Fixture {
  MemoryFiles files;
  PlacementContext placement;
  V2Ledger ledger;
  V2PlacementLink* link;
  V2Placement sink;
  V2PairTally tally = {};

  Fixture() {
    memory_files_init(&files, ROOT);
    PlacementFiles interface = memory_placement_files(&files);
    placement_reset(&placement, &interface);
    wide_copy_bounded(placement.profile_dir, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, ROOT);
    v2_ledger_init(&ledger, ITEMS);
    link = new V2PlacementLink;
    v2_link_init(link, &placement, &ledger, nullptr, &tally);
    sink = v2_link_placement(link);
  }
  ~Fixture() {
    v2_link_release(link);
    delete link;
    placement_release(&placement);
    v2_ledger_free(&ledger);
    memory_files_release(&files);
  }
  // Wi-Fi profiles need a temporary folder to go to: one above the root,
  // which the memory files always have.
  void temp_folder() {
    wide_copy_bounded(placement.temp_path, PLACEMENT_TEMP_PATH_LIMIT + 1, PLACEMENT_TEMP_PATH_LIMIT, u"C:\\Users\\");
  }
  void begin(uint32_t index, const std::string& name, uint64_t size, uint64_t offset) {
    sink.item_begin(sink.context, index, name.c_str(), static_cast<uint32_t>(name.size()), size, offset);
  }
  void data(const std::string& bytes) {
    ASSERT_EQ(1, sink.item_data(sink.context, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  // Every file in the tree, hidden ones marked.
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> out;
    for (const MemoryEntry& entry : files.entries) {
      if (entry.kind != MEMORY_FILE) continue;
      char* utf8 = wide_to_utf8(entry.path);
      std::string name = std::string(utf8).substr(wide_length(ROOT) + 1) + (entry.hidden ? " <hidden>" : "");
      free(utf8);
      for (char& c : name) c = c == '\\' ? '/' : c;
      out[name] = std::string(reinterpret_cast<const char*>(entry.data), entry.size);
    }
    return out;
  }
};

// A file cut at 70 % is kept open and asked for at its length; what the old
// PC then sends decides whether it is continued or begun again. Either way
// the file ends exact and no temporary file is left.
TEST(V2PlacementLink, CutFileResumesOrStartsAgain) {
  const std::string whole = pattern(10000, 'a');
  struct Case {
    const char* name;
    uint64_t resent_from;  // the offset of the old PC's next ITEM
    std::string file;      // the file as the old PC has it then
  };
  const Case cases[] = {
      {"continued at the held length", 7000, whole},
      {"sent again from its start", 0, whole},
      {"changed meanwhile: begun again", 0, pattern(12000, 'b')},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.begin(1, "Documents/report.bin", 10000, 0);
    f.data(whole.substr(0, 7000));
    f.sink.item_cut(f.sink.context);
    V2ResumePoint ask = v2_link_resume_point(f.link);
    EXPECT_EQ(1u, ask.item) << c.name;
    EXPECT_EQ(7000u, ask.offset) << c.name;
    EXPECT_EQ(1, memory_files_open_count(&f.files)) << c.name;  // the held temporary file

    // The next connection begins, as every one does, with the meta item.
    f.begin(0, LAN_META_NAME, 12, 0);
    f.data("apps_mask=5\n");
    f.sink.item_end(f.sink.context);
    f.begin(1, "Documents/report.bin", c.file.size(), c.resent_from);
    f.data(c.file.substr(static_cast<size_t>(c.resent_from)));
    f.sink.item_end(f.sink.context);
    std::map<std::string, std::string> tree = f.tree();
    ASSERT_EQ(1u, tree.size()) << c.name;
    EXPECT_TRUE(tree["Documents/report.bin"] == c.file) << c.name;
    EXPECT_EQ(0, memory_files_open_count(&f.files)) << c.name;
    EXPECT_EQ(1u, v2_ledger_counts(&f.ledger).saved) << c.name;
    EXPECT_EQ(2u, v2_link_resume_point(f.link).item) << c.name;
  }
}

// Only a file written from its first byte is held. One still being compared
// with an equal file of the same size is asked for from offset 0, and one
// the old PC passes over is deleted.
TEST(V2PlacementLink, WhatIsNotHeld) {
  const std::string whole = pattern(5000, 'q');
  {
    Fixture f;
    std::u16string existing = path_of("Music/song.mp3");
    memory_files_add(&f.files, path_of("Music").c_str(), MEMORY_FOLDER, nullptr, 0);
    memory_files_add(&f.files, existing.c_str(), MEMORY_FILE, reinterpret_cast<const uint8_t*>(whole.data()),
                     whole.size());
    f.begin(1, "Music/song.mp3", 5000, 0);
    f.data(whole.substr(0, 3000));
    f.sink.item_cut(f.sink.context);
    V2ResumePoint ask = v2_link_resume_point(f.link);
    EXPECT_EQ(1u, ask.item);
    EXPECT_EQ(0u, ask.offset);
    EXPECT_EQ(0, memory_files_open_count(&f.files));
  }
  {
    Fixture f;
    f.begin(1, "Documents/a.txt", 5000, 0);
    f.data(whole.substr(0, 100));
    f.sink.item_cut(f.sink.context);
    f.begin(2, "Documents/b.txt", 3, 0);  // the old PC went on past item 1
    f.data("abc");
    f.sink.item_end(f.sink.context);
    std::map<std::string, std::string> expected = {{"Documents/b.txt", "abc"}};
    EXPECT_EQ(expected, f.tree());
    EXPECT_EQ(0, memory_files_open_count(&f.files));
    EXPECT_EQ(1u, v2_link_resume_point(f.link).item);  // item 1 is still to come
  }
}

// What the old PC could not send, and a name refused here, land in the
// ledger's counts and in the account's lists with their reasons; an aborted
// file leaves nothing behind.
TEST(V2PlacementLink, AbortNotSentAndRefusedAreCounted) {
  Fixture f;
  f.begin(0, LAN_META_NAME, 12, 0);
  f.data("apps_mask=5\n");
  f.sink.item_end(f.sink.context);
  f.begin(1, "Pictures/cat.jpg", 4000, 0);
  f.data(pattern(1000, 'c'));
  f.sink.item_abort(f.sink.context, V2_ABORT_CHANGED);
  const std::string held = "Videos/open.mp4";
  f.sink.not_sent(f.sink.context, 2, V2_NOT_SENT_UNOPENED, held.c_str(), static_cast<uint32_t>(held.size()));
  f.begin(3, "Documents/../escape.txt", 2, 0);
  f.data("no");
  f.sink.item_end(f.sink.context);

  EXPECT_TRUE(f.tree().empty());
  EXPECT_EQ(0, memory_files_open_count(&f.files));
  EXPECT_EQ(5u, f.placement.apps_mask_received);
  V2DoneCounts counts = v2_ledger_counts(&f.ledger);
  EXPECT_EQ(2u, counts.not_saved);
  EXPECT_EQ(1u, counts.refused);
  EXPECT_EQ(0u, counts.saved);
  EXPECT_EQ(0, v2_done_is_complete(&counts, 3));
  EXPECT_EQ(1u, v2_link_resume_point(f.link).item);  // aborted and not-sent items are asked for again

  const AccountEntries& missing = f.placement.account.lists[LIST_NOT_SAVED];
  ASSERT_EQ(2u, missing.total);
  EXPECT_STREQ("Pictures/cat.jpg", missing.entries[0].name);
  EXPECT_EQ(REASON_CHANGED, missing.entries[0].reason);
  EXPECT_STREQ("Videos/open.mp4", missing.entries[1].name);
  EXPECT_EQ(REASON_NOT_OPENED, missing.entries[1].reason);
  EXPECT_EQ(1u, f.placement.account.lists[LIST_REFUSED].total);
}

// An item that begins at an offset this PC holds nothing for cannot end
// whole: it is counted as not saved, never as nothing at all, so DONE
// cannot claim everything arrived.
TEST(V2PlacementLink, AnOffsetThatCannotBeContinuedIsNotSaved) {
  Fixture f;
  f.begin(1, "Documents/a.bin", 100, 40);
  f.data(pattern(60, 'k'));
  f.sink.item_end(f.sink.context);
  EXPECT_TRUE(f.tree().empty());
  EXPECT_EQ(1u, v2_ledger_counts(&f.ledger).not_saved);
  EXPECT_EQ(1u, f.placement.account.counts[OUTCOME_NOT_SAVED]);
  V2ResumePoint ask = v2_link_resume_point(f.link);
  EXPECT_EQ(1u, ask.item);
  EXPECT_EQ(0u, ask.offset);
}

// The pair's tally counts each item once, when it first reaches this PC:
// a file sent again after an earlier item failed, and found already there,
// is not counted again, and a Wi-Fi profile adds its bytes but no file.
TEST(V2PlacementLink, TheTallyCountsEachItemOnce) {
  Fixture f;
  f.temp_folder();
  for (int connection = 0; connection < 2; ++connection) {
    f.begin(1, "Documents/a.txt", 5, 0);
    f.data("hello");
    f.sink.item_end(f.sink.context);
    f.begin(2, "__wifi__/Wi-Fi-Home.xml", 9, 0);
    f.data("<profile>");
    f.sink.item_end(f.sink.context);
  }
  EXPECT_EQ(1u, f.tally.files_moved);
  EXPECT_EQ(14u, f.tally.bytes_moved);
  EXPECT_EQ(1u, v2_ledger_counts(&f.ledger).already_there);
}

// A full disk stops the stream at the chunk that met it.
TEST(V2PlacementLink, FullDiskStopsTheStream) {
  Fixture f;
  f.files.space_left = 100;
  f.begin(1, "Documents/big.bin", 1000, 0);
  std::string chunk = pattern(500, 'z');
  EXPECT_EQ(0, f.sink.item_data(f.sink.context, reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()));
  f.sink.item_cut(f.sink.context);
  EXPECT_TRUE(f.tree().empty());
  EXPECT_EQ(0, memory_files_open_count(&f.files));
}

}  // namespace
