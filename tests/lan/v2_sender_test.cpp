// The old PC's second-protocol stream, read back by the new PC's receiver
// in memory: a whole session with its DONE, byte for byte; resume points
// from the first item to past the last, in range and out of it, and a
// resumed file that is no longer the scanned one; files that change, shrink,
// grow, fail to read or to open while being sent; a stop, a failed send;
// and the acknowledgement read under its own key and number.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lan/lan_protocol.h"
#include "lan/v2_receiver.h"
#include "lan/v2_sender.h"
#include "v2_memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Received {
  V2SendResult sent;
  V2ReceiveResult result;
  RecordingPlacement recorder;
  size_t wire_size;
};

// Sends `list` from the raw resume point (normalised as the old PC does)
// and reads it back with the receiver asking for that same raw point.
Received session(MemoryList* list, uint32_t resume_item, uint64_t resume_offset) {
  MemoryKeys keys(memory_fixed_keys());
  // Entries are indexed from 1; scan_size is the size recorded at the scan, not the current
  // content.
  auto scan_size = [](void* context, uint32_t index) {
    return static_cast<MemoryList*>(context)->entries[index - 1].scan_size;
  };
  V2ResumePoint start = v2_resume_normalize(resume_item, resume_offset, static_cast<uint32_t>(list->entries.size()),
                                            scan_size, list);
  Received r = {};
  Bytes wire = memory_send(&keys, list, 77, start, &r.sent);
  r.wire_size = wire.size();
  V2Placement placement = r.recorder.placement();
  V2Receiver receiver;
  // The item count is the entries plus the meta item.
  v2_receiver_init(&receiver, &placement, static_cast<uint32_t>(list->entries.size() + 1), resume_item, resume_offset);
  BytesSource bytes = {&wire, 0, 1500};
  V2Source source = bytes.source();
  V2FrameCounter counter = {&keys.data, 0};
  Bytes frame(V2_FRAME_CAPACITY);
  r.result = v2_receive_stream(&receiver, &counter, &source, frame.data(), nullptr, nullptr);
  // The receiver must stop reading exactly at END and leave no bytes unread.
  EXPECT_EQ(wire.size(), bytes.position) << "bytes left after END";
  return r;
}

// The events placement hears, without the DATA lines.
std::vector<std::string> steps(const RecordingPlacement& recorder) {
  std::vector<std::string> out;
  for (const std::string& event : recorder.events) {
    if (event.rfind("data", 0) != 0) out.push_back(event);
  }
  return out;
}

// The meta item is the 13 bytes of "apps_mask=77\n", where 77 is the value passed to memory_send.
const char* const META_BEGIN = "begin 0 __meta__/installed_apps.txt size 13 offset 0";

TEST(V2Sender, WholeSessionByteForByteWithDone) {
  MemoryList list;
  list.entries = {memory_file("Desktop/notes.txt", 1, 1),
                  memory_file("Documents/empty.txt", 0, 2),
                  memory_file("Pictures/exactly one frame.jpg", V2_DATA_MAX, 3),
                  memory_file("Pictures/one byte more.jpg", V2_DATA_MAX + 1, 4),
                  memory_file("Music/Bj\xc3\xb6rk - J\xc3\xb3ga.mp3", 600001, 5),
                  memory_file("Videos/locked.mp4", 10, 6),
                  memory_file("Documents/last.pdf", 3000, 7)};
  // The sixth entry, item 6, is missing and is reported with reason 1 instead of being sent.
  list.entries[5].missing = true;
  Received r = session(&list, 1, 0);
  ASSERT_EQ(V2_SEND_COMPLETE, r.sent);
  ASSERT_EQ(V2_RECEIVE_END, r.result);
  const std::vector<std::string> expected = {
      META_BEGIN, "end",
      "begin 1 Desktop/notes.txt size 1 offset 0", "end",
      "begin 2 Documents/empty.txt size 0 offset 0", "end",
      "begin 3 Pictures/exactly one frame.jpg size 262144 offset 0", "end",
      "begin 4 Pictures/one byte more.jpg size 262145 offset 0", "end",
      "begin 5 Music/Bj\xc3\xb6rk - J\xc3\xb3ga.mp3 size 600001 offset 0", "end",
      "not_sent 6 1 Videos/locked.mp4",
      "begin 7 Documents/last.pdf size 3000 offset 0", "end"};
  EXPECT_EQ(expected, steps(r.recorder));
  EXPECT_EQ("apps_mask=77\n", std::string(r.recorder.items[0].begin(), r.recorder.items[0].end()));
  for (size_t i = 0; i < list.entries.size(); ++i) {
    if (list.entries[i].missing) continue;
    EXPECT_EQ(list.entries[i].content, r.recorder.items[i + 1]) << list.entries[i].name;
  }
  EXPECT_EQ(list.opens, list.closes);
  // Every frame is its plaintext and 20 bytes: ITEM and NOT_SENT with
  // their names, a DATA frame per started 262,144 bytes, the meta item, END.
  size_t expected_size = (25 + LAN_META_NAME_SIZE) + (1 + 13 + 20) + 20 + (V2_END_SIZE + 20);
  for (const MemoryEntry& e : list.entries) {
    size_t frames = (e.content.size() + V2_DATA_MAX - 1) / V2_DATA_MAX;
    // Each DATA frame adds 1 type byte and 20 bytes. A file of V2_DATA_MAX + 1 bytes needs 2
    // frames, so 42 extra bytes; an empty file needs none.
    expected_size += e.missing ? 10 + e.name.size() + 20 : 25 + e.name.size() + 20 + e.content.size() + 21 * frames;
  }
  EXPECT_EQ(expected_size, r.wire_size);
}

