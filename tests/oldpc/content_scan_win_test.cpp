// The folder walk against a real fixture profile on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../support/win_files.h"
#include "app/wizard_state.h"
#include "oldpc/content_scan.h"
#include "oldpc/transfer_list.h"
#include "util/win_text.h"

namespace {

// One listed entry as the tests compare it: the wire name and the size copied out of the transfer
// list.
struct Listed {
  std::string name;
  uint64_t size;
};

// Copies the transfer list into a vector; call it after scan_user_folders and before TearDown,
// since TearDown frees the list.
std::vector<Listed> listed() {
  std::vector<Listed> out;
  for (uint64_t i = 0; i < g_wizard.transfer_list.count; ++i) {
    out.push_back({g_wizard.transfer_list.entries[i].relative_name, g_wizard.transfer_list.entries[i].size});
  }
  return out;
}

// Returns only the pieces that end in '\n': a trailing piece without one is dropped, so empty text
// gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool contains(const std::vector<Listed>& list, const std::string& name) {
  for (const Listed& item : list) {
    if (item.name == name) return true;
  }
  return false;
}

// Each test gets a reset wizard state and a fresh profile folder, which USERPROFILE then names so
// the scan walks it; TearDown frees the list the scan built and deletes the folder.
class ContentScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wizard_state_reset();
    profile_ = make_fresh_folder(L"profile");
    SetEnvironmentVariableW(L"USERPROFILE", profile_.c_str());
  }
  void TearDown() override {
    transfer_list_free();
    remove_tree(profile_);
  }
  std::wstring profile_;
};

}  // namespace

