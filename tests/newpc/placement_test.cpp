// Placement's decisions natively, under the sanitizers: one table of cases
// for the duplicate rule and the destinations, run once on the memory files
// and once on real POSIX files through the same file interface the
// benchmarks use; then what only one of them can show: failures asked of
// the memory files (a full disk, a create or a rename that fails) and a
// symbolic link at a name on POSIX.
#include <gtest/gtest.h>

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "lan/lan_protocol.h"
#include "newpc/placement.h"
#include "newpc/placement_files_memory.h"
#include "newpc/placement_files_posix.h"
#include "util/text.h"

namespace {

std::string pattern(size_t size, char seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 13 + (i >> 11));
  return data;
}

const std::string FOLDER = "\x01<folder>";  // in a table: a folder rather than a file

using Tree = std::map<std::string, std::string>;  // relative path with "/" -> bytes, or FOLDER

// A profile folder on the memory files or on POSIX files, with placement
// set up on it.
struct Profile {
  bool posix;
  PlacementContext context;
  MemoryFiles memory;
  std::string base;  // POSIX: the test's own folder, holding root
  std::string root;  // POSIX: the profile folder
  int descriptors;   // POSIX: open before the case
  bool placing = false;  // context holds a placement to release
};

const char16_t MEMORY_ROOT[] = u"C:\\Users\\t";

