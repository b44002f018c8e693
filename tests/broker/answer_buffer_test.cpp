// The read loop's answer buffer: pieces joined in order and terminated after
// each one, the growth rule, and the 1 MiB limit past which there is no
// answer at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "broker/broker_transport.h"

namespace {

// Feeds the pieces as the read loop would and returns what finish gives
// (empty string for none), noting whether the answer was none.
std::string feed(const std::vector<std::string>& pieces, bool* none) {
  // A zero-initialised buffer has no storage yet, so the first reserve has to allocate; the same
  // starting state is used by every test below.
  AnswerBuffer buffer = {};
  for (const std::string& piece : pieces) {
    // The loop stops at the first refused reserve and never copies that piece, so a too-long
    // answer reaches finish with only the earlier pieces committed.
    if (answer_buffer_reserve(&buffer, piece.size()) != ANSWER_ROOM_READY) break;
    memcpy(buffer.data + buffer.length, piece.data(), piece.size());
    answer_buffer_commit(&buffer, piece.size());
    // Every commit leaves a terminator just past the data, which is why reserve always sets aside
    // one byte more than the piece.
    EXPECT_EQ('\0', buffer.data[buffer.length]);
  }
  // The caller owns the returned text and releases it with free; a null result is read as no
  // answer.
  char* text = answer_buffer_finish(&buffer);
  *none = text == nullptr;
  std::string result = text == nullptr ? std::string() : std::string(text);
  free(text);
  return result;
}

TEST(AnswerBuffer, PiecesAreJoinedInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"one piece", {"{\"ok\":true}"}},
      {"three pieces", {"{\"ok\"", ":tr", "ue}"}},
      {"single bytes", {"<", "h", "t", "m", "l", ">"}},
      {"piece larger than the first allocation", {"a", std::string(5000, 'b'), "c"}},
      {"many growths", std::vector<std::string>(40, std::string(3000, 'x'))},
  };
  for (const Case& c : cases) {
    std::string whole;
    for (const std::string& p : c.pieces) whole += p;
    bool none = true;
    EXPECT_EQ(whole, feed(c.pieces, &none)) << c.name;
    EXPECT_FALSE(none) << c.name;
  }
}

TEST(AnswerBuffer, GrowthRule) {
  AnswerBuffer buffer = {};
  ASSERT_EQ(ANSWER_ROOM_READY, answer_buffer_reserve(&buffer, 100));
  // On an empty buffer the first reserve gives the requested room plus 2048, so 100 becomes 2148.
  EXPECT_EQ(100u + 2048u, buffer.capacity);
  answer_buffer_commit(&buffer, 100);
  ASSERT_EQ(ANSWER_ROOM_READY, answer_buffer_reserve(&buffer, 2047));  // 100 + 2047 + 1 fits 2148
  EXPECT_EQ(2148u, buffer.capacity);
  answer_buffer_commit(&buffer, 2047);
  ASSERT_EQ(ANSWER_ROOM_READY, answer_buffer_reserve(&buffer, 1));  // needs 2149
  // Growth doubles the old capacity and adds one, giving 2148 * 2 + 1 = 4297.
  EXPECT_EQ(2148u * 2 + 1, buffer.capacity);
  answer_buffer_commit(&buffer, 1);
  // The committed lengths add up to 100 + 2047 + 1 = 2148.
  EXPECT_EQ(2148u, buffer.length);
  free(answer_buffer_finish(&buffer));
}

TEST(AnswerBuffer, NothingReadIsNone) {
  bool none = false;
  feed({}, &none);
  EXPECT_TRUE(none);
  AnswerBuffer buffer = {};
  ASSERT_EQ(ANSWER_ROOM_READY, answer_buffer_reserve(&buffer, 10));
  // Storage was allocated, but the length is still zero, and finish treats an empty answer the
  // same as no answer.
  answer_buffer_commit(&buffer, 0);  // a read that delivered nothing
  EXPECT_EQ(nullptr, answer_buffer_finish(&buffer));
}

TEST(AnswerBuffer, CommitNeverPassesTheReservedRoom) {
  AnswerBuffer buffer = {};
  ASSERT_EQ(ANSWER_ROOM_READY, answer_buffer_reserve(&buffer, 4));
  memcpy(buffer.data, "abcd", 4);
  // Commit is clamped to the room the last reserve granted, so claiming 4000 bytes adds only the 4
  // that were reserved.
  answer_buffer_commit(&buffer, 4000);
  EXPECT_EQ(4u, buffer.length);
  answer_buffer_commit(&buffer, 5);  // nothing reserved any more
  EXPECT_EQ(4u, buffer.length);
  char* text = answer_buffer_finish(&buffer);
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ("abcd", text);
  free(text);
}

TEST(AnswerBuffer, LimitOfOneMebibyte) {
  struct Case {
    const char* name;
    std::vector<size_t> pieces;
    bool none;
    size_t length;
  };
  // In pieces, 8192 + (limit - 8193) + 1 lands exactly on the limit, while 8192 + (limit - 8192) +
  // 1 is one byte over. In that case the third reserve is refused and finish drops the pieces
  // already committed.
  const Case cases[] = {
      {"exactly the limit in one piece", {BROKER_ANSWER_LIMIT}, false, BROKER_ANSWER_LIMIT},
      {"exactly the limit in pieces", {8192, BROKER_ANSWER_LIMIT - 8192 - 1, 1}, false, BROKER_ANSWER_LIMIT},
      {"one byte over in the last piece", {8192, BROKER_ANSWER_LIMIT - 8192, 1}, true, 0},
      {"one huge piece", {BROKER_ANSWER_LIMIT + 1}, true, 0},
      {"a piece the size of memory", {SIZE_MAX}, true, 0},
  };
  for (const Case& c : cases) {
    AnswerBuffer buffer = {};
    for (size_t piece : c.pieces) {
      AnswerRoom room = answer_buffer_reserve(&buffer, piece);
      if (room != ANSWER_ROOM_READY) {
        EXPECT_EQ(ANSWER_ROOM_TOO_LONG, room) << c.name;
        break;
      }
      // Capacity never passes the limit plus the terminator byte, even where doubling would take
      // it further.
      EXPECT_LE(buffer.capacity, BROKER_ANSWER_LIMIT + 1) << c.name;
      memset(buffer.data + buffer.length, 'q', piece);
      answer_buffer_commit(&buffer, piece);
    }
    char* text = answer_buffer_finish(&buffer);
    EXPECT_EQ(c.none, text == nullptr) << c.name;
    if (text != nullptr) {
      EXPECT_EQ(c.length, strlen(text)) << c.name;
    }
    free(text);
  }
}

}  // namespace
