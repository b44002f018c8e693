// The old PC's side under Wine: machine profile from the fixture registry,
// listener and LAN address, bookmarks and Wi-Fi profiles through the
// netsh.exe stand-in, and the whole worker against the broker. Each suite
// needs its own test LAN (see CMakeLists.txt):
//   OldPcLocal        no server; the machine fixture loaded
//   WorkerRealBroker  the broker service
//   WorkerUnreachable the broker's name points at an address nobody holds
//   WorkerRefused     the fixture answers {"ok":false,"error":...}
//   WorkerFixture     the fixture answers {"ok":true} with no LAN key
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "../support/testlan_env.h"
#include "../support/win_files.h"
#include "app/wizard_state.h"
#include "app/wizard_ui_win.h"
#include "broker/broker_api.h"
#include "broker/broker_transport.h"
#include "broker/json_flat.h"
#include "crypto/hex.h"
#include "crypto/session_cipher.h"
#include "lan/lan_protocol.h"
#include "lan/record_reader.h"
#include "oldpc/machine_profile_win.h"
#include "oldpc/old_pc_texts.h"
#include "oldpc/old_pc_worker_win.h"
#include "oldpc/settings_pickup_win.h"
#include "oldpc/transfer_list.h"
#include "util/run_hidden_win.h"
#include "util/secure_wipe.h"
#include "util/text.h"
#include "util/win_text.h"

namespace {

std::string utf8(const char16_t* text) {
  char* converted = wide_to_utf8(text);
  std::string out = converted != nullptr ? converted : "";
  free(converted);
  return out;
}

std::vector<std::string> listed_names() {
  std::vector<std::string> names;
  for (uint64_t i = 0; i < g_wizard.transfer_list.count; ++i) names.push_back(g_wizard.transfer_list.entries[i].relative_name);
  return names;
}

std::wstring local_app_data() {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path);
  return path;
}

std::wstring user_profile() {
  wchar_t path[MAX_PATH] = {};
  GetEnvironmentVariableW(L"USERPROFILE", path, MAX_PATH);
  return path;
}

std::string netsh_log(const std::wstring& path) { return read_file(path); }

std::wstring temp_path() {
  wchar_t path[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, path);
  return path;
}