std::u16string wide(const std::string& utf8) {
  std::u16string out(utf8.size() + 1, u'\0');
  wide_from_utf8_bounded(out.data(), out.size(), utf8.size(), utf8.c_str());
  out.resize(wide_length(out.data()));
  return out;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

int open_descriptors() {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  while (readdir(fds) != nullptr) ++count;
  closedir(fds);
  return count;
}

void profile_reset(Profile* p) {
  if (p->placing) placement_release(&p->context);
  p->placing = true;
  if (p->posix) {
    nftw(p->root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    mkdir(p->root.c_str(), 0755);
    ASSERT_TRUE(placement_posix_init(&p->context, p->root.c_str()));
    p->descriptors = open_descriptors();
    return;
  }
  memory_files_release(&p->memory);
  memory_files_init(&p->memory, MEMORY_ROOT);
  PlacementFiles files = memory_placement_files(&p->memory);
  placement_reset(&p->context, &files);
  wide_copy_bounded(p->context.profile_dir, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT, MEMORY_ROOT);
}

void profile_open(Profile* p, bool posix) {
  p->posix = posix;
  memory_files_init(&p->memory, MEMORY_ROOT);
  if (posix) {
    char folder[] = "/tmp/placement-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    p->base = folder;
    p->root = p->base + "/profile";
  }
  profile_reset(p);
}

void profile_close(Profile* p) {
  placement_release(&p->context);
  memory_files_release(&p->memory);
  if (p->posix) nftw(p->base.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// The memory path of a relative name.
std::u16string memory_path(const std::string& relative) {
  std::u16string path = std::u16string(MEMORY_ROOT) + u"\\" + wide(relative);
  for (char16_t& unit : path) {
    if (unit == u'/') unit = u'\\';
  }
  return path;
}

void profile_add(Profile* p, const std::string& relative, const std::string& content) {
  bool folder = content == FOLDER;
  if (!p->posix) {
    if (folder && memory_files_find(&p->memory, memory_path(relative).c_str()) != nullptr) return;
    ASSERT_TRUE(memory_files_add(&p->memory, memory_path(relative).c_str(), folder ? MEMORY_FOLDER : MEMORY_FILE,
                                 reinterpret_cast<const uint8_t*>(content.data()), folder ? 0 : content.size()))
        << relative;
    return;
  }
  std::string path = p->root + "/" + relative;
  if (folder) {
    mkdir(path.c_str(), 0755);
    return;
  }
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, file) << path;
  fwrite(content.data(), 1, content.size(), file);
  fclose(file);
}

std::string read_whole(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  std::string content;
  if (file == nullptr) return "<unreadable>";
  char buffer[65536];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) content.append(buffer, got);
  fclose(file);
  return content;
}

void list_posix(const std::string& folder, const std::string& prefix, Tree* out) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  for (dirent* found = readdir(dir); found != nullptr; found = readdir(dir)) {
    std::string name = found->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat info;
    lstat(path.c_str(), &info);
    if (S_ISDIR(info.st_mode)) list_posix(path, prefix + name + "/", out);
    if (S_ISREG(info.st_mode)) (*out)[prefix + name + (name[0] == '.' ? " <hidden>" : "")] = read_whole(path);
  }
  closedir(dir);
}

// Every file (folders left out), a hidden one marked " <hidden>".
Tree profile_files(Profile* p) {
  Tree out;
  if (p->posix) {
    list_posix(p->root, "", &out);
    return out;
  }
  size_t root = wide_length(MEMORY_ROOT) + 1;
  for (const MemoryEntry& entry : p->memory.entries) {
    if (entry.kind != MEMORY_FILE) continue;
    char* utf8 = wide_to_utf8(entry.path + root);
    std::string name = utf8;
    free(utf8);
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    out[name + (entry.hidden ? " <hidden>" : "")] = std::string(reinterpret_cast<const char*>(entry.data), entry.size);
  }
  return out;
}

int profile_open_files(Profile* p) {
  return p->posix ? open_descriptors() - p->descriptors : memory_files_open_count(&p->memory);
}

// The five user folders plus every folder above each entry of `tree`, in
// the order they must be made.
std::vector<std::string> folders_for(const Tree& tree) {
  std::vector<std::string> out = {"Desktop", "Documents", "Pictures", "Music", "Videos"};
  for (const auto& entry : tree) {
    for (size_t slash = entry.first.find('/'); slash != std::string::npos; slash = entry.first.find('/', slash + 1)) {
      out.push_back(entry.first.substr(0, slash));
    }
  }
  return out;
}

// One item through begin, data in pieces of `piece` bytes and end; stops
// feeding after `cut` bytes when given, as a broken stream does.
void place(PlacementContext* context, const std::string& name, const std::string& data, size_t piece,
           size_t cut = std::string::npos) {
  place_item_begin(context, name.data(), static_cast<uint32_t>(name.size()), data.size());
  size_t limit = std::min(cut, data.size());
  for (size_t at = 0; at < limit; at += piece) {
    place_item_data(context, reinterpret_cast<const uint8_t*>(data.data() + at), std::min(piece, limit - at));
  }
  place_item_end(context);
}

void prepare(Profile* p, const Tree& before) {
  profile_reset(p);
  for (const std::string& folder : folders_for(before)) profile_add(p, folder, FOLDER);
  for (const auto& entry : before) profile_add(p, entry.first, entry.second);
  p->context.files_received = 0;
}

// Files only: the folders of `tree` are left out, as profile_files lists them.
Tree files_of(const Tree& tree) {
  Tree out;
  for (const auto& entry : tree) {
    if (entry.second != FOLDER) out.insert(entry);
  }
  return out;
}

struct Case {
  const char* what;
  std::string name;
  std::string incoming;
  Tree before;  // present first (files, or FOLDER)
  Tree after;   // the files afterwards
  uint32_t counted;
};

// `profile_units`: the profile folder's length, which sets how long a name
// may be.
std::vector<Case> duplicate_rule_cases(size_t profile_units) {
  const std::string x = "incoming bytes";
  const std::string y = "other  bytes!!";  // same size as x
  const std::string z = "yet another!!!";  // same size as x
  const std::string big = pattern(600000, 'b');  // three chunks
  std::string big_last = big;
  big_last.back() ^= 0x55;
  std::string big_first = big;
  big_first.front() ^= 0x55;
  // PROFILE\Documents\ + n units + .txt of exactly 259 units: the longest path.
  size_t n = PLACEMENT_PATH_LIMIT - profile_units - std::string("\\Documents\\.txt").size();
  const std::string longest = "Documents/" + std::string(n, 'a') + ".txt";
  const std::string too_long = "Documents/" + std::string(n + 1, 'a') + ".txt";
  return {
      {"nothing there: folders made", "Documents/Taxes/2023.pdf", x, {}, {{"Documents/Taxes/2023.pdf", x}}, 1},
      {"equal bytes there: left alone", "Documents/a.pdf", x, {{"Documents/a.pdf", x}}, {{"Documents/a.pdf", x}}, 1},
      {"same size, other bytes: kept, newcomer suffixed", "Documents/a.pdf", x, {{"Documents/a.pdf", y}},
       {{"Documents/a.pdf", y}, {"Documents/a (From Old PC).pdf", x}}, 1},
      {"other size", "Documents/a.pdf", x, {{"Documents/a.pdf", "short"}},
       {{"Documents/a.pdf", "short"}, {"Documents/a (From Old PC).pdf", x}}, 1},
      {"(From Old PC) equal: nothing to do", "Music/a.mp3", x,
       {{"Music/a.mp3", y}, {"Music/a (From Old PC).mp3", x}},
       {{"Music/a.mp3", y}, {"Music/a (From Old PC).mp3", x}}, 1},
      {"(From Old PC) differs: the next number", "Music/a.mp3", x,
       {{"Music/a.mp3", y}, {"Music/a (From Old PC).mp3", "zz"}},
       {{"Music/a.mp3", y}, {"Music/a (From Old PC).mp3", "zz"}, {"Music/a (From Old PC 2).mp3", x}}, 1},
      {"every candidate of the same size is compared", "Music/a.mp3", x,
       {{"Music/a.mp3", y}, {"Music/a (From Old PC).mp3", z}, {"Music/a (From Old PC 2).mp3", x}},
       {{"Music/a.mp3", y}, {"Music/a (From Old PC).mp3", z}, {"Music/a (From Old PC 2).mp3", x}}, 1},
      {"two of the same size differ: the third number", "Music/a.mp3", x,
       {{"Music/a.mp3", y}, {"Music/a (From Old PC).mp3", z}, {"Music/a (From Old PC 2).mp3", "q"}},
       {{"Music/a.mp3", y},
        {"Music/a (From Old PC).mp3", z},
        {"Music/a (From Old PC 2).mp3", "q"},
        {"Music/a (From Old PC 3).mp3", x}},
       1},
      {"a gap in the numbers: the first free name is taken, names after it are not read", "Music/a.mp3", x,
       {{"Music/a.mp3", y}, {"Music/a (From Old PC 2).mp3", x}},
       {{"Music/a.mp3", y}, {"Music/a (From Old PC).mp3", x}, {"Music/a (From Old PC 2).mp3", x}}, 1},
      {"no extension", "Music/README", x, {{"Music/README", "other"}},
       {{"Music/README", "other"}, {"Music/README (From Old PC)", x}}, 1},
      {"last byte of a large file differs", "Videos/v.bin", big, {{"Videos/v.bin", big_last}},
       {{"Videos/v.bin", big_last}, {"Videos/v (From Old PC).bin", big}}, 1},
      {"first byte of a large file differs", "Videos/v.bin", big, {{"Videos/v.bin", big_first}},
       {{"Videos/v.bin", big_first}, {"Videos/v (From Old PC).bin", big}}, 1},
      {"large file equal", "Videos/v.bin", big, {{"Videos/v.bin", big}}, {{"Videos/v.bin", big}}, 1},
      {"empty file, nothing there", "Desktop/empty.txt", "", {}, {{"Desktop/empty.txt", ""}}, 1},
      {"empty file, empty file there", "Desktop/empty.txt", "", {{"Desktop/empty.txt", ""}},
       {{"Desktop/empty.txt", ""}}, 1},
      {"a folder at the name: the next name", "Documents/report", x, {{"Documents/report", FOLDER}},
       {{"Documents/report (From Old PC)", x}}, 1},
      {"a file where a folder should be: not placed", "Documents/sub/x.txt", x, {{"Documents/sub", y}},
       {{"Documents/sub", y}}, 0},
      {"the longest path, nothing there", longest, x, {}, {{longest, x}}, 1},
      {"the longest path, equal there", longest, x, {{longest, x}}, {{longest, x}}, 1},
      {"(From Old PC) would pass the path limit, same size", longest, x, {{longest, y}}, {{longest, y}}, 0},
      {"(From Old PC) would pass the path limit, other size", longest, x, {{longest, "o"}}, {{longest, "o"}}, 0},
      {"a name past the path limit", too_long, x, {}, {}, 0},
  };
}

void run_table(bool posix) {
  Profile p;
  profile_open(&p, posix);
  for (const Case& c : duplicate_rule_cases(wide_length(p.context.profile_dir))) {
    for (size_t piece : {LAN_CHUNK_SIZE, size_t{1000}}) {
      prepare(&p, c.before);
      place(&p.context, c.name, c.incoming, piece);
      EXPECT_EQ(c.after, profile_files(&p)) << c.what << " (pieces of " << piece << ")";
      EXPECT_EQ(c.counted, p.context.files_received) << c.what;
      EXPECT_EQ(0, profile_open_files(&p)) << c.what << ": a file was left open";
    }
  }
  profile_close(&p);
}

TEST(PlacementRule, TableOnMemoryFiles) { run_table(false); }

TEST(PlacementRule, TableOnPosixFiles) { run_table(true); }

// A cut item leaves the tree as it was; the whole item afterwards lands as
// if nothing had happened.
TEST(PlacementRule, ACutItemLeavesNothing) {
  const std::string big = pattern(700000, 'c');
  std::string big_other = big;
  big_other[500000] ^= 1;
  struct Cut {
    const char* what;
    Tree before;
    size_t cut;
    Tree after_whole;  // once the whole item has come
  };
  const Cut cuts[] = {
      {"new file, cut in the first chunk", {}, 1000, {{"Documents/new.bin", big}}},
      {"new file, cut after two chunks", {}, 524288, {{"Documents/new.bin", big}}},
      {"new file, no data at all", {}, 0, {{"Documents/new.bin", big}}},
      {"equal file there, cut", {{"Documents/new.bin", big}}, 300000, {{"Documents/new.bin", big}}},
      {"differing file there, cut after the difference", {{"Documents/new.bin", big_other}}, 600000,
       {{"Documents/new.bin", big_other}, {"Documents/new (From Old PC).bin", big}}},
  };
  for (bool posix : {false, true}) {
    Profile p;
    profile_open(&p, posix);
    for (const Cut& c : cuts) {
      prepare(&p, c.before);
      place(&p.context, "Documents/new.bin", big, LAN_CHUNK_SIZE, c.cut);
      EXPECT_EQ(files_of(c.before), profile_files(&p)) << c.what;
      EXPECT_EQ(0u, p.context.files_received) << c.what;
      place(&p.context, "Documents/new.bin", big, LAN_CHUNK_SIZE);
      EXPECT_EQ(c.after_whole, profile_files(&p)) << c.what;
      EXPECT_EQ(1u, p.context.files_received) << c.what;
      EXPECT_EQ(0, profile_open_files(&p)) << c.what;
    }
    profile_close(&p);
  }
}

// What the file system refuses: the item is not counted, nothing is left
// behind (no temporary file, no open file) and the next item is placed.
TEST(PlacementRule, FailuresOfTheFileSystem) {
  const std::string data = pattern(300000, 'f');
  struct Failure {
    const char* what;
    size_t space_left;
    int fail_creates;
    int fail_renames;
    Tree before;
  };
  const Failure failures[] = {
      {"the disk fills in the second chunk", 270000, 0, 0, {}},
      {"the disk fills while copying the equal part", 1000, 0, 0, {{"Documents/f.bin", data.substr(0, 299999) + "!"}}},
      {"the file cannot be created", SIZE_MAX, 1, 0, {}},
      {"the rename fails", SIZE_MAX, 0, 1, {}},
  };
  Profile p;
  profile_open(&p, false);
  for (const Failure& f : failures) {
    prepare(&p, f.before);
    p.memory.space_left = f.space_left;
    p.memory.fail_creates = f.fail_creates;
    p.memory.fail_renames = f.fail_renames;
    place(&p.context, "Documents/f.bin", data, LAN_CHUNK_SIZE);
    EXPECT_EQ(files_of(f.before), profile_files(&p)) << f.what;
    EXPECT_EQ(0u, p.context.files_received) << f.what;
    EXPECT_EQ(0, profile_open_files(&p)) << f.what;
    p.memory.space_left = SIZE_MAX;
    p.memory.fail_creates = 0;
    p.memory.fail_renames = 0;
    place(&p.context, "Documents/next.txt", "next", LAN_CHUNK_SIZE);
    EXPECT_EQ(1u, p.context.files_received) << f.what << ": the next item";
  }
  profile_close(&p);
}

// Names and sizes of a tree, to show one whose files are too large to print.
std::string sizes(const Tree& tree) {
  std::string out;
  for (const auto& entry : tree) out += entry.first + " (" + std::to_string(entry.second.size()) + " bytes); ";
  return out;
}

// One item as place() feeds it, on the memory files; gives the most bytes
// written by any one call of place_item_data or place_item_end beyond the
// bytes that call brought.
size_t place_measuring(Profile* p, const std::string& name, const std::string& data, size_t piece) {
  place_item_begin(&p->context, name.data(), static_cast<uint32_t>(name.size()), data.size());
  size_t most = 0;
  for (size_t at = 0; at < data.size(); at += piece) {
    size_t length = std::min(piece, data.size() - at);
    uint64_t before = p->memory.bytes_written;
    place_item_data(&p->context, reinterpret_cast<const uint8_t*>(data.data() + at), length);
    uint64_t written = p->memory.bytes_written - before;
    most = std::max(most, written > length ? static_cast<size_t>(written - length) : size_t{0});
  }
  uint64_t before = p->memory.bytes_written;
  place_item_end(&p->context);
  return std::max(most, static_cast<size_t>(p->memory.bytes_written - before));
}

// A comparison never holds the stream up while the equal part of a file is
// copied: wherever the first difference lies, and with several existing
// files of the same size, no call writes more than PLACEMENT_COMPARE_ONLY_MAX
// bytes beyond the chunk it was given, and the file lands byte for byte.
// Items small enough to be only compared write nothing when they are there
// already.
TEST(PlacementRule, NoChunkWaitsOnACopyOfTheEqualPart) {
  const size_t size = 12 * LAN_CHUNK_SIZE + 777;
  const std::string incoming = pattern(size, 'L');
  const std::string small = pattern(PLACEMENT_COMPARE_ONLY_MAX, 's');
  auto changed = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x5a);
    return s;
  };
  const std::string v = "Videos/v.bin";
  const std::string v1 = "Videos/v (From Old PC).bin";
  const std::string v2 = "Videos/v (From Old PC 2).bin";
  const std::string v3 = "Videos/v (From Old PC 3).bin";
  struct Bounded {
    const char* what;
    std::string data;
    Tree before;
    Tree after;
    bool writes_nothing;
  };
  const Bounded cases[] = {
      {"difference in the last byte", incoming, {{v, changed(incoming, size - 1)}},
       {{v, changed(incoming, size - 1)}, {v1, incoming}}, false},
      {"difference in the first byte", incoming, {{v, changed(incoming, 0)}},
       {{v, changed(incoming, 0)}, {v1, incoming}}, false},
      {"difference inside a chunk", incoming, {{v, changed(incoming, 5 * LAN_CHUNK_SIZE + 1000)}},
       {{v, changed(incoming, 5 * LAN_CHUNK_SIZE + 1000)}, {v1, incoming}}, false},
      {"three of the same size, each differing elsewhere",
       incoming,
       {{v, changed(incoming, size - 1)}, {v1, changed(incoming, 3 * LAN_CHUNK_SIZE)}, {v2, changed(incoming, 7)}},
       {{v, changed(incoming, size - 1)},
        {v1, changed(incoming, 3 * LAN_CHUNK_SIZE)},
        {v2, changed(incoming, 7)},
        {v3, incoming}},
       false},
      {"two of the same size, the second equal", incoming, {{v, changed(incoming, size - 2)}, {v1, incoming}},
       {{v, changed(incoming, size - 2)}, {v1, incoming}}, false},
      {"the largest item only compared, last byte differs", small, {{v, changed(small, small.size() - 1)}},
       {{v, changed(small, small.size() - 1)}, {v1, small}}, false},
      {"the largest item only compared, equal", small, {{v, small}}, {{v, small}}, true},
  };
  Profile p;
  profile_open(&p, false);
  for (const Bounded& c : cases) {
    for (size_t piece : {LAN_CHUNK_SIZE, size_t{100000}}) {
      prepare(&p, c.before);
      p.memory.bytes_written = 0;
      size_t most = place_measuring(&p, v, c.data, piece);
      EXPECT_LE(most, PLACEMENT_COMPARE_ONLY_MAX) << c.what << " (pieces of " << piece << ")";
      Tree got = profile_files(&p);
      EXPECT_TRUE(c.after == got) << c.what << " (pieces of " << piece << "): got " << sizes(got);
      EXPECT_EQ(1u, p.context.files_received) << c.what;
      EXPECT_EQ(0, profile_open_files(&p)) << c.what;
      if (c.writes_nothing) {
        EXPECT_EQ(0u, p.memory.bytes_written) << c.what;
      }
    }
  }
  profile_close(&p);
}

