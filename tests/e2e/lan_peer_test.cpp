// The attack relay of lan_peer against the second protocol's own ends. The
// tap first, on real streams fed in pieces of every awkward size: the flip
// lands in the chosen frame whatever the pieces (the frames before it still
// open, that one does not), a DONE with a flipped tag is refused, a length
// out of range or a first-protocol proof ends the following. Then whole
// connections through relay_connection over socket pairs, the old PC and
// the new PC made of the portable core with OpenSSL's AES-GCM: a flipped
// frame breaks the new PC's connection with nothing of that frame placed, a
// flipped DONE tag leaves the old PC without a DONE, and the M1 and M3
// recorded there, replayed, get a fresh M2 and no byte more.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lan/v2_connection.h"
#include "lan_peer_relay.h"
#include "v2_memory.h"
#include "v2_tap.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes K(LAN_KEY_SIZE, 0x5a);
const size_t PIECES[] = {1, 3, 4, 5, 17, 68, 69, 4096, 65536, 1 << 30};

MemoryList one_large_file() {
  MemoryList list;
  list.entries = {memory_file("Videos/big.mp4", 5 * V2_DATA_MAX + 100, 7)};
  return list;
}

// The old PC's side of one connection as the new PC sees it: M2, then
// every frame of the stream.
Bytes old_to_new_stream(const Bytes& m1, MemoryList* list) {
  Bytes m2(V2_M2_SIZE);
  Bytes ns(V2_RANDOM_SIZE, 0x22);
  v2_m2_build(K.data(), m1.data(), ns.data(), static_cast<uint32_t>(list->entries.size() + 1), 999, m2.data());
  V2Keys keys;
  v2_derive_keys(K.data(), m1.data() + V2_MAGIC_SIZE, ns.data(), &keys);
  MemoryKeys memory(keys);
  V2SendResult result;
  Bytes frames = memory_send(&memory, list, 0, {1, 0}, &result);
  EXPECT_EQ(V2_SEND_COMPLETE, result);
  m2.insert(m2.end(), frames.begin(), frames.end());
  return m2;
}

Bytes fresh_m1(uint8_t nc_byte) {
  Bytes nc(V2_RANDOM_SIZE, nc_byte);
  Bytes m1(V2_M1_SIZE);
  v2_m1_build(nc.data(), m1.data());
  return m1;
}

void feed_in_pieces(V2Tap* tap, Bytes* stream, size_t piece) {
  for (size_t at = 0; at < stream->size(); at += piece) {
    v2_tap_feed(tap, stream->data() + at, std::min(piece, stream->size() - at));
  }
}

// How many frames of `stream` (after M2) open under the session's data key
// before the first that does not.
uint64_t frames_that_open(const Bytes& m1, const Bytes& stream) {
  V2Keys keys;
  v2_derive_keys(K.data(), m1.data() + V2_MAGIC_SIZE, stream.data() + V2_MAGIC_SIZE, &keys);
  MemoryKeys memory(keys);
  V2FrameCounter counter = {&memory.data, 0};
  Bytes rest(stream.begin() + V2_M2_SIZE, stream.end());
  BytesSource bytes = {&rest};
  V2Source source = bytes.source();
  Bytes frame(V2_FRAME_CAPACITY);
  uint8_t* plaintext;
  size_t length;
  while (v2_frame_read(&counter, &source, frame.data(), &plaintext, &length) == V2_FRAME_OK) {
  }
  return counter.next_number;
}

size_t bytes_differing(const Bytes& a, const Bytes& b) {
  size_t differing = 0;
  for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
  return differing;
}

TEST(V2Tap, FlipLandsInTheChosenFrameWhateverThePieces) {
  Bytes m1 = fresh_m1(0x11);
  MemoryList list = one_large_file();
  const Bytes original = old_to_new_stream(m1, &list);
  const uint64_t all_frames = frames_that_open(m1, original);
  ASSERT_EQ(10u, all_frames);  // ITEM 0, its DATA, ITEM 1, six DATA, END
  for (uint64_t flip : {0u, 4u, 9u}) {
    for (size_t piece : PIECES) {
      Bytes stream = original;
      V2Tap tap;
      v2_tap_init(&tap, V2_TAP_OLD_TO_NEW, V2_TAP_FLIP_CIPHERTEXT, flip, nullptr);
      feed_in_pieces(&tap, &stream, piece);
      SCOPED_TRACE("flip " + std::to_string(flip) + " pieces " + std::to_string(piece));
      EXPECT_EQ(all_frames, tap.frames);
      EXPECT_EQ(1, tap.flipped);
      EXPECT_EQ(1u, bytes_differing(original, stream));
      EXPECT_EQ(flip, frames_that_open(m1, stream));
      EXPECT_EQ(0, memcmp(original.data(), tap.prefix, V2_M2_SIZE));
    }
  }
}