// Every file in any export folder of this process under the temporary path:
// none may be there once the pick-up is over.
std::vector<std::wstring> exported_files_on_disk() {
  std::vector<std::wstring> files;
  std::wstring prefix = temp_path() + L"talvo_pcl_wifi_" + std::to_wstring(GetCurrentProcessId()) + L"_";
  WIN32_FIND_DATAW folder;
  HANDLE folders = FindFirstFileW((prefix + L"*").c_str(), &folder);
  if (folders == INVALID_HANDLE_VALUE) return files;
  do {
    std::wstring inside = temp_path() + folder.cFileName;
    files.push_back(inside);  // the folder itself counts: it must be gone too
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((inside + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) {
        files.push_back(inside + L"\\" + found.cFileName);
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  } while (FindNextFileW(folders, &folder));
  FindClose(folders);
  return files;
}

const TransferEntry* listed_entry(const char* name) {
  for (uint64_t i = 0; i < g_wizard.transfer_list.count; ++i) {
    if (strcmp(g_wizard.transfer_list.entries[i].relative_name, name) == 0) return &g_wizard.transfer_list.entries[i];
  }
  return nullptr;
}

// Each test gets a clean state, the stand-in's log in a fresh place and no
// stand-in settings from an earlier test.
class OldPcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wizard_state_reset();
    g_ui = WizardUi{};
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    scratch_ = make_fresh_folder(L"oldpc");
    log_ = scratch_ + L"\\netsh.log";
    SetEnvironmentVariableW(L"LUMBRO_NETSH_LOG", log_.c_str());
    SetEnvironmentVariableW(L"LUMBRO_NETSH_DELAY_MS", nullptr);
    SetEnvironmentVariableW(L"LUMBRO_NETSH_EXPORT", nullptr);
    SetEnvironmentVariableW(L"LUMBRO_NETSH_LATE_MS", nullptr);
    SetEnvironmentVariableW(L"USERPROFILE", nullptr);
    g_ui.main_window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    if (worker_ != nullptr) {
      flag_store(&g_wizard.stop_requested, 1);
      uintptr_t listener = listen_socket_take();
      if (listener != NO_SOCKET) closesocket(static_cast<SOCKET>(listener));
      WaitForSingleObject(worker_, 30000);
      CloseHandle(worker_);
    }
    uintptr_t listener = listen_socket_take();
    if (listener != NO_SOCKET) closesocket(static_cast<SOCKET>(listener));
    wipe_temp_dir();
    transfer_list_free();
    DestroyWindow(g_ui.main_window);
    g_ui.main_window = nullptr;
    remove_tree(scratch_);
    for (const std::wstring& path : cleanup_) remove_tree(path);
  }

  // The old-PC role button: claim the slot, clear the stop flag, start the
  // worker.
  void start_worker() {
    ASSERT_TRUE(flag_claim(&g_wizard.worker_busy));
    flag_store(&g_wizard.stop_requested, 0);
    worker_ = CreateThread(nullptr, 0, old_pc_worker, nullptr, 0, nullptr);
  }

  // Waits for a posted screen (or, with screen UINT32_MAX, for the worker to
  // end) while collecting every notification.
  bool wait_for_screen(uint32_t screen, DWORD ms) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
      MSG msg;
      while (PeekMessageW(&msg, g_ui.main_window, 0, 0, PM_REMOVE)) {
        posted_.push_back({msg.message, msg.wParam});
        if (msg.message == WM_APP_SHOW_SCREEN && msg.wParam == screen) return true;
      }
      Sleep(20);
    }
    return false;
  }

  bool worker_ended_within(DWORD ms) {
    if (WaitForSingleObject(worker_, ms) != WAIT_OBJECT_0) return false;
    CloseHandle(worker_);
    worker_ = nullptr;
    MSG msg;
    while (PeekMessageW(&msg, g_ui.main_window, 0, 0, PM_REMOVE)) posted_.push_back({msg.message, msg.wParam});
    return flag_load(&g_wizard.worker_busy) == 0;
  }

  bool screen_posted(uint32_t screen) const {
    for (const auto& p : posted_) {
      if (p.first == WM_APP_SHOW_SCREEN && p.second == screen) return true;
    }
    return false;
  }

  std::wstring scratch_;
  std::wstring log_;
  std::vector<std::wstring> cleanup_;
  std::vector<std::pair<UINT, WPARAM>> posted_;
  HANDLE worker_ = nullptr;
};

// What a failed run must leave: worker ended on the scanning screen, the
// listener closed and no export folder on disk.
void expect_ended_on_scanning_screen(const std::wstring& export_folder) {
  EXPECT_EQ(0, flag_load(&g_wizard.worker_busy));
  EXPECT_EQ(NO_SOCKET, g_wizard.listen_socket);
  EXPECT_EQ(0, g_wizard.temp_dir[0]);
  EXPECT_FALSE(export_folder.empty());
  EXPECT_FALSE(exists(export_folder));
}

// The export folder a run made, read from the stand-in's log ("export\tX").
std::wstring exported_folder(const std::string& log) {
  size_t at = log.find("export\t");
  if (at == std::string::npos) return L"";
  size_t end = log.find('\n', at);
  std::string folder = log.substr(at + 7, end - at - 7);
  while (!folder.empty() && (folder.back() == '\r' || folder.back() == '"')) folder.pop_back();
  if (!folder.empty() && folder.front() == '"') folder.erase(0, 1);
  std::wstring wide(folder.size() + 1, L'\0');
  int length = MultiByteToWideChar(CP_UTF8, 0, folder.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<size_t>(length - 1) : 0);
  return wide;
}

}  // namespace

// ---------------------------------------------------------------- OldPcLocal

TEST_F(OldPcTest, OldPcLocal_MachineProfileFromTheFixtureRegistry) {
  MachineProfile profile;
  collect_machine_profile(&profile);
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD name_length = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(name, &name_length));
  EXPECT_EQ(utf8(as_char16(name)), utf8(profile.old_pc_name));
  EXPECT_EQ("Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", utf8(profile.cpu));
  EXPECT_EQ("Brackwen Test Systems Ltd", utf8(profile.manufacturer));
  EXPECT_EQ("StudyBook 14 (2019)", utf8(profile.model));
  DISPLAY_DEVICEW adapter = {};
  adapter.cb = sizeof adapter;
  if (EnumDisplayDevicesW(nullptr, 0, &adapter, 0)) {
    EXPECT_EQ(utf8(as_char16(adapter.DeviceString)), utf8(profile.gpu));
  }
  MEMORYSTATUSEX memory = {};
  memory.dwLength = sizeof memory;
  ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
  EXPECT_EQ(ram_gb_from_bytes(memory.ullTotalPhys), profile.ram_gb);
  EXPECT_GT(profile.ram_gb, 0);
  EXPECT_GT(profile.disk_gb, 0);
  EXPECT_EQ(0, profile.is_laptop);  // Wine reports no system battery (flag 128)
}

