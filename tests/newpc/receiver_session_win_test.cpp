// The receiver session under Wine over loopback TCP, against a test sender
// built from the core's protocol functions and running on a thread of its
// own: whole transfers, streams cut at many points, a rejected hello, an
// unreachable old PC and a peer that goes silent mid-file.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/wizard_state.h"
#include "app/wizard_ui_win.h"
#include "lan/receiver_session_win.h"
#include "util/keep_awake_win.h"
#include "util/text.h"
#include "util/win_text.h"
#include "../support/keep_awake_recorder.h"
#include "../support/win_files.h"
#include "test_sender.h"

namespace {

// The pairing key shared by the receiver session, which gets a copy in receive, the test sender,
// which derives the expected proof from it, and build_test_stream. A mismatch on any side would
// fail the proof check.
const uint8_t KEY[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16,
                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Passed both to build_test_hello and to build_test_stream, so that the hello and the stream a
// test sends were built with the same value.
const uint8_t NONCE[16] = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 121, 98, 219};

// Deterministic filler: byte i is seed + 31*i + i/1024, cut to a char, so every call with the same
// arguments yields the same string. For example, seed 'L' (76) at i=2 gives 138. ITEMS and
// EXPECTED_FILES each call it, and their contents must compare equal.
std::string pattern(size_t size, char seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 31 + (i >> 10));
  return data;
}

// One connection served by the test sender.
struct Serve {
  std::vector<uint8_t> hello;
  std::vector<uint8_t> wire;
  // run sends the smaller of this and the wire size, so SIZE_MAX means the whole stream is sent.
  size_t send_bytes = SIZE_MAX;  // cut the stream here and close
  // Lets a test keep the connection open but quiet, which is how the keep-awake and sixty-second
  // tests hold the receiver in the middle of a file.
  DWORD stall_ms = 0;            // after send_bytes, stay silent this long before closing
  // results
  bool proof_ok = false;
  // Filled only when the whole wire was sent. Otherwise it stays empty.
  std::string after_stream;  // what the receiver sent after the stream ("DONE")
};

