// Both PCs' whole second-protocol connections against each other over a
// socket pair, each in its own thread, with OpenSSL's AES-GCM: a transfer
// with its DONE; a connection cut inside a file and the next one resuming
// at the bytes that arrived; M1 and M3 seen on one connection replayed on
// another; and a wrong key on either side.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lan/lan_protocol.h"
#include "lan/v2_connection.h"
#include "v2_memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A fixed pairing key of LAN_KEY_SIZE bytes, each 0x4b; every test uses it on both sides except
// WrongKeyOnEitherSide, which flips one bit for one side.
const Bytes K(LAN_KEY_SIZE, 0x4b);

// Context shared by socket_read and socket_write; tests read the copy to check exactly how many
// bytes a side put on the wire.
struct Socket {
  int fd;
  Bytes* copy = nullptr;  // everything written, when given
};

// Passes read's result straight through: the count read, 0 once the peer has closed, or negative
// on error.
int64_t socket_read(void* context, uint8_t* buffer, size_t length) {
  return read(static_cast<Socket*>(context)->fd, buffer, length);
}

int64_t socket_write(void* context, const uint8_t* data, size_t length) {
  Socket* s = static_cast<Socket*>(context);
  // MSG_NOSIGNAL makes a write to a socket the peer has shut or closed fail with an error instead
  // of raising SIGPIPE and ending the test process.
  ssize_t sent = send(s->fd, data, length, MSG_NOSIGNAL);
  // Only the bytes send accepted are copied, so a short write records just its prefix.
  if (sent > 0 && s->copy != nullptr) s->copy->insert(s->copy->end(), data, data + sent);
  return sent;
}

// Placement that keeps the new PC's ledger: a whole item is saved, an
// aborted or unsent one not saved; a cut item keeps its bytes for a resume.
struct LedgerPlacement {
  // Declared before inner so the recorder exists when inner is initialised from it; every lp_
  // callback forwards to inner and then updates the ledger.
  RecordingPlacement recorder;
  V2Placement inner = recorder.placement();
  // Set by Pair's constructor; it must point at a live ledger before any callback runs.
  V2Ledger* ledger;
  // end, abort and cut receive no index, so they act on the item last begun, kept here.
  uint32_t current = 0;
  uint64_t partial_length = 0;  // bytes of the cut item, counted from its start
  uint32_t partial_index = 0;
};

void lp_begin(void* c, uint32_t index, const char* name, uint32_t name_len, uint64_t size, uint64_t offset) {
  auto* p = static_cast<LedgerPlacement*>(c);
  Bytes kept;
  // On a resume of the cut item, the bytes recorded before the cut are saved here and put back
  // after the inner begin, so the item's recorded content is kept whatever the inner begin does
  // with it.
  if (index == p->partial_index && offset != 0) kept = p->recorder.items[index];  // resumed: keep what arrived
  p->inner.item_begin(p->inner.context, index, name, name_len, size, offset);
  if (!kept.empty()) p->recorder.items[index] = kept;
  p->current = index;
}
int lp_data(void* c, const uint8_t* data, size_t length) {
  auto* p = static_cast<LedgerPlacement*>(c);
  return p->inner.item_data(p->inner.context, data, length);
}
void lp_end(void* c) {
  auto* p = static_cast<LedgerPlacement*>(c);
  p->inner.item_end(p->inner.context);
  // A finished item is marked SAVED in the ledger under the index remembered at begin.
  v2_ledger_set(p->ledger, p->current, V2_OUTCOME_SAVED);
}
void lp_abort(void* c, uint8_t reason) {
  auto* p = static_cast<LedgerPlacement*>(c);
  p->inner.item_abort(p->inner.context, reason);
  v2_ledger_set(p->ledger, p->current, V2_OUTCOME_NOT_SAVED);
}
void lp_cut(void* c) {
  auto* p = static_cast<LedgerPlacement*>(c);
  p->inner.item_cut(p->inner.context);
  // The ledger is left untouched for a cut item; the index and the count of bytes received are
  // what the test passes to v2_ledger_resume_point.
  p->partial_index = p->current;
  p->partial_length = p->recorder.items[p->current].size();
}
void lp_not_sent(void* c, uint32_t index, uint8_t reason, const char* name, uint32_t name_len) {
  auto* p = static_cast<LedgerPlacement*>(c);
  p->inner.not_sent(p->inner.context, index, reason, name, name_len);
  // Unlike end and abort, not_sent carries its own index, because no begin came first.
  v2_ledger_set(p->ledger, index, V2_OUTCOME_NOT_SAVED);
}