TEST_F(OldPcTest, OldPcLocal_AppsMaskFromBothRegistryViewsAndTheUser) {
  detect_installed_apps_everywhere();
  // 64-bit view: Chrome (0), Steamworks (8); 32-bit view: Zoom plug-in (3),
  // Office 365 ProPlus (6), 7-Zip (10); user: Microsoft 365 (5), Spotify (9).
  EXPECT_EQ(1897u, g_wizard.apps_mask);
  g_wizard.apps_mask = 0;
  detect_installed_apps(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
  EXPECT_EQ((1u << 3) | (1u << 6) | (1u << 10), g_wizard.apps_mask);
  g_wizard.apps_mask = 0;
  detect_installed_apps(HKEY_CURRENT_USER, L"SOFTWARE\\No\\Such\\Key");
  EXPECT_EQ(0u, g_wizard.apps_mask);
}

TEST_F(OldPcTest, OldPcLocal_RegistryReadString) {
  const wchar_t* key = L"Software\\LumbroTest\\Strings";
  HKEY handle;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                                           nullptr));
  auto set = [&](const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    RegSetValueExW(handle, name, 0, type, static_cast<const BYTE*>(data), bytes);
  };
  const wchar_t text[] = L"Caf\u00e9 text";
  const wchar_t expand[] = L"%SystemRoot%\\x";
  const wchar_t empty[] = L"";
  DWORD number = 7;
  std::wstring longer(300, L'L');
  set(L"text", REG_SZ, text, sizeof text);
  set(L"expand", REG_EXPAND_SZ, expand, sizeof expand);
  set(L"empty", REG_SZ, empty, sizeof empty);
  set(L"number", REG_DWORD, &number, sizeof number);
  set(L"long", REG_SZ, longer.c_str(), static_cast<DWORD>((longer.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);

  struct Case {
    const wchar_t* value;
    DWORD capacity;
    int result;
    std::wstring out;
  };
  const Case cases[] = {
      {L"text", 64, 1, text},
      {L"expand", 64, 1, expand},  // not expanded
      {L"empty", 64, 0, L""},
      {L"number", 64, 0, L""},     // not a text
      {L"missing", 64, 0, L""},
      {L"long", 300, 0, L""},      // the value does not fit: the query fails
      {L"text", 5, 0, L""},        // too small for the value
  };
  for (const Case& c : cases) {
    std::vector<wchar_t> out(c.capacity, L'#');
    EXPECT_EQ(c.result, registry_read_string(HKEY_CURRENT_USER, key, c.value, out.data(), c.capacity)) << c.value;
    EXPECT_EQ(c.out, std::wstring(out.data())) << c.value;
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\LumbroTest");
}

// Inside the test LAN the route lookup gives the old PC's address; the
// listener takes every address and a system-chosen port, and a second
// listener replaces the first.
TEST_F(OldPcTest, OldPcLocal_LanAddressAndListener) {
  const std::string old_ip = testlan_env("TESTLAN_OLD_IP");
  ASSERT_FALSE(old_ip.empty()) << "TESTLAN_OLD_IP is not set";
  find_lan_address();
  EXPECT_EQ(old_ip, g_wizard.lan_ip);

  ASSERT_EQ(nullptr, open_listener());
  auto first = static_cast<SOCKET>(g_wizard.listen_socket);
  int first_port = g_wizard.lan_port;
  sockaddr_in bound = {};
  int length = sizeof bound;
  ASSERT_EQ(0, getsockname(first, reinterpret_cast<sockaddr*>(&bound), &length));
  EXPECT_EQ(first_port, ntohs(bound.sin_port));
  EXPECT_EQ(htonl(INADDR_ANY), bound.sin_addr.s_addr);
  EXPECT_GT(first_port, 0);

  ASSERT_EQ(nullptr, open_listener());
  EXPECT_NE(first_port, g_wizard.lan_port);
  // The first listener is closed: connecting to its port is refused.
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(first_port));
  to.sin_addr.s_addr = inet_addr(old_ip.c_str());
  EXPECT_NE(0, connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to));
  closesocket(probe);
  to.sin_port = htons(static_cast<u_short>(g_wizard.lan_port));
  probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_EQ(0, connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to));
  closesocket(probe);
}

