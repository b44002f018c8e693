// The sender session under Wine with real files, a real listener and a test
// receiver made of the core's protocol functions, connecting over loopback.
// Run inside the test LAN with the fixture server standing in for the
// broker, so that the completion report can be read back.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../support/test_bytes.h"
#include "sender_session_fixture.h"
#include "app/wizard_state.h"
#include "app/wizard_ui_win.h"
#include "broker/broker_api.h"
#include "broker/broker_transport.h"
#include "crypto/hex.h"
#include "crypto/session_cipher.h"
#include "lan/lan_protocol.h"
#include "lan/record_reader.h"
#include "lan/sender_session_win.h"
#include "oldpc/machine_profile_win.h"
#include "oldpc/transfer_list.h"
#include "util/keep_awake_win.h"
#include "util/secure_wipe.h"
#include "util/text.h"
#include "util/win_text.h"

namespace {

// Cuts the file at `at` bytes, or adds bytes at its end, through a handle
// of its own, as another program on the old PC would.
void truncate_file(const std::wstring& path, LONGLONG at) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = at;
  SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
  SetEndOfFile(file);
  CloseHandle(file);
}

void append_to_file(const std::wstring& path, const std::string& more) {
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, more.data(), static_cast<DWORD>(more.size()), &written, nullptr);
  CloseHandle(file);
}


struct ReceiveOptions {
  bool wrong_proof = false;
  uint64_t cut_after = 0;          // close the connection after this many stream bytes (0: never)
  bool send_done = true;
  DWORD ack_delay_ms = 0;  // after the end marker, wait this long before DONE (or before closing)
  std::function<void(const std::string&)> on_item;  // called when an item's header has been read
};

struct Received {
  bool connected = false;
  bool hello = false;
  bool closed_without_reply = false;
  uint8_t nonce[16] = {};
  uint32_t item_count = 0;
  uint64_t bytes_total = 0;
  StreamResult result = STREAM_BROKEN;
  std::vector<Item> items;
};

struct Counting {
  SOCKET socket;
  uint64_t read;
  uint64_t cut_after;
};

int64_t counting_read(void* context, uint8_t* buffer, size_t length) {
  auto* counting = static_cast<Counting*>(context);
  if (counting->cut_after != 0 && counting->read >= counting->cut_after) return -1;
  int got = recv(counting->socket, reinterpret_cast<char*>(buffer), static_cast<int>(length), 0);
  if (got > 0) counting->read += static_cast<uint64_t>(got);
  return got == SOCKET_ERROR ? -1 : got;
}

struct Collect {
  Received* received;
  const ReceiveOptions* options;
};

void collect_begin(void* context, const char* name, uint32_t name_len, uint64_t) {
  auto* collect = static_cast<Collect*>(context);
  collect->received->items.push_back({std::string(name, name_len), std::string()});
  if (collect->options->on_item) collect->options->on_item(collect->received->items.back().name);
}

void collect_data(void* context, const uint8_t* data, size_t length) {
  static_cast<Collect*>(context)->received->items.back().data.append(reinterpret_cast<const char*>(data), length);
}