TEST(V2Tap, DoneWithAFlippedTagIsRefusedAndM1M3AreKept) {
  Bytes m1 = fresh_m1(0x11);
  MemoryList list = one_large_file();
  Bytes m2 = old_to_new_stream(m1, &list);
  m2.resize(V2_M2_SIZE);
  Bytes m3(V2_M3_SIZE);
  v2_m3_build(K.data(), m1.data(), m2.data(), 2, 4096, m3.data());
  V2Keys keys;
  v2_derive_keys(K.data(), m1.data() + V2_MAGIC_SIZE, m2.data() + V2_MAGIC_SIZE, &keys);
  MemoryKeys memory(keys);
  VectorSink done;
  V2Sink sink = done.sink();
  V2FrameCounter ack = {&memory.ack, 0};
  Bytes frame(V2_FRAME_CAPACITY);
  V2DoneCounts counts = {3, 0, 0, 0, 0};
  ASSERT_EQ(1, v2_send_done(&ack, &sink, frame.data(), &counts));
  Bytes original = m1;
  original.insert(original.end(), m3.begin(), m3.end());
  original.insert(original.end(), done.bytes.begin(), done.bytes.end());
  for (bool flip : {false, true}) {
    for (size_t piece : PIECES) {
      Bytes stream = original;
      V2Tap tap;
      v2_tap_init(&tap, V2_TAP_NEW_TO_OLD, flip ? V2_TAP_FLIP_TAG : V2_TAP_FLIP_NONE, 0, nullptr);
      feed_in_pieces(&tap, &stream, piece);
      SCOPED_TRACE("flip " + std::to_string(flip) + " pieces " + std::to_string(piece));
      EXPECT_EQ(1u, tap.frames);
      ASSERT_EQ(1, v2_tap_prefix_done(&tap));
      EXPECT_EQ(0, memcmp(original.data(), tap.prefix, V2_M1_SIZE + V2_M3_SIZE));
      EXPECT_EQ(2u, v2_tap_resume_point(&tap).item);
      EXPECT_EQ(4096u, v2_tap_resume_point(&tap).offset);
      Bytes sent_done(stream.begin() + V2_M1_SIZE + V2_M3_SIZE, stream.end());
      BytesSource bytes = {&sent_done};
      V2Source source = bytes.source();
      V2FrameCounter check = {&memory.ack, 0};
      V2DoneCounts read = {};
      EXPECT_EQ(flip ? 0 : 1, v2_read_done(&check, &source, frame.data(), &read));
    }
  }
}

// What the tap must leave alone: the bytes after which it cannot follow.
struct Unfollowed {
  const char* name;
  V2TapSide side;
  Bytes stream;
  int not_v2;
  int out_of_range;
};

Bytes m2_then_length(uint32_t length) {
  Bytes stream(V2_M2_SIZE + 4 + 300, 0x33);
  memcpy(stream.data(), V2_M2_MAGIC, V2_MAGIC_SIZE);
  wire_store32(stream.data() + V2_M2_SIZE, length);
  return stream;
}

TEST(V2Tap, LeavesAloneWhatItCannotFollow) {
  uint8_t proof[LAN_PROOF_SIZE];
  lan_pairing_proof(K.data(), proof);
  Bytes v1(proof, proof + LAN_PROOF_SIZE);
  v1.resize(400, 0x44);
  Bytes hello_v1(400, 0x55);
  memcpy(hello_v1.data(), LAN_HELLO_MAGIC, LAN_HELLO_MAGIC_SIZE);
  Bytes m1_with_tail = fresh_m1(0x11);
  m1_with_tail[V2_M1_SIZE - 1] = 1;
  m1_with_tail.resize(400, 0x66);
  const Unfollowed cases[] = {
      {"frame length 0", V2_TAP_OLD_TO_NEW, m2_then_length(0), 0, 1},
      {"frame length one past the largest", V2_TAP_OLD_TO_NEW, m2_then_length(V2_PLAINTEXT_MAX + 1), 0, 1},
      {"frame length 2^32 - 1", V2_TAP_OLD_TO_NEW, m2_then_length(0xffffffffu), 0, 1},
      {"the first protocol's proof", V2_TAP_NEW_TO_OLD, v1, 1, 0},
      {"the first protocol's hello", V2_TAP_OLD_TO_NEW, hello_v1, 1, 0},
      {"an M1 whose last 8 bytes are not zero", V2_TAP_NEW_TO_OLD, m1_with_tail, 1, 0},
  };
  for (const Unfollowed& c : cases) {
    for (size_t piece : PIECES) {
      SCOPED_TRACE(std::string(c.name) + ", pieces " + std::to_string(piece));
      Bytes stream = c.stream;
      V2Tap tap;
      v2_tap_init(&tap, c.side, c.side == V2_TAP_NEW_TO_OLD ? V2_TAP_FLIP_TAG : V2_TAP_FLIP_CIPHERTEXT, 0, nullptr);
      feed_in_pieces(&tap, &stream, piece);
      EXPECT_EQ(c.not_v2, tap.not_v2);
      EXPECT_EQ(c.out_of_range, tap.out_of_range);
      EXPECT_EQ(0, tap.flipped);
      EXPECT_EQ(c.stream, stream);
      EXPECT_EQ(0u, tap.frames);
    }
  }
}