// Chrome present with 65 bytes, Edge absent: one entry, the right flags;
// a 64-byte Chrome file is left out. Everything comes after the user files.
TEST_F(OldPcTest, OldPcLocal_BookmarksAndWifiProfilesFollowTheUserFiles) {
  std::wstring chrome = local_app_data() + L"\\Google\\Chrome\\User Data\\Default";
  std::wstring edge_other = local_app_data() + L"\\Microsoft\\Edge\\User Data\\Profile 1";
  cleanup_ = {local_app_data() + L"\\Google", local_app_data() + L"\\Microsoft\\Edge"};
  make_folders(chrome);
  make_folders(edge_other);
  ASSERT_TRUE(write_file(edge_other + L"\\Bookmarks", std::string(500, 'e')));  // not the Default profile
  ASSERT_TRUE(write_file(chrome + L"\\Bookmarks", std::string(64, 'c')));
  collect_bookmarks();
  EXPECT_EQ(0u, g_wizard.transfer_list.count);
  EXPECT_EQ(0u, g_wizard.chrome_bookmarks);

  ASSERT_TRUE(write_file(chrome + L"\\Bookmarks", std::string(65, 'c')));
  ASSERT_TRUE(transfer_list_append(u"C:\\x\\a.txt", "Desktop/a.txt", 1) != nullptr);  // a user file first
  collect_bookmarks();
  export_wifi_profiles();
  EXPECT_EQ(1u, g_wizard.chrome_bookmarks);
  EXPECT_EQ(0u, g_wizard.edge_bookmarks);
  std::vector<std::string> expected = {
      "Desktop/a.txt",
      "__bookmarks__/Chrome_Bookmarks.json",
      "__wifi__/Wi-Fi-HomeNet.xml",
      "__wifi__/Wi-Fi-Caf\xC3\xA9 \xC3\x9Cn\xC3\xAF.xml",
      "__wifi__/Wi-Fi-Size33.xml",
      "__wifi__/Wi-Fi-Size262143.xml",
  };
  std::vector<std::string> names = listed_names();
  ASSERT_EQ(expected.size(), names.size());
  EXPECT_EQ(expected[0], names[0]);
  EXPECT_EQ(expected[1], names[1]);
  // The profiles come in enumeration order, which the file system decides.
  std::vector<std::string> profiles(names.begin() + 2, names.end());
  std::sort(profiles.begin(), profiles.end());
  std::vector<std::string> expected_profiles(expected.begin() + 2, expected.end());
  std::sort(expected_profiles.begin(), expected_profiles.end());
  EXPECT_EQ(expected_profiles, profiles);
  EXPECT_EQ(4, g_wizard.wifi_count);
  EXPECT_EQ(65u, g_wizard.transfer_list.entries[1].size);
  for (uint64_t i = 0; i < g_wizard.transfer_list.count; ++i) {
    const TransferEntry& entry = g_wizard.transfer_list.entries[i];
    if (strcmp(entry.relative_name, "__wifi__/Wi-Fi-Size262143.xml") == 0) EXPECT_EQ(262143u, entry.size);
    if (strcmp(entry.relative_name, "__wifi__/Wi-Fi-Size33.xml") == 0) EXPECT_EQ(33u, entry.size);
  }

  // The export really ran, into a folder named after the process id and
  // tick count. The profiles were read into memory and the folder wiped at
  // once: no key is left on disk, and the entries carry the keys themselves.
  std::wstring folder = exported_folder(netsh_log(log_));
  EXPECT_NE(std::wstring::npos, folder.find(temp_path() + L"talvo_pcl_wifi_" +
                                            std::to_wstring(GetCurrentProcessId()) + L"_"));
  EXPECT_FALSE(exists(folder));
  EXPECT_TRUE(exported_files_on_disk().empty());
  EXPECT_EQ(0, g_wizard.temp_dir[0]);
  const TransferEntry* home = listed_entry("__wifi__/Wi-Fi-HomeNet.xml");
  ASSERT_NE(nullptr, home);
  ASSERT_NE(nullptr, home->data);
  std::string held(reinterpret_cast<const char*>(home->data), static_cast<size_t>(home->size));
  EXPECT_NE(std::string::npos, held.find("<keyMaterial>key-of-HomeNet</keyMaterial>"));
  EXPECT_EQ(nullptr, g_wizard.transfer_list.entries[1].data);  // the bookmarks stay a file
}