// The new PC's side, from the core's protocol functions.
Received receive(const ReceiveOptions& options = ReceiveOptions()) {
  Received received;
  SOCKET s = connect_to_sender();
  if (s == INVALID_SOCKET) return received;
  received.connected = true;
  uint8_t key[32];
  decode_hex_key(KEY_HEX, key);
  uint8_t proof[32];
  lan_pairing_proof(key, proof);
  if (options.wrong_proof) proof[31] ^= 1;
  send(s, reinterpret_cast<const char*>(proof), sizeof proof, 0);

  Counting counting = {s, 0, 0};
  ByteSource source = {counting_read, &counting};
  uint8_t hello[LAN_HELLO_SIZE];
  if (!byte_read_all(&source, hello, sizeof hello)) {
    received.closed_without_reply = counting.read == 0;
    closesocket(s);
    return received;
  }
  received.hello = lan_hello_decode(hello, received.nonce, &received.item_count, &received.bytes_total) == 1;
  counting.read = 0;
  counting.cut_after = options.cut_after;
  SessionCipher cipher;
  session_cipher_init(&cipher, key, received.nonce);
  std::vector<uint8_t> chunk(LAN_CHUNK_SIZE);
  Collect collect = {&received, &options};
  ItemSink sink = {nullptr, collect_begin, collect_data, nullptr, &collect, nullptr};
  CipherSource plain = {source, &cipher};
  ByteSource decrypted = {cipher_source_read, &plain};
  received.result = lan_read_stream(&decrypted, chunk.data(), &sink, nullptr);
  session_cipher_wipe(&cipher);
  if (received.result == STREAM_COMPLETE && options.ack_delay_ms != 0) Sleep(options.ack_delay_ms);
  if (received.result == STREAM_COMPLETE && options.send_done) send(s, LAN_ACK, LAN_ACK_SIZE, 0);
  closesocket(s);
  return received;
}

class SenderSessionTest : public SenderSessionFixture {
 protected:
  // Everything listed, in order, and the not-sent record last when one is
  // expected.
  void expect_everything(const Received& received) {
    ASSERT_TRUE(received.hello);
    EXPECT_EQ(STREAM_COMPLETE, received.result);
    size_t record = expected_not_sent_.empty() ? 0 : 1;
    ASSERT_EQ(expected_.size() + 1 + record, received.items.size());
    if (record != 0) {
      EXPECT_EQ("__meta__/not_sent.txt", received.items.back().name);
      EXPECT_EQ(expected_not_sent_, received.items.back().data);
    }
    EXPECT_EQ("__meta__/installed_apps.txt", received.items[0].name);
    EXPECT_EQ("apps_mask=265\n", received.items[0].data);
    for (size_t i = 0; i < expected_.size(); ++i) {
      EXPECT_EQ(expected_[i].name, received.items[i + 1].name);
      EXPECT_TRUE(expected_[i].data == received.items[i + 1].data) << expected_[i].name;
    }
  }

  std::string expected_not_sent_;
};

// Bytes in use in every heap of the process (the C runtime's included),
// each heap locked while it is walked.
size_t heap_bytes_in_use() {
  HANDLE heaps[64];
  DWORD count = GetProcessHeaps(64, heaps);
  size_t in_use = 0;
  for (DWORD i = 0; i < count && i < 64; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) in_use += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return in_use;
}

}  // namespace

// The whole run: every byte as on disk, meta item first, then DONE leads to
// the completion report, the done screen, a closed listener and a wiped
// temporary folder.
TEST_F(SenderSessionTest, StreamsEverythingAndCompletesOnDone) {
  add_file(L"a.txt", "Desktop/a.txt", "hello from the old PC");
  add_file(L"empty.txt", "Desktop/empty.txt", "");
  add_file(L"big.bin", "Documents/Big \xC3\xA9t\xC3\xA9.bin", pattern_text(3 * LAN_CHUNK_SIZE + 65537, 1));
  add_file(L"chunk.bin", "Pictures/chunk.bin", pattern_text(LAN_CHUNK_SIZE, 2));
  std::wstring wifi_folder = folder_ + L"\\wifi";
  make_folders(wifi_folder);
  ASSERT_TRUE(write_file(wifi_folder + L"\\Wi-Fi-Home.xml", "<WLANProfile>key</WLANProfile>"));
  temp_dir_set(as_char16(wifi_folder.c_str()));
  // A Wi-Fi profile read at the pick-up goes out from memory.
  const std::string profile = "<WLANProfile><keyMaterial>in memory</keyMaterial></WLANProfile>";
  add_memory_entry("__wifi__/Wi-Fi-Home.xml", profile);

  start();
  Received received = receive();
  expect_everything(received);
  EXPECT_EQ(6u, received.item_count);
  EXPECT_EQ(g_wizard.bytes_total, received.bytes_total);
  ASSERT_TRUE(ended_within(30000));
  EXPECT_TRUE(screen_posted(SCREEN_OLD_DONE));
  EXPECT_EQ(0u, g_wizard.not_sent_count);  // the done screen keeps its own texts
  EXPECT_EQ(NO_SOCKET, g_wizard.listen_socket);
  EXPECT_FALSE(exists(wifi_folder));
  EXPECT_EQ(0, g_wizard.temp_dir[0]);
  for (const Posted& p : posted_) {
    if (p.message == WM_APP_PROGRESS) {
      EXPECT_LE(p.wparam, 999u);
    }
  }
  char report[REPORT_REQUEST_CAPACITY];
  ASSERT_EQ(1, build_old_pc_completion_request("314159", "the-pair-secret", g_wizard.bytes_total + profile.size(),
                                               report));
  EXPECT_EQ(std::string(report), last_report());
}

