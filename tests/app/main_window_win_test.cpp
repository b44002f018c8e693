// Starts the real Talvo-PC-Lumbro.exe, inspects its main window from outside
// and closes it the way a person does. The expected DPI comes from the
// environment (the test prefix sets the screen's logical pixels per inch).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/win_files.h"
#include "app/layout.h"

namespace {

// Same Z: conversion as the exe-driven test, applied to the wizard's own path.
std::wstring exe_path() {
  // The build tree is on the Linux side, which Wine shows as drive Z:.
  std::string unix_path = LUMBRO_EXE_PATH;
  std::wstring path = L"Z:";
  for (char c : unix_path) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

int expected_dpi() {
  const char* value = getenv("LUMBRO_EXPECT_DPI");
  return value != nullptr ? atoi(value) : 96;
}

// window stays null when the process did not start or no window appeared in time.
struct Started {
  PROCESS_INFORMATION process = {};
  HWND window = nullptr;
};

// Passed to the enumeration callback through its LPARAM, which is how the callback reports its
// result back.
struct FindContext {
  DWORD process_id;
  HWND found;
};

// Returning FALSE stops EnumWindows at the first match. The owner is checked before the class
// name. Class names longer than 63 units are cut by the 64-unit buffer, so they never compare
// equal.
BOOL CALLBACK find_wizard_window(HWND window, LPARAM context_value) {
  auto* context = reinterpret_cast<FindContext*>(context_value);
  wchar_t class_name[64];
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == context->process_id && GetClassNameW(window, class_name, 64) &&
      wcscmp(class_name, L"TalvoPcLumbroWizardWnd") == 0) {
    context->found = window;
    return FALSE;
  }
  return TRUE;
}

// If CreateProcessW fails, the handles stay null for the test to check. Otherwise the window is
// polled up to 600 times at 50 ms intervals, about 30 s in all.
Started start_wizard() {
  Started started;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  std::wstring command = L"\"" + exe_path() + L"\"";
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started.process)) {
    return started;
  }
  for (int attempt = 0; attempt < 600 && started.window == nullptr; ++attempt) {
    FindContext context = {started.process.dwProcessId, nullptr};
    EnumWindows(find_wizard_window, reinterpret_cast<LPARAM>(&context));
    started.window = context.found;
    if (started.window == nullptr) Sleep(50);
  }
  return started;
}

SIZE client_size(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  return {client.right - client.left, client.bottom - client.top};
}

// Closes the window as the title bar button does and returns the exit code.
DWORD close_and_wait(Started& started) {
  // exit_code keeps 0xDEAD when the 20 s wait times out, so a hung wizard fails the check for 0.
  // It is then killed with code 99.
  PostMessageW(started.window, WM_CLOSE, 0, 0);
  DWORD exit_code = 0xDEAD;
  if (WaitForSingleObject(started.process.hProcess, 20000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(started.process.hProcess, &exit_code);
  } else {
    TerminateProcess(started.process.hProcess, 99);
  }
  CloseHandle(started.process.hThread);
  CloseHandle(started.process.hProcess);
  return exit_code;
}

// "." and ".." are skipped, so an empty folder gives an empty list. A folder that cannot be
// searched gives an empty list too.
std::vector<std::wstring> folder_entries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

}  // namespace

