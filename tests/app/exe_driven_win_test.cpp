// The real Talvo-PC-Lumbro.exe under Wine, worked from outside by the GUI
// driver (lumbro-gui-driver.exe) as a person would: screens and their
// controls, the new PC's role, the pages and folders the buttons open (read
// from the open stand-in's log), the progress notification, and closing.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "../support/image_file.h"
#include "../support/win_files.h"
#include "app/layout.h"

namespace {

// Wine shows the Linux root as drive Z:, so the path is "Z:" plus the Unix path with each '/'
// turned into '\'; for example "/tmp/a" gives "Z:\tmp\a". Each byte becomes one wide unit, so the
// path is taken as ASCII.
std::wstring windows_path(const std::string& unix_path) {
  std::wstring path = L"Z:";
  for (char c : unix_path) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

// The first call only measures the UTF-8 size and the second fills a string of exactly that size.
// Empty text returns early because the conversion API does not accept a zero-length input.
std::string utf8(const std::wstring& text) {
  if (text.empty()) return "";
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

// code starts as 0xDEAD, so a run that never produced an exit code (no pipe, no process) still
// fails every check for 0. out then holds the reason instead of the driver's output.
struct DriverRun {
  DWORD code = 0xDEAD;
  std::string out;
};

// Runs the driver with `arguments` and collects its stdout.
DriverRun drive(const std::wstring& arguments) {
  DriverRun run;
  // The pipe is created inheritable so the driver can take its write end as stdout and stderr.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    run.out = "no pipe for the driver's output: error " + std::to_string(GetLastError());
    return run;
  }
  // Only the write end is meant for the child, so the read end is made non-inheritable again
  // before the process starts.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  // The driver path is quoted so spaces in the build tree survive. CreateProcessW may write into
  // the command buffer, which is why a non-const string's data is passed.
  std::wstring command = L"\"" + windows_path(LUMBRO_DRIVER_PATH) + L"\" " + arguments;
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  // The error is saved before CloseHandle runs, because that call can overwrite the last-error
  // value.
  DWORD start_error = started ? 0 : GetLastError();
  // The parent's copy of the write end must be closed before reading. Otherwise ReadFile would
  // never see end of file, and the loop below would hang after the driver exits.
  CloseHandle(write_end);
  if (!started) {
    run.out = "the driver did not start: error " + std::to_string(start_error);
    CloseHandle(read_end);
    return run;
  }
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) run.out.append(buffer, got);
  // The wait comes after the output has been drained, so a driver that fills the pipe cannot block
  // forever. After the 120 s timeout, GetExitCodeProcess reports STILL_ACTIVE, which is not 0.
  WaitForSingleObject(process.hProcess, 120000);
  GetExitCodeProcess(process.hProcess, &run.code);
  CloseHandle(read_end);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return run;
}

// Prefixing "\n" lets the first line match, and requiring "\n" or "\r\n" after the needle makes it
// match whole lines only. So "code 4829" does not match "code 48291". A last line without a
// newline is never matched.
bool has_line(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos ||
         ("\n" + out).find("\n" + line + "\r\n") != std::string::npos;
}

// An unset variable gives 96. A value that is not a number gives 0 through atoi.
int expected_dpi() {
  const char* value = getenv("LUMBRO_EXPECT_DPI");
  return value != nullptr ? atoi(value) : 96;
}

class ExeDrivenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sizes and captures are measured in real pixels rather than in the DPI-virtualised ones.
    SetProcessDPIAware();
    folder = make_fresh_folder(L"exe-driven");
    open_log = folder + L"\\open.log";
    // Inherited by the wizard and by what its "open" verb starts.
    SetEnvironmentVariableW(L"LUMBRO_OPEN_LOG", open_log.c_str());
    // TEMP and TMP point into the test's own folder, so whatever the wizard writes there is
    // removed with it in TearDown.
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    std::wstring command = L"\"" + windows_path(LUMBRO_EXE_PATH) + L"\"";
    // A null environment makes the wizard inherit the variables set just above. Handle inheritance
    // is off, so none of the test's handles pass to it.
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &wizard));
    // Every driver command starts with "--pid N " so it acts on this test's wizard only.
    pid = L"--pid " + std::to_wstring(wizard.dwProcessId) + L" ";
    // The test waits up to 30 s for the wizard's window. No test body runs until the window
    // exists.
    DriverRun run = drive(pid + L"wait-window 30000");
    ASSERT_EQ(run.code, 0u) << run.out;
  }

  // A wizard still running gets WM_CLOSE, then is killed with code 99 after 10 s. If
  // CreateProcessW never ran, hProcess is null and this step is skipped. The folder is removed
  // last, after the process has ended.
  void TearDown() override {
    if (wizard.hProcess != nullptr) {
      if (WaitForSingleObject(wizard.hProcess, 0) != WAIT_OBJECT_0) {
        PostMessageW(find_window(), WM_CLOSE, 0, 0);
        if (WaitForSingleObject(wizard.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(wizard.hProcess, 99);
      }
      CloseHandle(wizard.hThread);
      CloseHandle(wizard.hProcess);
    }
    remove_tree(folder);
  }

  // Walks every top-level window of the wizard's class and returns the first one owned by this
  // test's process. Returns null when there is none.
  HWND find_window() {
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, L"TalvoPcLumbroWizardWnd", nullptr)) != nullptr) {
      DWORD owner = 0;
      GetWindowThreadProcessId(window, &owner);
      if (owner == wizard.dwProcessId) return window;
    }
    return nullptr;
  }

  // Runs driver commands against this test's wizard; fails the test on a non-zero exit.
  std::string must(const std::wstring& commands) {
    DriverRun run = drive(pid + commands);
    EXPECT_EQ(run.code, 0u) << utf8(commands) << "\n" << run.out;
    return run.out;
  }

  // Polls the open log every 50 ms, up to 300 times (about 15 s), until it has at least `count`
  // lines. It returns whatever was read last, so callers must check the size themselves.
  std::vector<std::string> opened(size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 300 && (lines = read_lines(open_log)).size() < count; ++i) Sleep(50);
    return lines;
  }

  int s(int n) const { return dpi_scale_for(n, expected_dpi()); }

  std::wstring folder, open_log, pid;
  PROCESS_INFORMATION wizard = {};
};

}  // namespace