// A loopback listener on a port the system picks. start serves exactly one connection on a thread,
// and join must come before the Serve is read or goes out of scope. Destroying a Sender whose
// thread is still joinable would terminate the program.
class Sender {
 public:
  // The zeroed address leaves sin_port at 0, so bind takes any free port. getsockname then reads
  // back the port that was chosen.
  Sender() {
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    int length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // In UnreachableOldPc this closes the only listener, leaving a port with nobody behind it.
  ~Sender() { closesocket(listener_); }
  int port() const { return port_; }

  void start(Serve* serve) {
    thread_ = std::thread([this, serve] { run(serve); });
  }
  void join() { thread_.join(); }

 private:
  // Reads the 32-byte proof first, then sends the hello and the wire, whatever the proof turned
  // out to be. The recv loop gathers partial reads and stops early if the peer closes. proof_ok
  // then also requires all 32 bytes.
  void run(Serve* serve) {
    SOCKET s = accept(listener_, nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    uint8_t proof[32];
    int got = 0;
    while (got < 32) {
      int n = recv(s, reinterpret_cast<char*>(proof) + got, 32 - got, 0);
      if (n <= 0) break;
      got += n;
    }
    uint8_t expected[32];
    lan_pairing_proof(KEY, expected);
    serve->proof_ok = got == 32 && lan_proof_matches(expected, proof);
    send_all(s, serve->hello.data(), serve->hello.size());
    size_t length = serve->wire.size() < serve->send_bytes ? serve->wire.size() : serve->send_bytes;
    send_all(s, serve->wire.data(), length);
    if (serve->stall_ms != 0) Sleep(serve->stall_ms);
    // After a complete stream, the sender half-closes so the receiver sees the end. It then
    // collects the receiver's reply until the receiver closes. A cut stream skips this, and the
    // socket is closed at once so the receiver sees the connection end mid-stream.
    if (length == serve->wire.size()) {
      shutdown(s, SD_SEND);
      char reply[16];
      for (;;) {
        int n = recv(s, reply, sizeof reply, 0);
        if (n <= 0) break;
        serve->after_stream.append(reply, n);
      }
    }
    closesocket(s);
  }
  // Sends at most 65536 bytes per call so that the length fits the int send takes. It gives up
  // silently on the first error or close.
  static void send_all(SOCKET s, const uint8_t* data, size_t length) {
    while (length > 0) {
      int n = send(s, reinterpret_cast<const char*>(data), static_cast<int>(length > 65536 ? 65536 : length), 0);
      if (n <= 0) return;
      data += n;
      length -= n;
    }
  }
  SOCKET listener_;
  int port_;
  std::thread thread_;
};

// The wizard's side: a window that collects what the session posts.
struct Screen {
  HWND window;
  // A message-only window installed as g_ui.main_window, so screen changes the session posts land
  // here. The destructor clears the global before destroying the window.
  Screen() {
    window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    g_ui.main_window = window;
  }
  ~Screen() {
    g_ui.main_window = nullptr;
    DestroyWindow(window);
  }
  // Returns the WM_APP_SHOW_SCREEN wParams in the order they were posted, then drops any other
  // queued messages for the window.
  std::vector<uint32_t> screens() {
    std::vector<uint32_t> out;
    MSG msg;
    while (PeekMessageW(&msg, window, WM_APP_SHOW_SCREEN, WM_APP_SHOW_SCREEN, PM_REMOVE)) out.push_back(msg.wParam);
    MSG other;
    while (PeekMessageW(&other, window, 0, 0, PM_REMOVE)) {
    }
    return out;
  }
};

// wide_to_utf8 returns a buffer that is released with free once it has been copied.
std::string utf8(const char16_t* text) {
  char* converted = wide_to_utf8(text);
  std::string out = converted;
  free(converted);
  return out;
}

// What the test checks, copied out of the session before it is freed.
struct Outcome {
  ReceiveOutcome result;
  uint64_t bytes_received;
  uint32_t files_received;
  bool key_zero;
  bool cipher_zero;
  std::string headline;
  std::string detail;
  std::vector<uint32_t> screens;
};

// Sets the address, port and empty status in g_wizard, then runs the session on this thread with a
// zeroed session that holds only the key. Afterwards it records whether key and cipher ended all
// zero bytes, and reads the status text and posted screens.
Outcome receive(int port, const char* address = "127.0.0.1") {
  Screen screen;
  ascii_copy_bounded(g_wizard.old_pc_lan_ip, sizeof g_wizard.old_pc_lan_ip, address);
  g_wizard.old_pc_lan_port = port;
  g_wizard.status_headline[0] = 0;
  g_wizard.status_detail[0] = 0;
  ReceiverSession* session = static_cast<ReceiverSession*>(calloc(1, sizeof(ReceiverSession)));
  memcpy(session->key, KEY, 32);
  Outcome out;
  out.result = run_receiver_session(session);
  out.bytes_received = session->bytes_received;
  out.files_received = session->placement.files_received;
  out.key_zero = true;
  for (uint8_t b : session->key) out.key_zero = out.key_zero && b == 0;
  const uint8_t* cipher = reinterpret_cast<const uint8_t*>(&session->cipher);
  out.cipher_zero = true;
  for (size_t i = 0; i < sizeof session->cipher; ++i) out.cipher_zero = out.cipher_zero && cipher[i] == 0;
  free(session);
  out.headline = utf8(g_wizard.status_headline);
  out.detail = utf8(g_wizard.status_detail);
  out.screens = screen.screens();
  return out;
}

// Each test gets Winsock, fresh wizard state and a new folder. USERPROFILE points at a profile
// with the five standard folders, so received files land under profile_. LUMBRO_NETSH_LOG points
// at a log file that imports reads.
class ReceiverSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    wizard_state_reset();
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    base_ = make_fresh_folder(L"receiver");
    profile_ = base_ + L"\\profile";
    for (const wchar_t* folder : {L"Desktop", L"Documents", L"Pictures", L"Music", L"Videos"}) {
      make_folders(profile_ + L"\\" + folder);
    }
    SetEnvironmentVariableW(L"USERPROFILE", profile_.c_str());
    log_ = base_ + L"\\netsh.log";
    SetEnvironmentVariableW(L"LUMBRO_NETSH_LOG", log_.c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"LUMBRO_NETSH_LOG", nullptr);
    remove_tree(base_);
    WSACleanup();
  }
  // A log that was never written reads as "<missing>" and gives no lines. Otherwise it keeps each
  // newline-ended line that starts with "add\t", with a trailing '\r' dropped.
  std::vector<std::string> imports() {
    std::string text = read_file(log_);
    std::vector<std::string> out;
    if (text == "<missing>") return out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("add\t", 0) == 0) out.push_back(line);
    }
    return out;
  }
  std::wstring base_;
  std::wstring profile_;
  std::wstring log_;
};

