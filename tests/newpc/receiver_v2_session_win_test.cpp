// The new PC's second-protocol session under Wine over loopback TCP, with
// CNG doing AES-GCM, against an old PC made of the portable v2_old_pc_serve
// on a thread of its own: a whole transfer whose DONE the old PC checks, a
// stream cut in the middle of a large file that resumes where it stopped,
// and an item the old PC cannot open, which keeps the session from
// completing while DONE still goes out with its count.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/wizard_state.h"
#include "app/wizard_ui_win.h"
#include "lan/receiver_session_win.h"
#include "lan/v2_cipher_win.h"
#include "util/text.h"
#include "util/win_text.h"
#include "../support/win_files.h"

namespace {

// Runs the new PC's receiver session against an old PC that serves the second protocol over
// loopback inside the test, then checks the files under a scratch profile and what the old PC
// recorded. OldList answers the send list's callbacks from memory files and logs each seek.
// OldSocket wraps each accepted socket so its writes can start failing after a byte count. OldPc
// listens on a free loopback port and serves one connection per entry of its cut list on its own
// thread, storing a Served for each. receive() fills the wizard globals, runs the session while a
// watcher thread records headline changes, and reports whether the session key was wiped.
const uint8_t KEY[32] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                         2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

// Byte i is seed + 29*i, plus one for every 4096 bytes passed, truncated to a char. With seed 'b'
// (98), byte 0 is 98, byte 1 is 127 and byte 4096 gets an extra 1, so a block placed at the wrong
// offset shows up in the comparison.
std::string pattern(size_t size, char seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 29 + (i >> 12));
  return data;
}

// unopenable makes the open callback fail for this file.
struct OldFile {
  std::string name;
  std::string data;
  bool unopenable = false;
};

// The old PC's list over memory files; every seek is noted.
struct OldList {
  std::vector<OldFile> files;
  // 1-based index of the open file, 0 when none is open; read and recheck use it.
  uint32_t open_index = 0;
  // Read offset in the open file; open resets it to 0, and seek and read move it.
  uint64_t position = 0;
  // Every offset passed to seek, in order; the cut test expects exactly one.
  std::vector<uint64_t> seeks;

  // Every callback casts the context back to this OldList, so it must outlive any connection that
  // uses the returned table.
  V2SendList list() {
    V2SendList l = {};
    l.count = static_cast<uint32_t>(files.size());
    // Item indexes are 1-based, hence files[i - 1]; the name points into the stored string.
    l.name = [](void* c, uint32_t i, const char** name, uint32_t* length) {
      const OldFile& f = static_cast<OldList*>(c)->files[i - 1];
      *name = f.name.c_str();
      *length = static_cast<uint32_t>(f.name.size());
    };
    // open and recheck report the same fixed time of 77, so a file never looks changed between
    // scan and send.
    l.scan_info = [](void* c, uint32_t i, uint64_t* size, uint64_t* time) {
      *size = static_cast<OldList*>(c)->files[i - 1].data.size();
      *time = 77;
    };
    l.open = [](void* c, uint32_t i, uint64_t* size, uint64_t* time) -> int {
      auto* self = static_cast<OldList*>(c);
      // Returning 0 leaves nothing open; this is how an item the old PC cannot open is made.
      if (self->files[i - 1].unopenable) return 0;
      self->open_index = i;
      self->position = 0;
      *size = self->files[i - 1].data.size();
      *time = 77;
      return 1;
    };
    l.seek = [](void* c, uint64_t offset) -> int {
      auto* self = static_cast<OldList*>(c);
      self->seeks.push_back(offset);
      self->position = offset;
      return 1;
    };
    l.read = [](void* c, uint8_t* buffer, size_t length) -> int64_t {
      auto* self = static_cast<OldList*>(c);
      const std::string& data = self->files[self->open_index - 1].data;
      // Gives at most what remains after position, so at the end of the file it gives 0 bytes.
      size_t give = std::min<size_t>(length, data.size() - self->position);
      memcpy(buffer, data.data() + self->position, give);
      self->position += give;
      return static_cast<int64_t>(give);
    };
    l.recheck = [](void* c, uint64_t* size, uint64_t* time) -> int {
      auto* self = static_cast<OldList*>(c);
      *size = self->files[self->open_index - 1].data.size();
      *time = 77;
      return 1;
    };
    l.close = [](void* c) { static_cast<OldList*>(c)->open_index = 0; };
    l.context = this;
    return l;
  }
};