TEST(V2Sender, DoneTravelsUnderTheAckKeyAsFrameZero) {
  MemoryKeys keys(memory_fixed_keys());
  V2DoneCounts counts = {7, 1, 2, 3, 4};
  struct Case {
    const char* name;
    bool use_data_key;
    uint64_t number;
    bool cut;
    int expected;
  };
  // DONE must be read under the ack key as frame 0 and arrive complete; a different key, frame
  // number or a missing last byte each make the read fail.
  const Case cases[] = {{"done", false, 0, false, 1},
                        {"under_k_data", true, 0, false, 0},
                        {"as_frame_1", false, 1, false, 0},
                        {"cut_short", false, 0, true, 0}};
  for (const Case& c : cases) {
    VectorSink sink;
    V2Sink out = sink.sink();
    V2FrameCounter writer = {c.use_data_key ? &keys.data : &keys.ack, c.number};
    Bytes frame(V2_FRAME_CAPACITY);
    ASSERT_EQ(1, v2_send_done(&writer, &out, frame.data(), &counts));
    if (c.cut) sink.bytes.pop_back();
    BytesSource bytes = {&sink.bytes};
    V2Source source = bytes.source();
    V2FrameCounter reader = {&keys.ack, 0};
    V2DoneCounts got = {};
    EXPECT_EQ(c.expected, v2_read_done(&reader, &source, frame.data(), &got)) << c.name;
    if (c.expected == 1) {
      EXPECT_EQ(0, memcmp(&counts, &got, sizeof got));
    }
  }
  // A valid frame that is not DONE (an END) is no acknowledgement.
  VectorSink sink;
  V2Sink out = sink.sink();
  V2FrameCounter writer = {&keys.ack, 0};
  Bytes frame(V2_FRAME_CAPACITY);
  // END's plaintext is written 4 bytes into the frame buffer, and its returned length is sent as a
  // frame under the ack key numbered 0.
  ASSERT_EQ(1, v2_frame_send(&writer, &out, frame.data(), frame.size(), v2_end_encode(1, frame.data() + 4)));
  BytesSource bytes = {&sink.bytes};
  V2Source source = bytes.source();
  V2FrameCounter reader = {&keys.ack, 0};
  V2DoneCounts got = {};
  EXPECT_EQ(0, v2_read_done(&reader, &source, frame.data(), &got));
}

MemoryList three_files() {
  MemoryList list;
  // File b is 300000 bytes, one full 262144-byte frame plus 37856, so a resume inside it can cross
  // a frame boundary.
  list.entries = {memory_file("a", 100, 1), memory_file("b", 300000, 2), memory_file("c", 0, 3)};
  return list;
}