// Six items, of which only four become files. The Wi-Fi profile instead adds one "add" line to the
// log, and the name with ".." is dropped while its data is still read. The stream builder also
// puts a record ahead of these, so record_starts[i + 1] and data_starts[i + 1] belong to ITEMS[i].
const std::vector<TestItem> ITEMS = {
    {"Documents/small.txt", "a small file"},
    {"Pictures/large.bin", pattern(300000, 'L')},
    {"Music/empty", ""},
    {"__wifi__/Wi-Fi-Home.xml", "<WLANProfile><name>Home</name></WLANProfile>"},
    {"Desktop/../escape.txt", "discarded, still drained"},
    {"Videos/last.txt", "last one"},
};

const std::map<std::wstring, std::string> EXPECTED_FILES = {
    {L"Documents/small.txt", "a small file"},
    {L"Pictures/large.bin", pattern(300000, 'L')},
    {L"Music/empty", ""},
    {L"Videos/last.txt", "last one"},
};

TEST_F(ReceiverSessionTest, WholeTransfer) {
  TestStream stream = build_test_stream(KEY, NONCE, 5, ITEMS);
  Sender sender;
  Serve serve;
  serve.hello = build_test_hello(NONCE, 300000);
  serve.wire = stream.wire;
  sender.start(&serve);
  Outcome out = receive(sender.port());
  sender.join();
  EXPECT_EQ(RECEIVE_COMPLETE, out.result);
  EXPECT_TRUE(serve.proof_ok);
  EXPECT_EQ("DONE", serve.after_stream);
  EXPECT_EQ(EXPECTED_FILES, files_under(profile_));
  EXPECT_EQ(4u, out.files_received);
  uint64_t data_bytes = 0;
  for (const TestItem& item : ITEMS) data_bytes += item.data.size();
  // Every item's data counts, the dropped and Wi-Fi items included, plus the apps text for mask 5.
  // That is 12 + 300000 + 0 + 44 + 24 + 8 + 12 = 300100.
  EXPECT_EQ(data_bytes + strlen("apps_mask=5\n"), out.bytes_received);
  EXPECT_EQ(1u, imports().size());
  EXPECT_TRUE(out.key_zero);
  EXPECT_TRUE(out.cipher_zero);
  EXPECT_EQ("Connecting directly to Old PC (127.0.0.1:" + std::to_string(sender.port()) + ")...", out.headline);
}