// A socket end whose sends stop after `cut_after` bytes (0: never).
struct OldSocket {
  SOCKET socket;
  // Bytes that actually went out on this connection; serve copies the total into Served.
  uint64_t sent = 0;
  uint64_t cut_after = 0;
};

// Reads at most 65536 bytes per call so the length fits recv's int. A socket error becomes -1, and
// 0 passes through when the peer closes.
int64_t old_read(void* c, uint8_t* buffer, size_t length) {
  int got = recv(static_cast<OldSocket*>(c)->socket, reinterpret_cast<char*>(buffer),
                 static_cast<int>(length > 65536 ? 65536 : length), 0);
  return got == SOCKET_ERROR ? -1 : got;
}

int64_t old_write(void* c, const uint8_t* data, size_t length) {
  auto* s = static_cast<OldSocket*>(c);
  // The whole write fails and nothing is sent once it would take the total past cut_after. For
  // example, with a cut of 400000 and 399000 already sent, a 2000-byte write fails, and the first
  // connection breaks near 400 KB.
  if (s->cut_after != 0 && s->sent + length > s->cut_after) return -1;
  int sent = send(s->socket, reinterpret_cast<const char*>(data), static_cast<int>(length > 65536 ? 65536 : length), 0);
  if (sent > 0) s->sent += static_cast<uint64_t>(sent);
  return sent == SOCKET_ERROR ? -1 : sent;
}

// What the old PC saw of one connection.
struct Served {
  V2ConnectionResult result = V2_CONNECTION_BROKEN;
  V2DoneCounts done = {};
  uint64_t bytes_sent = 0;
};