// A wrong proof gets no byte back and changes no text; the next, right
// connection is served in full.
TEST_F(SenderSessionTest, WrongProofIsDroppedSilently) {
  add_file(L"a.txt", "Desktop/a.txt", "abc");
  start();
  ReceiveOptions wrong;
  wrong.wrong_proof = true;
  Received refused = receive(wrong);
  EXPECT_TRUE(refused.connected);
  EXPECT_TRUE(refused.closed_without_reply);
  EXPECT_FALSE(refused.hello);
  EXPECT_EQ(0, g_wizard.status_headline[0]);
  Received served = receive();
  expect_everything(served);
  EXPECT_TRUE(ended_within(30000));
}

// A peer that connects and says nothing is dropped after 15 s.
TEST_F(SenderSessionTest, SilentPeerIsDroppedAfterFifteenSeconds) {
  add_file(L"a.txt", "Desktop/a.txt", "abc");
  start();
  SOCKET silent = connect_to_sender();
  ASSERT_NE(INVALID_SOCKET, silent);
  double waited = seconds_until_dropped(silent);
  closesocket(silent);
  EXPECT_GE(waited, 14.0);
  EXPECT_LE(waited, 20.0);
  expect_everything(receive());
  EXPECT_TRUE(ended_within(30000));
}

// A cut in the middle of a file: the next connection gets everything again
// from the meta item, under another nonce; a file deleted after the scan is
// left out of both, yet counted in the hello reply.
TEST_F(SenderSessionTest, CutMidFileRestartsFromTheFirstItemUnderANewNonce) {
  add_file(L"first.txt", "Desktop/first.txt", "first");
  std::wstring gone = add_file(L"gone.txt", "Desktop/gone.txt", "deleted after the scan");
  expected_.pop_back();
  expected_not_sent_ = "open\tDesktop/gone.txt\n";
  add_file(L"big.bin", "Videos/big.bin", pattern_text(24u << 20, 3));
  ASSERT_TRUE(DeleteFileW(gone.c_str()));
  start();
  ReceiveOptions cut;
  cut.cut_after = 5u << 20;
  Received broken = receive(cut);
  ASSERT_TRUE(broken.hello);
  EXPECT_EQ(STREAM_BROKEN, broken.result);
  EXPECT_EQ(4u, broken.item_count);
  Received whole = receive();
  expect_everything(whole);
  EXPECT_EQ(4u, whole.item_count);
  EXPECT_NE(0, memcmp(broken.nonce, whole.nonce, sizeof whole.nonce));
  EXPECT_TRUE(ended_within(30000));
  EXPECT_TRUE(screen_posted(SCREEN_OLD_DONE));
}