// Each row forces a screen, then compares the reported visible control ids as one whole line. The
// last row returns to screen 0 and repeats the first row.
TEST_F(ExeDrivenTest, ControlsShownOnEveryScreen) {
  struct Row {
    int screen;
    const char* visible;
  } rows[] = {
      {0, "visible 1001 1002"},     {1, "visible"},           {2, "visible 1003 1004 1012"},
      {3, "visible 1004"},          {4, "visible 1003 1005 1010"}, {5, "visible 1012"},
      {6, "visible 1013 1014"},     {7, "visible"},           {0, "visible 1001 1002"},
  };
  for (const Row& row : rows) {
    std::string out = must(L"post 0x8067 " + std::to_wstring(row.screen) + L" sleep 200 visible screen");
    EXPECT_TRUE(has_line(out, row.visible)) << "screen " << row.screen << ":\n" << out;
    // The "screen N" report is checked only for screens 0 to 6.
    if (row.screen <= 6) {
      EXPECT_TRUE(has_line(out, "screen " + std::to_string(row.screen))) << out;
    }
  }
  // The "&&" pairs are the doubled ampersands the controls receive, as wide_escape_ampersands
  // writes them.
  std::string texts = must(L"texts");
  EXPECT_TRUE(has_line(texts, "control 1001 visible 1. This is my OLD PC  (Scan && Send Files, Bookmarks && Wi-Fi)"))
      << texts;
  EXPECT_TRUE(has_line(texts, "control 1010 hidden Connect && Start Transfer ->")) << texts;
  // A hidden control cannot be clicked.
  DriverRun refused = drive(pid + L"click 1003");
  EXPECT_EQ(refused.code, 3u) << refused.out;
}