// The old PC: serves `cuts.size()` connections, the i-th cut after cuts[i]
// bytes (0: whole).
class OldPc {
 public:
  // The zeroed address leaves port 0, so the system picks a free loopback port, which getsockname
  // reads back for the new PC to dial.
  explicit OldPc(OldList* list) : list_(list) {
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
  // Closes only the listener; join() must come first, since destroying a joinable std::thread ends
  // the program.
  ~OldPc() { closesocket(listener_); }
  int port() const { return port_; }
  void start(std::vector<uint64_t> cuts) {
    // Sized before the thread starts, so the pointers handed to serve stay valid while it writes
    // through them.
    served_.resize(cuts.size());
    // Connections are served one after another in cut order; the second accept waits until the new
    // PC connects again.
    thread_ = std::thread([this, cuts] {
      for (size_t i = 0; i < cuts.size(); ++i) serve(cuts[i], &served_[i]);
    });
  }
  void join() { thread_.join(); }
  const std::vector<Served>& served() const { return served_; }

 private:
  void serve(uint64_t cut, Served* out) {
    SOCKET s = accept(listener_, nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    OldSocket end = {s, 0, cut};
    V2Source source = {old_read, &end};
    V2Sink sink = {old_write, &end};
    uint8_t m1[V2_M1_SIZE];
    // If the new PC's first message never arrives whole, only the byte count is recorded and the
    // result stays BROKEN.
    if (v2_read_all(&source, m1, sizeof m1)) {
      uint8_t ns[V2_RANDOM_SIZE];
      // Adding the cut gives the cut test's two connections different bytes even within one tick,
      // since 400000 mod 256 is 128.
      for (size_t i = 0; i < sizeof ns; ++i) ns[i] = static_cast<uint8_t>(GetTickCount() + i * 41 + cut);
      V2CngCiphers ciphers;
      V2AeadMaker maker = v2_cng_maker(&ciphers);
      V2SendList list = list_->list();
      std::vector<uint8_t> frame(V2_FRAME_CAPACITY);
      V2SendHooks hooks = {};
      V2OldPcConnection c = {&source, &sink, KEY, m1, ns, 0, 5, &list, &hooks, &maker, {}, frame.data()};
      // The announced total counts every file's size, including files that cannot be opened.
      for (const OldFile& f : list_->files) c.bytes_total += f.data.size();
      V2HandshakeResult handshake;
      out->result = v2_old_pc_serve(&c, &handshake, &out->done);
    }
    // Recorded even when serving fails, so the cut test can see how much the second connection
    // resent.
    out->bytes_sent = end.sent;
    closesocket(s);
  }
  OldList* list_;
  SOCKET listener_;
  int port_;
  std::thread thread_;
  std::vector<Served> served_;
};

std::string utf8(const char16_t* text) {
  char* converted = wide_to_utf8(text);
  std::string out = converted;
  free(converted);
  return out;
}

struct Outcome {
  ReceiveOutcome result;
  bool key_zero;
  std::string headline;
  std::vector<std::string> headlines_seen;  // every refresh's headline while it ran
};

// Walks recursively, skipping . and .., and keys each file by its path below the start, with /
// between parts. A folder that cannot be listed adds nothing.
void list_files(const std::wstring& folder, const std::wstring& prefix, std::map<std::wstring, std::string>* out) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      list_files(folder + L"\\" + name, prefix + name + L"/", out);
    } else {
      (*out)[prefix + name] = read_file(folder + L"\\" + name);
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

class ReceiverV2SessionTest : public testing::Test {
 protected:
  // Each test gets a fresh profile with the five user folders. USERPROFILE points there, so
  // everything the session writes lands in the scratch tree.
  void SetUp() override {
    wizard_state_reset();
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    base_ = make_fresh_folder(L"receiver-v2");
    profile_ = base_ + L"\\profile";
    for (const wchar_t* folder : {L"Desktop", L"Documents", L"Pictures", L"Music", L"Videos"}) {
      make_folders(profile_ + L"\\" + folder);
    }
    SetEnvironmentVariableW(L"USERPROFILE", profile_.c_str());
  }
  void TearDown() override {
    remove_tree(base_);
    WSACleanup();
  }
  // The user folders' files, the receipt on the Desktop left out.
  std::map<std::wstring, std::string> files() {
    std::map<std::wstring, std::string> out;
    list_files(profile_, L"", &out);
    // The receipt page is written to the Desktop on every run, so it is left out when comparing
    // against the sent files.
    out.erase(L"Desktop/Transfer Receipt (Talvo).html");
    return out;
  }
  Outcome receive(int port, const char* pair_code) {
    // A message-only window serves as the main window the session reports to.
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    g_ui.main_window = window;
    ascii_copy_bounded(g_wizard.old_pc_lan_ip, sizeof g_wizard.old_pc_lan_ip, "127.0.0.1");
    ascii_copy_bounded(g_wizard.pair_code, sizeof g_wizard.pair_code, pair_code);
    g_wizard.old_pc_lan_port = port;
    g_wizard.old_pc_lan_protocol = 2;
    // Zeroed by calloc, then given the same key the old PC uses.
    auto* session = static_cast<ReceiverSession*>(calloc(1, sizeof(ReceiverSession)));
    memcpy(session->key, KEY, 32);
    Outcome out;
    std::atomic<bool> running{true};
    // Polls the headline every 20 ms and records each change, so a brief headline such as the
    // reconnect notice is caught; one shown for less than 20 ms can be missed.
    std::thread watch([&] {
      std::string last;
      while (running) {
        std::string now = utf8(g_wizard.status_headline);
        if (now != last) out.headlines_seen.push_back(now);
        last = now;
        Sleep(20);
      }
    });
    out.result = run_receiver_session(session);
    // The watcher is stopped and joined before anything is freed, because it captures locals by
    // reference.
    running = false;
    watch.join();
    out.key_zero = true;
    for (uint8_t b : session->key) out.key_zero = out.key_zero && b == 0;
    free(session);
    out.headline = utf8(g_wizard.status_headline);
    g_ui.main_window = nullptr;
    DestroyWindow(window);
    return out;
  }
  std::wstring base_;
  std::wstring profile_;
};

// Four items: a short text, a 700000-byte file, an empty file and a second small file, with names
// that are not ASCII given as UTF-8 escapes. All must arrive exactly, and the old PC must accept a
// DONE that counts 4 saved.
TEST_F(ReceiverV2SessionTest, WholeTransferAndADoneTheOldPcAccepts) {
  OldList list;
  list.files = {{"Documents/\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", "hello"},
                {"Pictures/big.bin", pattern(700000, 'b')},
                {"Music/empty", ""},
                {"Videos/\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC.mp4", pattern(1000, 'v')}};
  OldPc old_pc(&list);
  old_pc.start({0});
  Outcome out = receive(old_pc.port(), "111111");
  old_pc.join();
  EXPECT_EQ(RECEIVE_COMPLETE, out.result) << out.headline;
  EXPECT_TRUE(out.key_zero);
  std::map<std::wstring, std::string> expected;
  for (const OldFile& f : list.files) {
    char16_t wide[300];
    // Converts each UTF-8 name to UTF-16 so it can be compared with the names found on disk.
    wide_from_utf8_bounded(wide, 300, 299, f.name.c_str());
    expected[as_wchar(wide)] = f.data;
  }
  EXPECT_TRUE(expected == files());
  ASSERT_EQ(1u, old_pc.served().size());
  EXPECT_EQ(V2_CONNECTION_DONE, old_pc.served()[0].result);
  EXPECT_EQ(4u, old_pc.served()[0].done.saved);
  EXPECT_EQ(0u, old_pc.served()[0].done.not_saved);
}

// The first connection breaks 400 KB into a 2 MB file. The new PC says it
// lost the connection, connects again by itself and asks for that file at
// the length it kept: the old PC seeks there, sends far less than the
// whole again, and the file arrives exact.
TEST_F(ReceiverV2SessionTest, ACutResumesWhereItStopped) {
  OldList list;
  list.files = {{"Documents/first.txt", "first"}, {"Videos/large.bin", pattern(2000000, 'L')},
                {"Documents/after.txt", "after"}};
  OldPc old_pc(&list);
  // The first connection is cut at 400000 bytes sent; the second runs whole.
  old_pc.start({400000, 0});
  Outcome out = receive(old_pc.port(), "222222");
  old_pc.join();
  EXPECT_EQ(RECEIVE_COMPLETE, out.result) << out.headline;
  std::map<std::wstring, std::string> expected = {{L"Documents/first.txt", "first"},
                                                  {L"Videos/large.bin", list.files[1].data},
                                                  {L"Documents/after.txt", "after"}};
  EXPECT_TRUE(expected == files());
  ASSERT_EQ(2u, old_pc.served().size());
  EXPECT_EQ(V2_CONNECTION_BROKEN, old_pc.served()[0].result);
  EXPECT_EQ(V2_CONNECTION_DONE, old_pc.served()[1].result);
  ASSERT_EQ(1u, list.seeks.size());
  // The resume offset lies well into the large file, so the new PC kept what arrived before the
  // cut.
  EXPECT_GT(list.seeks[0], 100000u);
  // Well under the 2000000-byte file went out again on the second connection.
  EXPECT_LT(old_pc.served()[1].bytes_sent, 1800000u);
  bool reconnecting = false;
  for (const std::string& headline : out.headlines_seen) reconnecting |= headline == "Connection to the old PC was lost";
  EXPECT_TRUE(reconnecting);
}

// A file the old PC cannot open arrives as NOT_SENT: DONE goes out with
// not_saved 1, so the old PC keeps waiting, and the new PC ends on the code
// screen saying what is missing.
TEST_F(ReceiverV2SessionTest, AnItemNotSentKeepsBothFromCompleting) {
  OldList list;
  // The second item's open fails, but its single byte still counts toward the announced total.
  list.files = {{"Documents/kept.txt", "kept"}, {"Documents/locked.pst", "x", true}};
  OldPc old_pc(&list);
  old_pc.start({0});
  Outcome out = receive(old_pc.port(), "333333");
  old_pc.join();
  EXPECT_EQ(RECEIVE_FAILED, out.result);
  EXPECT_EQ("Not everything arrived: 1 files are not on this PC.", out.headline);
  ASSERT_EQ(1u, old_pc.served().size());
  EXPECT_EQ(V2_CONNECTION_DONE, old_pc.served()[0].result);
  EXPECT_EQ(1u, old_pc.served()[0].done.saved);
  EXPECT_EQ(1u, old_pc.served()[0].done.not_saved);
  // With 2 items offered, 1 saved and 1 not saved, DONE is not complete.
  EXPECT_EQ(0, v2_done_is_complete(&old_pc.served()[0].done, 2));
}

}  // namespace
