// The sender session's test fixture, shared by the tests of both LAN
// protocols: the wizard state of an old PC that is ready (LAN key, pair code
// and secret, a listener on loopback), user files listed as the scan lists
// them, the session on a thread of its own, and what it posted to the main
// window. Run inside the test LAN with the fixture server standing in for
// the broker, so that the completion report can be read back.
#pragma once
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/keep_awake_recorder.h"
#include "../support/win_files.h"
#include "app/wizard_state.h"
#include "app/wizard_notify_win.h"
#include "app/wizard_ui_win.h"
#include "broker/broker_transport.h"
#include "lan/sender_session_win.h"
#include "oldpc/machine_profile_win.h"
#include "oldpc/transfer_list.h"
#include "util/keep_awake_win.h"
#include "util/secure_wipe.h"
#include "util/text.h"
#include "util/win_text.h"

inline const char KEY_HEX[] = "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210";

struct Item {
  std::string name;
  std::string data;
};

inline SOCKET connect_to_sender() {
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

// Seconds until the old PC closes the connection without a byte of reply;
// -1 when a byte came.
inline double seconds_until_dropped(SOCKET s) {
  auto begin = std::chrono::steady_clock::now();
  char byte;
  int got = recv(s, &byte, 1, 0);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return got <= 0 ? waited : -1.0;
}

struct Posted {
  UINT message;
  WPARAM wparam;
};

inline DWORD WINAPI session_thread(LPVOID) {
  run_sender_session();
  return 0;
}

class SenderSessionFixture : public ::testing::Test {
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
    reset_execution_state_record();
    g_set_execution_state = record_execution_state;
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
    g_set_execution_state = SetThreadExecutionState;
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

  // An entry held in memory, as the pick-up holds a Wi-Fi profile.
  void add_memory_entry(const std::string& relative, const std::string& content) {
    auto* held = static_cast<uint8_t*>(malloc(content.size()));
    memcpy(held, content.data(), content.size());
    ASSERT_NE(nullptr, transfer_list_append_memory(relative.c_str(), held, content.size()));
    expected_.push_back({relative, content});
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

  std::wstring folder_;
  std::vector<Item> expected_;
  std::vector<Posted> posted_;
  HANDLE thread_ = nullptr;
};

inline std::string last_report() {
  char* answer = broker_post("{\"fixture\":\"last\"}");
  std::string body = answer != nullptr ? answer : "<none>";
  free(answer);
  return body;
}