TEST_F(ExeDrivenTest, NewPcRoleGivesTheCodeScreenWithFocusAndKeepsTheTypedCode) {
  // Picks the new-PC role, types a code, goes back and returns. The code must still be there, and
  // focus must land on control 1005 and never be reported as 0.
  std::string out = must(L"click 1002 wait-screen 4 5000 focus type 48291 click 1003 wait-screen 0 5000 "
                         L"click 1002 wait-screen 4 5000 focus code");
  EXPECT_TRUE(has_line(out, "focus 1005")) << out;
  EXPECT_TRUE(has_line(out, "code 48291")) << out;
  EXPECT_EQ(out.find("focus 0"), std::string::npos) << out;

  // The headline in blue in its row, nothing in the detail's rows.
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
  // The pause lets the repaint finish before the client area is captured.
  must(L"sleep 200");
  ASSERT_TRUE(capture_client_area(find_window(), &pixels, &width, &height));
  int blue = 0, body = 0;
  // The card starts at 90 and is inset 22 from the window edges. The text column is inset a
  // further 24 on each side.
  int card_top = s(90), left = s(22) + s(24), right = width - s(22) - s(24);
  // Counts exact headline-blue pixels in card rows 18 to 50 and exact body-grey pixels in rows 50
  // to 98.
  for (int y = card_top + s(18); y < card_top + s(50); ++y)
    for (int x = left; x < right; ++x) blue += pixels[static_cast<size_t>(y) * width + x] == 0x0B57D0u;
  for (int y = card_top + s(50); y < card_top + s(98); ++y)
    for (int x = left; x < right; ++x) body += pixels[static_cast<size_t>(y) * width + x] == 0x444746u;
  EXPECT_GT(blue, s(50)) << "no headline";
  EXPECT_EQ(body, 0) << "the detail line is not empty";

  // The field takes no more than it can show.
  std::string typed = must(L"set-code \"\" type 123456789012345678901234567890123456789012345678901234567890");
  // rfind takes the last "code" report, the one made after all the typing.
  size_t at = typed.rfind("code ");
  ASSERT_NE(at, std::string::npos);
  std::string code = typed.substr(at + 5);
  while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
  EXPECT_GT(code.size(), 6u);
  EXPECT_LT(code.size(), 60u) << "the field scrolled instead of stopping when full";
}

TEST_F(ExeDrivenTest, ButtonsOpenTheirPagesTheGuideOrTheDesktop) {
  must(L"post 0x8067 3 wait-screen 3 5000 click 1004");
  // Each click should append one "open\t<target>" line, so the n-th action waits for n lines in
  // total.
  std::vector<std::string> lines = opened(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "open\thttps://www.talvo.co.uk/book_buyback.php?device_type=Laptop");

  must(L"post 0x8067 6 wait-screen 6 5000 click 1013");
  lines = opened(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "open\thttps://www.talvo.co.uk/cloud_desktop.php");

  wchar_t desktop[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, desktop), S_OK);
  std::wstring guide = std::wstring(desktop) + L"\\Reinstall Common Apps (Talvo).html";
  // The guide is removed both as a file and as a folder, so the next click finds no guide at all.
  DeleteFileW(guide.c_str());
  RemoveDirectoryW(guide.c_str());

  must(L"click 1014");  // no guide: the Desktop
  lines = opened(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "open\t" + utf8(desktop));

  ASSERT_TRUE(write_file(guide, "<html><body>guide</body></html>"));
  must(L"click 1014");
  lines = opened(4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "open\t" + utf8(guide));
  DeleteFileW(guide.c_str());

  // A folder of the guide's name is not the guide.
  ASSERT_TRUE(CreateDirectoryW(guide.c_str(), nullptr));
  must(L"click 1014");
  lines = opened(5);
  // The folder is removed before the assertion, so it is cleaned up even when the assertion ends
  // the test.
  RemoveDirectoryW(guide.c_str());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "open\t" + utf8(desktop));
}

TEST_F(ExeDrivenTest, ProgressNotificationFillsAndEmptiesTheBar) {
  // Each report should show the posted value followed by 0 and 1000.
  std::string out = must(L"post 0x8067 5 wait-screen 5 5000 post 0x8066 1000 sleep 200 progress "
                         L"post 0x8066 0 sleep 200 progress post 0x8066 250 sleep 200 progress");
  EXPECT_TRUE(has_line(out, "progress 1000 0 1000")) << out;
  EXPECT_TRUE(has_line(out, "progress 0 0 1000")) << out;
  EXPECT_TRUE(has_line(out, "progress 250 0 1000")) << out;
}

TEST_F(ExeDrivenTest, ClosingEndsTheProcessWithCodeZero) {
  std::string out = must(L"click 1002 wait-screen 4 5000 no-message-box 300 close wait-exit 20000");
  EXPECT_TRUE(has_line(out, "exit 0")) << out;
}
