// The sender session's second protocol under Wine: the real session with
// real files and a real listener, against a new PC made of the portable
// v2_new_pc_receive with the system's CNG cipher, over loopback. Its
// placement keeps a ledger across connections as the product's does, so
// that a second connection asks for the resume point a real new PC would.
// Run inside the test LAN with the fixture server standing in for the
// broker, so that the completion report can be read back.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../support/test_bytes.h"
#include "broker/broker_api.h"
#include "crypto/hex.h"
#include "lan/v2_cipher_win.h"
#include "lan/v2_connection.h"
#include "lan/v2_ledger.h"
#include "oldpc/old_pc_texts.h"
#include "sender_session_fixture.h"

namespace {

constexpr size_t M3_END = V2_M1_SIZE + V2_M3_SIZE;  // what the new PC has written when M3 is out
constexpr size_t DONE_FRAME = V2_FRAME_HEADER + V2_DONE_SIZE + V2_FRAME_TAG;

// What the test's new PC does on one connection.
struct Behaviour {
  std::set<uint32_t> not_saved;        // items its placement cannot save
  uint32_t stop_in_item = 0;           // closes after the first DATA frame of this item (0: never)
  size_t flip_written_at = SIZE_MAX;   // flips a bit of this byte of what it writes
  DWORD delay_before_m1_ms = 0;        // waits this long after connecting before it sends M1
  DWORD delay_before_m3_ms = 0;        // waits this long after M2 before it sends M3
  DWORD delay_before_done_ms = 0;      // waits this long after END before it sends DONE
};

// What it saw.
struct Connection {
  V2ConnectionResult result = V2_CONNECTION_BROKEN;
  V2HandshakeResult handshake = V2_HANDSHAKE_NO_REPLY;
  uint64_t read_after_m2 = 0;  // bytes the old PC sent after M2
  uint64_t bytes_total = 0;
  std::vector<std::pair<uint32_t, uint64_t>> begun;  // each ITEM's index and offset
};

// The socket with a count of what was read and a hand in what is written.
struct TestSocket {
  SOCKET socket;
  const Behaviour* behaviour;
  uint64_t read = 0;
  size_t written = 0;
};

int64_t test_read(void* context, uint8_t* buffer, size_t length) {
  auto* s = static_cast<TestSocket*>(context);
  int got = recv(s->socket, reinterpret_cast<char*>(buffer), static_cast<int>(length), 0);
  if (got > 0) s->read += static_cast<uint64_t>(got);
  return got == SOCKET_ERROR ? -1 : got;
}

int64_t test_write(void* context, const uint8_t* data, size_t length) {
  auto* s = static_cast<TestSocket*>(context);
  if (s->written == 0) Sleep(s->behaviour->delay_before_m1_ms);
  if (s->written == V2_M1_SIZE) Sleep(s->behaviour->delay_before_m3_ms);
  if (s->written == M3_END) Sleep(s->behaviour->delay_before_done_ms);
  std::vector<uint8_t> out(data, data + length);
  size_t flip = s->behaviour->flip_written_at;
  if (flip >= s->written && flip < s->written + length) out[flip - s->written] ^= 1;
  int sent = send(s->socket, reinterpret_cast<const char*>(out.data()), static_cast<int>(length), 0);
  if (sent > 0) s->written += static_cast<size_t>(sent);
  return sent == SOCKET_ERROR ? -1 : sent;
}

// The new PC over all connections of one pair: each item's bytes, its
// ledger and the item cut short on the latest connection.
struct NewPc {
  V2Ledger ledger = {};
  std::map<uint32_t, std::string> names;
  std::map<uint32_t, std::string> bytes;
  uint32_t current = 0;
  uint32_t partial_index = 0;
  uint64_t partial_length = 0;
  const Behaviour* behaviour = nullptr;
  Connection* connection = nullptr;
  ~NewPc() { v2_ledger_free(&ledger); }
};

void place_begin(void* context, uint32_t index, const char* name, uint32_t name_len, uint64_t, uint64_t offset) {
  auto* pc = static_cast<NewPc*>(context);
  pc->connection->begun.push_back({index, offset});
  pc->names[index] = std::string(name, name_len);
  if (offset == 0) pc->bytes[index].clear();
  pc->current = index;
}

int place_data(void* context, const uint8_t* data, size_t length) {
  auto* pc = static_cast<NewPc*>(context);
  pc->bytes[pc->current].append(reinterpret_cast<const char*>(data), length);
  return pc->behaviour->stop_in_item == 0 || pc->current != pc->behaviour->stop_in_item;
}

void place_end(void* context) {
  auto* pc = static_cast<NewPc*>(context);
  bool refused = pc->behaviour->not_saved.count(pc->current) != 0;
  v2_ledger_set(&pc->ledger, pc->current, refused ? V2_OUTCOME_NOT_SAVED : V2_OUTCOME_SAVED);
}

void place_abort(void* context, uint8_t) {
  auto* pc = static_cast<NewPc*>(context);
  v2_ledger_set(&pc->ledger, pc->current, V2_OUTCOME_NOT_SAVED);
}

void place_cut(void* context) {
  auto* pc = static_cast<NewPc*>(context);
  pc->partial_index = pc->current;
  pc->partial_length = pc->bytes[pc->current].size();
}

void place_not_sent(void* context, uint32_t index, uint8_t, const char*, uint32_t) {
  v2_ledger_set(&static_cast<NewPc*>(context)->ledger, index, V2_OUTCOME_NOT_SAVED);
}

// One connection of the new PC, asking for the resume point its ledger
// gives (1 and 0 on the first).
Connection connect_v2(NewPc* pc, const Behaviour& behaviour = Behaviour()) {
  Connection connection;
  SOCKET s = connect_to_sender();
  if (s == INVALID_SOCKET) return connection;
  uint8_t key[LAN_KEY_SIZE];
  decode_hex_key(KEY_HEX, key);
  static uint8_t nc_seed = 0;
  std::vector<uint8_t> nc = pattern_bytes(V2_RANDOM_SIZE, ++nc_seed);
  TestSocket socket = {s, &behaviour};
  V2Source source = {test_read, &socket};
  V2Sink sink = {test_write, &socket};
  pc->behaviour = &behaviour;
  pc->connection = &connection;
  V2Placement placement = {place_begin, place_data, place_end, place_abort, place_cut, place_not_sent, pc};
  V2ResumePoint ask = {1, 0};
  if (pc->ledger.outcomes != nullptr) ask = v2_ledger_resume_point(&pc->ledger, pc->partial_index, pc->partial_length);
  pc->partial_index = 0;
  V2CngCiphers ciphers;
  V2AeadMaker maker = v2_cng_maker(&ciphers);
  std::vector<uint8_t> frame(V2_FRAME_CAPACITY);
  V2NewPcConnection c = {&source, &sink,   key,     nc.data(), ask,          &placement,
                         &pc->ledger, &maker, {nullptr, nullptr}, nullptr, nullptr, frame.data()};
  connection.result = v2_new_pc_receive(&c, &connection.handshake, &connection.bytes_total);
  connection.read_after_m2 = socket.read > V2_M2_SIZE ? socket.read - V2_M2_SIZE : 0;
  closesocket(s);
  return connection;
}

class SenderSessionV2Test : public SenderSessionFixture {
 protected:
  // A file whose scan time is the one on disk, so that a resume inside it
  // finds the same file.
  void add_dated_file(const std::wstring& name, const std::string& relative, const std::string& content) {
    std::wstring path = add_file(name, relative, content);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    g_wizard.transfer_list.entries[g_wizard.transfer_list.count - 1].last_write =
        (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  }

  // Every listed item is on the new PC with its name and bytes.
  void expect_everything(const NewPc& pc) {
    EXPECT_EQ("__meta__/installed_apps.txt", pc.names.at(0));
    EXPECT_EQ("apps_mask=265\n", pc.bytes.at(0));
    for (size_t i = 0; i < expected_.size(); ++i) {
      uint32_t index = static_cast<uint32_t>(i + 1);
      ASSERT_EQ(1u, pc.names.count(index)) << expected_[i].name;
      EXPECT_EQ(expected_[i].name, pc.names.at(index));
      EXPECT_TRUE(expected_[i].data == pc.bytes.at(index)) << expected_[i].name;
    }
  }

  // The old PC has completed: the done screen, the report of every byte,
  // the listener closed.
  void expect_completed(uint64_t bytes) {
    ASSERT_TRUE(ended_within(30000));
    EXPECT_TRUE(screen_posted(SCREEN_OLD_DONE));
    EXPECT_EQ(NO_SOCKET, g_wizard.listen_socket);
    char report[REPORT_REQUEST_CAPACITY];
    ASSERT_EQ(1, build_old_pc_completion_request("314159", "the-pair-secret", bytes, report));
    EXPECT_EQ(std::string(report), last_report());
  }

  // The old PC has not completed and still listens.
  void expect_still_waiting() {
    EXPECT_FALSE(ended_within(1500));
    EXPECT_FALSE(screen_posted(SCREEN_OLD_DONE));
    EXPECT_NE(NO_SOCKET, g_wizard.listen_socket);
  }
};

std::vector<uint32_t> indexes(const Connection& connection) {
  std::vector<uint32_t> out;
  for (const auto& begun : connection.begun) out.push_back(begun.first);
  return out;
}

}  // namespace

// A whole v2 transfer: every byte as on disk (files, an empty one, one of
// several DATA frames, a Wi-Fi profile held in memory), M2's counts, then
// the DONE completes the run with the done screen's own texts.
TEST_F(SenderSessionV2Test, WholeTransferCompletes) {
  add_file(L"a.txt", "Desktop/a.txt", "hello from the old PC");
  add_file(L"empty.txt", "Desktop/empty.txt", "");
  add_file(L"big.bin", "Documents/Big \xC3\xA9t\xC3\xA9.bin", pattern_text(3 * V2_DATA_MAX + 65537, 1));
  const std::string profile = "<WLANProfile><keyMaterial>in memory</keyMaterial></WLANProfile>";
  add_memory_entry("__wifi__/Wi-Fi-Home.xml", profile);

  start();
  NewPc pc;
  Connection connection = connect_v2(&pc);
  EXPECT_EQ(V2_CONNECTION_DONE, connection.result);
  EXPECT_EQ(5u, pc.ledger.item_count);
  EXPECT_EQ(g_wizard.bytes_total, connection.bytes_total);
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4}), indexes(connection));
  expect_everything(pc);
  expect_completed(g_wizard.bytes_total + profile.size());
  EXPECT_EQ(0u, g_wizard.not_sent_count);  // the done screen keeps its own texts
  EXPECT_EQ(KEEP_AWAKE_RELEASED, g_execution_state_last.load());
}