// The stream cut inside a length, a name, a size, the data of a small and a
// large file, and just before the end marker; then one whole run.
TEST_F(ReceiverSessionTest, CutStreamsLeaveOnlyWholeFilesThenAWholeRunCompletes) {
  TestStream stream = build_test_stream(KEY, NONCE, 5, ITEMS);
  std::vector<size_t> cuts;
  size_t small = stream.record_starts[1];
  size_t large_data = stream.data_starts[2];
  size_t wifi_data = stream.data_starts[4];
  cuts.push_back(small + 2);                      // inside a length
  cuts.push_back(small + 4 + 5);                  // inside a name
  cuts.push_back(stream.data_starts[1] - 3);      // inside a size
  cuts.push_back(stream.data_starts[1] + 4);      // inside a small file's data
  cuts.push_back(large_data + 1000);              // inside a large file's first chunk
  cuts.push_back(large_data + 262144 + 10);       // inside its second chunk
  cuts.push_back(wifi_data + 10);                 // inside a Wi-Fi profile
  cuts.push_back(stream.record_starts.back());    // just before the end marker
  cuts.push_back(stream.wire.size() - 1);         // inside the end marker
  // The same fixture serves every cut, so files and log lines from earlier cuts stay for later
  // ones.
  for (size_t cut : cuts) {
    Sender sender;
    Serve serve;
    serve.hello = build_test_hello(NONCE, 300000);
    serve.wire = stream.wire;
    serve.send_bytes = cut;
    sender.start(&serve);
    Outcome out = receive(sender.port());
    sender.join();
    EXPECT_EQ(RECEIVE_FAILED, out.result) << cut;
    EXPECT_EQ("Transfer interrupted before completion.", out.headline) << cut;
    EXPECT_EQ("You can click Connect again safely \xE2\x80\x94 files already transferred will not be duplicated.",
              out.detail) << cut;
    // Each failure posts exactly one screen change, back to code entry.
    EXPECT_EQ(std::vector<uint32_t>{SCREEN_NEW_ENTER_CODE}, out.screens) << cut;
    EXPECT_TRUE(out.key_zero && out.cipher_zero) << cut;
    // Only whole files, no temporary ones.
    for (const auto& file : files_under(profile_)) {
      auto expected = EXPECTED_FILES.find(file.first);
      // Any file outside EXPECTED_FILES, such as a partial or escaped one, ends the test here.
      ASSERT_NE(EXPECTED_FILES.end(), expected) << "cut " << cut << " left " << utf8(as_char16(file.first.c_str()));
      EXPECT_EQ(expected->second, file.second) << cut;
    }
    for (const std::string& line : imports()) {
      EXPECT_NE(std::string::npos, line.find("\t" + std::to_string(ITEMS[3].data.size()) + "\t")) << line;
    }
  }
  // Only the cut just before the end marker and the one inside it come after the whole Wi-Fi
  // profile. Each of those import lines carries its size, 44, between tabs.
  EXPECT_EQ(2u, imports().size()) << "the profile was imported by the two cuts that came after it";

  Sender sender;
  Serve serve;
  serve.hello = build_test_hello(NONCE, 300000);
  serve.wire = stream.wire;
  sender.start(&serve);
  Outcome out = receive(sender.port());
  sender.join();
  EXPECT_EQ(RECEIVE_COMPLETE, out.result);
  // Files from the cut runs are still in place, and the whole run must leave exactly one copy of
  // each.
  EXPECT_EQ(EXPECTED_FILES, files_under(profile_)) << "exactly the sender's files, no (From Old PC) copies";
  EXPECT_EQ(4u, out.files_received);
}

TEST_F(ReceiverSessionTest, HelloWithANonZeroEighthByteIsRejected) {
  Sender sender;
  Serve serve;
  serve.hello = build_test_hello(NONCE, 1);
  // Everything else in the hello is valid, so this byte alone causes the rejection. The detail
  // still shows the handshake step's text.
  serve.hello[7] = 1;
  serve.wire = build_test_stream(KEY, NONCE, 0, {}).wire;
  sender.start(&serve);
  Outcome out = receive(sender.port());
  sender.join();
  EXPECT_EQ(RECEIVE_FAILED, out.result);
  EXPECT_EQ("Old PC rejected pairing handshake.", out.headline);
  EXPECT_EQ("Performing HMAC-SHA256 mutual authentication over local Wi-Fi/LAN...", out.detail);
  EXPECT_EQ(std::vector<uint32_t>{SCREEN_NEW_ENTER_CODE}, out.screens);
  EXPECT_TRUE(out.key_zero && out.cipher_zero);
}

