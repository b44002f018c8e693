// Placement's decisions on item names: the classification table, the
// user-folder destinations (with every kind of hostile name), the
// "(From Old PC)" names and the meta text.
#include <gtest/gtest.h>

#include <string>

#include "newpc/placement_rules.h"
#include "util/text.h"

namespace {

// Returns the converted path, or "<discarded>" when user_file_destination refuses the name. The
// default profile is C:\Users\ann. The name goes in as data plus size, so an embedded NUL reaches
// the function rather than ending the string.
std::u16string destination(const std::string& name, const char16_t* profile = u"C:\\Users\\ann") {
  char16_t out[PLACEMENT_PATH_CAPACITY];
  if (!user_file_destination(profile, name.data(), name.size(), out)) return u"<discarded>";
  return out;
}

// Converts UTF-16 to a UTF-8 std::string so gtest can print it on failure. The buffer from
// wide_to_utf8 is released with free.
std::string narrow(const std::u16string& text) {
  char* utf8 = wide_to_utf8(text.c_str());
  std::string out = utf8;
  free(utf8);
  return out;
}

// Each case pairs a name and the appdata flag with the expected kind and browser. Matching is
// exact and case-sensitive: "documents/" and a suffix after "installed_apps.txt" are both
// discarded. Bookmark files are recognised only when appdata is true.
TEST(Classify, TableInOrder) {
  struct Case {
    std::string name;
    bool appdata;
    ItemKind kind;
    BookmarkBrowser browser;
  };
  // Cases built as std::string with an explicit length keep their NUL bytes. A NUL anywhere in the
  // name, even trailing, makes it discarded.
  const Case cases[] = {
      {"__meta__/installed_apps.txt", true, ITEM_META, BOOKMARKS_NONE},
      {"__meta__/installed_apps.txtx", true, ITEM_DISCARDED, BOOKMARKS_NONE},
      {"__wifi__/Wi-Fi-Home.xml", true, ITEM_WIFI, BOOKMARKS_NONE},
      {"__meta__/not_sent.txt", true, ITEM_NOT_SENT, BOOKMARKS_NONE},
      {"__meta__/not_sent.txt2", true, ITEM_DISCARDED, BOOKMARKS_NONE},
      {"__wifi__/a..b.xml", true, ITEM_WIFI, BOOKMARKS_NONE},
      {"__wifi__/..", true, ITEM_DISCARDED, BOOKMARKS_NONE},
      {"__wifi__/x:y.xml", true, ITEM_DISCARDED, BOOKMARKS_NONE},
      {"__bookmarks__/Chrome_Bookmarks.json", true, ITEM_BOOKMARKS, BOOKMARKS_CHROME},
      {"__bookmarks__/Edge_Bookmarks.json", true, ITEM_BOOKMARKS, BOOKMARKS_EDGE},
      {"__bookmarks__/Chrome_Bookmarks.json", false, ITEM_DISCARDED, BOOKMARKS_NONE},
      {"__bookmarks__/Edge_Bookmarks.json", false, ITEM_DISCARDED, BOOKMARKS_NONE},
      {"__bookmarks__/Firefox.json", true, ITEM_DISCARDED, BOOKMARKS_NONE},
      {"Desktop/a.txt", true, ITEM_USER_FILE, BOOKMARKS_NONE},
      {"Documents/Taxes/2023.pdf", true, ITEM_USER_FILE, BOOKMARKS_NONE},
      {"Pictures/x.jpg", true, ITEM_USER_FILE, BOOKMARKS_NONE},
      {"Music/README", true, ITEM_USER_FILE, BOOKMARKS_NONE},
      {"Videos/v.mp4", true, ITEM_USER_FILE, BOOKMARKS_NONE},
      {"documents/x.txt", true, ITEM_DISCARDED, BOOKMARKS_NONE},
      {"Downloads/x", true, ITEM_DISCARDED, BOOKMARKS_NONE},
      {"Desktop", true, ITEM_DISCARDED, BOOKMARKS_NONE},
      {"/x", true, ITEM_DISCARDED, BOOKMARKS_NONE},
      {"\\x", true, ITEM_DISCARDED, BOOKMARKS_NONE},
      {"C:/x", true, ITEM_DISCARDED, BOOKMARKS_NONE},
      {"Desktop/a:b", true, ITEM_DISCARDED, BOOKMARKS_NONE},
      // two dots inside a name are ordinary; ".." as a whole component is refused
      {"Desktop/a..b.txt", true, ITEM_USER_FILE, BOOKMARKS_NONE},
      {"Music/AC..DC - Back in Black.mp3", true, ITEM_USER_FILE, BOOKMARKS_NONE},
      {"Documents/Notes 2019..2020/a.txt", true, ITEM_USER_FILE, BOOKMARKS_NONE},
      {"Desktop/..", true, ITEM_DISCARDED, BOOKMARKS_NONE},
      {"Desktop/../x", true, ITEM_DISCARDED, BOOKMARKS_NONE},
      {"Desktop/a\\..\\x", true, ITEM_DISCARDED, BOOKMARKS_NONE},
      {"Desktop/...", true, ITEM_USER_FILE, BOOKMARKS_NONE},
      {std::string("\0Desktop/x", 10), true, ITEM_DISCARDED, BOOKMARKS_NONE},
      {std::string("Desktop/a\0b", 11), true, ITEM_DISCARDED, BOOKMARKS_NONE},
      {std::string("__meta__/installed_apps.txt\0", 28), true, ITEM_DISCARDED, BOOKMARKS_NONE},
      {"Desktop/\xff.txt", true, ITEM_DISCARDED, BOOKMARKS_NONE},
      {"__wifi__/\xc0\xaf", true, ITEM_DISCARDED, BOOKMARKS_NONE},
  };
  for (const Case& c : cases) {
    // The size is passed explicitly, so the NUL-bearing cases are judged on every byte.
    ItemClass got = classify_item_name(c.name.data(), c.name.size(), c.appdata);
    EXPECT_EQ(c.kind, got.kind) << c.name;
    EXPECT_EQ(c.browser, got.browser) << c.name;
  }
}

// Forward slashes become backslashes under the profile, and UTF-8 becomes UTF-16, so the four-byte
// emoji turns into a surrogate pair. Names that only begin like device names (CONSOLE, com10) are
// kept.
TEST(UserFileDestination, OrdinaryNamesMapUnderTheProfile) {
  struct Case {
    std::string name;
    std::u16string expected;
  };
  const Case cases[] = {
      {"Documents/Taxes/2023.pdf", u"C:\\Users\\ann\\Documents\\Taxes\\2023.pdf"},
      {"Music/README", u"C:\\Users\\ann\\Music\\README"},
      {"Pictures/2019.trip/IMG_1", u"C:\\Users\\ann\\Pictures\\2019.trip\\IMG_1"},
      {"Desktop/.profile", u"C:\\Users\\ann\\Desktop\\.profile"},
      {"Desktop/Caf\xc3\xa9 \xc3\x9cn\xc3\xaf.txt", u"C:\\Users\\ann\\Desktop\\Caf\u00e9 \u00dcn\u00ef.txt"},
      {"Videos/\xf0\x9f\x8e\xac film.mp4", u"C:\\Users\\ann\\Videos\\\U0001F3AC film.mp4"},
      {"Documents/CONSOLE.txt", u"C:\\Users\\ann\\Documents\\CONSOLE.txt"},
      {"Documents/com10", u"C:\\Users\\ann\\Documents\\com10"},
      {"Documents/.hidden", u"C:\\Users\\ann\\Documents\\.hidden"},
      {"Documents/a b/c.d.e", u"C:\\Users\\ann\\Documents\\a b\\c.d.e"},
  };
  // Both sides are narrowed so a mismatch prints readable text.
  for (const Case& c : cases) EXPECT_EQ(narrow(c.expected), narrow(destination(c.name))) << c.name;
}

// Every one of these is discarded, whatever the folder it claims.
TEST(UserFileDestination, HostileNamesAreDiscarded) {
  // 300 units, so the component passes 259 once joined to "C:\Users\ann\Documents\".
  const std::string long_component(300, 'a');
  // Each entry is expected to come back as "<discarded>". This includes COM followed by a
  // superscript one, which the test treats like COM1, and a name that is too long only after
  // joining.
  const std::string hostile[] = {
      // ".." in every position, and "." components
      "Desktop/../x", "Desktop/..", "Desktop/a/../../x", "Desktop/x/..", "Documents/..\\x", "Desktop/./x",
      "Desktop/.", "Desktop/a/.", "Desktop//x", "Desktop/", "Desktop/x/",
      // absolute paths and drive letters
      "/Desktop/x", "\\Desktop\\x", "Desktop/C:/Windows/x", "Desktop/C:x", "C:\\Users\\x",
      "Desktop/\\\\server\\share\\x",
      // alternate data streams
      "Desktop/a.txt:secret", "Desktop/a.txt::$DATA", "Desktop/a:b/c",
      // reserved device names, with and without extensions, any case
      "Desktop/CON", "Desktop/con", "Desktop/PRN.txt", "Desktop/aux.tar.gz", "Desktop/NUL", "Desktop/nul .txt",
      "Desktop/COM1", "Desktop/com9.log", "Desktop/LPT1", "Desktop/lpt5.doc", "Desktop/COM\xc2\xb9",
      "Desktop/CONIN$", "Desktop/conout$.x", "Documents/CON/x.txt", "Desktop/CON ",
      // trailing dots and spaces, in the file name and in a folder
      "Desktop/a.", "Desktop/a ", "Desktop/a. ", "Desktop/dir./x", "Desktop/dir /x",
      // control characters and characters Windows refuses
      "Desktop/a\tb", "Desktop/a\nb", "Desktop/a\x1f", "Desktop/a\x7f<b", "Desktop/a<b", "Desktop/a>b",
      "Desktop/a\"b", "Desktop/a|b", "Desktop/a?b", "Desktop/a*b",
      // invalid and overlong UTF-8, surrogates, cut sequences
      "Desktop/\xc0\xae\xc0\xae/x", "Desktop/\xe0\x80\xaf", "Desktop/\xed\xa0\x80", "Desktop/\xf4\x90\x80\x80",
      "Desktop/\xc3", "Desktop/\x80", "Desktop/\xfe\xff",
      // a NUL inside the name
      std::string("Desktop/a\0.txt", 14), std::string("Desktop/x.txt\0", 14),
      // backslashes inside a component
      "Desktop/a\\b.txt", "Desktop/sub\\..\\..\\x",
      // names Explorer treats specially
      "Desktop/desktop.ini", "Pictures/Thumbs.db", "Documents/sub/DESKTOP.INI",
      // past 259 units once joined to the profile folder
      "Documents/" + long_component, "Documents/" + std::string(120, 'b') + "/" + std::string(120, 'c') + ".txt",
      // not a user folder at all
      "documents/x", "Downloads/x", "__wifi__/x", "Desktop",
  };
  for (const std::string& name : hostile) {
    EXPECT_EQ(u"<discarded>", destination(name)) << "name: " << name;
  }
}

TEST(UserFileDestination, LengthLimitIsOnTheWholeConvertedPath) {
  // "C:\Users\ann\" is 13 units; "Documents/" 10; fill the rest exactly.
  const std::u16string profile = u"C:\\Users\\ann";
  // 259 - 13 - 10 = 236 x's. The joined path is 13 + 10 + 236 = 259 units, which is exactly the
  // limit.
  std::string fits = "Documents/" + std::string(259 - 13 - 10, 'x');
  // One byte more gives 260 units, one past the limit.
  std::string one_more = fits + "y";
  EXPECT_EQ(259u, destination(fits).size());
  EXPECT_EQ(u"<discarded>", destination(one_more));
  // A two-byte UTF-8 letter is one unit; a four-byte one is two.
  std::string wide_fits = "Documents/" + std::string(259 - 13 - 10 - 2, 'x') + "\xf0\x9f\x8e\xac";
  EXPECT_EQ(259u, destination(wide_fits).size());
  // The two-byte é adds one unit, reaching 260, so the name is discarded.
  EXPECT_EQ(u"<discarded>", destination(wide_fits + "\xc3\xa9"));
  // An empty profile is refused even for an ordinary name.
  EXPECT_EQ(u"<discarded>", destination("Documents/x", u""));
}

// The suffix goes before the last dot of the final component only. Dots in folder names such as
// "2019.trip" are ignored. A name with no dot gets the suffix at the end, and a leading-dot name
// like ".profile" gets it before its dot. When n is above 1, the number is added inside the
// parentheses.
TEST(FromOldPcName, SuffixBeforeTheExtensionOfTheFileName) {
  struct Case {
    std::u16string path;
    unsigned n;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"P\\Documents\\Taxes\\2023.pdf", 1, u"P\\Documents\\Taxes\\2023 (From Old PC).pdf"},
      {u"P\\Music\\README", 1, u"P\\Music\\README (From Old PC)"},
      {u"P\\Pictures\\2019.trip\\IMG_1", 1, u"P\\Pictures\\2019.trip\\IMG_1 (From Old PC)"},
      {u"P\\Desktop\\.profile", 1, u"P\\Desktop\\ (From Old PC).profile"},
      {u"P\\Documents\\a.tar.gz", 1, u"P\\Documents\\a.tar (From Old PC).gz"},
      {u"P\\Documents\\2023.pdf", 2, u"P\\Documents\\2023 (From Old PC 2).pdf"},
      {u"P\\Music\\README", 17, u"P\\Music\\README (From Old PC 17)"},
  };
  for (const Case& c : cases) {
    char16_t out[PLACEMENT_PATH_CAPACITY];
    ASSERT_TRUE(from_old_pc_name(c.path.c_str(), c.n, out)) << narrow(c.path);
    EXPECT_EQ(narrow(c.expected), narrow(out));
  }
  // Never cut: a name that would pass 259 units has no "(From Old PC)" form.
  std::u16string near(259 - 14, u'x');
  char16_t out[PLACEMENT_PATH_CAPACITY];
  EXPECT_TRUE(from_old_pc_name(near.c_str(), 1, out));
  EXPECT_EQ(259u, wide_length(out));
  near += u'x';
  // At 246 units the result would be 260, so the call fails instead of cutting the name.
  EXPECT_FALSE(from_old_pc_name(near.c_str(), 1, out));
  // On failure the output is left as an empty string.
  EXPECT_EQ(0u, wide_length(out));
  // n = 0 has no form and is refused.
  EXPECT_FALSE(from_old_pc_name(u"a.txt", 0, out));
}

// A line is recognised only after the exact lowercase "apps_mask=". Digits are read up to the
// first non-digit, so "12x5" gives 12. An empty value or a leading "-" gives 0. Anything above
// 4294967295 is clamped to that value.
TEST(MetaText, AppsMask) {
  struct Case {
    const char* text;
    bool recognised;
    uint32_t mask;
  };
  const Case cases[] = {
      {"apps_mask=37\n", true, 37},
      {"apps_mask=0\n", true, 0},
      {"apps_mask=\n", true, 0},
      {"apps_mask=12x5", true, 12},
      {"apps_mask=4294967295\n", true, 4294967295u},
      {"apps_mask=4294967296\n", true, 4294967295u},
      {"apps_mask=99999999999999999999999999\n", true, 4294967295u},
      {"apps_mask=-5", true, 0},
      {"Apps_mask=5", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // Preset to 12345 so a recognised line must overwrite it, even with 0.
    uint32_t mask = 12345;
    EXPECT_EQ(c.recognised, parse_apps_mask(c.text, &mask)) << c.text;
    if (c.recognised) {
      EXPECT_EQ(c.mask, mask) << c.text;
    }
  }
}

}  // namespace