// A netsh.exe slower than 10 s is ended; the pick-up goes on with what
// exists (nothing here) after about 10 s.
TEST_F(OldPcTest, OldPcLocal_SlowExportIsEndedAfterTenSeconds) {
  SetEnvironmentVariableW(L"LUMBRO_NETSH_DELAY_MS", L"15000");
  auto begin = std::chrono::steady_clock::now();
  export_wifi_profiles();
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_GE(waited, 9.5);
  EXPECT_LT(waited, 13.0);
  EXPECT_EQ(0, g_wizard.wifi_count);
  EXPECT_EQ(0u, g_wizard.transfer_list.count);
  EXPECT_TRUE(exported_files_on_disk().empty());  // the empty folder is wiped at once as well
  Sleep(6000);  // past the stand-in's delay: had it lived on, it would have written by now
  EXPECT_EQ("<missing>", netsh_log(log_));
  EXPECT_TRUE(exported_files_on_disk().empty());
}

// A stop while netsh.exe is exporting: the window's destruction ends the
// export and wipes; the worker wipes again after the export, so a profile
// written late does not survive, and nothing is appended.
TEST_F(OldPcTest, OldPcLocal_StopDuringTheExportWipesAgain) {
  SetEnvironmentVariableW(L"LUMBRO_NETSH_LATE_MS", L"1500");
  HANDLE closer = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        Sleep(700);
        flag_store(&g_wizard.stop_requested, 1);
        wipe_temp_dir();  // the stand-in is still running: the late profile is still to come
        return 0;
      },
      nullptr, 0, nullptr);
  export_wifi_profiles();
  WaitForSingleObject(closer, INFINITE);
  CloseHandle(closer);
  std::wstring folder = exported_folder(netsh_log(log_));
  ASSERT_FALSE(folder.empty());
  Sleep(500);
  EXPECT_FALSE(exists(folder + L"\\Wi-Fi-Late.xml"));
  EXPECT_FALSE(exists(folder));
  EXPECT_EQ(0, g_wizard.wifi_count);
  EXPECT_EQ(0u, g_wizard.transfer_list.count);
  EXPECT_EQ(0, g_wizard.temp_dir[0]);
}

// Windows ends the session (sign-out, shut-down) while netsh.exe is still
// exporting: the window procedure stops everything and wipes at once, the
// export is ended, and no profile is left on disk, the one written late
// included. A cancelled session end changes nothing.
TEST_F(OldPcTest, OldPcLocal_SessionEndDuringTheExportLeavesNoProfileOnDisk) {
  LRESULT cancelled = wizard_window_proc(g_ui.main_window, WM_ENDSESSION, FALSE, 0);
  EXPECT_EQ(0, cancelled);
  EXPECT_EQ(0, flag_load(&g_wizard.stop_requested));

  SetEnvironmentVariableW(L"LUMBRO_NETSH_LATE_MS", L"3000");
  HANDLE exporter = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        export_wifi_profiles();
        return 0;
      },
      nullptr, 0, nullptr);
  // Wait until the stand-in has written its profiles (keys on disk now).
  std::wstring folder;
  for (int i = 0; i < 200 && (folder.empty() || !exists(folder + L"\\Wi-Fi-HomeNet.xml")); ++i) {
    Sleep(25);
    folder = exported_folder(netsh_log(log_));
  }
  ASSERT_TRUE(exists(folder + L"\\Wi-Fi-HomeNet.xml"));
  wizard_window_proc(g_ui.main_window, WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(1, flag_load(&g_wizard.stop_requested));
  // Wiped by the message itself. A profile the ended export still had open
  // is deleted at once but keeps its name until that handle closes, which
  // under Wine comes a moment after the process has ended.
  bool gone = false;
  for (int i = 0; i < 40 && !gone; ++i) {
    gone = !exists(folder + L"\\Wi-Fi-HomeNet.xml");
    if (!gone) Sleep(25);
  }
  EXPECT_TRUE(gone);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(exporter, 15000));
  CloseHandle(exporter);
  Sleep(3500);  // past the late profile's time: the export was ended, nothing more comes
  EXPECT_FALSE(exists(folder));
  EXPECT_TRUE(exported_files_on_disk().empty());
  EXPECT_EQ(0, g_wizard.wifi_count);
}