// A DONE that counts an unsaved item completes nothing: the old PC says so
// and keeps listening. The new PC's next connection asks for that item and
// gets it and what follows, not what it had already saved; that DONE
// completes. The scan's too-long name still shows on the done screen.
TEST_F(SenderSessionV2Test, UnsavedItemsKeepItListeningAndTheNextConnectionResumes) {
  add_file(L"one.txt", "Desktop/one.txt", "first");
  add_file(L"two.txt", "Desktop/two.txt", "second, which the new PC could not save at first");
  add_file(L"three.bin", "Pictures/three.bin", pattern_text(V2_DATA_MAX + 10, 2));
  transfer_list_note_too_long(("Documents/" + std::string(250, 'l') + "/far.txt").c_str());
  start();
  NewPc pc;
  Behaviour refuse_two;
  refuse_two.not_saved = {2};
  Connection first = connect_v2(&pc, refuse_two);
  EXPECT_EQ(V2_CONNECTION_DONE, first.result);
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3}), indexes(first));
  expect_still_waiting();
  EXPECT_EQ(std::u16string(u"Your new PC could not save 1 file."), std::u16string(g_wizard.status_headline));
  char16_t detail[STATUS_DETAIL_CAPACITY];
  wide_from_utf8_bounded(detail, STATUS_DETAIL_CAPACITY, STATUS_DETAIL_LIMIT, NOT_SAVED_DETAIL);
  EXPECT_EQ(std::u16string(detail), std::u16string(g_wizard.status_detail));

  Connection second = connect_v2(&pc);
  EXPECT_EQ(V2_CONNECTION_DONE, second.result);
  EXPECT_EQ((std::vector<uint32_t>{0, 2, 3}), indexes(second));
  expect_everything(pc);
  expect_completed(g_wizard.bytes_total);
  EXPECT_EQ(1u, g_wizard.not_sent_count);
  EXPECT_EQ(std::u16string(u"Transfer Finished. Some Files Could Not Be Sent."),
            std::u16string(g_wizard.status_headline));
}

