// Bounded wide text and the UTF-16 to UTF-8 conversion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "util/text.h"

namespace {

std::string to_utf8(const char16_t* text) {
  char* converted = wide_to_utf8(text);
  std::string result = converted != nullptr ? converted : "<none>";
  free(converted);
  return result;
}

}  // namespace

// Every lone surrogate, whether high, low or at the end, becomes U+FFFD (EF BF BD), while a proper
// pair becomes one four-byte sequence.
TEST(WideToUtf8, ConvertsLikeWindows) {
  struct Case {
    const char* name;
    std::u16string input;
    std::string expected;
  } cases[] = {
      {"empty", u"", ""},
      {"ascii", u"Desktop/a.txt", "Desktop/a.txt"},
      {"two-byte", u"R\u00e9sum\u00e9.docx", "R\xc3\xa9sum\xc3\xa9.docx"},
      {"three-byte", u"\u20ac5", "\xe2\x82\xac" "5"},
      {"surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"unpaired high", std::u16string(u"a") + char16_t(0xD83D) + u"b", "a\xef\xbf\xbd" "b"},
      {"unpaired low", std::u16string(1, char16_t(0xDE00)), "\xef\xbf\xbd"},
      {"high at end", std::u16string(u"x") + char16_t(0xD800), "x\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_utf8(c.input.c_str()), c.expected) << c.name;
  }
}

TEST(WideToUtf8, NoneGivesAnEmptyText) { EXPECT_EQ(to_utf8(nullptr), ""); }

TEST(WideFromUtf8Bounded, CutsAtTheLimitAndTerminates) {
  char16_t field[8];
  for (char16_t& unit : field) unit = u'#';
  // The field holds 8 units but the limit is 5. So "abcdefghij" is cut to five units, the
  // terminator goes at index 5, and index 6 keeps its '#' fill.
  wide_from_utf8_bounded(field, 8, 5, "abcdefghij");
  EXPECT_EQ(std::u16string(field), u"abcde");
  EXPECT_EQ(field[5], 0);
  EXPECT_EQ(field[6], u'#') << "units past the terminator are never written";
}

TEST(WideFromUtf8Bounded, BrokenSequencesBecomeReplacementCharacters) {
  char16_t field[16] = {};
  // 'a' is kept; C3 is cut short by '(', giving one U+FFFD, and '(' is kept; 'b' is kept; FF gives
  // a second U+FFFD; and E2 82, cut off by the end, gives a third.
  wide_from_utf8_bounded(field, 16, 15, "a\xc3(b\xff\xe2\x82");
  EXPECT_EQ(std::u16string(field), u"a\uFFFD(b\uFFFD\uFFFD");
}

// The one decoder, as both the lenient conversion and placement's strict
// check use it: the code point, or UTF8_INVALID, and how far it moved.
TEST(Utf8Next, DecodesOrRejectsEachSequence) {
  struct Case {
    const char* name;
    std::string bytes;
    char32_t expected;
    size_t consumed;
  };
  // The consumed counts show how decoding recovers. A bad lead byte (C0, F5, 80) moves one byte. A
  // complete sequence with a bad value (overlong, surrogate, past U+10FFFF) moves its full length.
  // A sequence broken or cut short moves past the bytes it had read.
  const Case cases[] = {
      {"ascii", "A", U'A', 1},
      {"nul byte inside the length", std::string(1, '\0'), 0, 1},
      {"two bytes", "\xc3\xa9", U'\u00e9', 2},
      {"three bytes", "\xe2\x82\xac", U'\u20ac', 3},
      {"four bytes", "\xf0\x9f\x98\x80", U'\U0001F600', 4},
      {"highest code point", "\xf4\x8f\xbf\xbf", U'\U0010FFFF', 4},
      {"past U+10FFFF", "\xf4\x90\x80\x80", UTF8_INVALID, 4},
      {"overlong two-byte lead", "\xc0\xaf", UTF8_INVALID, 1},
      {"overlong three bytes", "\xe0\x80\xaf", UTF8_INVALID, 3},
      {"surrogate", "\xed\xa0\x80", UTF8_INVALID, 3},
      {"stray continuation byte", "\x80", UTF8_INVALID, 1},
      {"lead byte F5", "\xf5\x80\x80\x80", UTF8_INVALID, 1},
      {"broken after one continuation", "\xe2\x82(", UTF8_INVALID, 2},
      {"cut short by the length", "\xe2\x82", UTF8_INVALID, 2},
  };
  for (const Case& c : cases) {
    size_t i = 0;
    char32_t got = utf8_next(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), &i);
    EXPECT_EQ(static_cast<uint32_t>(got), static_cast<uint32_t>(c.expected)) << c.name;
    EXPECT_EQ(i, c.consumed) << c.name;
  }
}

TEST(WideEscapeAmpersands, DoublesEachAmpersandWithinTheCapacity) {
  struct Case {
    const char* name;
    std::u16string source;
    size_t capacity;
    std::u16string expected;
  };
  // Capacity counts the terminator, so capacity 4 leaves room for 3 units of text. A doubled
  // ampersand needs two units and is dropped whole when only one fits: "ab&c" gives "ab" at
  // capacity 4 and "ab&&" at capacity 5. out[capacity] must keep its '#'.
  const Case cases[] = {
      {"none", u"Files", 16, u"Files"},
      {"one", u"Bookmarks & Wi-Fi", 32, u"Bookmarks && Wi-Fi"},
      {"already doubled stays doubled twice", u"a && b", 16, u"a &&&& b"},
      {"cut before a unit that does not fit", u"abcdef", 4, u"abc"},
      {"a pair is never split", u"ab&c", 4, u"ab"},
      {"a pair that just fits", u"ab&c", 5, u"ab&&"},
      {"empty", u"", 4, u""},
  };
  for (const Case& c : cases) {
    char16_t out[40];
    for (char16_t& unit : out) unit = u'#';
    wide_escape_ampersands(out, c.capacity, c.source.c_str());
    EXPECT_EQ(std::u16string(out), c.expected) << c.name;
    EXPECT_EQ(out[c.capacity], u'#') << c.name << ": wrote past the capacity";
  }
}

// The limit of 10 counts text units, and out has one more unit for the terminator. "C:\abc" (6
// units), a separator and "def" (3 units) make exactly 10 and fit; one more unit fails, and a
// failed join leaves out empty.
TEST(WideJoinPath, RefusesWhatDoesNotFit) {
  char16_t out[11];
  EXPECT_TRUE(wide_join_path(out, 10, u"C:\\ab", u"cd"));
  EXPECT_EQ(std::u16string(out), u"C:\\ab\\cd");
  EXPECT_TRUE(wide_join_path(out, 10, u"C:\\abc", u"def")) << "exactly 10 units";
  EXPECT_EQ(std::u16string(out), u"C:\\abc\\def");
  EXPECT_FALSE(wide_join_path(out, 10, u"C:\\abc", u"defg")) << "11 units";
  EXPECT_EQ(out[0], 0);
  EXPECT_FALSE(wide_join_path(out, 10, u"C:\\abcdefghij", u"x"));
}
