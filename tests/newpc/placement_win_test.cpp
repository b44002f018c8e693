// Placement under Wine against real folders: the destination table with
// the duplicate rule decided by content, hostile names beside sentinel
// files, items cut short, bookmarks, the meta item and Wi-Fi profiles
// imported through the netsh.exe stand-in.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "newpc/placement_win.h"
#include "util/win_text.h"
#include "../support/win_files.h"
#include "test_sender.h"

namespace {

// Byte i is seed + 13·i + (i >> 11), cut to a char. The shift adds 1 every 2048 bytes, so equal
// offsets in different blocks get different bytes. For example, byte 0 is seed and byte 2048 is
// seed + 26624 + 1, which is seed + 1 modulo 256. A one-byte change at any offset therefore makes
// a real difference.
std::string pattern(size_t size, char seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 13 + (i >> 11));
  return data;
}

// One test's folders: base holds the profile folder, the temp folder and any sentinel, so removing
// base clears everything the test made.
struct Fixture {
  std::wstring base;     // holds the profile folder and a sentinel
  std::wstring profile;  // the profile folder placement writes into
  PlacementContext context;
};

// Makes a fresh base with the five user folders under profile. Placement is initialised first, and
// the profile and temporary paths are written into the context afterwards.
void make_fixture(Fixture* f, const wchar_t* label) {
  f->base = make_fresh_folder(label);
  f->profile = f->base + L"\\profile";
  for (const wchar_t* folder : {L"Desktop", L"Documents", L"Pictures", L"Music", L"Videos"}) {
    make_folders(f->profile + L"\\" + folder);
  }
  placement_init(&f->context);
  wcscpy(as_wchar(f->context.profile_dir), f->profile.c_str());
  // Wi-Fi profiles go to a temporary folder of this fixture's own: tests
  // run side by side in one prefix must not see each other's profiles.
  std::wstring temp = f->base + L"\\temp\\";
  make_folders(f->base + L"\\temp");
  wcscpy(as_wchar(f->context.temp_path), temp.c_str());
}

// One item through begin, data in pieces and end; stops feeding after `cut`
// bytes when given, as a broken stream does.
void place(Fixture* f, const std::string& name, const std::string& data, size_t cut = std::string::npos) {
  // The full size is announced even when the feed stops at `cut`, and end is always called.
  // Placement thus sees fewer bytes than promised, as a broken stream gives. For example, cut 1000
  // gives one call of 1000 bytes, and cut 524288 gives exactly two full pieces of 262144.
  place_item_begin(&f->context, name.data(), static_cast<uint32_t>(name.size()), data.size());
  size_t limit = std::min(cut, data.size());
  for (size_t at = 0; at < limit; at += 262144) {
    size_t piece = std::min<size_t>(262144, limit - at);
    place_item_data(&f->context, reinterpret_cast<const uint8_t*>(data.data() + at), piece);
  }
  place_item_end(&f->context);
}