// The disk fills while a large item is written alongside its comparison:
// found equal, it is there already and the session goes on; found
// different, it is not saved and the full disk ends the session.
TEST(PlacementRule, DiskFullWhileALargeItemIsCompared) {
  const std::string data = pattern(3 * LAN_CHUNK_SIZE, 'd');
  std::string other = data;
  other[data.size() - 1] ^= 1;
  struct Full {
    const char* what;
    std::string there;
    uint32_t counted;
    bool halted;
  };
  const Full cases[] = {
      {"equal there", data, 1, false},
      {"differs in the last byte", other, 0, true},
  };
  Profile p;
  profile_open(&p, false);
  for (const Full& c : cases) {
    prepare(&p, {{"Videos/f.bin", c.there}});
    p.memory.space_left = LAN_CHUNK_SIZE + 5;
    place(&p.context, "Videos/f.bin", data, LAN_CHUNK_SIZE);
    EXPECT_EQ((Tree{{"Videos/f.bin", c.there}}), profile_files(&p)) << c.what;
    EXPECT_EQ(c.counted, p.context.files_received) << c.what;
    EXPECT_EQ(c.halted, placement_halted(&p.context)) << c.what;
    EXPECT_EQ(0, profile_open_files(&p)) << c.what;
  }
  profile_close(&p);
}