struct OldPcRun {
  // The defaults are the failure values, so a thread that returns early from old_pc still leaves a
  // result showing failure.
  V2ConnectionResult result = V2_CONNECTION_BROKEN;
  V2HandshakeResult handshake = V2_HANDSHAKE_NO_REPLY;
  V2FirstMessage first = V2_FIRST_CLOSE;
  V2DoneCounts done = {};
  uint32_t cut_in_item = 0;  // shut the socket after the first DATA frame of this item
  int fd = -1;
  Bytes sent;
};

void cut_hook(void* context, uint32_t index, uint64_t) {
  auto* run = static_cast<OldPcRun*>(context);
  // Item 0 is excluded, so the default cut_in_item of 0 never cuts; shutting both directions makes
  // both sides' reads and writes fail mid-item.
  if (index == run->cut_in_item && index != 0) shutdown(run->fd, SHUT_RDWR);
}

// The old PC: reads the first 32 bytes, classifies them and serves v2.
void old_pc(OldPcRun* run, const Bytes& key, MemoryList* list, uint8_t ns_byte, const Bytes* replay) {
  Socket socket = {run->fd, &run->sent};
  V2Source source = {socket_read, &socket};
  V2Sink sink = {socket_write, &socket};
  Bytes first(V2_M1_SIZE);
  Bytes replayed_m3;
  BytesSource replay_source = {&replayed_m3};
  // With a replay, the first message is the recorded M1 and every later read comes from the
  // recorded M3 bytes, while writes still go to the real socket.
  if (replay != nullptr) {
    first.assign(replay->begin(), replay->begin() + V2_M1_SIZE);
    replayed_m3.assign(replay->begin() + V2_M1_SIZE, replay->end());
    source = replay_source.source();
  } else if (!v2_read_all(&source, first.data(), first.size())) {
    // A failed read leaves first at V2_FIRST_CLOSE and result at BROKEN.
    return;
  }
  uint8_t proof[LAN_PROOF_SIZE];
  lan_pairing_proof(key.data(), proof);
  run->first = v2_classify_first_message(first.data(), proof);
  if (run->first != V2_FIRST_V2) return;
  // Ns is every byte ns_byte; the replay test gives the second connection a different byte so the
  // recorded M3 meets a fresh Ns.
  Bytes ns(V2_RANDOM_SIZE, ns_byte);
  OpensslAeadMaker maker_state;
  V2AeadMaker maker = maker_state.maker();
  V2SendList items = list->list();
  V2SendHooks hooks = {nullptr, cut_hook, run};
  Bytes frame(V2_FRAME_CAPACITY);
  // 12345 is what the new PC reports as bytes_total in TransferWithDone.
  V2OldPcConnection c = {&source, &sink, key.data(), first.data(), ns.data(), 12345, 9, &items, &hooks, &maker,
                         {nullptr, nullptr}, frame.data()};
  run->result = v2_old_pc_serve(&c, &run->handshake, &run->done);
}

struct NewPcRun {
  V2ConnectionResult result;
  V2HandshakeResult handshake;
  uint64_t bytes_total = 0;
  Bytes sent;
};