// A connection cut inside a file: the next one starts that file at the
// bytes that arrived (the file on disk is still the one the scan saw) and
// leaves out the file before it.
TEST_F(SenderSessionV2Test, CutInsideAFileResumesAtTheBytesThatArrived) {
  add_dated_file(L"before.txt", "Desktop/before.txt", "already there");
  add_dated_file(L"big.bin", "Videos/big.bin", pattern_text(12 * V2_DATA_MAX + 3, 3));
  add_dated_file(L"after.txt", "Desktop/after.txt", "after");
  start();
  NewPc pc;
  Behaviour cut;
  cut.stop_in_item = 2;
  Connection first = connect_v2(&pc, cut);
  EXPECT_EQ(V2_CONNECTION_STOPPED, first.result);
  ASSERT_EQ(2u, pc.partial_index);
  EXPECT_EQ(V2_DATA_MAX, pc.partial_length);
  expect_still_waiting();

  Connection second = connect_v2(&pc);
  EXPECT_EQ(V2_CONNECTION_DONE, second.result);
  using Begun = std::vector<std::pair<uint32_t, uint64_t>>;
  EXPECT_EQ((Begun{{0, 0}, {2, V2_DATA_MAX}, {3, 0}}), second.begun);
  expect_everything(pc);
  expect_completed(g_wizard.bytes_total);
}