TEST(PlacementRule, SecondRunAddsNothing) {
  const std::vector<std::pair<std::string, std::string>> items = {
      {"Documents/a.txt", "alpha"}, {"Documents/sub/b.txt", pattern(300000, 'x')}, {"Music/c", ""},
      {"Pictures/d.jpg", "delta"},
  };
  Profile p;
  profile_open(&p, false);
  prepare(&p, {{"Pictures/d.jpg", "DELTA"}});  // the new PC's own file of the same size
  for (const auto& item : items) place(&p.context, item.first, item.second, LAN_CHUNK_SIZE);
  Tree first = profile_files(&p);
  EXPECT_EQ(5u, first.size());
  EXPECT_EQ(4u, p.context.files_received);
  p.context.files_received = 0;
  for (const auto& item : items) place(&p.context, item.first, item.second, LAN_CHUNK_SIZE);
  EXPECT_EQ(first, profile_files(&p));
  EXPECT_EQ(4u, p.context.files_received) << "what is already there counts as arrived";
  profile_close(&p);
}

// Bookmarks and Wi-Fi profiles on the memory files, where the shell's
// folders can be given: the live file or the Desktop copy; a whole profile
// imported and wiped, a cut one wiped only.
TEST(PlacementRule, BookmarksAndWifiThroughTheInterface) {
  Profile p;
  profile_open(&p, false);
  prepare(&p, {{"AppData/Google/Chrome/User Data/Default/Bookmarks", std::string(500, 'o')},
               {"AppData/Microsoft/Edge/User Data/Default/Bookmarks", std::string(5000, 'e')},
               {"Temp", FOLDER}});
  wide_copy_bounded(p.context.local_appdata_dir, PLACEMENT_PATH_CAPACITY, PLACEMENT_PATH_LIMIT,
                    memory_path("AppData").c_str());
  std::u16string temp = memory_path("Temp") + u"\\";
  wide_copy_bounded(p.context.temp_path, PLACEMENT_TEMP_PATH_LIMIT + 1, PLACEMENT_TEMP_PATH_LIMIT, temp.c_str());
  place(&p.context, "__bookmarks__/Chrome_Bookmarks.json", "{\"chrome\":1}", LAN_CHUNK_SIZE);
  place(&p.context, "__bookmarks__/Edge_Bookmarks.json", "{\"edge\":1}", LAN_CHUNK_SIZE);
  place(&p.context, "__bookmarks__/Chrome_Bookmarks.json", "{\"chrome\":2}", LAN_CHUNK_SIZE, 5);
  place(&p.context, "__wifi__/Home.xml", "<WLANProfile/>", LAN_CHUNK_SIZE);
  place(&p.context, "__wifi__/Cut.xml", "<WLANProfile/>", LAN_CHUNK_SIZE, 3);
  Tree expected = {{"AppData/Google/Chrome/User Data/Default/Bookmarks", "{\"chrome\":1}"},
                   {"AppData/Microsoft/Edge/User Data/Default/Bookmarks", std::string(5000, 'e')},
                   {"Desktop/Old PC Bookmarks/Edge Bookmarks (Old PC).json", "{\"edge\":1}"}};
  EXPECT_EQ(expected, profile_files(&p));
  EXPECT_EQ(2u, p.context.files_received);
  EXPECT_EQ(1u, p.memory.wifi_imports) << "only the whole profile is imported";
  EXPECT_EQ(2u, p.memory.wipes) << "both profiles are wiped";
  EXPECT_EQ(0, profile_open_files(&p));
  profile_close(&p);
}

// A symbolic link at a name is neither followed nor replaced: it counts as
// something else at that name, as a reparse point does on Windows.
TEST(PlacementRule, ASymbolicLinkAtTheNameIsNotFollowed) {
  Profile p;
  profile_open(&p, true);
  prepare(&p, {{"outside.txt", "incoming bytes"}});
  std::string link = p.root + "/Documents/a.txt";
  ASSERT_EQ(0, symlink((p.root + "/outside.txt").c_str(), link.c_str()));
  place(&p.context, "Documents/a.txt", "incoming bytes", LAN_CHUNK_SIZE);
  Tree expected = {{"outside.txt", "incoming bytes"}, {"Documents/a (From Old PC).txt", "incoming bytes"}};
  EXPECT_EQ(expected, profile_files(&p));
  char target[512] = {};
  EXPECT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << "the link is still there";
  profile_close(&p);
}

// The session releases placement on every exit path, also when it failed
// before placement was set up: then the context is all zeros.
TEST(PlacementRule, ReleaseOfAContextNeverSetUp) {
  auto* context = static_cast<PlacementContext*>(calloc(1, sizeof(PlacementContext)));
  placement_release(context);
  EXPECT_EQ(nullptr, context->compare_buffer);
  free(context);
}

}  // namespace