// At start-up the export folders of wizard processes that no longer run are
// wiped; the folder of a running process (this one, and a child that still
// runs) and names that are not export folders are left alone.
TEST_F(OldPcTest, OldPcLocal_StaleExportFoldersAreSweptAtStartUp) {
  // A process that has ended: its handle stays open, so its id cannot be
  // given to another process meanwhile.
  auto start_child = [](const wchar_t* command) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::wstring line = command;
    EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &process));
    CloseHandle(process.hThread);
    return process;
  };
  PROCESS_INFORMATION ended = start_child(L"cmd.exe /c exit");
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ended.hProcess, 30000));
  PROCESS_INFORMATION running = start_child(L"cmd.exe /c ping -n 30 127.0.0.1");
  ASSERT_EQ(WAIT_TIMEOUT, WaitForSingleObject(running.hProcess, 0));

  struct Folder {
    std::wstring name;
    bool swept;
  };
  const Folder folders[] = {
      {L"talvo_pcl_wifi_" + std::to_wstring(ended.dwProcessId) + L"_1234", true},
      {L"talvo_pcl_wifi_" + std::to_wstring(GetCurrentProcessId()) + L"_99", false},
      {L"talvo_pcl_wifi_" + std::to_wstring(running.dwProcessId) + L"_5", false},
      {L"talvo_pcl_wifi_" + std::to_wstring(ended.dwProcessId) + L"_x", false},  // not an export folder's name
  };
  for (const Folder& folder : folders) {
    make_folders(temp_path() + folder.name);
    ASSERT_TRUE(write_file(temp_path() + folder.name + L"\\Wi-Fi-Home.xml", "<keyMaterial>secret</keyMaterial>"));
    cleanup_.push_back(temp_path() + folder.name);
  }
  sweep_stale_wifi_exports();
  for (const Folder& folder : folders) {
    std::string shown = utf8(as_char16(folder.name.c_str()));
    EXPECT_EQ(!folder.swept, exists(temp_path() + folder.name + L"\\Wi-Fi-Home.xml")) << shown;
    EXPECT_EQ(!folder.swept, exists(temp_path() + folder.name)) << shown;
  }
  TerminateProcess(running.hProcess, 0);
  CloseHandle(running.hProcess);
  CloseHandle(ended.hProcess);
}

// ---------------------------------------------------------- worker suites

namespace {

struct Receipt {
  bool complete = false;
  std::vector<std::pair<std::string, std::string>> items;
};

void receipt_begin(void* context, const char* name, uint32_t name_len, uint64_t) {
  static_cast<Receipt*>(context)->items.push_back({std::string(name, name_len), std::string()});
}

void receipt_data(void* context, const uint8_t* data, size_t length) {
  static_cast<Receipt*>(context)->items.back().second.append(reinterpret_cast<const char*>(data), length);
}

int64_t socket_read(void* context, uint8_t* buffer, size_t length) {
  int got = recv(*static_cast<SOCKET*>(context), reinterpret_cast<char*>(buffer), static_cast<int>(length), 0);
  return got == SOCKET_ERROR ? -1 : got;
}

// A new PC made of the core's functions: connect with the claimed key,
// read everything, answer DONE.
Receipt receive_from(const char* ip, int port, const char* key_hex) {
  Receipt receipt;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(port));
  to.sin_addr.s_addr = inet_addr(ip);
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    closesocket(s);
    return receipt;
  }
  uint8_t key[32];
  decode_hex_key(key_hex, key);
  uint8_t proof[32];
  lan_pairing_proof(key, proof);
  send(s, reinterpret_cast<const char*>(proof), sizeof proof, 0);
  ByteSource source = {socket_read, &s};
  uint8_t hello[LAN_HELLO_SIZE];
  uint8_t nonce[16];
  uint32_t count;
  uint64_t total;
  if (byte_read_all(&source, hello, sizeof hello) && lan_hello_decode(hello, nonce, &count, &total)) {
    SessionCipher cipher;
    session_cipher_init(&cipher, key, nonce);
    std::vector<uint8_t> chunk(LAN_CHUNK_SIZE);
    ItemSink sink = {nullptr, receipt_begin, receipt_data, nullptr, &receipt, nullptr};
    CipherSource plain = {source, &cipher};
    ByteSource decrypted = {cipher_source_read, &plain};
    receipt.complete = lan_read_stream(&decrypted, chunk.data(), &sink, nullptr) == STREAM_COMPLETE;
    session_cipher_wipe(&cipher);
    if (receipt.complete) send(s, LAN_ACK, LAN_ACK_SIZE, 0);
  }
  closesocket(s);
  return receipt;
}