// A DONE whose tag fails counts for nothing: no done screen, no report, and
// the old PC keeps listening. The new PC's next connection asks for what
// follows its last item: the meta item and END only, and that DONE
// completes.
TEST_F(SenderSessionV2Test, DoneWithAWrongTagCompletesNothing) {
  add_file(L"a.txt", "Desktop/a.txt", "abc");
  add_file(L"b.txt", "Desktop/b.txt", "defg");
  start();
  NewPc pc;
  Behaviour flipped;
  flipped.flip_written_at = M3_END + DONE_FRAME - 1;  // the DONE frame's last tag byte
  Connection first = connect_v2(&pc, flipped);
  EXPECT_EQ(V2_CONNECTION_DONE, first.result);  // the new PC sent it whole
  expect_still_waiting();
  Connection second = connect_v2(&pc);
  EXPECT_EQ(V2_CONNECTION_DONE, second.result);
  EXPECT_EQ((std::vector<uint32_t>{0}), indexes(second));
  expect_everything(pc);
  expect_completed(g_wizard.bytes_total);  // the new PC has every byte, though none came on this connection
}

// Connections that must get nothing beyond what they were owed: a first
// message that is neither the v1 proof nor an M1 gets no byte; an M3 with a
// wrong T_new, or one that comes when 15 s from acceptance have passed
// (though only 8 s after M2), gets M2 and not one frame. None of them changes a text; the real new PC
// that follows is served in full.
TEST_F(SenderSessionV2Test, RefusedConnectionsGetNoFrame) {
  add_file(L"a.txt", "Desktop/a.txt", "abc");
  start();
  struct Case {
    const char* what;
    size_t flip_written_at;
    DWORD delay_before_m1_ms;
    DWORD delay_before_m3_ms;
    bool raw_first_message;
  };
  const Case cases[] = {
      {"neither proof nor M1", SIZE_MAX, 0, 0, true},
      {"M3 with a wrong T_new", M3_END - 1, 0, 0, false},
      {"M3 16 s after acceptance", SIZE_MAX, 8000, 8000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.raw_first_message) {
      SOCKET s = connect_to_sender();
      ASSERT_NE(INVALID_SOCKET, s);
      uint8_t first[V2_M1_SIZE] = {'P', 'C', 'L', 'V', '2', 'H', 'I', 0};
      first[V2_M1_SIZE - 1] = 1;  // M1's last 8 bytes must be zero
      send(s, reinterpret_cast<const char*>(first), sizeof first, 0);
      double waited = seconds_until_dropped(s);
      closesocket(s);
      EXPECT_GE(waited, 0.0);
      EXPECT_LT(waited, 3.0);
      continue;
    }
    NewPc pc;
    Behaviour behaviour;
    behaviour.flip_written_at = c.flip_written_at;
    behaviour.delay_before_m1_ms = c.delay_before_m1_ms;
    behaviour.delay_before_m3_ms = c.delay_before_m3_ms;
    Connection refused = connect_v2(&pc, behaviour);
    EXPECT_EQ(V2_HANDSHAKE_OK, refused.handshake);  // M2 came and was right
    EXPECT_EQ(V2_CONNECTION_BROKEN, refused.result);
    EXPECT_EQ(0u, refused.read_after_m2);
  }
  EXPECT_EQ(0, g_wizard.status_headline[0]);
  EXPECT_FALSE(ended_within(10));
  NewPc pc;
  Connection served = connect_v2(&pc);
  EXPECT_EQ(V2_CONNECTION_DONE, served.result);
  expect_everything(pc);
  expect_completed(g_wizard.bytes_total);
}