// One connection: the old PC in a thread, the new PC here.
NewPcRun connect_once(OldPcRun* old_run, const Bytes& old_key, const Bytes& new_key, MemoryList* list,
                      LedgerPlacement* placement, V2ResumePoint ask, uint8_t nc_byte, uint8_t ns_byte,
                      const Bytes* replay = nullptr) {
  int fds[2];
  // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void.
  EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  old_run->fd = fds[0];
  // The lambda captures by reference; the join before returning keeps fds, old_run and the key
  // alive for the whole thread.
  std::thread old_thread([&] {
    old_pc(old_run, old_key, list, ns_byte, replay);
    // Closing the old PC's end lets the new PC's reads see end of stream.
    close(fds[0]);
  });
  // Value-initialising keeps result and handshake defined in the replay branch, where the new PC
  // never runs.
  NewPcRun run = {};
  if (replay == nullptr) {
    Socket socket = {fds[1], &run.sent};
    V2Source source = {socket_read, &socket};
    V2Sink sink = {socket_write, &socket};
    Bytes nc(V2_RANDOM_SIZE, nc_byte);
    OpensslAeadMaker maker_state;
    V2AeadMaker maker = maker_state.maker();
    V2Placement p = {lp_begin, lp_data, lp_end, lp_abort, lp_cut, lp_not_sent, placement};
    Bytes frame(V2_FRAME_CAPACITY);
    V2NewPcConnection c = {&source, &sink, new_key.data(), nc.data(), ask, &p, placement->ledger, &maker,
                           {nullptr, nullptr}, nullptr, nullptr, frame.data()};
    run.result = v2_new_pc_receive(&c, &run.handshake, &run.bytes_total);
  } else {
    uint8_t drain[4096];  // an attacker's end: takes what the old PC sends until it closes
    // Draining keeps the old PC's writes from blocking and ends when the old PC closes fds[0].
    while (read(fds[1], drain, sizeof drain) > 0) {
    }
  }
  // Closing before the join unblocks the old PC if it is still reading after the new PC has given
  // up.
  close(fds[1]);
  old_thread.join();
  return run;
}

MemoryList transfer_list() {
  MemoryList list;
  list.entries = {memory_file("Documents/a.txt", 1000, 1), memory_file("Videos/big.mp4", 700000, 2),
                  memory_file("Music/gone.mp3", 10, 3), memory_file("Pictures/z.png", 0, 4)};
  // Entry 2 is marked missing, which gives 3 saved and 1 not saved in TransferWithDone; entry 3 is
  // an empty file.
  list.entries[2].missing = true;
  return list;
}

void expect_files_arrived(const MemoryList& list, const RecordingPlacement& recorder) {
  for (size_t i = 0; i < list.entries.size(); ++i) {
    if (list.entries[i].missing) continue;
    ASSERT_LT(i + 1, recorder.items.size());
    // The recorder's items start at index 1, so entry i is compared with items[i + 1]; missing
    // entries are skipped.
    EXPECT_EQ(list.entries[i].content, recorder.items[i + 1]) << list.entries[i].name;
  }
}

// The new PC's side of one pair: its ledger and placement, and the old
// PC's list.
struct Pair {
  MemoryList list = transfer_list();
  V2Ledger ledger = {};
  LedgerPlacement placement;
  // One Pair serves consecutive connections, so the ledger and recorder carry over from a cut
  // connection to its resume.
  Pair() { placement.ledger = &ledger; }
  ~Pair() { v2_ledger_free(&ledger); }
  NewPcRun connect(OldPcRun* old_run, V2ResumePoint ask, uint8_t nc_byte, uint8_t ns_byte,
                   const Bytes* replay = nullptr) {
    return connect_once(old_run, K, K, &list, &placement, ask, nc_byte, ns_byte, replay);
  }
};

TEST(V2Connection, TransferWithDone) {
  Pair pair;
  OldPcRun old_run;
  NewPcRun run = pair.connect(&old_run, {1, 0}, 0x11, 0x22);
  EXPECT_EQ(V2_CONNECTION_DONE, run.result);
  EXPECT_EQ(V2_CONNECTION_DONE, old_run.result);
  EXPECT_EQ(12345u, run.bytes_total);
  EXPECT_EQ(5u, pair.ledger.item_count);
  expect_files_arrived(pair.list, pair.placement.recorder);
  V2DoneCounts expected = v2_ledger_counts(&pair.ledger);
  EXPECT_EQ(3u, expected.saved);
  EXPECT_EQ(1u, expected.not_saved);
  // The counts the new PC's ledger gives must equal byte for byte the DONE counts the old PC
  // received.
  EXPECT_EQ(0, memcmp(&expected, &old_run.done, sizeof expected));
  // Not complete, because the missing file was never saved.
  EXPECT_EQ(0, v2_done_is_complete(&old_run.done, static_cast<uint32_t>(pair.list.entries.size())));
}

