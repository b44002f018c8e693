// The reinstall guide on the prefix's real Desktop, and the wizard's guide
// button: it opens the file the worker wrote, and the Desktop folder when
// there is no guide file. The shell's "open" runs for real and meets the
// test prefix's open stand-in, whose log shows the target.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "app/wizard_ui_win.h"
#include "newpc/reinstall_guide.h"
#include "newpc/reinstall_guide_win.h"
#include "util/text.h"
#include "util/win_text.h"
#include "../support/win_files.h"

namespace {

std::string utf8(const std::wstring& text) {
  char* converted = wide_to_utf8(as_char16(text.c_str()));
  std::string out = converted;
  free(converted);
  return out;
}

// Presses the guide button and returns the target the stand-in logged.
std::string press_guide_button(const std::wstring& log) {
  DeleteFileW(log.c_str());
  wizard_window_proc(nullptr, WM_COMMAND, MAKEWPARAM(IDC_OPEN_GUIDE, BN_CLICKED), 0);
  for (int i = 0; i < 100; ++i) {
    std::string text = read_file(log);
    if (text != "<missing>" && !text.empty() && text.back() == '\n') {
      text.pop_back();
      if (!text.empty() && text.back() == '\r') text.pop_back();
      return text.rfind("open\t", 0) == 0 ? text.substr(5) : "<line: " + text + ">";
    }
    Sleep(100);
  }
  return "<nothing opened>";
}

}  // namespace

TEST(GuideOnDesktop, WrittenThereAndOpenedByTheGuideButton) {
  wchar_t desktop[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, desktop)));
  std::wstring guide = std::wstring(desktop) + L"\\Reinstall Common Apps (Talvo).html";
  char16_t path[260];
  ASSERT_TRUE(reinstall_guide_path(path));
  EXPECT_EQ(guide, as_wchar(path));
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring log = std::wstring(temp) + L"lumbro-guide-open.log";
  SetEnvironmentVariableW(L"LUMBRO_OPEN_LOG", log.c_str());

  // A guide for every row first, then a shorter one: the file holds exactly
  // the second page, nothing of the first is left at its end.
  static char page[GUIDE_PAGE_CAPACITY];
  write_reinstall_guide(0xFFFFFFFFu);
  write_reinstall_guide((1u << 0) | (1u << 12) | (1u << 20));
  size_t length = build_reinstall_guide((1u << 0) | (1u << 12), page);
  EXPECT_EQ(std::string(page, length), read_file(guide));
  EXPECT_EQ(utf8(guide), press_guide_button(log));

  // No guide, or a folder under its name: the Desktop folder instead.
  ASSERT_TRUE(DeleteFileW(guide.c_str()));
  EXPECT_EQ(utf8(desktop), press_guide_button(log));
  ASSERT_TRUE(CreateDirectoryW(guide.c_str(), nullptr));
  EXPECT_EQ(utf8(desktop), press_guide_button(log));
  RemoveDirectoryW(guide.c_str());
  DeleteFileW(log.c_str());
  SetEnvironmentVariableW(L"LUMBRO_OPEN_LOG", nullptr);
}
