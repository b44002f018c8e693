// Secure deletion on real files. A hard link made before the wipe keeps the
// file's data reachable after the deletion, so the test can see whether the
// bytes were overwritten with zeros in place.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "../support/win_files.h"
#include "app/wizard_state.h"
#include "util/secure_wipe.h"
#include "util/win_text.h"

namespace {

// The wizard state is reset before each test because the tests read g_wizard.temp_dir after
// wiping. Each test gets its own fresh folder, which is removed afterwards.
class SecureWipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wizard_state_reset();
    folder_ = make_fresh_folder(L"wipe");
  }
  void TearDown() override { remove_tree(folder_); }

  // Writes `content` to `name` and links `name`.link to the same data.
  std::wstring make_linked_file(const std::wstring& name, const std::string& content) {
    std::wstring path = folder_ + L"\\" + name;
    EXPECT_TRUE(write_file(path, content));
    // The hard link shares the file's data. After the original name is deleted, the bytes stay
    // readable through the link, showing whether they were zeroed.
    EXPECT_TRUE(CreateHardLinkW((path + L".link").c_str(), path.c_str(), nullptr));
    return path;
  }

  std::wstring folder_;
};

// Cycles through 23 letters so that no byte is zero and any byte the wipe misses shows up. Size 25
// gives A through W, then A and B.
std::string patterned(size_t size) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('A' + i % 23);
  return content;
}

}  // namespace

// The cases straddle the overwrite bound: every size up to 1048575 bytes is zeroed, while a file
// of exactly 1048576 bytes is deleted with its data left as written. In every case the file is
// deleted and the data keeps its length.
TEST_F(SecureWipeTest, OverwritesWithinTheBoundOnly) {
  struct Case {
    const wchar_t* name;
    size_t size;
    bool overwritten;
  } cases[] = {
      {L"one", 1, true},
      {L"block", 4096, true},
      {L"odd", 4097, true},
      {L"profile", 262144, true},
      {L"largest", 1048575, true},
      {L"mebibyte", 1048576, false},
  };
  for (const Case& c : cases) {
    std::string content = patterned(c.size);
    std::wstring path = make_linked_file(c.name, content);
    EXPECT_EQ(secure_delete_file(as_char16(path.c_str())), 1) << c.size;
    EXPECT_FALSE(exists(path)) << c.size;
    std::string after = read_file(path + L".link");
    ASSERT_EQ(after.size(), c.size) << "the data keeps its length";
    EXPECT_EQ(after, c.overwritten ? std::string(c.size, '\0') : content) << c.size;
  }
}

// Even a file with no bytes to overwrite must be deleted and reported as success.
TEST_F(SecureWipeTest, EmptyFileIsDeleted) {
  std::wstring path = make_linked_file(L"empty", "");
  EXPECT_EQ(secure_delete_file(as_char16(path.c_str())), 1);
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(read_file(path + L".link"), "");
}

TEST_F(SecureWipeTest, ReadOnlyFileIsDeleted) {
  std::wstring path = folder_ + L"\\readonly.xml";
  ASSERT_TRUE(write_file(path, "<key>secret</key>"));
  // The read-only attribute must not stop the deletion.
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(secure_delete_file(as_char16(path.c_str())), 1);
  EXPECT_FALSE(exists(path));
}

TEST_F(SecureWipeTest, MissingFileReportsFailure) {
  std::wstring path = folder_ + L"\\missing.xml";
  EXPECT_EQ(secure_delete_file(as_char16(path.c_str())), 0);
}

TEST_F(SecureWipeTest, WipesTheFilesOfTheTemporaryFolder) {
  std::wstring export_folder = folder_ + L"\\export";
  make_folders(export_folder + L"\\sub");
  // One name holds a non-ASCII character, so the wipe is also checked on a name that needs full
  // UTF-16.
  const wchar_t* names[] = {L"Wi-Fi-Home.xml", L"Wi-Fi-Caf\u00e9.xml", L"Wi-Fi-Office.xml"};
  const std::string profile = "<keyMaterial>hunter2</keyMaterial>";
  for (const wchar_t* name : names) {
    std::wstring path = export_folder + L"\\" + name;
    ASSERT_TRUE(write_file(path, profile));
    ASSERT_TRUE(CreateHardLinkW((folder_ + L"\\" + name + L".link").c_str(), path.c_str(), nullptr));
  }
  // The folder is recorded, and wipe_temp_dir zeroes and deletes only the files directly inside
  // it. It keeps the sub-folder, so the folder stays because it is not empty, yet the record is
  // still cleared.
  temp_dir_set(as_char16(export_folder.c_str()));

  wipe_temp_dir();

  for (const wchar_t* name : names) {
    EXPECT_FALSE(exists(export_folder + L"\\" + name));
    EXPECT_EQ(read_file(folder_ + L"\\" + name + L".link"), std::string(profile.size(), '\0'));
  }
  EXPECT_TRUE(exists(export_folder + L"\\sub")) << "a sub-folder is not removed";
  EXPECT_TRUE(exists(export_folder)) << "a folder that is not empty stays";
  EXPECT_EQ(g_wizard.temp_dir[0], 0) << "the folder is forgotten in every case";

  // A second wipe finds nothing recorded and touches nothing.
  ASSERT_TRUE(write_file(export_folder + L"\\late.xml", "late"));
  wipe_temp_dir();
  EXPECT_TRUE(exists(export_folder + L"\\late.xml"));
}

TEST_F(SecureWipeTest, EmptiedFolderIsRemoved) {
  std::wstring export_folder = folder_ + L"\\export";
  make_folders(export_folder);
  ASSERT_TRUE(write_file(export_folder + L"\\a.xml", "a"));
  temp_dir_set(as_char16(export_folder.c_str()));
  // The exit hook also wipes the folder, and with nothing left inside, the folder itself is
  // removed.
  temp_dir_exit_hook();
  EXPECT_FALSE(exists(export_folder));
  EXPECT_EQ(g_wizard.temp_dir[0], 0);
}

// Back on the UI thread and the finishing worker may wipe at the same moment.
TEST_F(SecureWipeTest, TwoWipesAtOnce) {
  // Forty rounds in which two threads wipe the same recorded folder at once. Each round must end
  // with the folder gone and the record cleared, whichever thread gets there first.
  for (int round = 0; round < 40; ++round) {
    std::wstring export_folder = folder_ + L"\\round" + std::to_wstring(round);
    make_folders(export_folder);
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(write_file(export_folder + L"\\p" + std::to_wstring(i) + L".xml", patterned(300)));
    }
    temp_dir_set(as_char16(export_folder.c_str()));
    std::thread ui(wipe_temp_dir);
    std::thread worker(wipe_temp_dir);
    ui.join();
    worker.join();
    EXPECT_FALSE(exists(export_folder)) << round;
    EXPECT_EQ(g_wizard.temp_dir[0], 0);
  }
  // The fixture folder itself still holds exactly what the test left there.
  EXPECT_TRUE(exists(folder_));
}