// A file that shrinks while it is sent arrives with its size at opening,
// the missing part as zeros.
TEST_F(SenderSessionTest, FileThatShrinksIsPaddedWithZeros) {
  const size_t size = 32u << 20;
  std::wstring path = add_file(L"shrinks.bin", "Documents/shrinks.bin", pattern_text(size, 4));
  start();
  ReceiveOptions shrink;
  shrink.on_item = [&](const std::string& name) {
    if (name == "Documents/shrinks.bin") truncate_file(path, 1000);
  };
  Received received = receive(shrink);
  ASSERT_EQ(STREAM_COMPLETE, received.result);
  ASSERT_EQ(3u, received.items.size());
  const std::string& data = received.items[1].data;
  ASSERT_EQ(size, data.size());
  EXPECT_EQ(expected_[0].data.substr(0, 1000), data.substr(0, 1000));
  EXPECT_EQ(std::string(size / 2, '\0'), data.substr(size / 2));  // the tail came as zeros
  // ... and the new PC is told: the file changed under the send.
  EXPECT_EQ("__meta__/not_sent.txt", received.items[2].name);
  EXPECT_EQ("changed\tDocuments/shrinks.bin\n", received.items[2].data);
  EXPECT_TRUE(ended_within(30000));
}

// Reading the end marker and closing without "DONE" is no completion: no
// report, no done screen, the listener stays; the next whole connection
// completes.
TEST_F(SenderSessionTest, NoAcknowledgementKeepsWaiting) {
  add_file(L"a.txt", "Desktop/a.txt", "abc");
  start();
  ReceiveOptions quiet;
  quiet.send_done = false;
  Received first = receive(quiet);
  EXPECT_EQ(STREAM_COMPLETE, first.result);
  EXPECT_FALSE(ended_within(1500));
  EXPECT_FALSE(screen_posted(SCREEN_OLD_DONE));
  EXPECT_NE(NO_SOCKET, g_wizard.listen_socket);
  expect_everything(receive());
  EXPECT_TRUE(ended_within(30000));
  EXPECT_TRUE(screen_posted(SCREEN_OLD_DONE));
}

// Back while waiting: stop flag, listener taken and closed, folder wiped.
// The worker ends within about a second and posts nothing.
TEST_F(SenderSessionTest, BackDuringTheWaitEndsTheWorkerWithinASecond) {
  start();
  Sleep(300);
  auto begin = std::chrono::steady_clock::now();
  flag_store(&g_wizard.stop_requested, 1);
  uintptr_t listener = listen_socket_take();
  closesocket(static_cast<SOCKET>(listener));
  wipe_temp_dir();
  ASSERT_TRUE(ended_within(3000));
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_LT(waited, 1.5);
  EXPECT_TRUE(drain().empty());
}

// Back during a large file takes effect once that file has been sent: the
// receiver gets it whole and nothing after it.
TEST_F(SenderSessionTest, BackDuringALargeFileEndsAfterThatFile) {
  add_file(L"large.bin", "Videos/large.bin", pattern_text(48u << 20, 5));
  add_file(L"next.txt", "Videos/next.txt", "next");
  start();
  ReceiveOptions back;
  back.on_item = [](const std::string& name) {
    if (name != "Videos/large.bin") return;
    flag_store(&g_wizard.stop_requested, 1);
    uintptr_t listener = listen_socket_take();
    closesocket(static_cast<SOCKET>(listener));
  };
  Received received = receive(back);
  EXPECT_EQ(STREAM_BROKEN, received.result);
  ASSERT_EQ(2u, received.items.size());
  EXPECT_TRUE(expected_[0].data == received.items[1].data);
  EXPECT_TRUE(ended_within(10000));
  EXPECT_FALSE(screen_posted(SCREEN_OLD_DONE));
}

TEST_F(SenderSessionTest, UnusableKeyEndsAtOnceLeavingTheListener) {
  strcpy(g_wizard.lan_key_hex, "not a key");
  start();
  EXPECT_TRUE(ended_within(2000));
  EXPECT_NE(NO_SOCKET, g_wizard.listen_socket);
  EXPECT_TRUE(drain().empty());
}