// A path that cannot be queried counts as not hidden, so a missing file never shows up as hidden.
bool is_hidden(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

// Files under `folder` that carry the hidden attribute (relative names).
// Names that begin with a dot are left out: Wine shows those as hidden
// whatever their attributes, as Unix hides them.
std::vector<std::wstring> hidden_files(const std::wstring& folder) {
  // A name with no separator is tested from its first character, since npos maps to index 0.
  std::vector<std::wstring> out;
  for (const auto& file : files_under(folder)) {
    size_t slash = file.first.find_last_of(L"/\\");
    if (file.first[slash == std::wstring::npos ? 0 : slash + 1] == L'.') continue;
    std::wstring path = folder + L"\\" + file.first;
    for (wchar_t& c : path) {
      if (c == L'/') c = L'\\';
    }
    if (is_hidden(path)) out.push_back(file.first);
  }
  return out;
}

// If the query fails, the zeroed structure yields a zero time, which will not match a real file's
// time.
FILETIME write_time(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

// Every existing file gets the same fixed, old write time. A placement that rewrote it, even with
// the same bytes, would then show as a changed time.
void set_old_write_time(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME old = {0x12345678, 0x01C00000};
  SetFileTime(file, nullptr, nullptr, &old);
  CloseHandle(file);
}

bool same_time(FILETIME a, FILETIME b) { return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime; }

// Each case starts from an empty profile and checks four things: the whole folder after one item,
// that no placed file is hidden, the count, and that every file present before kept its write
// time.
TEST(PlacementDestinations, TableWithTheDuplicateRuleByContent) {
  Fixture f;
  make_fixture(&f, L"place-table");
  const std::wstring& P = f.profile;
  const std::string big = pattern(600000, 'b');  // three chunks
  std::string big_last_byte_differs = big;
  big_last_byte_differs.back() ^= 0x55;

  struct Case {
    const char* what;
    std::string name;
    std::string incoming;
    std::vector<std::pair<std::wstring, std::string>> before;  // files present first
    std::map<std::wstring, std::string> after;                  // the whole folder afterwards (relative to P)
    uint32_t counted;
  };
  const std::string x = "incoming bytes";
  const std::string y = "other  bytes!!";  // same size as x
  // In `before` the paths use backslashes, because the folder above each one is found by the last
  // backslash. In `after` they use the forward slashes that files_under reports. In the
  // leading-dot case the stem is empty, so the suffix lands before ".profile".
  const Case cases[] = {
      {"nothing there: folders made", "Documents/Taxes/2023.pdf", x, {},
       {{L"Documents/Taxes/2023.pdf", x}}, 1},
      {"the same bytes there: left alone", "Documents/Taxes/2023.pdf", x, {{L"Documents\\Taxes\\2023.pdf", x}},
       {{L"Documents/Taxes/2023.pdf", x}}, 1},
      {"same size, other bytes: kept, newcomer suffixed", "Documents/Taxes/2023.pdf", x,
       {{L"Documents\\Taxes\\2023.pdf", y}},
       {{L"Documents/Taxes/2023.pdf", y}, {L"Documents/Taxes/2023 (From Old PC).pdf", x}}, 1},
      {"other size", "Documents/Taxes/2023.pdf", x, {{L"Documents\\Taxes\\2023.pdf", "short"}},
       {{L"Documents/Taxes/2023.pdf", "short"}, {L"Documents/Taxes/2023 (From Old PC).pdf", x}}, 1},
      {"no extension", "Music/README", x, {{L"Music\\README", "other"}},
       {{L"Music/README", "other"}, {L"Music/README (From Old PC)", x}}, 1},
      {"dot in a folder name", "Pictures/2019.trip/IMG_1", x, {{L"Pictures\\2019.trip\\IMG_1", "o"}},
       {{L"Pictures/2019.trip/IMG_1", "o"}, {L"Pictures/2019.trip/IMG_1 (From Old PC)", x}}, 1},
      {"leading dot", "Desktop/.profile", x, {{L"Desktop\\.profile", "o"}},
       {{L"Desktop/.profile", "o"}, {L"Desktop/ (From Old PC).profile", x}}, 1},
      {"(From Old PC) equal: nothing to do", "Music/a.mp3", x,
       {{L"Music\\a.mp3", y}, {L"Music\\a (From Old PC).mp3", x}},
       {{L"Music/a.mp3", y}, {L"Music/a (From Old PC).mp3", x}}, 1},
      {"(From Old PC) differs: the next number", "Music/a.mp3", x,
       {{L"Music\\a.mp3", y}, {L"Music\\a (From Old PC).mp3", "zz"}},
       {{L"Music/a.mp3", y}, {L"Music/a (From Old PC).mp3", "zz"}, {L"Music/a (From Old PC 2).mp3", x}}, 1},
      {"last byte of a large file differs", "Videos/v.bin", big, {{L"Videos\\v.bin", big_last_byte_differs}},
       {{L"Videos/v.bin", big_last_byte_differs}, {L"Videos/v (From Old PC).bin", big}}, 1},
      {"large file equal", "Videos/v.bin", big, {{L"Videos\\v.bin", big}}, {{L"Videos/v.bin", big}}, 1},
      {"empty file, nothing there", "Desktop/empty.txt", "", {}, {{L"Desktop/empty.txt", ""}}, 1},
      {"empty file, empty file there", "Desktop/empty.txt", "", {{L"Desktop\\empty.txt", ""}},
       {{L"Desktop/empty.txt", ""}}, 1},
  };
  // The profile is removed and remade for every case, so no case sees files left by an earlier
  // one.
  for (const Case& c : cases) {
    remove_tree(P);
    for (const wchar_t* folder : {L"Desktop", L"Documents", L"Pictures", L"Music", L"Videos"}) {
      make_folders(P + L"\\" + folder);
    }
    std::vector<FILETIME> times;
    for (const auto& file : c.before) {
      make_folders(P + L"\\" + file.first.substr(0, file.first.rfind(L'\\')));
      ASSERT_TRUE(write_file(P + L"\\" + file.first, file.second));
      // The time is read back after it is set. The comparison below then tests against what the
      // file system actually stored.
      set_old_write_time(P + L"\\" + file.first);
      times.push_back(write_time(P + L"\\" + file.first));
    }
    // Only this case's item is counted.
    f.context.files_received = 0;
    place(&f, c.name, c.incoming);
    EXPECT_EQ(c.after, files_under(P)) << c.what;
    // The test requires that no placed file keeps the hidden attribute its temporary file was
    // created with.
    EXPECT_EQ(std::vector<std::wstring>{}, hidden_files(P)) << c.what << ": a placed file kept the temporary's attribute";
    EXPECT_EQ(c.counted, f.context.files_received) << c.what;
    for (size_t i = 0; i < c.before.size(); ++i) {
      EXPECT_TRUE(same_time(times[i], write_time(P + L"\\" + c.before[i].first)))
          << c.what << ": an existing file was touched";
    }
  }
  remove_tree(f.base);
}

// Five files are expected after the first run: four items, plus a suffixed copy of d.jpg. The
// suffixed copy exists because the new PC's "DELTA" has the same size but other bytes. On the
// second run every item meets equal bytes, the plain file or the suffixed one, and is still
// counted.
TEST(PlacementDestinations, SecondRunAddsNothing) {
  Fixture f;
  make_fixture(&f, L"place-twice");
  const std::vector<std::pair<std::string, std::string>> items = {
      {"Documents/a.txt", "alpha"}, {"Documents/sub/b.txt", pattern(300000, 'x')}, {"Music/c", ""},
      {"Pictures/d.jpg", "delta"},
  };
  write_file(f.profile + L"\\Pictures\\d.jpg", "DELTA");  // the new PC's own file of the same size
  for (const auto& item : items) place(&f, item.first, item.second);
  std::map<std::wstring, std::string> first = files_under(f.profile);
  EXPECT_EQ(5u, first.size());
  EXPECT_EQ(4u, f.context.files_received);
  f.context.files_received = 0;
  for (const auto& item : items) place(&f, item.first, item.second);
  EXPECT_EQ(first, files_under(f.profile));
  EXPECT_EQ(4u, f.context.files_received) << "what is already there counts as arrived";
  remove_tree(f.base);
}

// Each hostile name is discarded, is not counted, and leaves the tree as it
// was: the sentinel beside the profile folder and the one inside it too.
TEST(PlacementHostileNames, DiscardedWithTheSentinelsUnchanged) {
  // Sentinels sit both beside and inside the profile folder. The snapshot covers all of base, so a
  // write anywhere under it shows.
  Fixture f;
  make_fixture(&f, L"place-hostile");
  ASSERT_TRUE(write_file(f.base + L"\\sentinel.txt", "base sentinel"));
  ASSERT_TRUE(write_file(f.profile + L"\\sentinel.txt", "profile sentinel"));
  std::map<std::wstring, std::string> before = files_under(f.base);

  std::string profile_utf8;
  // Each wide unit is narrowed to one byte, so this is right only for a path of ASCII characters.
  for (wchar_t unit : f.profile) profile_utf8 += static_cast<char>(unit);  // an ASCII temporary path
  std::string long_name = "Documents/" + std::string(260, 'a');
  // The names with an embedded NUL are built with explicit lengths, so the bytes after the NUL
  // reach placement. long_name puts 260 units after "Documents/", past any allowed path. The last
  // three names are a user folder in the wrong case, a folder outside the five, and a bare user
  // folder.
  const std::string hostile[] = {
      "Desktop/../sentinel.txt", "Desktop/../../sentinel.txt", "../sentinel.txt", "Desktop/a/../../../sentinel.txt",
      "Desktop/..", "Desktop/x/..", "..", "Documents/..\\sentinel.txt", "Desktop/./sentinel.txt",
      "/sentinel.txt", "\\sentinel.txt", profile_utf8 + "\\sentinel.txt", "Desktop/" + profile_utf8,
      "C:/sentinel.txt", "Desktop/C:\\sentinel.txt", "Desktop/c:x",
      "Desktop/sentinel.txt:stream", "Documents/a.txt::$DATA",
      "Desktop/CON", "Desktop/con.txt", "Desktop/NUL", "Desktop/nul .txt", "Desktop/AUX.tar.gz", "Desktop/PRN",
      "Desktop/COM1", "Desktop/lpt9.txt", "Desktop/CONOUT$",
      "Desktop/trailing.", "Desktop/trailing ", "Desktop/dir./x", "Desktop/dir /x",
      "Desktop/a\x01z", "Desktop/tab\there", "Desktop/bell\x07",
      "Desktop/\xc0\xae\xc0\xae/sentinel.txt", "Desktop/\xe0\x80\xae\xe0\x80\xae", "Desktop/\xff\xfe",
      "Desktop/\xed\xa0\x80x", "Desktop/cut\xe2\x82",
      std::string("Desktop/a\0b.txt", 16), std::string("Desktop/sentinel.txt\0.jpg", 25),
      long_name, "Documents/" + std::string(200, 'b') + "/" + std::string(100, 'c'),
      "Desktop/a\\b.txt", "Desktop\\..\\sentinel.txt", "Desktop/sub\\..\\..\\sentinel.txt",
      "Desktop/desktop.ini", "Pictures/Thumbs.db",
      "documents/x.txt", "Downloads/x", "Desktop",
  };
  // Each name alone must not be counted. The single tree comparison after the loop covers every
  // name at once.
  for (const std::string& name : hostile) {
    f.context.files_received = 0;
    place(&f, name, "EVIL DATA");
    EXPECT_EQ(0u, f.context.files_received) << name;
  }
  EXPECT_EQ(before, files_under(f.base)) << "the tree changed";
  remove_tree(f.base);
}

// Each cut item must leave the profile exactly as it was. The same item, whole, must then land as
// a first try would.
TEST(PlacementCuts, ACutItemLeavesNothing) {
  Fixture f;
  make_fixture(&f, L"place-cut");
  const std::string big = pattern(700000, 'c');
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::pair<std::wstring, std::string>> before;
    size_t cut;
  };
  std::string big_other = big;
  big_other[500000] ^= 1;
  // The cuts fall inside the first 262144-byte piece, at exactly two pieces, before any data, and,
  // for diff.bin, at 600000, past the changed byte at 500000.
  const Case cases[] = {
      {"new file, cut in the first chunk", "Documents/new.bin", {}, 1000},
      {"new file, cut after two chunks", "Documents/new.bin", {}, 524288},
      {"new file, no data at all", "Documents/new.bin", {}, 0},
      {"equal file there, cut", "Documents/same.bin", {{L"Documents\\same.bin", big}}, 300000},
      {"differing file there, cut after the difference", "Documents/diff.bin", {{L"Documents\\diff.bin", big_other}},
       600000},
  };
  for (const Case& c : cases) {
    // Only Documents is reset between cases; the other user folders stay as made.
    remove_tree(f.profile + L"\\Documents");
    make_folders(f.profile + L"\\Documents");
    for (const auto& file : c.before) write_file(f.profile + L"\\" + file.first, file.second);
    std::map<std::wstring, std::string> before = files_under(f.profile);
    f.context.files_received = 0;
    place(&f, c.name, big, c.cut);
    EXPECT_EQ(before, files_under(f.profile)) << c.what;
    EXPECT_EQ(0u, f.context.files_received) << c.what;
    // And the whole item afterwards lands as if nothing had happened.
    place(&f, c.name, big);
    std::map<std::wstring, std::string> after = files_under(f.profile);
    // The whole item adds one file unless an equal file is there already. New files add one, and
    // same.bin, equal to big, adds none. diff.bin differs at byte 500000, so it adds its "(From
    // Old PC)" copy.
    EXPECT_EQ(before.size() + (c.before.empty() || c.before[0].second != big ? 1 : 0), after.size()) << c.what;
    EXPECT_EQ(1u, f.context.files_received) << c.what;
  }
  remove_tree(f.base);
}

// Chrome's live file is replaced by the incoming bytes. Edge's existing 5000-byte file is kept,
// and the incoming bytes go to a copy under the Desktop instead. Both are counted.
TEST(PlacementBookmarks, LiveFileOrDesktopCopy) {
  Fixture f;
  make_fixture(&f, L"place-bookmarks");
  std::wstring appdata = f.base + L"\\appdata";
  wcscpy(as_wchar(f.context.local_appdata_dir), appdata.c_str());
  std::wstring chrome = appdata + L"\\Google\\Chrome\\User Data\\Default\\Bookmarks";
  std::wstring edge = appdata + L"\\Microsoft\\Edge\\User Data\\Default\\Bookmarks";
  make_folders(chrome.substr(0, chrome.rfind(L'\\')));
  write_file(chrome, std::string(500, 'o'));
  make_folders(edge.substr(0, edge.rfind(L'\\')));
  write_file(edge, std::string(5000, 'e'));
  // Removing the Desktop shows that placement remakes the folders above the copy.
  remove_tree(f.profile + L"\\Desktop");  // made again when needed

  place(&f, "__bookmarks__/Chrome_Bookmarks.json", "{\"chrome\":1}");
  place(&f, "__bookmarks__/Edge_Bookmarks.json", "{\"edge\":1}");
  EXPECT_EQ("{\"chrome\":1}", read_file(chrome));
  EXPECT_EQ(std::string(5000, 'e'), read_file(edge));
  EXPECT_EQ("{\"edge\":1}", read_file(f.profile + L"\\Desktop\\Old PC Bookmarks\\Edge Bookmarks (Old PC).json"));
  EXPECT_EQ(2u, f.context.files_received);
  EXPECT_FALSE(is_hidden(chrome)) << "the browser's file is an ordinary file";
  EXPECT_FALSE(is_hidden(f.profile + L"\\Desktop\\Old PC Bookmarks\\Edge Bookmarks (Old PC).json"))
      << "the Desktop copy is visible";

  // A cut bookmark file changes nothing.
  place(&f, "__bookmarks__/Chrome_Bookmarks.json", "{\"chrome\":2, \"cut\":true}", 5);
  EXPECT_EQ("{\"chrome\":1}", read_file(chrome));
  EXPECT_EQ(2u, f.context.files_received);
  // Only Chrome's own Bookmarks file may remain under Google after the cut item.
  EXPECT_EQ(1u, files_under(appdata + L"\\Google").size()) << "no temporary file left";

  // Without a local application-data folder the item is discarded.
  f.context.local_appdata_dir[0] = 0;
  place(&f, "__bookmarks__/Chrome_Bookmarks.json", "{\"chrome\":3}");
  EXPECT_EQ("{\"chrome\":1}", read_file(chrome));
  EXPECT_EQ(2u, f.context.files_received);
  remove_tree(f.base);
}

// The meta item sets apps_mask_received and is never counted as a file. A value that is too long,
// or an item that is cut, leaves the earlier mask in place.
TEST(PlacementMeta, MaskAndCount) {
  Fixture f;
  make_fixture(&f, L"place-meta");
  place(&f, "__meta__/installed_apps.txt", "apps_mask=37\n");
  EXPECT_EQ(37u, f.context.apps_mask_received);
  EXPECT_EQ(0u, f.context.files_received);
  place(&f, "__meta__/installed_apps.txt", "apps_mask=" + std::string(90, '1'));  // 100 bytes: dropped
  EXPECT_EQ(37u, f.context.apps_mask_received);
  place(&f, "__meta__/installed_apps.txt", "apps_mask=5\n", 4);  // cut
  EXPECT_EQ(37u, f.context.apps_mask_received);
  EXPECT_EQ(0u, f.context.files_received);
  remove_tree(f.base);
}


// Lists the names, without folders, that match pcl_wifi_imp_* in temp_path. The result is empty
// when nothing matches or the search fails.
std::vector<std::wstring> wifi_leftovers(const PlacementContext& context) {
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((std::wstring(as_wchar(context.temp_path)) + L"pcl_wifi_imp_*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return found;
  do found.push_back(data.cFileName);
  while (FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

// Points LUMBRO_NETSH_LOG at a log in a fresh folder for the object's lifetime. The destructor
// clears it and the delay variable, so later tests in this process do not see either.
struct NetshLog {
  std::wstring path;
  NetshLog() {
    path = make_fresh_folder(L"netsh-log") + L"\\netsh.log";
    SetEnvironmentVariableW(L"LUMBRO_NETSH_LOG", path.c_str());
  }
  ~NetshLog() {
    SetEnvironmentVariableW(L"LUMBRO_NETSH_LOG", nullptr);
    SetEnvironmentVariableW(L"LUMBRO_NETSH_DELAY_MS", nullptr);
  }
  // A missing log, which read_file reports as "<missing>", gives no lines. Lines are split on '\n'
  // with a trailing '\r' dropped, and text after the last '\n' is not returned.
  std::vector<std::string> lines() const {
    std::string text = read_file(path);
    std::vector<std::string> out;
    if (text == "<missing>") return out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line);
    }
    return out;
  }
};

TEST(PlacementWifi, WholeProfilesImportedCutOnesNotAndNothingLeft) {
  Fixture f;
  make_fixture(&f, L"place-wifi");
  // The fixture must have set a temporary folder, or the Wi-Fi items would have nowhere to go.
  ASSERT_NE(0, f.context.temp_path[0]);
  NetshLog log;
  const std::string home = "<?xml version=\"1.0\"?><WLANProfile><name>Home</name><keyMaterial>secret</keyMaterial></WLANProfile>";
  // 262143 bytes is one less than the piece size, so the whole profile arrives in one
  // place_item_data call. The cut copy stops after 100000 bytes.
  const std::string large = pattern(262143, 'w');
  place(&f, "__wifi__/Wi-Fi-Home.xml", home);
  place(&f, "__wifi__/Wi-Fi-Cut.xml", large, 100000);
  place(&f, "__wifi__/Wi-Fi-Large.xml", large);
  // Wi-Fi profiles are imported, not placed as files, so none is counted.
  EXPECT_EQ(0u, f.context.files_received);
  std::vector<std::string> lines = log.lines();
  // Two lines are expected, in order: Home, then Large. The cut profile must not appear.
  ASSERT_EQ(2u, lines.size()) << "exactly the two whole profiles were imported";
  const std::string* expected[] = {&home, &large};
  for (size_t i = 0; i < 2; ++i) {
    std::string line = lines[i];
    ASSERT_EQ(0u, line.find("add\tpcl_wifi_imp_")) << line;
    // Each line must end in a tab, the byte size, a tab and the SHA-256 hex of the expected
    // contents. This shows the import saw the whole profile, byte for byte.
    std::string tail = "\t" + std::to_string(expected[i]->size()) + "\t" + sha256_hex(*expected[i]);
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(tail, line.substr(line.size() - tail.size())) << line;
  }
  // No temporary profile file may remain after the imports.
  EXPECT_TRUE(wifi_leftovers(f.context).empty());
  remove_tree(f.base);
}

// The import is told to take 9000 ms. Placement must give up at about six seconds: between 5900
// and 8500 ms, before the delay ends.
TEST(PlacementWifi, AnImportStillRunningAfterSixSecondsIsEndedBeforeTheWipe) {
  Fixture f;
  make_fixture(&f, L"place-wifi-slow");
  NetshLog log;
  SetEnvironmentVariableW(L"LUMBRO_NETSH_DELAY_MS", L"9000");
  DWORD start = GetTickCount();
  place(&f, "__wifi__/Wi-Fi-Slow.xml", "<WLANProfile>slow</WLANProfile>");
  DWORD took = GetTickCount() - start;
  EXPECT_GE(took, 5900u);
  EXPECT_LT(took, 8500u);
  EXPECT_TRUE(wifi_leftovers(f.context).empty());
  // Six seconds plus four passes the 9000 ms delay, so a process still running would have written
  // its log line by now.
  Sleep(4000);  // past the stand-in's delay: had it lived on, it would have logged by now
  EXPECT_TRUE(log.lines().empty());
  remove_tree(f.base);
}

}  // namespace

// The temporary file goes when its handle closes, with no delete by name:
// what a process that is ended mid-file leaves is what closing leaves. A
// file renamed into place stays, visible.
TEST(PlacementTemporaryFile, GoesWithItsHandleUnlessRenamedIntoPlace) {
  // Uses the context's file interface directly: a hidden new file in Documents, written, then
  // either closed or renamed and closed.
  Fixture f;
  make_fixture(&f, L"placement-delete-on-close");
  const PlacementFiles& files = f.context.files;
  std::wstring temp = f.profile + L"\\Documents\\.pcl-incoming-test.tmp";
  std::wstring final_name = f.profile + L"\\Documents\\kept.bin";
  // The round without a rename runs first, so kept.bin cannot exist yet when that round checks it
  // is absent.
  for (bool rename : {false, true}) {
    PlacementFile file = PLACEMENT_NO_FILE;
    ASSERT_EQ(CREATE_DONE, files.create(files.context, as_char16(temp.c_str()), CREATE_HIDDEN_NEW, &file));
    const uint8_t data[] = "incoming bytes";
    // sizeof includes the terminating NUL, so 15 bytes are written.
    ASSERT_EQ(WRITE_DONE, files.write_all(files.context, file, data, sizeof data));
    if (rename) {
      ASSERT_EQ(RENAME_DONE,
                files.rename(files.context, file, as_char16(temp.c_str()), as_char16(final_name.c_str()), 0));
    }
    files.close(files.context, file);
    // In both rounds the temporary name must be gone once its handle closes.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(temp.c_str())) << rename;
    DWORD attributes = GetFileAttributesW(final_name.c_str());
    if (rename) {
      ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
      // The renamed file must no longer carry the hidden attribute it was created with.
      EXPECT_EQ(0u, attributes & FILE_ATTRIBUTE_HIDDEN);
    } else {
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, attributes);
    }
  }
  placement_release(&f.context);
}