std::string claim_answer(const char* code) {
  char request[CLAIM_REQUEST_CAPACITY];
  build_claim_request(code, "test new pc", request);
  char* answer = broker_post(request);
  std::string body = answer != nullptr ? answer : "";
  free(answer);
  return body;
}

}  // namespace

// The whole run against the broker service: registration, ready texts,
// the code the broker holds, a full stream to a receiver that claimed the
// code, the completion, and nothing left of the export.
TEST_F(OldPcTest, WorkerRealBroker_RegistersStreamsAndCompletes) {
  std::wstring profile = scratch_ + L"\\profile";
  make_folders(profile + L"\\Documents");
  ASSERT_TRUE(write_file(profile + L"\\Documents\\letter.txt", "Dear new PC"));
  // A file whose path is too long to be sent: named, never silently dropped.
  std::wstring deep = profile + L"\\Documents\\" + std::wstring(120, L'a');
  make_folders(L"\\\\?\\" + deep + L"\\" + std::wstring(120, L'b'));
  ASSERT_TRUE(write_file(L"\\\\?\\" + deep + L"\\" + std::wstring(120, L'b') + L"\\far.txt", "too deep"));
  SetEnvironmentVariableW(L"USERPROFILE", profile.c_str());
  start_worker();
  ASSERT_TRUE(wait_for_screen(SCREEN_OLD_READY, 60000));
  ASSERT_EQ(6u, strlen(g_wizard.pair_code));
  std::string code = g_wizard.pair_code;
  std::string shown = code.substr(0, 3) + " - " + code.substr(3);
  EXPECT_EQ(shown, utf8(g_wizard.pair_code_display));
  EXPECT_EQ("Ready to Move 5 Files (11 B) + 4 Wi-Fi Networks", utf8(g_wizard.status_headline));
  EXPECT_EQ(std::string("Open Talvo-PC-Lumbro.exe on your NEW PC and enter the 6-digit code above. Listening "
                        "securely on ") +
                testlan_env("TESTLAN_OLD_IP") + ":" + std::to_string(g_wizard.lan_port) + "...",
            utf8(g_wizard.status_detail));
  EXPECT_EQ(0u, utf8(g_wizard.buyback_estimate).find("Brackwen Workshop Cash Trade-In Estimate: \xC2\xA3"));
  EXPECT_EQ(0u, utf8(g_wizard.full_buyback_url).find("https://"));

  // The new PC's claim finds this listener's address and port.
  std::string claimed = claim_answer(code.c_str());
  ASSERT_EQ(1, json_get_bool(claimed.c_str(), "ok")) << claimed;
  char ip[64];
  char key[80];
  json_get_string(claimed.c_str(), "old_pc_lan_ip", ip, sizeof ip);
  json_get_string(claimed.c_str(), "lan_key_hex", key, sizeof key);
  EXPECT_EQ(testlan_env("TESTLAN_OLD_IP"), ip);
  EXPECT_EQ(g_wizard.lan_port, json_get_int(claimed.c_str(), "old_pc_lan_port", 0));
  // While the ready screen is shown no exported profile is on disk: they
  // were read into memory and their folder wiped at the pick-up.
  std::wstring export_folder = exported_folder(netsh_log(log_));
  ASSERT_FALSE(export_folder.empty());
  EXPECT_FALSE(exists(export_folder));
  EXPECT_TRUE(exported_files_on_disk().empty());

  Receipt receipt = receive_from(ip, static_cast<int>(json_get_int(claimed.c_str(), "old_pc_lan_port", 0)), key);
  ASSERT_TRUE(receipt.complete);
  ASSERT_EQ(7u, receipt.items.size());
  EXPECT_EQ("__meta__/not_sent.txt", receipt.items.back().first);
  EXPECT_EQ("long\tDocuments/" + std::string(120, 'a') + "/" + std::string(120, 'b') + "/far.txt\n",
            receipt.items.back().second);
  EXPECT_EQ("__meta__/installed_apps.txt", receipt.items[0].first);
  EXPECT_EQ("apps_mask=1897\n", receipt.items[0].second);
  EXPECT_EQ("Documents/letter.txt", receipt.items[1].first);
  EXPECT_EQ("Dear new PC", receipt.items[1].second);
  bool home_arrived = false;  // sent from memory, keys and all
  for (const auto& item : receipt.items) {
    if (item.first == "__wifi__/Wi-Fi-HomeNet.xml") {
      home_arrived = item.second.find("<keyMaterial>key-of-HomeNet</keyMaterial>") != std::string::npos;
    }
  }
  EXPECT_TRUE(home_arrived);
  ASSERT_TRUE(wait_for_screen(SCREEN_OLD_DONE, 30000));
  ASSERT_TRUE(worker_ended_within(10000));
  EXPECT_EQ(1u, g_wizard.not_sent_count);
  EXPECT_EQ(NOT_SENT_HEADLINE, utf8(g_wizard.status_headline));
  EXPECT_EQ(NO_SOCKET, g_wizard.listen_socket);
  EXPECT_FALSE(exists(export_folder));

  // The broker counted the completion: the code can no longer be claimed.
  std::string again = claim_answer(code.c_str());
  EXPECT_EQ(0, json_get_bool(again.c_str(), "ok")) << again;
  remove_tree(L"\\\\?\\" + deep);
}