// The sender's memory stays flat over a 1 GB stream: a sparse 1 GB file
// streamed to a receiver that drains the socket. The bytes in use in the
// heaps are walked every 64 MB while it runs: what the sender holds once it
// is under way (its one chunk buffer among it) must not grow.
TEST_F(SenderSessionTest, MemoryStaysFlatOverAGigabyteStream) {
  const uint64_t size = 1ull << 30;
  std::wstring path = folder_ + L"\\sparse.bin";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
  ASSERT_TRUE(SetEndOfFile(file));
  CloseHandle(file);
  char16_t wide[MAX_PATH];
  wide_copy_bounded(wide, MAX_PATH, MAX_PATH - 1, as_char16(path.c_str()));
  transfer_list_append(wide, "Videos/sparse.bin", size);
  g_wizard.bytes_total = size;

  start();
  SOCKET s = connect_to_sender();
  ASSERT_NE(INVALID_SOCKET, s);
  uint8_t key[32];
  decode_hex_key(KEY_HEX, key);
  uint8_t proof[32];
  lan_pairing_proof(key, proof);
  send(s, reinterpret_cast<const char*>(proof), sizeof proof, 0);
  std::vector<char> sink(LAN_SOCKET_IO_MAX);
  uint64_t total = 0;
  size_t baseline = 0;
  size_t highest = 0;
  uint64_t next_sample = 64u << 20;
  for (;;) {
    int got = recv(s, sink.data(), static_cast<int>(sink.size()), 0);
    if (got <= 0) break;
    total += static_cast<uint64_t>(got);
    if (total >= next_sample) {
      size_t in_use = heap_bytes_in_use();
      if (baseline == 0) baseline = in_use;
      if (in_use > highest) highest = in_use;
      next_sample += 64u << 20;
    }
    // hello reply, meta record, header, data, end marker: then the sender waits for DONE
    if (total >= LAN_HELLO_SIZE + 53 + 29 + size + LAN_END_MARKER_SIZE) break;
  }
  send(s, LAN_ACK, LAN_ACK_SIZE, 0);
  closesocket(s);
  EXPECT_GE(total, size);
  EXPECT_TRUE(ended_within(30000));
  // The walk sees the C runtime's allocations: the sender's chunk buffer is
  // among the bytes in use.
  ASSERT_GE(baseline, LAN_CHUNK_SIZE);
  printf("heap in use over the stream: first sample %zu bytes, highest %zu bytes\n", baseline, highest);
  EXPECT_LT(highest - baseline, 64u << 10) << "baseline " << baseline << " highest " << highest;
}