TEST_F(ReceiverSessionTest, UnreachableOldPc) {
  int port;
  {
    Sender closed;  // a port that was just free, now with nobody listening
    port = closed.port();
  }
  // A refused connection and an address that does not parse both end in the same message, with the
  // address text and port repeated in the detail.
  for (const char* address : {"127.0.0.1", "not an address"}) {
    Outcome out = receive(port, address);
    EXPECT_EQ(RECEIVE_FAILED, out.result);
    EXPECT_EQ("Could not reach Old PC over your local network.", out.headline);
    EXPECT_EQ(std::string("Ensure both PCs are connected to the same home Wi-Fi / router (") + address + ":" +
                  std::to_string(port) + ") and Windows Firewall allows Talvo-PC-Lumbro.exe.",
              out.detail);
    EXPECT_EQ(std::vector<uint32_t>{SCREEN_NEW_ENTER_CODE}, out.screens);
    EXPECT_TRUE(out.key_zero);
  }
}

// The PC is kept awake while data arrives, and the request is given back
// when the session ends, here by a stream that breaks after a pause in the
// middle of a file, and again after a whole run.
TEST_F(ReceiverSessionTest, KeepsThePcAwakeWhileDataArrives) {
  // Routes execution-state requests to the recorder, then puts the real call back after both runs.
  g_set_execution_state = record_execution_state;
  TestStream stream = build_test_stream(KEY, NONCE, 5, ITEMS);
  for (bool whole : {false, true}) {
    reset_execution_state_record();
    Sender sender;
    Serve serve;
    serve.hello = build_test_hello(NONCE, 300000);
    serve.wire = stream.wire;
    if (!whole) {
      // The stream stops 100000 bytes into the large file and stays quiet for 1500 ms. At 700 ms
      // the receiver is therefore waiting for data, and the state it holds is read at that point.
      serve.send_bytes = stream.data_starts[2] + 100000;
      serve.stall_ms = 1500;
    }
    sender.start(&serve);
    DWORD during = 0;
    std::thread watch([&during] {
      Sleep(700);  // the receiver is in the middle of the large file now
      during = g_execution_state_last.load();
    });
    Outcome out = receive(sender.port());
    watch.join();
    sender.join();
    EXPECT_EQ(whole ? RECEIVE_COMPLETE : RECEIVE_FAILED, out.result);
    if (!whole) EXPECT_EQ(KEEP_AWAKE_REQUESTED, during);
    EXPECT_EQ(KEEP_AWAKE_RELEASED, g_execution_state_last.load()) << whole;
    // One request and one release per session, whether it failed or completed.
    EXPECT_EQ(2, g_execution_state_calls.load()) << whole;
  }
  g_set_execution_state = SetThreadExecutionState;
}

TEST_F(ReceiverSessionTest, PeerSilentForSixtySecondsMidFile) {
  TestStream stream = build_test_stream(KEY, NONCE, 5, ITEMS);
  Sender sender;
  Serve serve;
  serve.hello = build_test_hello(NONCE, 300000);
  serve.wire = stream.wire;
  serve.send_bytes = stream.data_starts[2] + 100000;
  // The sender stays silent longer than the receiver waits. A failure between 59 and 63 seconds
  // therefore comes from the receiver's own limit, not from the connection closing.
  serve.stall_ms = 63000;
  sender.start(&serve);
  DWORD start = GetTickCount();
  Outcome out = receive(sender.port());
  DWORD took = GetTickCount() - start;
  sender.join();
  EXPECT_EQ(RECEIVE_FAILED, out.result);
  EXPECT_EQ("Transfer interrupted before completion.", out.headline);
  EXPECT_GE(took, 59000u);
  EXPECT_LT(took, 63000u);
  std::map<std::wstring, std::string> files = files_under(profile_);
  // The cut falls inside the large file, which comes right after the small one, so only the small
  // file was ever whole.
  EXPECT_EQ(1u, files.size()) << "only the whole small file";
  EXPECT_EQ(1u, files.count(L"Documents/small.txt"));
}

}  // namespace
