// The folder walk natively: the portable walk (content_walk.cpp) over the
// POSIX listing, on a real profile folder. What is listed, under which wire
// names and sizes, and what is left out: the shell's files, links, entries
// past the depth limit and paths past 259 units.
#include <gtest/gtest.h>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "app/wizard_state.h"
#include "oldpc/content_scan.h"
#include "oldpc/transfer_list.h"
#include "util/text.h"

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void make_file(const std::string& path, size_t size) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, file) << path;
  for (size_t i = 0; i < size; ++i) fputc('x', file);
  fclose(file);
}

TEST(ContentWalk, ListsWhatTheRulesKeep) {
  char folder[] = "/tmp/content-walk-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  std::string profile = folder;
  make_file(profile + "/Desktop/a.txt", 5);
  make_file(profile + "/Documents/sub/b.txt", 0);
  make_file(profile + "/Documents/caf\xc3\xa9.txt", 3);
  make_file(profile + "/Documents/Desktop.ini", 1);
  make_file(profile + "/Pictures/thumbs.db", 1);
  make_file(profile + "/Music/outside.txt", 2);
  ASSERT_EQ(0, symlink((profile + "/Music/outside.txt").c_str(), (profile + "/Music/link.txt").c_str()));
  ASSERT_EQ(0, symlink((profile + "/Desktop").c_str(), (profile + "/Music/folder link").c_str()));
  std::string deep = profile + "/Videos";
  for (int depth = 1; depth <= 17; ++depth) {
    deep += "/d";
    make_file(deep + "/at-" + std::to_string(depth) + ".bin", 1);
  }
  // Past 259 units in all: left out, as a cut path would name another file.
  size_t room = SCAN_PATH_LIMIT - profile.size() - std::string("/Documents/").size();
  make_file(profile + "/Documents/" + std::string(room, 'n'), 4);
  make_file(profile + "/Documents/" + std::string(room + 1, 'm'), 4);
  // A folder too long to be walked (259 units: over 251): its files are
  // named as too long, however deep.
  make_file(profile + "/Pictures/" + std::string(room, 'f') + "/x/in.jpg", 6);

  setenv("USERPROFILE", profile.c_str(), 1);
  scan_user_folders();
  std::map<std::string, uint64_t> listed;
  for (uint64_t i = 0; i < g_wizard.transfer_list.count; ++i) {
    listed[g_wizard.transfer_list.entries[i].relative_name] = g_wizard.transfer_list.entries[i].size;
  }
  std::map<std::string, uint64_t> expected = {
      {"Desktop/a.txt", 5},
      {"Documents/sub/b.txt", 0},
      {"Documents/caf\xc3\xa9.txt", 3},
      {"Documents/" + std::string(room, 'n'), 4},
      {"Music/outside.txt", 2},
  };
  std::string name = "Videos";
  for (int depth = 1; depth <= 16; ++depth) {
    name += "/d";
    expected[name + "/at-" + std::to_string(depth) + ".bin"] = 1;
  }
  EXPECT_EQ(expected, listed);
  EXPECT_EQ(5u + 0 + 3 + 4 + 2 + 16, g_wizard.bytes_total);
  // Nothing left out for its length goes without a word.
  const NotSentRecord& left_out = g_wizard.transfer_list.left_out;
  std::string text(left_out.text != nullptr ? left_out.text : "", left_out.length);
  std::string m_line = "long\tDocuments/" + std::string(room + 1, 'm') + "\n";
  std::string f_line = "long\tPictures/" + std::string(room, 'f') + "/x/in.jpg\n";
  EXPECT_EQ(text.size(), m_line.size() + f_line.size());
  EXPECT_NE(std::string::npos, text.find(m_line));
  EXPECT_NE(std::string::npos, text.find(f_line));
  // Each file's last-write time is kept for the sender's check.
  for (uint64_t i = 0; i < g_wizard.transfer_list.count; ++i) EXPECT_NE(0u, g_wizard.transfer_list.entries[i].last_write);
  transfer_list_free();
  unsetenv("USERPROFILE");
  nftw(folder, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace
