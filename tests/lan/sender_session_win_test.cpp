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
#include "../support/win_files.h"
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
#include "util/secure_wipe.h"
#include "util/text.h"
#include "util/win_text.h"

namespace {

const char KEY_HEX[] = "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210";

struct Item {
  std::string name;
  std::string data;
};

struct ReceiveOptions {
  bool wrong_proof = false;
  uint64_t cut_after = 0;          // close the connection after this many stream bytes (0: never)
  bool send_done = true;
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

SOCKET connect_to_sender() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  DWORD timeout = 30000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(g_wizard.lan_port));
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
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
  ItemSink sink = {nullptr, collect_begin, collect_data, nullptr, &collect};
  CipherSource plain = {source, &cipher};
  ByteSource decrypted = {cipher_source_read, &plain};
  received.result = lan_read_stream(&decrypted, chunk.data(), &sink, nullptr);
  session_cipher_wipe(&cipher);
  if (received.result == STREAM_COMPLETE && options.send_done) send(s, LAN_ACK, LAN_ACK_SIZE, 0);
  closesocket(s);
  return received;
}

struct Posted {
  UINT message;
  WPARAM wparam;
};

DWORD WINAPI session_thread(LPVOID) {
  run_sender_session();
  return 0;
}

class SenderSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wizard_state_reset();
    g_ui = WizardUi{};
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    folder_ = make_fresh_folder(L"sender");
    g_ui.main_window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    strcpy(g_wizard.lan_key_hex, KEY_HEX);
    strcpy(g_wizard.pair_code, "314159");
    strcpy(g_wizard.pair_secret, "the-pair-secret");
    g_wizard.apps_mask = 0x109;
    ASSERT_EQ(nullptr, open_listener());
  }

  void TearDown() override {
    if (thread_ != nullptr) {
      flag_store(&g_wizard.stop_requested, 1);
      WaitForSingleObject(thread_, 5000);
      CloseHandle(thread_);
    }
    uintptr_t listener = listen_socket_take();
    if (listener != NO_SOCKET) closesocket(static_cast<SOCKET>(listener));
    transfer_list_free();
    DestroyWindow(g_ui.main_window);
    g_ui.main_window = nullptr;
    remove_tree(folder_);
  }

  // A user file on disk, listed as the scan would list it.
  std::wstring add_file(const std::wstring& name, const std::string& relative, const std::string& content) {
    std::wstring path = folder_ + L"\\" + name;
    EXPECT_TRUE(write_file(path, content));
    char16_t wide[MAX_PATH];
    wide_copy_bounded(wide, MAX_PATH, MAX_PATH - 1, as_char16(path.c_str()));
    transfer_list_append(wide, relative.c_str(), content.size());
    g_wizard.bytes_total += content.size();
    expected_.push_back({relative, content});
    return path;
  }

  void start() {
    flag_store(&g_wizard.worker_busy, 1);
    thread_ = CreateThread(nullptr, 0, session_thread, nullptr, 0, nullptr);
  }

  bool ended_within(DWORD ms) {
    if (WaitForSingleObject(thread_, ms) != WAIT_OBJECT_0) return false;
    CloseHandle(thread_);
    thread_ = nullptr;
    return flag_load(&g_wizard.worker_busy) == 0;
  }

  std::vector<Posted> drain() {
    MSG msg;
    while (PeekMessageW(&msg, g_ui.main_window, 0, 0, PM_REMOVE)) posted_.push_back({msg.message, msg.wParam});
    return posted_;
  }

  bool screen_posted(uint32_t screen) {
    for (const Posted& p : drain()) {
      if (p.message == WM_APP_SHOW_SCREEN && p.wparam == screen) return true;
    }
    return false;
  }

  void expect_everything(const Received& received) {
    ASSERT_TRUE(received.hello);
    EXPECT_EQ(STREAM_COMPLETE, received.result);
    ASSERT_EQ(expected_.size() + 1, received.items.size());
    EXPECT_EQ("__meta__/installed_apps.txt", received.items[0].name);
    EXPECT_EQ("apps_mask=265\n", received.items[0].data);
    for (size_t i = 0; i < expected_.size(); ++i) {
      EXPECT_EQ(expected_[i].name, received.items[i + 1].name);
      EXPECT_TRUE(expected_[i].data == received.items[i + 1].data) << expected_[i].name;
    }
  }

  std::wstring folder_;
  std::vector<Item> expected_;
  std::vector<Posted> posted_;
  HANDLE thread_ = nullptr;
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

std::string last_report() {
  char* answer = broker_post("{\"fixture\":\"last\"}");
  std::string body = answer != nullptr ? answer : "<none>";
  free(answer);
  return body;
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

  start();
  Received received = receive();
  expect_everything(received);
  EXPECT_EQ(5u, received.item_count);
  EXPECT_EQ(g_wizard.bytes_total, received.bytes_total);
  ASSERT_TRUE(ended_within(30000));
  EXPECT_TRUE(screen_posted(SCREEN_OLD_DONE));
  EXPECT_EQ(NO_SOCKET, g_wizard.listen_socket);
  EXPECT_FALSE(exists(wifi_folder));
  EXPECT_EQ(0, g_wizard.temp_dir[0]);
  for (const Posted& p : posted_) {
    if (p.message == WM_APP_PROGRESS) {
      EXPECT_LE(p.wparam, 999u);
    }
  }
  char report[REPORT_REQUEST_CAPACITY];
  ASSERT_EQ(1, build_old_pc_completion_request("314159", "the-pair-secret", g_wizard.bytes_total, report));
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
  auto begin = std::chrono::steady_clock::now();
  char byte;
  int got = recv(silent, &byte, 1, 0);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  closesocket(silent);
  EXPECT_LE(got, 0);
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
    if (name != "Documents/shrinks.bin") return;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = 1000;
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    CloseHandle(file);
  };
  Received received = receive(shrink);
  ASSERT_EQ(STREAM_COMPLETE, received.result);
  ASSERT_EQ(2u, received.items.size());
  const std::string& data = received.items[1].data;
  ASSERT_EQ(size, data.size());
  EXPECT_EQ(expected_[0].data.substr(0, 1000), data.substr(0, 1000));
  EXPECT_EQ(std::string(size / 2, '\0'), data.substr(size / 2));  // the tail came as zeros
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