TEST(V2Sender, ResumePoints) {
  struct Case {
    const char* name;
    uint32_t item;
    uint64_t offset;
    void (*change)(MemoryList*);
    std::vector<std::string> expected;  // after the meta item
  };
  auto none = [](MemoryList*) {};
  const std::string B_WHOLE = "begin 2 b size 300000 offset 0";
  const std::string C_WHOLE = "begin 3 c size 0 offset 0";
  const std::vector<std::string> ALL = {"begin 1 a size 100 offset 0", "end", B_WHOLE, "end", C_WHOLE, "end"};
  // An offset past the asked item's size, or an index past n+1, restarts from item 1. A file
  // written, grown or unseekable since the scan is sent whole from 0, and the receiver accepts 0
  // for the asked item.
  const Case cases[] = {
      {"first_connection", 1, 0, none,
       ALL},
      {"zero_means_first", 0, 0, none,
       ALL},
      {"inside_first", 1, 60, none,
       {"begin 1 a size 100 offset 60", "end", B_WHOLE, "end", C_WHOLE, "end"}},
      {"second_at_its_start", 2, 0, none,
       {B_WHOLE, "end", C_WHOLE, "end"}},
      {"second_across_a_frame", 2, 262143, none,
       {"begin 2 b size 300000 offset 262143", "end", C_WHOLE, "end"}},
      {"second_at_its_end", 2, 300000, none,
       {"begin 2 b size 300000 offset 300000", "end", C_WHOLE, "end"}},
      {"empty_last", 3, 0, none, {C_WHOLE, "end"}},
      {"n_plus_one_meta_and_end", 4, 0, none, {}},
      {"n_plus_one_offset_ignored", 4, 999, none, {}},
      {"offset_past_size_restarts", 2, 300001, none,
       ALL},
      {"index_past_n_plus_one_restarts", 5, 0, none,
       ALL},
      {"written_since_scan_sent_whole", 2, 1000, [](MemoryList* l) { l->entries[1].handle_time = 2000; },
       {B_WHOLE, "end", C_WHOLE, "end"}},
      {"grown_since_scan_sent_whole", 2, 1000, [](MemoryList* l) { l->entries[1].content.resize(300010); },
       {"begin 2 b size 300010 offset 0", "end", C_WHOLE, "end"}},
      {"seek_fails_sent_whole", 2, 1000, [](MemoryList* l) { l->entries[1].seek_fails = true; },
       {B_WHOLE, "end", C_WHOLE, "end"}},
      {"asked_item_missing_now", 2, 1000, [](MemoryList* l) { l->entries[1].missing = true; },
       {"not_sent 2 1 b", "begin 3 c size 0 offset 0", "end"}},
  };
  for (const Case& c : cases) {
    MemoryList list = three_files();
    c.change(&list);
    Received r = session(&list, c.item, c.offset);
    ASSERT_EQ(V2_SEND_COMPLETE, r.sent) << c.name;
    ASSERT_EQ(V2_RECEIVE_END, r.result) << c.name;
    std::vector<std::string> expected = {META_BEGIN, "end"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(expected, steps(r.recorder)) << c.name;
    // Every item that began arrived as the file's bytes from its offset on.
    for (const std::string& line : c.expected) {
      if (line.rfind("begin", 0) != 0) continue;
      // The index starts after "begin ", and the offset is the text after the last space.
      uint32_t index = static_cast<uint32_t>(std::stoul(line.substr(6)));
      uint64_t offset = std::stoull(line.substr(line.rfind(' ') + 1));
      const Bytes& content = list.entries[index - 1].content;
      EXPECT_EQ(Bytes(content.begin() + static_cast<long>(offset), content.end()), r.recorder.items[index])
          << c.name << " item " << index;
    }
  }
}

TEST(V2Sender, FilesThatChangeOrFailWhileSent) {
  struct Case {
    const char* name;
    void (*change)(MemoryEntry*);
    std::string expected_end;  // what closes item 2
    size_t expected_bytes;     // of item 2 placed before that
  };
  // For a 600000-byte file (two full frames plus 75712 bytes), change cases end with "abort 2" and
  // read failures with "abort 1". The byte counts show that the last DATA frame of a changed file
  // is never placed.
  const Case cases[] = {
      {"unchanged", [](MemoryEntry*) {}, "end", 600000},
      {"written_during_send", [](MemoryEntry* e) { e->touched_while_sent = true; }, "abort 2", 2 * V2_DATA_MAX},
      {"shrank_before_last_frame", [](MemoryEntry* e) { e->ends_at = 2 * V2_DATA_MAX; }, "abort 2", 2 * V2_DATA_MAX},
      {"shrank_within_first_frame", [](MemoryEntry* e) { e->ends_at = 1000; }, "abort 2", 0},
      {"shrank_by_one_byte", [](MemoryEntry* e) { e->ends_at = 599999; }, "abort 2", 2 * V2_DATA_MAX},
      {"read_fails_in_second_frame", [](MemoryEntry* e) { e->fail_read_at = V2_DATA_MAX + 5; }, "abort 1",
       V2_DATA_MAX},
      {"read_fails_at_once", [](MemoryEntry* e) { e->fail_read_at = 0; }, "abort 1", 0},
  };
  for (const Case& c : cases) {
    MemoryList list;
    list.entries = {memory_file("first", 10, 1), memory_file("big", 600000, 2), memory_file("after", 5, 3)};
    c.change(&list.entries[1]);
    Received r = session(&list, 1, 0);
    ASSERT_EQ(V2_SEND_COMPLETE, r.sent) << c.name;
    ASSERT_EQ(V2_RECEIVE_END, r.result) << c.name;
    const std::vector<std::string> expected = {META_BEGIN, "end", "begin 1 first size 10 offset 0", "end",
                                               "begin 2 big size 600000 offset 0", c.expected_end,
                                               "begin 3 after size 5 offset 0", "end"};
    EXPECT_EQ(expected, steps(r.recorder)) << c.name;
    EXPECT_EQ(c.expected_bytes, r.recorder.items[2].size()) << c.name;
    EXPECT_EQ(list.entries[2].content, r.recorder.items[3]) << c.name;
    EXPECT_EQ(list.opens, list.closes) << c.name;
  }
}

// A small file written while it is sent never arrives: its only DATA frame
// is the last one, held back for the check. An empty file has none, so it
// is not checked.
TEST(V2Sender, SmallAndEmptyFilesTouchedWhileSent) {
  MemoryList list;
  list.entries = {memory_file("small", 100, 1), memory_file("empty", 0, 2)};
  list.entries[0].touched_while_sent = true;
  list.entries[1].touched_while_sent = true;
  Received r = session(&list, 1, 0);
  ASSERT_EQ(V2_RECEIVE_END, r.result);
  const std::vector<std::string> expected = {META_BEGIN, "end", "begin 1 small size 100 offset 0", "abort 2",
                                             "begin 2 empty size 0 offset 0", "end"};
  EXPECT_EQ(expected, steps(r.recorder));
  EXPECT_TRUE(r.recorder.items[1].empty());
}

// A name over V2_NAME_MAX bytes and an empty name are skipped with no ITEM or NOT_SENT frame, and
// the remaining entry keeps its index 3.
TEST(V2Sender, NameThatCannotTravelIsPassedOver) {
  MemoryList list;
  list.entries = {memory_file(std::string(V2_NAME_MAX + 1, 'x'), 3, 1), memory_file("", 3, 2),
                  memory_file("ok", 3, 3)};
  Received r = session(&list, 1, 0);
  ASSERT_EQ(V2_RECEIVE_END, r.result);
  const std::vector<std::string> expected = {META_BEGIN, "end", "begin 3 ok size 3 offset 0", "end"};
  EXPECT_EQ(expected, steps(r.recorder));
  // Only the third file was ever opened.
  EXPECT_EQ(0, list.opens - 1);
}

// Counts its calls through `context` and asks to stop from the second call on.
int stop_at_second(void* context) { return ++*static_cast<int*>(context) >= 2; }

TEST(V2Sender, StopAndFailedSends) {
  MemoryKeys keys(memory_fixed_keys());
  MemoryList list = three_files();
  V2SendList items = list.list();
  Bytes frame(V2_FRAME_CAPACITY);
  int asked = 0;
  V2SendHooks stop = {stop_at_second, nullptr, &asked};
  VectorSink sink;
  V2Sink out = sink.sink();
  V2FrameCounter counter = {&keys.data, 0};
  V2SendReport report;
  EXPECT_EQ(V2_SEND_STOPPED, v2_send_stream(&counter, &out, frame.data(), 0, {1, 0}, &items, &stop, &report));
  // Stopping leaves the open file closed, with two items reported.
  EXPECT_EQ(2u, report.items);  // the meta item and the first entry
  EXPECT_EQ(list.opens, list.closes);
  V2SendHooks quiet = {nullptr, nullptr, nullptr};
  // Failures after 1, 60, 2000 and 300000 bytes fall at different points in the stream. Each must
  // end broken with every opened file closed, and each run starts a new frame counter at 0.
  for (size_t fail_after : {size_t{1}, size_t{60}, size_t{2000}, size_t{300000}}) {
    VectorSink failing;
    failing.fail_after = fail_after;
    V2Sink fail_out = failing.sink();
    V2FrameCounter fresh = {&keys.data, 0};
    EXPECT_EQ(V2_SEND_BROKEN, v2_send_stream(&fresh, &fail_out, frame.data(), 0, {1, 0}, &items, &quiet, &report))
        << fail_after;
    EXPECT_EQ(list.opens, list.closes) << fail_after;
  }
}

}  // namespace