TEST(V2Connection, CutInsideAFileResumesAtTheBytesThatArrived) {
  Pair pair;
  // With no file missing, all four can be saved after the resume.
  pair.list.entries[2].missing = false;
  LedgerPlacement& placement = pair.placement;
  OldPcRun first;
  first.cut_in_item = 2;
  NewPcRun cut = pair.connect(&first, {1, 0}, 0x11, 0x22);
  EXPECT_EQ(V2_CONNECTION_BROKEN, cut.result);
  EXPECT_EQ(V2_CONNECTION_BROKEN, first.result);
  EXPECT_EQ(2u, placement.partial_index);
  // Exactly one DATA frame of big.mp4 arrived before the shutdown; the event below shows
  // V2_DATA_MAX is 262144 here.
  EXPECT_EQ(V2_DATA_MAX, placement.partial_length);
  V2ResumePoint ask = v2_ledger_resume_point(&pair.ledger, placement.partial_index, placement.partial_length);
  EXPECT_EQ(2u, ask.item);
  EXPECT_EQ(V2_DATA_MAX, ask.offset);
  OldPcRun second;
  NewPcRun resumed = pair.connect(&second, ask, 0x33, 0x44);
  EXPECT_EQ(V2_CONNECTION_DONE, resumed.result);
  EXPECT_EQ(V2_CONNECTION_DONE, second.result);
  EXPECT_EQ(1, v2_done_is_complete(&second.done, static_cast<uint32_t>(pair.list.entries.size())));
  EXPECT_EQ(4u, second.done.saved);
  expect_files_arrived(pair.list, placement.recorder);
  bool resumed_at_offset = false;
  for (const std::string& event : placement.recorder.events) {
    if (event == "begin 2 Videos/big.mp4 size 700000 offset 262144") resumed_at_offset = true;
  }
  EXPECT_TRUE(resumed_at_offset);
}

TEST(V2Connection, ReplayedM1AndM3AreRefused) {
  Pair pair;
  OldPcRun seen;
  NewPcRun run = pair.connect(&seen, {1, 0}, 0x11, 0x22);
  ASSERT_EQ(V2_CONNECTION_DONE, seen.result);
  // The new PC's first bytes on the wire: M1 followed by M3.
  Bytes m1_m3(run.sent.begin(), run.sent.begin() + V2_M1_SIZE + V2_M3_SIZE);
  OldPcRun replayed;
  // Same Nc as the recorded run but Ns 0x23 instead of 0x22.
  pair.connect(&replayed, {1, 0}, 0x11, 0x23, &m1_m3);
  EXPECT_EQ(V2_FIRST_V2, replayed.first);
  EXPECT_EQ(V2_CONNECTION_HANDSHAKE_FAILED, replayed.result);
  EXPECT_EQ(V2_HANDSHAKE_REJECTED, replayed.handshake);
  EXPECT_EQ(V2_M2_SIZE, replayed.sent.size());  // M2, and nothing of the stream
}

TEST(V2Connection, WrongKeyOnEitherSide) {
  Bytes other = K;
  other[0] ^= 1;
  for (int wrong_side = 0; wrong_side < 2; ++wrong_side) {
    Pair pair;
    OldPcRun old_run;
    NewPcRun run = connect_once(&old_run, wrong_side == 0 ? other : K, wrong_side == 1 ? other : K, &pair.list,
                                &pair.placement, {1, 0}, 0x11, 0x22);
    EXPECT_EQ(V2_CONNECTION_HANDSHAKE_FAILED, run.result) << wrong_side;
    EXPECT_EQ(V2_HANDSHAKE_REJECTED, run.handshake) << wrong_side;
    EXPECT_EQ(V2_CONNECTION_HANDSHAKE_FAILED, old_run.result) << wrong_side;
    EXPECT_EQ(V2_M1_SIZE, run.sent.size()) << wrong_side;  // no M3 to a wrong T_old
    // A failed handshake leaves the ledger with no outcomes allocated.
    EXPECT_EQ(nullptr, pair.ledger.outcomes);
  }
}

}  // namespace
