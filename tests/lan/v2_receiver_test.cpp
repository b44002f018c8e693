// The new PC's checks of a second-protocol stream. Plaintexts are built
// here byte by byte from the layout (not with the sender's encoders), fed
// frame by frame, and every rule of order is a named row: a stream that
// breaks a rule ends at that frame with nothing of it handed to placement.
// Then the same through the frame layer: a flipped bit anywhere in a real
// session breaks it, and placement never holds a byte that was not sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lan/v2_receiver.h"
#include "v2_memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes integers least significant byte first, so u32(0x01020304) appends 04 03 02 01.
struct Build {
  Bytes b;
  Build& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Build& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Build& u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Build& text(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
};

// The ITEM plaintext is type 1, the index, size, offset and name length, then the name. Its fixed
// part is 1 + 4 + 8 + 8 + 4 = 25 bytes.
Bytes item(uint32_t index, uint64_t size, uint64_t offset, const std::string& name) {
  return Build().u8(1).u32(index).u64(size).u64(offset).u32(static_cast<uint32_t>(name.size())).text(name).b;
}
// The name length is given separately so it can disagree with the name that follows. The offset is
// always 0.
Bytes item_len(uint32_t index, uint64_t size, uint32_t name_len, const std::string& name) {
  return Build().u8(1).u32(index).u64(size).u64(0).u32(name_len).text(name).b;
}
// A DATA plaintext is type 2 followed by `length` bytes of 0x5a, so DATA with length 0 is just the
// type byte.
Bytes data(size_t length) {
  Bytes d(1 + length, 0x5a);
  d[0] = 2;
  return d;
}
// ABORT is type 3 plus a one-byte reason, 2 bytes in all.
Bytes abort_frame(uint8_t reason) { return {3, reason}; }
// The NOT_SENT plaintext is type 4, the index, a reason byte, the name length and the name. Its
// fixed part is 10 bytes.
Bytes not_sent(uint32_t index, uint8_t reason, const std::string& name) {
  return Build().u8(4).u32(index).u8(reason).u32(static_cast<uint32_t>(name.size())).text(name).b;
}
// END is type 5 plus the count of items, 5 bytes in all.
Bytes end(uint32_t items) { return Build().u8(5).u32(items).b; }
// These two helpers make a frame one byte longer or shorter, to check that each frame's exact
// length is enforced.
Bytes with_extra(Bytes b, uint8_t extra) {
  b.push_back(extra);
  return b;
}
Bytes without_last(Bytes b) {
  b.pop_back();
  return b;
}

// Valid indexes are 0 through 9, so an index of 10 breaks the stream.
constexpr uint32_t ITEM_COUNT = 10;  // M2's: nine entries and the meta item
// The meta item is index 0 with 3 bytes; META_DATA supplies all three, so the item is complete
// before anything follows.
const Bytes META = item(0, 3, 0, "m");
const Bytes META_DATA = data(3);

// The default asked point (1, 0) is a first connection, with no partial item to resume.
struct Case {
  const char* name;
  std::vector<Bytes> frames;
  V2ReceiveResult expected;  // of the last frame; every earlier one is MORE
  uint32_t asked_item = 1;
  uint64_t asked_offset = 0;
};

std::vector<Case> cases() {
  // A name of exactly V2_NAME_MAX bytes is accepted, while one byte more breaks the stream.
  const std::string long_name(V2_NAME_MAX, 'n');
  const std::string too_long(V2_NAME_MAX + 1, 'n');
  // END's count covers the ITEM frames, the meta item included, but not NOT_SENT. Meta plus items
  // 2 and 9 with a NOT_SENT for 5 ends with 3, and meta plus a NOT_SENT ending with 2 breaks. An
  // aborted item still counts.
  return {
      {"valid_meta_only", {META, META_DATA, end(1)}, V2_RECEIVE_END},
      {"valid_with_items", {META, META_DATA, item(2, 4, 0, "a"), data(1), data(3), not_sent(5, 1, "b"),
                            item(9, 0, 0, "c"), end(3)}, V2_RECEIVE_END},
      {"valid_longest_name", {META, META_DATA, item(1, 0, 0, long_name), end(2)}, V2_RECEIVE_END},
      {"valid_abort_before_any_data", {META, META_DATA, item(1, 5, 0, "a"), abort_frame(1), end(2)}, V2_RECEIVE_END},
      {"valid_abort_midway", {META, META_DATA, item(1, 5, 0, "a"), data(4), abort_frame(2), end(2)}, V2_RECEIVE_END},
      {"valid_largest_data", {META, META_DATA, item(1, V2_DATA_MAX, 0, "a"), data(V2_DATA_MAX), end(2)},
       V2_RECEIVE_END},
      {"first_frame_data", {META_DATA}, V2_RECEIVE_BROKEN},
      {"first_frame_item_1", {item(1, 3, 0, "a")}, V2_RECEIVE_BROKEN},
      {"first_frame_end", {end(0)}, V2_RECEIVE_BROKEN},
      {"first_frame_not_sent_0", {not_sent(0, 1, "m")}, V2_RECEIVE_BROKEN},
      {"first_frame_abort", {abort_frame(1)}, V2_RECEIVE_BROKEN},
      {"unknown_type_0", {META, META_DATA, {0}}, V2_RECEIVE_BROKEN},
      {"unknown_type_done", {META, META_DATA, Build().u8(6).u32(0).u32(0).u32(0).u32(0).u32(0).b}, V2_RECEIVE_BROKEN},
      {"unknown_type_7", {META, META_DATA, {7, 0, 0, 0, 0}}, V2_RECEIVE_BROKEN},
      {"unknown_type_255_inside_item", {META, {255}}, V2_RECEIVE_BROKEN},
      {"item_one_byte_long", {with_extra(META, 'x')}, V2_RECEIVE_BROKEN},
      {"item_one_byte_short", {without_last(item(0, 3, 0, "mm"))}, V2_RECEIVE_BROKEN},
      {"item_shorter_than_fixed", {Build().u8(1).u32(0).u64(3).u64(0).b}, V2_RECEIVE_BROKEN},
      {"item_name_len_zero", {item_len(0, 3, 0, "")}, V2_RECEIVE_BROKEN},
      {"item_name_too_long", {item(0, 3, 0, too_long)}, V2_RECEIVE_BROKEN},
      {"item_name_len_huge", {item_len(0, 3, 0xFFFFFFFFu, "m")}, V2_RECEIVE_BROKEN},
      {"not_sent_one_byte_long", {META, META_DATA, with_extra(not_sent(1, 1, "a"), 'x')}, V2_RECEIVE_BROKEN},
      {"not_sent_one_byte_short", {META, META_DATA, without_last(not_sent(1, 1, "ab"))}, V2_RECEIVE_BROKEN},
      {"not_sent_name_len_zero", {META, META_DATA, not_sent(1, 1, "")}, V2_RECEIVE_BROKEN},
      {"not_sent_unknown_reason", {META, META_DATA, not_sent(1, 2, "a")}, V2_RECEIVE_BROKEN},
      {"end_four_bytes", {META, META_DATA, without_last(end(1))}, V2_RECEIVE_BROKEN},
      {"end_six_bytes", {META, META_DATA, with_extra(end(1), 0)}, V2_RECEIVE_BROKEN},
      {"abort_one_byte", {META, {3}}, V2_RECEIVE_BROKEN},
      {"abort_three_bytes", {META, {3, 1, 0}}, V2_RECEIVE_BROKEN},
      {"abort_unknown_reason", {META, abort_frame(3)}, V2_RECEIVE_BROKEN},
      {"abort_reason_zero", {META, abort_frame(0)}, V2_RECEIVE_BROKEN},
      {"data_without_body", {META, {2}}, V2_RECEIVE_BROKEN},
      {"data_body_too_long", {item(0, V2_DATA_MAX + 1, 0, "m"), data(V2_DATA_MAX + 1)}, V2_RECEIVE_BROKEN},
      {"offset_neither_zero_nor_asked", {META, META_DATA, item(3, 500, 50, "a")}, V2_RECEIVE_BROKEN, 3, 100},
      {"offset_asked_for_another_item", {META, META_DATA, item(4, 500, 100, "a")}, V2_RECEIVE_BROKEN, 3, 100},
      {"offset_asked_is_accepted", {META, META_DATA, item(3, 500, 100, "a"), data(400), end(2)}, V2_RECEIVE_END, 3,
       100},
      {"offset_zero_for_asked_item_is_accepted", {META, META_DATA, item(3, 500, 0, "a"), data(500), end(2)},
       V2_RECEIVE_END, 3, 100},
      {"offset_past_size", {META, META_DATA, item(3, 50, 100, "a")}, V2_RECEIVE_BROKEN, 3, 100},
      {"offset_at_size_brings_nothing", {META, META_DATA, item(3, 100, 100, "a"), end(2)}, V2_RECEIVE_END, 3, 100},
      {"meta_with_offset", {item(0, 3, 1, "m")}, V2_RECEIVE_BROKEN},
      {"abort_after_item_complete", {META, META_DATA, abort_frame(1)}, V2_RECEIVE_BROKEN},
      {"abort_after_empty_item", {META, META_DATA, item(1, 0, 0, "a"), abort_frame(2)}, V2_RECEIVE_BROKEN},
      {"data_after_item_complete", {META, META_DATA, data(1)}, V2_RECEIVE_BROKEN},
      {"data_after_abort", {META, data(1), abort_frame(1), data(1)}, V2_RECEIVE_BROKEN},
      {"data_past_announced", {META, data(2), data(2)}, V2_RECEIVE_BROKEN},
      {"item_while_item_expects_data", {META, data(2), item(1, 1, 0, "a")}, V2_RECEIVE_BROKEN},
      {"not_sent_while_item_expects_data", {META, not_sent(1, 1, "a")}, V2_RECEIVE_BROKEN},
      {"end_while_item_expects_data", {META, data(1), end(1)}, V2_RECEIVE_BROKEN},
      {"item_number_repeated", {META, META_DATA, item(2, 0, 0, "a"), item(2, 0, 0, "b")}, V2_RECEIVE_BROKEN},
      {"item_number_falls", {META, META_DATA, item(3, 0, 0, "a"), item(1, 0, 0, "b")}, V2_RECEIVE_BROKEN},
      {"item_0_again", {META, META_DATA, item(0, 3, 0, "m")}, V2_RECEIVE_BROKEN},
      {"not_sent_same_number_as_item", {META, META_DATA, item(2, 0, 0, "a"), not_sent(2, 1, "a")}, V2_RECEIVE_BROKEN},
      {"item_after_not_sent_same_number", {META, META_DATA, not_sent(2, 1, "a"), item(2, 0, 0, "a")},
       V2_RECEIVE_BROKEN},
      {"item_number_reaches_item_count", {META, META_DATA, item(ITEM_COUNT, 0, 0, "a")}, V2_RECEIVE_BROKEN},
      {"not_sent_number_reaches_item_count", {META, META_DATA, not_sent(ITEM_COUNT, 1, "a")}, V2_RECEIVE_BROKEN},
      {"end_count_too_low", {META, META_DATA, item(1, 0, 0, "a"), end(1)}, V2_RECEIVE_BROKEN},
      {"end_count_too_high", {META, META_DATA, end(2)}, V2_RECEIVE_BROKEN},
      {"end_counts_not_sent_too", {META, META_DATA, not_sent(1, 1, "a"), end(2)}, V2_RECEIVE_BROKEN},
  };
}

// Frames are fed until a result other than MORE appears. A rule break must land exactly on the
// last frame, and that frame must add no placement event.
TEST(V2Receiver, RulesOfOrder) {
  for (const Case& c : cases()) {
    RecordingPlacement recorder;
    V2Placement placement = recorder.placement();
    V2Receiver receiver;
    v2_receiver_init(&receiver, &placement, ITEM_COUNT, c.asked_item, c.asked_offset);
    V2ReceiveResult result = V2_RECEIVE_MORE;
    size_t fed = 0;
    size_t events_before_last = 0;
    for (const Bytes& frame : c.frames) {
      // The event count is taken before each frame, so after the loop it holds the count from
      // before the frame that ended the stream.
      events_before_last = recorder.events.size();
      result = v2_receiver_frame(&receiver, frame.data(), frame.size());
      ++fed;
      if (result != V2_RECEIVE_MORE) break;
    }
    EXPECT_EQ(c.frames.size(), fed) << c.name << ": ended early";
    EXPECT_EQ(c.expected, result) << c.name;
    if (result == V2_RECEIVE_BROKEN) {
      EXPECT_EQ(events_before_last, recorder.events.size()) << c.name << ": the breaking frame reached placement";
    }
  }
}

TEST(V2Receiver, PlacementHearsEachStep) {
  RecordingPlacement recorder;
  V2Placement placement = recorder.placement();
  V2Receiver receiver;
  // Item 2 is asked from offset 6, so its 10-byte ITEM at offset 6 needs exactly 4 bytes of DATA.
  v2_receiver_init(&receiver, &placement, ITEM_COUNT, 2, 6);
  const std::vector<Bytes> frames = {META, META_DATA, item(2, 10, 6, "a/b"), data(4), not_sent(3, 1, "c"),
                                     item(4, 0, 0, "e"), item(5, 9, 0, "f"), data(2), abort_frame(2),
                                     item(6, 5, 0, "g"), data(3)};
  for (const Bytes& frame : frames) ASSERT_EQ(V2_RECEIVE_MORE, v2_receiver_frame(&receiver, frame.data(), frame.size()));
  // Item 6 got 3 of its 5 bytes, so finishing reports it cut. The second finish adds no event,
  // since the expected list holds a single "cut".
  v2_receiver_finish(&receiver);
  v2_receiver_finish(&receiver);
  const std::vector<std::string> expected = {
      "begin 0 m size 3 offset 0", "data 3", "end", "begin 2 a/b size 10 offset 6", "data 4", "end",
      "not_sent 3 1 c", "begin 4 e size 0 offset 0", "end", "begin 5 f size 9 offset 0", "data 2", "abort 2",
      "begin 6 g size 5 offset 0", "data 3", "cut"};
  EXPECT_EQ(expected, recorder.events);
  // 3 + 4 + 2 + 3 bytes of DATA arrived across the meta item and items 2, 5 and 6.
  EXPECT_EQ(12u, receiver.data_bytes);
}

TEST(V2Receiver, NamesAreTerminatedAndKeepTheirZeros) {
  RecordingPlacement recorder;
  V2Placement placement = recorder.placement();
  V2Receiver receiver;
  v2_receiver_init(&receiver, &placement, ITEM_COUNT, 1, 0);
  // The name carries an embedded zero and is three bytes long; placement must see all three bytes,
  // and the stored name must be terminated after them.
  Bytes with_zero = item(0, 0, 0, std::string("a\0b", 3));
  ASSERT_EQ(V2_RECEIVE_MORE, v2_receiver_frame(&receiver, with_zero.data(), with_zero.size()));
  EXPECT_EQ(std::string("begin 0 a\0b size 0 offset 0", 27), recorder.events[0]);
  EXPECT_EQ('\0', receiver.name[3]);
}

TEST(V2Receiver, PlacementCanStopTheSession) {
  RecordingPlacement recorder;
  // The recorder asks to stop once it passes 5 bytes: the first 4 bytes get through, and the
  // second DATA frame takes the total to 8.
  recorder.stop_after_bytes = 5;
  V2Placement placement = recorder.placement();
  V2Receiver receiver;
  v2_receiver_init(&receiver, &placement, ITEM_COUNT, 1, 0);
  const std::vector<Bytes> frames = {item(0, 10, 0, "m"), data(4), data(4)};
  EXPECT_EQ(V2_RECEIVE_MORE, v2_receiver_frame(&receiver, frames[0].data(), frames[0].size()));
  EXPECT_EQ(V2_RECEIVE_MORE, v2_receiver_frame(&receiver, frames[1].data(), frames[1].size()));
  EXPECT_EQ(V2_RECEIVE_STOPPED, v2_receiver_frame(&receiver, frames[2].data(), frames[2].size()));
  // The stopped item is still open, so finishing reports it cut.
  v2_receiver_finish(&receiver);
  EXPECT_EQ("cut", recorder.events.back());
}

// A real session's wire with one bit flipped at a time, at every byte: the
// stream always breaks, and every byte placement holds is a byte the old PC
// sent for that item at that place.
TEST(V2Receiver, AFlippedBitAnywhereBreaksAndNothingOfItIsPlaced) {
  // Four entries, one of them missing, go to the receiver, which is told of 5 items including the
  // meta item.
  MemoryKeys keys(memory_fixed_keys());
  MemoryList list;
  list.entries = {memory_file("one.bin", 700, 1), memory_file("two.bin", 0, 2), memory_file("three.bin", 40, 3)};
  list.entries.push_back(memory_file("gone.bin", 5, 4));
  list.entries.back().missing = true;
  V2SendResult sent;
  const Bytes wire = memory_send(&keys, &list, 5, {1, 0}, &sent);
  ASSERT_EQ(V2_SEND_COMPLETE, sent);
  for (size_t byte = 0; byte < wire.size(); ++byte) {
    Bytes tampered = wire;
    // The flipped bit's position cycles with the byte index, so every bit position is hit across
    // the wire.
    tampered[byte] ^= static_cast<uint8_t>(1u << (byte % 8));
    RecordingPlacement recorder;
    V2Placement placement = recorder.placement();
    V2Receiver receiver;
    v2_receiver_init(&receiver, &placement, 5, 1, 0);
    BytesSource bytes = {&tampered};
    V2Source source = bytes.source();
    // Frames are read under the data key, numbered from 0.
    V2FrameCounter counter = {&keys.data, 0};
    Bytes frame(V2_FRAME_CAPACITY);
    ASSERT_EQ(V2_RECEIVE_BROKEN, v2_receive_stream(&receiver, &counter, &source, frame.data(), nullptr, nullptr))
        << "byte " << byte;
    // Index 0 is the meta item and is skipped. Each other item must hold a prefix of its file's
    // content, never changed or extra bytes.
    for (size_t index = 1; index < recorder.items.size(); ++index) {
      const Bytes& got = recorder.items[index];
      const Bytes& original = list.entries[index - 1].content;
      ASSERT_LE(got.size(), original.size());
      EXPECT_TRUE(std::equal(got.begin(), got.end(), original.begin())) << "byte " << byte << " item " << index;
    }
    size_t begun = 0;
    size_t ended = 0;
    for (const std::string& event : recorder.events) {
      if (event.rfind("begin", 0) == 0) ++begun;
      if (event == "end" || event == "cut" || event.rfind("abort", 0) == 0) ++ended;
    }
    // Every begun item must be closed by an end, an abort or a cut, even on a broken stream.
    EXPECT_EQ(begun, ended) << "byte " << byte << ": an item was left open";
  }
}

}  // namespace
