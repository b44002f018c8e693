// Tables for the flat JSON helpers: escaping into a bounded request buffer
// and the four member readers, each row one rule or one fault worth keeping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "broker/json_flat.h"

namespace {

// Each row starts the destination as start, appends source through json_append_escaped with
// capacity as the buffer size, and compares the whole string with expected.
struct EscapeCase {
  const char* name;
  const char* start;  // what the destination already holds
  size_t capacity;
  const char* source;
  const char* expected;
};

// The rows show the room rule: a source byte is taken only while the current length plus 8 is
// below capacity, and an escape then writes both its bytes. With capacity 10 and "abcdef", lengths
// 0 and 1 pass (8 and 9 are below 10) and length 2 fails (10), giving "ab". Bytes below 0x20 other
// than line feed and carriage return are dropped, while 0x7F is kept.
const EscapeCase ESCAPE_CASES[] = {
    {"quote backslash line feed, tab dropped", "", 64, "a\"b\\c\n\t", "a\\\"b\\\\c\\n"},
    {"carriage return", "", 64, "x\ry", "x\\ry"},
    {"other controls dropped, 0x7F kept", "", 64, "\x01\x1f" "A\x7f", "A\x7f"},
    {"UTF-8 copied unchanged", "", 64, "caf\xc3\xa9 \xe2\x98\x95", "caf\xc3\xa9 \xe2\x98\x95"},
    {"no slash or unicode escapes", "", 64, "/\\u", "/\\\\u"},
    {"appends after existing text", "{\"n\":\"", 64, "v", "{\"n\":\"v"},
    {"none source leaves the text", "keep", 64, nullptr, "keep"},
    {"empty source", "keep", 64, "", "keep"},
    {"room check stops at length + 8 = capacity", "", 10, "abcdef", "ab"},
    {"an escape may end at capacity - 7", "", 10, "a\"\"", "a\\\""},
    {"capacity 9 takes one byte", "", 9, "abc", "a"},
    {"capacity 8 takes nothing", "", 8, "abc", ""},
    {"cut inside a UTF-8 sequence", "", 10, "a\xc3\xa9", "a\xc3"},
    {"existing text already at the limit", "12", 10, "abc", "12"},
};

// The 'Z' fill means a missing terminator would show up as stray Z's in the compared string. The
// second check holds the text and its terminator within capacity.
TEST(JsonAppendEscaped, Table) {
  for (const EscapeCase& c : ESCAPE_CASES) {
    char buffer[128];
    memset(buffer, 'Z', sizeof buffer);
    strcpy(buffer, c.start);
    json_append_escaped(buffer, c.capacity, c.source);
    EXPECT_EQ(std::string(c.expected), std::string(buffer)) << c.name;
    EXPECT_LE(strlen(buffer) + 1, c.capacity) << c.name;
  }
}

// Twenty quotes into capacity 16. Lengths 0, 2, 4 and 6 pass the room check (the largest, 6 + 8 =
// 14, is below 16), each adding two bytes, and length 8 stops it. This gives 8 bytes, and bytes 16
// to 31 must stay 'Z'.
TEST(JsonAppendEscaped, NeverWritesPastCapacity) {
  char buffer[32];
  memset(buffer, 'Z', sizeof buffer);
  buffer[0] = '\0';
  json_append_escaped(buffer, 16, "\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"");
  EXPECT_LE(strlen(buffer), 16u - 7u);
  for (size_t i = 16; i < sizeof buffer; ++i) EXPECT_EQ('Z', buffer[i]) << i;
}

// With no terminator inside capacity, nothing is appended and no byte is changed.
TEST(JsonAppendEscaped, UnterminatedDestinationIsLeftAlone) {
  char buffer[8];
  memset(buffer, 'x', sizeof buffer);
  json_append_escaped(buffer, sizeof buffer, "abc");
  for (char c : buffer) EXPECT_EQ('x', c);
}

// A 5000-byte source into 4096 bytes never passes 4089 bytes, and the bound
// is reached when a two-byte escape starts at the last position allowed.
TEST(JsonAppendEscaped, FiveThousandBytesIntoFourKilobytes) {
  struct Source {
    const char* name;
    std::string text;
    size_t expected_length;
  };
  // Plain letters stop at 4088 because 4088 + 8 reaches 4096. Quotes step 0, 2, ... 4086 and then
  // stop at 4088. After 4087 letters the check 4095 < 4096 still passes, so one quote adds two
  // bytes and the text ends at 4089. Tabs are all dropped.
  const Source sources[] = {
      {"plain letters", std::string(5000, 'a'), 4088},
      {"all quotes", std::string(5000, '"'), 4088},
      {"escape at the last step", std::string(4087, 'a') + std::string(913, '"'), 4089},
      {"controls only", std::string(5000, '\t'), 0},
  };
  for (const Source& s : sources) {
    static char buffer[4096 + 64];
    memset(buffer, 'Z', sizeof buffer);
    buffer[0] = '\0';
    json_append_escaped(buffer, 4096, s.text.c_str());
    EXPECT_EQ(s.expected_length, strlen(buffer)) << s.name;
    EXPECT_LE(strlen(buffer), 4089u) << s.name;
    // Byte 4096 staying 'Z' shows nothing was written at or past capacity.
    EXPECT_EQ('Z', buffer[4096]) << s.name;
  }
}

struct BoolCase {
  const char* name;
  const char* answer;
  int expected;
};

// The first "ok" in the text decides the result, nesting or not. Spaces, tabs and colons are
// skipped before the value, but a line feed is not. A value starting with the word true, or a
// number such as 1 or 10, reads as 1. When the first "ok" is a string value followed by a comma,
// the result is 0 even though a later member is true.
const BoolCase BOOL_CASES[] = {
    {"true", "{\"ok\":true}", 1},
    {"space before value", "{\"ok\": true}", 1},
    {"space and colon mix", "{\"ok\" :\t: true}", 1},
    {"line feed before value", "{\"ok\":\ntrue}", 0},
    {"one", "{\"ok\":1}", 1},
    {"ten", "{\"ok\":10}", 1},
    {"bare true word at the end", "\"ok\":true", 1},
    {"quoted true", "{\"ok\":\"true\"}", 0},
    {"false", "{\"ok\":false}", 0},
    {"zero", "{\"ok\":0}", 0},
    {"null", "{\"ok\":null}", 0},
    {"capital True", "{\"ok\":True}", 0},
    {"cut true", "{\"ok\":tru", 0},
    {"missing", "{\"okay\":true}", 0},
    {"key first found as a string value", "{\"status\":\"ok\",\"ok\":true}", 0},
    {"first occurrence wins", "{\"ok\":false,\"ok\":true}", 0},
    {"nesting ignored", "{\"data\":{\"ok\":true},\"ok\":false}", 1},
};

TEST(JsonGetBool, Table) {
  for (const BoolCase& c : BOOL_CASES) EXPECT_EQ(c.expected, json_get_bool(c.answer, "ok")) << c.name;
  // A null answer or a null key gives 0.
  EXPECT_EQ(0, json_get_bool(nullptr, "ok"));
  EXPECT_EQ(0, json_get_bool("{\"ok\":true}", nullptr));
}

struct NumberCase {
  const char* name;
  const char* answer;
  double expected;
};

// The default (-1) comes back when the value starts with neither a digit nor a minus, or when the
// key's first occurrence is not followed by a value. Once a minus is seen the result is a number,
// so a lone minus, -inf, -nan and 0x10 all give 0, not the default.
const NumberCase NUMBER_CASES[] = {
    {"integer", "{\"n\":42}", 42},
    {"fraction after a space", "{\"n\": 120.6}", 120.6},
    {"leading minus", "{\"n\":-3.5}", -3.5},
    {"minus point", "{\"n\":-.5}", -0.5},
    {"exponent", "{\"n\":1.5e3}", 1500},
    {"trailing letters", "{\"n\":5abc}", 5},
    {"leading plus", "{\"n\":+3}", -1},
    {"leading point", "{\"n\":.5}", -1},
    {"line feed before value", "{\"n\":\n5}", -1},
    {"quoted", "{\"n\":\"5\"}", -1},
    {"letter", "{\"n\":x5}", -1},
    {"end of text", "{\"n\":", -1},
    {"missing", "{\"m\":5}", -1},
    {"lone minus", "{\"n\":-}", 0},
    {"hexadecimal is not read", "{\"n\":0x10}", 0},
    {"minus infinity is not read", "{\"n\":-inf}", 0},
    {"minus nan is not read", "{\"n\":-nan}", 0},
    {"key first found as a string value", "{\"a\":\"n\",\"n\":7}", -1},
};

TEST(JsonGetNumber, Table) {
  for (const NumberCase& c : NUMBER_CASES) EXPECT_DOUBLE_EQ(c.expected, json_get_number(c.answer, "n", -1)) << c.name;
}

TEST(JsonGetNumber, OverflowGivesInfinityAsAtofDoes) {
  // A value past the double range comes back as infinity, and a minus before unread hexadecimal
  // still gives a result with the sign bit set.
  EXPECT_TRUE(std::isinf(json_get_number("{\"n\":1e999}", "n", -1)));
  EXPECT_TRUE(std::signbit(json_get_number("{\"n\":-0x5}", "n", -1)));
}

struct IntCase {
  const char* name;
  const char* answer;
  int64_t expected;
};

const IntCase INT_CASES[] = {
    {"port", "{\"n\":50123}", 50123},
    {"negative", "{\"n\":-1}", -1},
    {"after spaces and colons", "{\"n\" : : 007}", 7},
    {"fraction stops the digits", "{\"n\":12.9}", 12},
    {"largest", "{\"n\":9223372036854775807}", INT64_MAX},
    {"saturates above", "{\"n\":9223372036854775808}", INT64_MAX},
    {"saturates far above", "{\"n\":99999999999999999999999}", INT64_MAX},
    {"smallest", "{\"n\":-9223372036854775808}", INT64_MIN},
    {"saturates below", "{\"n\":-9223372036854775809}", INT64_MIN},
    {"leading plus", "{\"n\":+5}", 99},
    {"leading point", "{\"n\":.5}", 99},
    {"line feed before value", "{\"n\":\n5}", 99},
    {"quoted", "{\"n\":\"5\"}", 99},
    {"true", "{\"n\":true}", 99},
    {"lone minus", "{\"n\":-}", 0},
    {"minus space", "{\"n\":- 5}", 0},
    {"hexadecimal", "{\"n\":0x1F}", 0},
    {"missing", "{}", 99},
};

TEST(JsonGetInt, Table) {
  for (const IntCase& c : INT_CASES) EXPECT_EQ(c.expected, json_get_int(c.answer, "n", 99)) << c.name;
  // A null answer gives the default.
  EXPECT_EQ(99, json_get_int(nullptr, "n", 99));
}

struct StringCase {
  const char* name;
  const char* answer;
  size_t capacity;
  const char* expected;
};

const StringCase STRING_CASES[] = {
    {"plain", "{\"e\":\"Bad code\"}", 64, "Bad code"},
    {"spaces around the colon", "{\"e\" : \"x\"}", 64, "x"},
    {"line feeds and returns around the colon", "{\"e\"\r\n:\n\t\"x\"}", 64, "x"},
    {"escaped quote does not end the value", "{\"e\":\"a\\\"b\"}", 64, "a\"b"},
    {"escaped backslash", "{\"e\":\"a\\\\b\"}", 64, "a\\b"},
    {"escaped backslash right before the end", "{\"e\":\"a\\\\\",\"f\":1}", 64, "a\\"},
    {"escaped slash", "{\"e\":\"a\\/b\"}", 64, "a/b"},
    {"n r t escapes", "{\"e\":\"1\\n2\\r3\\t4\"}", 64, "1\n2\r3\t4"},
    {"unicode escape is copied as text", "{\"e\":\"\\u00e9\"}", 64, "u00e9"},
    {"backslash ending the text is kept", "{\"e\":\"abc\\", 64, "abc\\"},
    {"unterminated value runs to the end", "{\"e\":\"open", 64, "open"},
    {"UTF-8 copied", "{\"e\":\"caf\xc3\xa9\"}", 64, "caf\xc3\xa9"},
    {"number gives empty", "{\"e\":123}", 64, ""},
    {"null gives empty", "{\"e\":null}", 64, ""},
    {"no colon gives empty", "{\"e\" \"x\"}", 64, ""},
    {"missing gives empty", "{\"f\":\"x\"}", 64, ""},
    {"key first found as a string value", "{\"ok\":false,\"message\":\"e\",\"e\":\"Bad\"}", 64, ""},
    {"quoted word with more text is no key", "{\"x\":\"e: later\",\"e\":\"Bad\"}", 64, "Bad"},
    {"cut at capacity - 1", "{\"e\":\"abcdefgh\"}", 4, "abc"},
    {"escaped quote inside a cut value", "{\"e\":\"ab\\\"cdef\"}", 5, "ab\"c"},
    {"capacity 2 keeps one byte", "{\"e\":\"xyz\"}", 2, "x"},
    {"capacity 1 keeps nothing", "{\"e\":\"xyz\"}", 1, ""},
};

TEST(JsonGetString, Table) {
  for (const StringCase& c : STRING_CASES) {
    char out[80];
    memset(out, 'Z', sizeof out);
    json_get_string(c.answer, "e", out, c.capacity);
    EXPECT_EQ(std::string(c.expected), std::string(out)) << c.name;
    // No byte at or past capacity may change, so an overrun stops the table at the first stray
    // write.
    for (size_t i = c.capacity; i < sizeof out; ++i) ASSERT_EQ('Z', out[i]) << c.name << " wrote at " << i;
  }
}

// The output is emptied even when the answer is null or the value is not a string.
TEST(JsonGetString, EmptiesTheOutputFirst) {
  char out[16];
  strcpy(out, "stale");
  json_get_string(nullptr, "e", out, sizeof out);
  EXPECT_STREQ("", out);
  strcpy(out, "stale");
  json_get_string("{\"e\":5}", "e", out, sizeof out);
  EXPECT_STREQ("", out);
}

// The key pattern is formatted into 128 bytes: a longer key is cut and then
// also matches other members that share its first 126 characters.
TEST(JsonKeyPattern, LongKeyIsCut) {
  std::string key = std::string(126, 'k') + "XYZ";
  std::string answer = "{\"" + std::string(126, 'k') + ":7}";
  // The answer has no closing quote after its 126 k's. The cut pattern is therefore followed by
  // the colon, and 7 is read.
  EXPECT_EQ(7, json_get_int(answer.c_str(), key.c_str(), -1));
  // 125 characters and two quotes fill the pattern exactly.
  std::string longest_key(125, 'k');
  // One quote, 125 k's and one quote make 127 characters, and the terminator is the 128th byte.
  std::string answer_125 = "{\"" + longest_key + "\":8}";
  EXPECT_EQ(8, json_get_int(answer_125.c_str(), longest_key.c_str(), -1));
  // At 126 characters the closing quote is cut off, so the quote in the
  // answer is what follows the pattern and the value is not read.
  std::string cut_key(126, 'k');
  std::string answer_126 = "{\"" + cut_key + "\":9}";
  EXPECT_EQ(-1, json_get_int(answer_126.c_str(), cut_key.c_str(), -1));
}

}  // namespace