// A profile with Desktop, Documents, Pictures and Videos but no Music.
TEST_F(ContentScanTest, ListsTheUserFoldersInOrder) {
  // Downloads is made with a file in it to show that a folder outside the user folders is not
  // walked; Music is left out, so it must not appear among the prefixes.
  make_folders(profile_ + L"\\Desktop");
  make_folders(profile_ + L"\\Documents\\Tax");
  make_folders(profile_ + L"\\Documents\\Empty");
  make_folders(profile_ + L"\\Pictures");
  make_folders(profile_ + L"\\Videos");
  make_folders(profile_ + L"\\Downloads");
  // The accented name checks that the wire name comes out as UTF-8, as the expectation for it
  // below spells in bytes.
  ASSERT_TRUE(write_file(profile_ + L"\\Desktop\\R\u00e9sum\u00e9.docx", "cv"));
  ASSERT_TRUE(write_file(profile_ + L"\\Desktop\\desktop.ini", "[.ShellClassInfo]"));
  ASSERT_TRUE(write_file(profile_ + L"\\Documents\\Tax\\2023.pdf", std::string(3000, 'p')));
  ASSERT_TRUE(write_file(profile_ + L"\\Documents\\Tax\\THUMBS.DB", "x"));
  ASSERT_TRUE(write_file(profile_ + L"\\Documents\\empty.txt", ""));
  ASSERT_TRUE(write_file(profile_ + L"\\Documents\\secret.txt", "hidden!"));
  // A hidden file is still listed, while the system file below is not; desktop.ini and THUMBS.DB
  // are left out whatever their case.
  SetFileAttributesW((profile_ + L"\\Documents\\secret.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(write_file(profile_ + L"\\Pictures\\cat.jpg", std::string(70000, 'c')));
  ASSERT_TRUE(write_file(profile_ + L"\\Pictures\\sys.bin", "s"));
  SetFileAttributesW((profile_ + L"\\Pictures\\sys.bin").c_str(), FILE_ATTRIBUTE_SYSTEM);
  ASSERT_TRUE(write_file(profile_ + L"\\Videos\\clip.mp4", std::string(12345, 'v')));
  ASSERT_TRUE(write_file(profile_ + L"\\Downloads\\setup.exe", "not a user folder"));

  scan_user_folders();
  std::vector<Listed> list = listed();

  // Entries come folder by folder in the fixed order; within a folder the
  // file system decides, so compare each folder's set.
  std::vector<std::string> prefixes;
  // Runs of one prefix collapse into one entry, so a folder whose entries were split apart would
  // show twice and fail the comparison.
  for (const Listed& item : list) {
    std::string prefix = item.name.substr(0, item.name.find('/'));
    if (prefixes.empty() || prefixes.back() != prefix) prefixes.push_back(prefix);
  }
  EXPECT_EQ(prefixes, (std::vector<std::string>{"Desktop", "Documents", "Pictures", "Videos"}));

  EXPECT_TRUE(contains(list, "Desktop/R\xc3\xa9sum\xc3\xa9.docx"));
  EXPECT_TRUE(contains(list, "Documents/Tax/2023.pdf"));
  EXPECT_TRUE(contains(list, "Documents/empty.txt"));
  EXPECT_TRUE(contains(list, "Documents/secret.txt"));
  EXPECT_TRUE(contains(list, "Pictures/cat.jpg"));
  EXPECT_TRUE(contains(list, "Videos/clip.mp4"));
  EXPECT_FALSE(contains(list, "Desktop/desktop.ini"));
  EXPECT_FALSE(contains(list, "Documents/Tax/THUMBS.DB"));
  EXPECT_FALSE(contains(list, "Pictures/sys.bin"));
  // Six files: 2 + 3000 + 0 + 7 + 70000 + 12345 = 85354 bytes, with the empty file counted and the
  // empty folder adding nothing.
  EXPECT_EQ(list.size(), 6u);
  EXPECT_EQ(g_wizard.bytes_total, 2u + 3000u + 0u + 7u + 70000u + 12345u);

  // No listed source path may be a folder.
  for (uint64_t i = 0; i < g_wizard.transfer_list.count; ++i) {
    const TransferEntry& entry = g_wizard.transfer_list.entries[i];
    EXPECT_EQ(GetFileAttributesW(as_wchar(entry.source_path)) & FILE_ATTRIBUTE_DIRECTORY, 0u) << entry.relative_name;
  }
}

// Files sit at depths 1 to 17 below Documents; only the 16 at depths 1 to 16 are expected.
TEST_F(ContentScanTest, StopsAtDepthSeventeen) {
  std::wstring folder = profile_ + L"\\Documents";
  std::string name = "Documents";
  make_folders(folder);
  for (int depth = 1; depth <= 17; ++depth) {
    folder += L"\\" + std::to_wstring(depth);
    name += "/" + std::to_string(depth);
    make_folders(folder);
    ASSERT_TRUE(write_file(folder + L"\\f.txt", "x")) << depth;
  }
  scan_user_folders();
  std::vector<Listed> list = listed();
  EXPECT_EQ(list.size(), 16u);
  std::string depth16 = "Documents/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/f.txt";
  EXPECT_TRUE(contains(list, depth16));
  EXPECT_FALSE(contains(list, "Documents/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/f.txt"));
}

TEST_F(ContentScanTest, LinksAreNotFollowed) {
  make_folders(profile_ + L"\\Music");
  make_folders(profile_ + L"\\Outside");
  ASSERT_TRUE(write_file(profile_ + L"\\Outside\\big.bin", "outside"));
  ASSERT_TRUE(write_file(profile_ + L"\\Music\\song.mp3", "la"));
  bool folder_link = CreateSymbolicLinkW((profile_ + L"\\Music\\linked").c_str(), (profile_ + L"\\Outside").c_str(),
                                         SYMBOLIC_LINK_FLAG_DIRECTORY);
  bool file_link = CreateSymbolicLinkW((profile_ + L"\\Music\\linked.bin").c_str(),
                                       (profile_ + L"\\Outside\\big.bin").c_str(), 0);
  // The test is skipped only when neither link could be made; if just one was made, that one is
  // still checked.
  if (!folder_link && !file_link) GTEST_SKIP() << "this system cannot make symbolic links";
  scan_user_folders();
  std::vector<Listed> list = listed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Music/song.mp3");
}

// With the stop flag set before the scan, not even Desktop's subfolder is listed.
TEST_F(ContentScanTest, StopRequestOpensNoFolder) {
  make_folders(profile_ + L"\\Desktop\\inner");
  ASSERT_TRUE(write_file(profile_ + L"\\Desktop\\inner\\a.txt", "a"));
  flag_store(&g_wizard.stop_requested, 1);
  scan_user_folders();
  EXPECT_EQ(g_wizard.transfer_list.count, 0u);
}

TEST_F(ContentScanTest, OverlongPathsAreLeftOut) {
  // A folder path just over 251 units is not opened; a file whose full path
  // passes 259 units is not listed (a cut path would name another file).
  // Neither goes without a word: every file left out for its length is
  // named as a "long" line, also the files deep inside a folder whose own
  // path is too long (made here through the "\\?\" form).
  std::wstring folder = profile_ + L"\\Desktop\\";
  // Pads the folder path to exactly 240 units, so the lengths below follow: 240 + 1 + 6 = 247 for
  // ok.txt, 240 + 1 + 22 = 263 for the n file and 240 + 1 + 12 = 253 for the r folder.
  folder += std::wstring(240 - folder.size(), L'd');
  make_folders(folder);
  ASSERT_TRUE(write_file(folder + L"\\ok.txt", "1"));                                        // 247 units
  ASSERT_TRUE(write_file(folder + L"\\" + std::wstring(18, L'n') + L".txt", "2"));  // 263 units
  std::wstring refused = folder + L"\\" + std::wstring(12, L'r');                    // 253 units: not opened
  make_folders(refused);
  ASSERT_TRUE(write_file(refused + L"\\in.txt", "3"));
  // The "\\?\" form lets this folder, 271 units before "\y\z", be made past the usual Windows path
  // limit.
  std::wstring deep = L"\\\\?\\" + folder + L"\\" + std::wstring(30, L'x') + L"\\y\\z";
  make_folders(deep);
  ASSERT_TRUE(write_file(deep + L"\\deep.txt", "4"));
  // This desktop.ini is skipped as a shell file, so it gets no "long" line, which is why three
  // lines are expected, not four.
  ASSERT_TRUE(write_file(deep + L"\\desktop.ini", "skipped as always"));
  scan_user_folders();
  std::vector<Listed> list = listed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name.substr(list[0].name.size() - 7), "/ok.txt");
  EXPECT_EQ(g_wizard.bytes_total, 1u);

  // 9 is the length of "\Desktop\", so this rebuilds the run of d's that padded the folder to 240
  // units, with '/' as the separator.
  std::string base = "Desktop/" + std::string(240 - (profile_.size() + 9), 'd');
  const NotSentRecord& left_out = g_wizard.transfer_list.left_out;
  // The text may be null when nothing was left out, and it is read by its length.
  std::vector<std::string> lines = split_lines(std::string(left_out.text != nullptr ? left_out.text : "",
                                                           left_out.length));
  // Both sides are sorted because the file system decides the walk order within a folder.
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected = {
      "long\t" + base + "/" + std::string(18, 'n') + ".txt",
      "long\t" + base + "/" + std::string(12, 'r') + "/in.txt",
      "long\t" + base + "/" + std::string(30, 'x') + "/y/z/deep.txt",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, lines);
  // The long folder is removed through "\\?\" because its entries pass the usual path limit;
  // TearDown's remove_tree then deletes the rest of the profile.
  remove_tree(L"\\\\?\\" + folder);
}

// The scan keeps each file's last-write time, which the sender compares
// with the file's at sending.
TEST_F(ContentScanTest, KeepsTheLastWriteTime) {
  make_folders(profile_ + L"\\Music");
  std::wstring path = profile_ + L"\\Music\\song.mp3";
  ASSERT_TRUE(write_file(path, "la"));
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  scan_user_folders();
  ASSERT_EQ(g_wizard.transfer_list.count, 1u);
  // The FILETIME halves are joined with the high part shifted 32 bits, the form last_write is
  // compared in.
  uint64_t expected = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                      data.ftLastWriteTime.dwLowDateTime;
  // A zero time would let an unset last_write pass, so the expected value must be nonzero.
  EXPECT_NE(0u, expected);
  EXPECT_EQ(expected, g_wizard.transfer_list.entries[0].last_write);
}