// Back while the old PC waits for M3, or for DONE: the worker ends within
// about a second, with no done screen.
TEST_F(SenderSessionV2Test, BackWhileWaitingEndsWithinASecond) {
  struct Case {
    const char* what;
    DWORD delay_before_m3_ms;
    DWORD delay_before_done_ms;
  };
  const Case cases[] = {{"waiting for M3", 8000, 0}, {"waiting for DONE", 0, 8000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (g_wizard.listen_socket == NO_SOCKET) {
      ASSERT_EQ(nullptr, open_listener());
    }
    flag_store(&g_wizard.stop_requested, 0);
    if (g_wizard.transfer_list.count == 0) add_file(L"a.txt", "Desktop/a.txt", "abc");
    start();
    NewPc pc;
    Behaviour slow;
    slow.delay_before_m3_ms = c.delay_before_m3_ms;
    slow.delay_before_done_ms = c.delay_before_done_ms;
    std::thread new_pc([&pc, &slow] { connect_v2(&pc, slow); });
    Sleep(2000);
    auto begin = std::chrono::steady_clock::now();
    flag_store(&g_wizard.stop_requested, 1);
    uintptr_t listener = listen_socket_take();
    closesocket(static_cast<SOCKET>(listener));
    bool ended = ended_within(3000);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    new_pc.join();
    EXPECT_TRUE(ended);
    EXPECT_LT(waited, 1.5);
    EXPECT_FALSE(screen_posted(SCREEN_OLD_DONE));
  }
}
