// The receiver session with the real broker_post against a server that
// accepts connections and never answers (run in the test LAN with the
// fixture's --silent mode; TESTLAN_SERVER_LOG is the fixture's log). The
// transfer, paced over 12 s so that reports fall due several times, is
// slowed by at most one report time-out, and only one report reaches the
// server.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/wizard_state.h"
#include "app/wizard_ui_win.h"
#include "broker/broker_api.h"
#include "broker/broker_transport.h"
#include "crypto/hex.h"
#include "lan/receiver_session_win.h"
#include "util/text.h"
#include "../support/win_files.h"
#include "paced_sender_win.h"
#include "test_sender.h"

namespace {

const uint8_t KEY[32] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                         2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};
const uint8_t NONCE[16] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5};
constexpr DWORD PACE_MS = 12000;

// Lines of the server's log that record a connection or request.
int silent_hits() {
  const char* log = getenv("TESTLAN_SERVER_LOG");
  if (log == nullptr) return -1;
  // The Linux path through Wine's Z: drive.
  std::wstring path = L"Z:";
  for (const char* c = log; *c != 0; ++c) path += static_cast<wchar_t>(*c == '/' ? '\\' : *c);
  std::string text = read_file(path);
  int hits = 0;
  for (size_t at = 0; (at = text.find("fixture: silent ", at)) != std::string::npos; ++at) ++hits;
  return hits;
}

std::string block(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((seed + i) * 2654435761u >> 13);
  return data;
}

}  // namespace

TEST(SilentBroker, SlowsTheTransferByOneReportTimeOutAtMost) {
  ASSERT_GE(silent_hits(), 0) << "TESTLAN_SERVER_LOG is not set";
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  wizard_state_reset();
  ascii_copy_bounded(g_wizard.pair_code, sizeof g_wizard.pair_code, "482915");
  char key_hex[65];
  hex_encode_32(KEY, key_hex);
  ascii_copy_bounded(g_wizard.lan_key_hex, sizeof g_wizard.lan_key_hex, key_hex);

  // How long one report waits on this server.
  int before = silent_hits();
  ULONGLONG start = GetTickCount64();
  char* answer = broker_post("{\"action\":\"report_progress\"}");
  ULONGLONG one_report_ms = GetTickCount64() - start;
  EXPECT_EQ(nullptr, answer);
  free(answer);
  for (int i = 0; i < 20 && silent_hits() == before; ++i) Sleep(100);
  ASSERT_EQ(before + 1, silent_hits()) << "the server did not see the request";
  printf("one report to the silent server: %llu ms\n", one_report_ms);

  std::wstring base = make_fresh_folder(L"silent");
  std::wstring profile = base + L"\\profile";
  make_folders(profile + L"\\Documents");
  SetEnvironmentVariableW(L"USERPROFILE", profile.c_str());
  const std::vector<TestItem> items = {{"Documents/first.bin", block(9000000, 1)},
                                       {"Documents/second.bin", block(9000000, 2)}};
  int port = 0;
  SOCKET listener = listen_any_port("127.0.0.1", &port);
  ASSERT_NE(INVALID_SOCKET, listener);
  PacedServe serve;
  serve.hello = build_test_hello(NONCE, 18000000);
  serve.wire = build_test_stream(KEY, NONCE, 0, items).wire;
  serve.pace_ms = PACE_MS;
  std::thread sender([&] { serve_paced_stream(listener, KEY, &serve); });

  HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  g_ui.main_window = window;
  ascii_copy_bounded(g_wizard.old_pc_lan_ip, sizeof g_wizard.old_pc_lan_ip, "127.0.0.1");
  g_wizard.old_pc_lan_port = port;
  ReceiverSession* session = static_cast<ReceiverSession*>(calloc(1, sizeof(ReceiverSession)));
  memcpy(session->key, KEY, sizeof KEY);
  before = silent_hits();
  start = GetTickCount64();
  ReceiveOutcome outcome = run_receiver_session(session);
  ULONGLONG session_ms = GetTickCount64() - start;
  uint32_t files = session->placement.files_received;
  free(session);
  sender.join();
  closesocket(listener);
  g_ui.main_window = nullptr;
  DestroyWindow(window);
  printf("paced stream %lu ms, session %llu ms, reports sent %d\n", PACE_MS, session_ms, silent_hits() - before);

  EXPECT_EQ(RECEIVE_COMPLETE, outcome);
  EXPECT_EQ(2u, files);
  EXPECT_EQ("DONE", serve.reply);
  EXPECT_EQ(items[1].data, read_file(profile + L"\\Documents\\second.bin"));
  // The first report falls due after 4 s and waits out its time-out; none
  // follows it, though the stream goes on for more than 4 s after it.
  EXPECT_EQ(1, silent_hits() - before);
  EXPECT_LE(session_ms, PACE_MS + one_report_ms + 3000);
  remove_tree(base);
  WSACleanup();
}
