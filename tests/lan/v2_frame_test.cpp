// The frame layer: known-answer frames computed independently, round
// trips at the length limits with the source cut into pieces, lengths out
// of range refused before anything more is read, every flipped bit refused with nothing of the frame left
// readable, and frames replayed, dropped or swapped refused by their numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../crypto/crypto_test_support.h"
#include "lan/v2_frame.h"
#include "v2_known_answers.h"
#include "v2_memory.h"

namespace {

// k_data and k_ack of the handshake known answers.
V2Keys kat_keys() {
  V2Keys keys;
  std::vector<uint8_t> data = bytes_from_hex(KAT_K_DATA);
  std::vector<uint8_t> ack = bytes_from_hex(KAT_K_ACK);
  memcpy(keys.data, data.data(), 32);
  memcpy(keys.ack, ack.data(), 32);
  return keys;
}

std::vector<uint8_t> seal(V2FrameCounter* counter, const std::vector<uint8_t>& plaintext) {
  std::vector<uint8_t> frame(V2_FRAME_CAPACITY);
  memcpy(frame.data() + V2_FRAME_HEADER, plaintext.data(), plaintext.size());
  size_t total = v2_frame_seal(counter, frame.data(), frame.size(), plaintext.size());
  frame.resize(total);
  return frame;
}

struct ReadBack {
  V2FrameResult result;
  std::vector<uint8_t> plaintext;
  size_t consumed;
  std::vector<uint8_t> buffer;  // the whole frame buffer afterwards
};

ReadBack read_back(V2FrameCounter* counter, const std::vector<uint8_t>& wire, size_t piece = 0) {
  BytesSource bytes = {&wire, 0, piece};
  V2Source source = bytes.source();
  ReadBack back = {};
  back.buffer.assign(V2_FRAME_CAPACITY, 0xA5);
  uint8_t* plaintext = nullptr;
  size_t length = 0;
  back.result = v2_frame_read(counter, &source, back.buffer.data(), &plaintext, &length);
  if (back.result == V2_FRAME_OK) back.plaintext.assign(plaintext, plaintext + length);
  back.consumed = bytes.position;
  return back;
}

TEST(V2Frame, KnownAnswerFrames) {
  MemoryKeys keys(kat_keys());
  V2FrameCounter data = {&keys.data, KAT_END_FRAME_NUMBER};
  std::vector<uint8_t> end = {V2_END, 3, 0, 0, 0};
  EXPECT_EQ(KAT_END_FRAME, hex_of(seal(&data, end).data(), 25));
  EXPECT_EQ(KAT_END_FRAME_NUMBER + 1, data.next_number);
  V2FrameCounter ack = {&keys.ack, 0};
  V2DoneCounts counts = {10, 2, 1, 0, 3};
  std::vector<uint8_t> done(V2_DONE_SIZE);
  v2_done_encode(&counts, done.data());
  std::vector<uint8_t> wire = seal(&ack, done);
  EXPECT_EQ(KAT_DONE_FRAME, hex_of(wire.data(), wire.size()));
  V2FrameCounter ack_reader = {&keys.ack, 0};
  ReadBack back = read_back(&ack_reader, wire);
  ASSERT_EQ(V2_FRAME_OK, back.result);
  EXPECT_EQ(done, back.plaintext);
}

TEST(V2Frame, RoundTripAtTheLimitsInPieces) {
  MemoryKeys keys(memory_fixed_keys());
  V2FrameCounter writer = {&keys.data, 0};
  V2FrameCounter reader = {&keys.data, 0};
  for (size_t length : {size_t{1}, size_t{2}, size_t{4096}, V2_PLAINTEXT_MAX}) {
    for (size_t piece : {size_t{0}, size_t{1}, size_t{3}, size_t{65535}}) {
      if (piece == 1 && length > 4096) continue;
      std::vector<uint8_t> plaintext = memory_file("x", length, static_cast<uint32_t>(length + piece)).content;
      std::vector<uint8_t> wire = seal(&writer, plaintext);
      ASSERT_EQ(length + 20, wire.size());
      ReadBack back = read_back(&reader, wire, piece);
      ASSERT_EQ(V2_FRAME_OK, back.result) << length << " in pieces of " << piece;
      EXPECT_EQ(plaintext, back.plaintext);
      EXPECT_EQ(wire.size(), back.consumed);
    }
  }
  EXPECT_EQ(writer.next_number, reader.next_number);
}

TEST(V2Frame, SealRefusesWhatCannotTravel) {
  MemoryKeys keys(memory_fixed_keys());
  V2FrameCounter writer = {&keys.data, 0};
  std::vector<uint8_t> frame(V2_FRAME_CAPACITY, 0);
  EXPECT_EQ(0u, v2_frame_seal(&writer, frame.data(), frame.size(), 0));
  EXPECT_EQ(0u, v2_frame_seal(&writer, frame.data(), frame.size() + 1, V2_PLAINTEXT_MAX + 1));
  EXPECT_EQ(0u, v2_frame_seal(&writer, frame.data(), 100 + 19, 100));
  EXPECT_EQ(0u, writer.next_number);
  EXPECT_EQ(120u, v2_frame_seal(&writer, frame.data(), 120, 100));
  EXPECT_EQ(1u, writer.next_number);
}

// A length of 0 or above the limit breaks the stream after its 4 bytes,
// before anything else is read or the buffer is touched past them.
TEST(V2Frame, LengthOutOfRangeIsRefusedBeforeReadingOn) {
  MemoryKeys keys(memory_fixed_keys());
  for (uint32_t length : {0u, static_cast<uint32_t>(V2_PLAINTEXT_MAX + 1), 0x80000000u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> wire(64, 0x33);
    wire_store32(wire.data(), length);
    V2FrameCounter reader = {&keys.data, 0};
    ReadBack back = read_back(&reader, wire);
    EXPECT_EQ(V2_FRAME_BROKEN, back.result) << length;
    EXPECT_EQ(4u, back.consumed) << length;
    EXPECT_EQ(0xA5, back.buffer[4]) << length;
  }
}

// Every bit of a frame flipped in turn (length, ciphertext, tag): the frame
// is refused, the frame number is not taken, and no plaintext byte is left
// in the buffer.
TEST(V2Frame, EveryFlippedBitBreaksAndLeavesNothing) {
  MemoryKeys keys(memory_fixed_keys());
  V2FrameCounter writer = {&keys.data, 0};
  std::vector<uint8_t> plaintext = {V2_DATA, 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'};
  std::vector<uint8_t> wire = seal(&writer, plaintext);
  wire.insert(wire.end(), 64, 0x00);  // a longer length must not find its bytes missing
  for (size_t bit = 0; bit < (plaintext.size() + 20) * 8; ++bit) {
    std::vector<uint8_t> tampered = wire;
    tampered[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    V2FrameCounter reader = {&keys.data, 0};
    ReadBack back = read_back(&reader, tampered);
    ASSERT_EQ(V2_FRAME_BROKEN, back.result) << "bit " << bit;
    EXPECT_EQ(0u, reader.next_number);
    size_t shown = std::search(back.buffer.begin(), back.buffer.end(), plaintext.begin() + 1, plaintext.end()) -
                   back.buffer.begin();
    EXPECT_EQ(back.buffer.size(), shown) << "plaintext left in the buffer after bit " << bit;
  }
}

TEST(V2Frame, NumbersRefuseReplayDropAndSwap) {
  MemoryKeys keys(memory_fixed_keys());
  V2FrameCounter writer = {&keys.data, 0};
  std::vector<uint8_t> first = seal(&writer, {V2_DATA, 1});
  std::vector<uint8_t> second = seal(&writer, {V2_DATA, 2});
  V2FrameCounter reader = {&keys.data, 0};
  EXPECT_EQ(V2_FRAME_BROKEN, read_back(&reader, second).result);  // dropped or swapped
  ASSERT_EQ(V2_FRAME_OK, read_back(&reader, first).result);
  EXPECT_EQ(V2_FRAME_BROKEN, read_back(&reader, first).result);  // replayed
  ASSERT_EQ(V2_FRAME_OK, read_back(&reader, second).result);
  // The other key (the acknowledgement's) opens nothing of the data direction.
  V2FrameCounter wrong_key = {&keys.ack, 0};
  EXPECT_EQ(V2_FRAME_BROKEN, read_back(&wrong_key, first).result);
}

TEST(V2Frame, CutFramesBreak) {
  MemoryKeys keys(memory_fixed_keys());
  V2FrameCounter writer = {&keys.data, 0};
  std::vector<uint8_t> wire = seal(&writer, std::vector<uint8_t>(300, 7));
  for (size_t keep : {size_t{0}, size_t{3}, size_t{4}, size_t{200}, wire.size() - 1}) {
    std::vector<uint8_t> cut(wire.begin(), wire.begin() + static_cast<long>(keep));
    V2FrameCounter reader = {&keys.data, 0};
    EXPECT_EQ(V2_FRAME_BROKEN, read_back(&reader, cut).result) << keep;
  }
}

}  // namespace