TEST(MainWindow, OpensFixedSizeAndClosesCleanly) {
  // Measure sizes in real pixels, whatever Wine does for DPI-unaware programs.
  SetProcessDPIAware();
  // The wizard inherits a private temporary folder, so anything it leaves
  // behind there is seen.
  std::wstring temp = make_fresh_folder(L"exe-temp");
  SetEnvironmentVariableW(L"TEMP", temp.c_str());
  SetEnvironmentVariableW(L"TMP", temp.c_str());

  Started started = start_wizard();
  ASSERT_NE(started.process.hProcess, nullptr) << "CreateProcess failed: " << GetLastError();
  ASSERT_NE(started.window, nullptr) << "no window of class TalvoPcLumbroWizardWnd";

  wchar_t title[128] = {};
  GetWindowTextW(started.window, title, 128);
  EXPECT_STREQ(title, L"Talvo New PC Lumbro (v1.0.0)");

  int dpi = expected_dpi();
  SIZE size = client_size(started.window);
  // The client area must be the layout's design size scaled to the expected DPI.
  EXPECT_EQ(size.cx, dpi_scale_for(CLIENT_WIDTH, dpi)) << "at " << dpi << " DPI";
  EXPECT_EQ(size.cy, dpi_scale_for(CLIENT_HEIGHT, dpi)) << "at " << dpi << " DPI";

  // Centred on the primary screen (integer halves of the spare room).
  RECT frame;
  GetWindowRect(started.window, &frame);
  // Integer halves of the spare room: a 1920-pixel screen with a 900-pixel frame gives left 510.
  EXPECT_EQ(frame.left, (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2);
  EXPECT_EQ(frame.top, (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2);

  LONG style = GetWindowLongW(started.window, GWL_STYLE);
  // The window has no resizing frame and no maximise box, but keeps its caption, system menu and
  // minimise box.
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0) << std::hex << style;
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  EXPECT_EQ(GetWindowLongW(started.window, GWL_EXSTYLE) & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST), 0);

  // Neither the maximise command nor minimise-and-restore changes the size.
  SendMessageW(started.window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_FALSE(IsZoomed(started.window));
  SendMessageW(started.window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  SendMessageW(started.window, WM_SYSCOMMAND, SC_RESTORE, 0);
  SIZE after = client_size(started.window);
  EXPECT_EQ(after.cx, size.cx);
  EXPECT_EQ(after.cy, size.cy);

  // The temporary folder is inspected only after the process has exited, so anything written up to
  // the very end is counted.
  EXPECT_EQ(close_and_wait(started), 0u);
  EXPECT_TRUE(folder_entries(temp).empty()) << "the wizard left something in its temporary folder";
  remove_tree(temp);
}

namespace {

std::wstring version_string(const std::vector<char>& block, const wchar_t* name) {
  std::wstring key = std::wstring(L"\\StringFileInfo\\080904b0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || length == 0) return L"<none>";
  return static_cast<const wchar_t*>(value);
}

}  // namespace

TEST(ExeResources, VersionBlock) {
  std::wstring path = exe_path();
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000064u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000064u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  struct Row {
    const wchar_t* name;
    const wchar_t* value;
  } rows[] = {
      {L"ProductName", L"Talvo New PC Lumbro"},
      {L"FileDescription", L"Talvo New PC Lumbro  Encrypted PC-to-PC Migration Wizard"},
      {L"InternalName", L"Talvo-PC-Lumbro.exe"},
      {L"OriginalFilename", L"Talvo-PC-Lumbro.exe"},
      {L"CompanyName", L"Talvo-Brackwen Limited"},
  };
  for (const Row& row : rows) EXPECT_EQ(version_string(block, row.name), row.value) << static_cast<const void*>(row.name);
}

TEST(ExeResources, IconGroupAndManifest) {
  // The file is loaded only as data and image resources, so none of its code runs.
  HMODULE exe = LoadLibraryExW(exe_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr);

  HRSRC group = FindResourceW(exe, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(exe, group)));
  // GRPICONDIR: reserved, type 1, count; then 14-byte entries starting with width.
  WORD count = *reinterpret_cast<const WORD*>(directory + 4);
  std::vector<int> widths;
  for (WORD i = 0; i < count; ++i) {
    // After the 6-byte header come 14-byte entries. Each entry's bit count sits at byte 6, and a
    // stored width of 0 means 256.
    const BYTE* entry = directory + 6 + 14 * i;
    WORD bit_count = *reinterpret_cast<const WORD*>(entry + 6);
    EXPECT_EQ(bit_count, 32) << "image " << i;
    widths.push_back(entry[0] == 0 ? 256 : entry[0]);
  }
  std::sort(widths.begin(), widths.end());
  // After sorting, the widths must be exactly these five. Any duplicate or extra size fails the
  // check.
  EXPECT_EQ(widths, (std::vector<int>{16, 32, 48, 64, 256}));
  for (int width : widths) {
    HANDLE icon = LoadImageW(exe, MAKEINTRESOURCEW(1), IMAGE_ICON, width, width, 0);
    EXPECT_NE(icon, nullptr) << "icon of " << width << " px";
    if (icon != nullptr) DestroyIcon(static_cast<HICON>(icon));
  }

  // Resource type 24 is the manifest type.
  HRSRC manifest = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(manifest, nullptr);
  // The string is built with the resource's size because resource data carries no terminator.
  std::string text(static_cast<const char*>(LockResource(LoadResource(exe, manifest))), SizeofResource(exe, manifest));
  // Each needle is a plain substring search. Where it sits in the XML is not checked.
  for (const char* needle : {"asInvoker", "uiAccess=\"false\"", "Microsoft.Windows.Common-Controls",
                             "version=\"6.0.0.0\"", "true/pm", "PerMonitorV2, PerMonitor",
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"}) {
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
  }
  FreeLibrary(exe);
}