// ---- whole connections through the relay

struct Socket {
  int fd;
};

int64_t socket_read(void* context, uint8_t* buffer, size_t length) {
  return read(static_cast<Socket*>(context)->fd, buffer, length);
}

int64_t socket_write(void* context, const uint8_t* data, size_t length) {
  return send(static_cast<Socket*>(context)->fd, data, length, MSG_NOSIGNAL);
}

struct OldPcRun {
  V2ConnectionResult result = V2_CONNECTION_BROKEN;
  V2HandshakeResult handshake = V2_HANDSHAKE_NO_REPLY;
};

// The old PC on `fd`: the first 32 bytes, then the second protocol.
void old_pc(int fd, MemoryList* list, uint8_t ns_byte, OldPcRun* run) {
  Socket socket = {fd};
  V2Source source = {socket_read, &socket};
  V2Sink sink = {socket_write, &socket};
  Bytes m1(V2_M1_SIZE);
  if (!v2_read_all(&source, m1.data(), m1.size())) return;
  Bytes ns(V2_RANDOM_SIZE, ns_byte);
  OpensslAeadMaker maker_state;
  V2AeadMaker maker = maker_state.maker();
  V2SendList items = list->list();
  V2SendHooks hooks = {nullptr, nullptr, nullptr};
  Bytes frame(V2_FRAME_CAPACITY);
  V2OldPcConnection c = {&source, &sink, K.data(), m1.data(), ns.data(), 999, 0, &items, &hooks, &maker,
                         {nullptr, nullptr}, frame.data()};
  V2DoneCounts done;
  run->result = v2_old_pc_serve(&c, &run->handshake, &done);
}

struct RelayRun {
  V2ConnectionResult new_pc = V2_CONNECTION_BROKEN;
  OldPcRun old_pc;
  RecordingPlacement placement;
  std::string log;
};

// The new PC -> relay -> old PC, each end in a thread of its own.
void through_relay(const RelayOptions& given, MemoryList* list, RelayRun* run) {
  int new_side[2], old_side[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, new_side));
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, old_side));
  char* log_text = nullptr;
  size_t log_size = 0;
  RelayOptions options = given;
  options.log = open_memstream(&log_text, &log_size);
  std::thread relay(relay_connection, new_side[1], old_side[0], 0u, &options);
  std::thread old_thread([&] {
    old_pc(old_side[1], list, 0x22, &run->old_pc);
    close(old_side[1]);
  });
  Socket socket = {new_side[0]};
  V2Source source = {socket_read, &socket};
  V2Sink sink = {socket_write, &socket};
  Bytes nc(V2_RANDOM_SIZE, 0x11);
  OpensslAeadMaker maker_state;
  V2AeadMaker maker = maker_state.maker();
  V2Placement placement = run->placement.placement();
  V2Ledger ledger = {};
  Bytes frame(V2_FRAME_CAPACITY);
  V2NewPcConnection c = {&source, &sink, K.data(), nc.data(), {1, 0}, &placement, &ledger, &maker,
                         {nullptr, nullptr}, nullptr, nullptr, frame.data()};
  V2HandshakeResult handshake;
  uint64_t total = 0;
  run->new_pc = v2_new_pc_receive(&c, &handshake, &total);
  v2_ledger_free(&ledger);
  close(new_side[0]);
  old_thread.join();
  relay.join();
  fclose(options.log);
  run->log.assign(log_text, log_size);
  free(log_text);
}