// Every file that does not go whole is named in the not-sent record, in
// list order after the scan's too-long names: a file whose reads fail (a
// kernel attribute file that says 4096 bytes and answers every read with an
// error; padded with zeros: "read"), one that grows and one that is cut short
// while they are sent, one rewritten after the scan ("changed"), and one
// deleted after the scan ("open"). The stream itself keeps its old shape.
TEST_F(SenderSessionTest, NotSentRecordNamesEveryFileThatDidNotGoWhole) {
  const size_t big = 32u << 20;
  add_file(L"ok.txt", "Desktop/ok.txt", "fine");
  const std::wstring unreadable = L"Z:\\sys\\class\\net\\lo\\speed";
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(unreadable.c_str()));
  transfer_list_append(as_char16(unreadable.c_str()), "Documents/unreadable.bin", 4096);
  expected_.push_back({"Documents/unreadable.bin", std::string(4096, '\0')});
  std::wstring grows = add_file(L"grows.bin", "Videos/grows.bin", pattern_text(big, 7));
  std::wstring cut = add_file(L"cut.bin", "Videos/cut.bin", pattern_text(big, 8));
  std::wstring gone = add_file(L"gone.txt", "Desktop/gone.txt", "deleted after the scan");
  std::wstring edited = add_file(L"edited.txt", "Documents/edited.txt", "old words");
  // The scan saw edited.txt with its time then; rewrite it, same size, later.
  g_wizard.transfer_list.entries[5].last_write = 1;
  ASSERT_TRUE(write_file(edited, "new words"));
  ASSERT_TRUE(DeleteFileW(gone.c_str()));
  const std::string long_name = "Documents/" + std::string(250, 'l') + "/far.txt";
  transfer_list_note_too_long(long_name.c_str());

  start();
  ReceiveOptions change;
  change.on_item = [&](const std::string& name) {
    if (name == "Videos/grows.bin") append_to_file(grows, "more");
    if (name == "Videos/cut.bin") truncate_file(cut, 1000);
  };
  Received received = receive(change);
  ASSERT_EQ(STREAM_COMPLETE, received.result);
  std::vector<std::string> names;
  for (const Item& item : received.items) names.push_back(item.name);
  std::vector<std::string> expected_names = {"__meta__/installed_apps.txt", "Desktop/ok.txt",
                                             "Documents/unreadable.bin",    "Videos/grows.bin",
                                             "Videos/cut.bin",              "Documents/edited.txt",
                                             "__meta__/not_sent.txt"};
  ASSERT_EQ(expected_names, names);
  EXPECT_EQ(std::string(4096, '\0'), received.items[2].data);  // padded, as before
  EXPECT_TRUE(expected_[2].data == received.items[3].data);    // cut at its size at opening
  EXPECT_EQ(big, received.items[4].data.size());
  EXPECT_EQ("new words", received.items[5].data);
  EXPECT_EQ("long\t" + long_name + "\nread\tDocuments/unreadable.bin\nchanged\tVideos/grows.bin\n"
            "changed\tVideos/cut.bin\nopen\tDesktop/gone.txt\nchanged\tDocuments/edited.txt\n",
            received.items[6].data);
  EXPECT_TRUE(ended_within(30000));
  EXPECT_TRUE(screen_posted(SCREEN_OLD_DONE));
  // The done screen says so instead of claiming that everything arrived.
  EXPECT_EQ(6u, g_wizard.not_sent_count);
  EXPECT_EQ(std::u16string(u"Transfer Finished. Some Files Could Not Be Sent."),
            std::u16string(g_wizard.status_headline));
  EXPECT_EQ(0u, std::u16string(g_wizard.status_detail).find(u"6 files stayed on this PC: "));
}

// Idle connections and connections that trickle bytes do not hold up the
// new PC: its proof is read as soon as it arrives, whatever waits before
// it, and it gets its hello reply within moments.
TEST_F(SenderSessionTest, IdleAndTricklingConnectionsDoNotHoldUpTheNewPc) {
  add_file(L"a.txt", "Desktop/a.txt", "abc");
  start();
  std::vector<SOCKET> idle;
  for (int i = 0; i < 8; ++i) {
    SOCKET s = connect_to_sender();
    ASSERT_NE(INVALID_SOCKET, s);
    idle.push_back(s);
  }
  std::atomic<bool> trickling{true};
  std::vector<std::thread> tricklers;
  for (int i = 0; i < 2; ++i) {
    tricklers.emplace_back([&trickling] {
      SOCKET s = connect_to_sender();
      char byte = 'x';
      while (trickling && send(s, &byte, 1, 0) == 1) Sleep(500);
      closesocket(s);
    });
  }
  Sleep(1500);  // they are all accepted and waiting before the new PC comes
  ReceiveOptions timed;
  auto begin = std::chrono::steady_clock::now();
  double to_first_item = -1;
  timed.on_item = [&](const std::string&) {
    if (to_first_item >= 0) return;
    to_first_item = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  };
  Received received = receive(timed);
  trickling = false;
  for (std::thread& t : tricklers) t.join();
  for (SOCKET s : idle) closesocket(s);
  expect_everything(received);
  EXPECT_GE(to_first_item, 0.0);
  EXPECT_LT(to_first_item, 3.0);
  EXPECT_TRUE(ended_within(30000));
}