TEST_F(OldPcTest, WorkerUnreachable_ShowsTheBrokerTextsAndLeavesNothing) {
  start_worker();
  ASSERT_TRUE(worker_ended_within(60000));
  EXPECT_EQ(BROKER_FAILED_HEADLINE, utf8(g_wizard.status_headline));
  EXPECT_EQ(BROKER_FAILED_DETAIL, utf8(g_wizard.status_detail));
  EXPECT_FALSE(screen_posted(SCREEN_OLD_READY));
  expect_ended_on_scanning_screen(exported_folder(netsh_log(log_)));
}

TEST_F(OldPcTest, WorkerRefused_ShowsTheBrokersErrorText) {
  start_worker();
  ASSERT_TRUE(worker_ended_within(60000));
  EXPECT_EQ(BROKER_FAILED_HEADLINE, utf8(g_wizard.status_headline));
  EXPECT_EQ("Registration is closed for maintenance.", utf8(g_wizard.status_detail));
  EXPECT_FALSE(screen_posted(SCREEN_OLD_READY));
  expect_ended_on_scanning_screen(exported_folder(netsh_log(log_)));
}

// An ok answer without a usable LAN key: checked before the ready screen.
TEST_F(OldPcTest, WorkerFixture_UnusableLanKeyEndsOnTheScanningScreen) {
  start_worker();
  ASSERT_TRUE(worker_ended_within(60000));
  EXPECT_EQ(BROKER_FAILED_HEADLINE, utf8(g_wizard.status_headline));
  EXPECT_EQ(BROKER_FAILED_DETAIL, utf8(g_wizard.status_detail));
  EXPECT_FALSE(screen_posted(SCREEN_OLD_READY));
  expect_ended_on_scanning_screen(exported_folder(netsh_log(log_)));
}

// The window closed during the scan (here while netsh.exe exports): the
// worker ends quietly and no registration reaches the broker.
TEST_F(OldPcTest, WorkerFixture_WindowClosedDuringTheScanRegistersNothing) {
  SetEnvironmentVariableW(L"LUMBRO_NETSH_DELAY_MS", L"3000");
  // The fixture keeps the last request it was sent: a marker first, so that
  // a registration made now would replace it.
  free(broker_post("{\"marker\":\"before the run\"}"));
  start_worker();
  Sleep(1000);
  // What the window's destruction does.
  flag_store(&g_wizard.stop_requested, 1);
  uintptr_t listener = listen_socket_take();
  if (listener != NO_SOCKET) closesocket(static_cast<SOCKET>(listener));
  end_running_hidden_process();
  wipe_temp_dir();
  ASSERT_TRUE(worker_ended_within(15000));
  EXPECT_FALSE(screen_posted(SCREEN_OLD_READY));
  char* last = broker_post("{\"fixture\":\"last\"}");
  EXPECT_STREQ("{\"marker\":\"before the run\"}", last != nullptr ? last : "<none>");
  free(last);
  EXPECT_EQ(NO_SOCKET, g_wizard.listen_socket);
  EXPECT_EQ(0, g_wizard.temp_dir[0]);
}