TEST(LanPeerRelay, PassesAWholeTransferUntouched) {
  MemoryList list = one_large_file();
  RelayRun run;
  through_relay({-1, 0, nullptr, K.data(), nullptr}, &list, &run);
  EXPECT_EQ(V2_CONNECTION_DONE, run.new_pc);
  EXPECT_EQ(V2_CONNECTION_DONE, run.old_pc.result);
  ASSERT_LT(1u, run.placement.items.size());
  EXPECT_EQ(list.entries[0].content, run.placement.items[1]);
  EXPECT_NE(std::string::npos, run.log.find("m2 0 items 2\nm3 0 item 1 offset 0\n")) << run.log;
  EXPECT_NE(std::string::npos, run.log.find("closed 0 frames 10 acks 1\n")) << run.log;
  // This placement keeps no ledger: the DONE counts nothing.
  EXPECT_NE(std::string::npos, run.log.find("done 0 saved 0 already 0 renamed 0 not-saved 0 refused 0\n")) << run.log;
}

TEST(LanPeerRelay, AFlippedFrameBreaksTheStreamAndNothingOfItIsPlaced) {
  MemoryList list = one_large_file();
  RelayRun run;
  // Frames: ITEM 0, its DATA, ITEM 1, then DATA of item 1 from byte 0.
  through_relay({5, 0, nullptr, K.data(), nullptr}, &list, &run);
  EXPECT_EQ(V2_CONNECTION_BROKEN, run.new_pc);
  EXPECT_NE(V2_CONNECTION_DONE, run.old_pc.result);
  ASSERT_LT(1u, run.placement.items.size());
  const Bytes& content = list.entries[0].content;
  EXPECT_EQ(Bytes(content.begin(), content.begin() + 2 * V2_DATA_MAX), run.placement.items[1]);
  EXPECT_EQ("cut", run.placement.events.back());
  EXPECT_NE(std::string::npos, run.log.find("flipped 0 frame 5 length 262145 type 2 item 1 from 524288 to 786432\n"))
      << run.log;
  EXPECT_NE(std::string::npos, run.log.find("item 0 index 1 size 1310820 offset 0\n")) << run.log;
}

TEST(LanPeerRelay, AFlippedDoneTagLeavesTheOldPcWithoutDoneAndItsHandshakeCannotBeReplayed) {
  MemoryList list = one_large_file();
  char record[] = "/tmp/lan_peer_test_XXXXXX";
  int record_fd = mkstemp(record);
  ASSERT_LE(0, record_fd);
  close(record_fd);
  RelayRun run;
  through_relay({-1, 1, record, nullptr, nullptr}, &list, &run);
  EXPECT_EQ(V2_CONNECTION_DONE, run.new_pc);
  EXPECT_EQ(V2_CONNECTION_BROKEN, run.old_pc.result);
  EXPECT_EQ(V2_HANDSHAKE_OK, run.old_pc.handshake);
  EXPECT_NE(std::string::npos, run.log.find("flipped-done 0\n")) << run.log;
  EXPECT_NE(std::string::npos, run.log.find("recorded 0\n")) << run.log;

  Bytes recorded(REPLAY_RECORD_MAX + 1);
  FILE* file = fopen(record, "rb");
  ASSERT_NE(nullptr, file);
  recorded.resize(fread(recorded.data(), 1, recorded.size(), file));
  fclose(file);
  unlink(record);
  ASSERT_EQ(REPLAY_RECORD_MAX, recorded.size());
  EXPECT_EQ(fresh_m1(0x11), Bytes(recorded.begin(), recorded.begin() + V2_M1_SIZE));

  // The same old PC's list, a fresh Ns: the replay gets M2 and a close.
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  OldPcRun replayed;
  std::thread old_thread([&] {
    old_pc(fds[1], &list, 0x77, &replayed);
    close(fds[1]);
  });
  char* log_text = nullptr;
  size_t log_size = 0;
  FILE* log = open_memstream(&log_text, &log_size);
  ReplayOutcome outcome = replay_session(fds[0], recorded.data(), recorded.size(), 5000, log);
  close(fds[0]);
  old_thread.join();
  fclose(log);
  std::string lines(log_text, log_size);
  free(log_text);
  EXPECT_EQ(REPLAY_REFUSED, outcome) << lines;
  EXPECT_EQ("m2 received\nns fresh\nbytes-after-m3 0\nclosed\n", lines);
  EXPECT_EQ(V2_HANDSHAKE_REJECTED, replayed.handshake);

  // An old PC that reused its Ns would be told apart.
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  OldPcRun reused;
  std::thread reuse_thread([&] {
    old_pc(fds[1], &list, 0x22, &reused);
    close(fds[1]);
  });
  FILE* quiet = fopen("/dev/null", "w");
  EXPECT_EQ(REPLAY_FRAME_BYTES, replay_session(fds[0], recorded.data(), recorded.size(), 2000, quiet));
  fclose(quiet);
  close(fds[0]);
  reuse_thread.join();
}

}  // namespace