// The proof must be whole 15 s after the connection was accepted, however
// it trickles in: the right proof sent two bytes every 1.2 s (18 s in all)
// gets no reply and is closed at 15 s.
TEST_F(SenderSessionTest, ProofMustArriveWithinFifteenSecondsInTotal) {
  add_file(L"a.txt", "Desktop/a.txt", "abc");
  start();
  SOCKET s = connect_to_sender();
  ASSERT_NE(INVALID_SOCKET, s);
  uint8_t key[32];
  decode_hex_key(KEY_HEX, key);
  uint8_t proof[32];
  lan_pairing_proof(key, proof);
  std::thread trickle([&] {
    for (size_t at = 0; at < sizeof proof; at += 2) {
      if (send(s, reinterpret_cast<const char*>(proof) + at, 2, 0) != 2) return;
      Sleep(1200);
    }
  });
  double waited = seconds_until_dropped(s);
  trickle.join();
  closesocket(s);
  EXPECT_GE(waited, 14.0);
  EXPECT_LE(waited, 16.5);
  expect_everything(receive());
  EXPECT_TRUE(ended_within(30000));
}

// Slow test (about 70 s): the new PC answers "DONE" more than a minute after
// the end marker (it was importing Wi-Fi profiles, or its broker was slow).
// The old PC still completes, reports and shows its done screen.
TEST_F(SenderSessionTest, SlowDone_CompletesWhenDoneComesSeventySecondsLate) {
  add_file(L"a.txt", "Desktop/a.txt", "abc");
  start();
  ReceiveOptions slow;
  slow.ack_delay_ms = 70000;
  Received received = receive(slow);
  expect_everything(received);
  ASSERT_TRUE(ended_within(10000));
  EXPECT_TRUE(screen_posted(SCREEN_OLD_DONE));
  char report[REPORT_REQUEST_CAPACITY];
  ASSERT_EQ(1, build_old_pc_completion_request("314159", "the-pair-secret", g_wizard.bytes_total, report));
  EXPECT_EQ(std::string(report), last_report());
}

// Back while the old PC waits for "DONE": the long wait still ends within
// about a second, with no done screen.
TEST_F(SenderSessionTest, BackDuringTheWaitForDoneEndsWithinASecond) {
  add_file(L"a.txt", "Desktop/a.txt", "abc");
  start();
  ReceiveOptions quiet;
  quiet.send_done = false;
  quiet.ack_delay_ms = 8000;  // the connection stays open, silent
  std::thread receiver([&quiet] { receive(quiet); });
  Sleep(2000);
  auto begin = std::chrono::steady_clock::now();
  flag_store(&g_wizard.stop_requested, 1);
  uintptr_t listener = listen_socket_take();
  closesocket(static_cast<SOCKET>(listener));
  bool ended = ended_within(3000);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  receiver.join();
  EXPECT_TRUE(ended);
  EXPECT_LT(waited, 1.5);
  EXPECT_FALSE(screen_posted(SCREEN_OLD_DONE));
}

// The PC is kept awake while data moves: nothing is asked while the old PC
// only waits, the request stands while items arrive, and it is given back
// once the connection is over.
TEST_F(SenderSessionTest, KeepsThePcAwakeWhileDataMoves) {
  add_file(L"big.bin", "Videos/big.bin", pattern_text(8u << 20, 9));
  start();
  Sleep(1500);
  EXPECT_EQ(0, g_execution_state_calls.load());
  std::vector<DWORD> during;
  ReceiveOptions watch;
  watch.on_item = [&during](const std::string&) { during.push_back(g_execution_state_last.load()); };
  Received received = receive(watch);
  expect_everything(received);
  ASSERT_TRUE(ended_within(30000));
  ASSERT_EQ(2u, during.size());
  EXPECT_EQ(KEEP_AWAKE_REQUESTED, during[0]);
  EXPECT_EQ(KEEP_AWAKE_REQUESTED, during[1]);
  EXPECT_EQ(KEEP_AWAKE_RELEASED, g_execution_state_last.load());
  EXPECT_EQ(2, g_execution_state_calls.load());
}
