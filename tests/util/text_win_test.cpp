// The portable UTF-16 to UTF-8 conversion gives the same bytes as Windows'
// own WideCharToMultiByte for the texts the wizard meets.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <random>
#include <string>

#include "util/text.h"

namespace {

std::string windows_utf8(const std::u16string& text) {
  const auto* wide = reinterpret_cast<const wchar_t*>(text.c_str());
  int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
  out.resize(strlen(out.c_str()));
  return out;
}

std::string portable_utf8(const std::u16string& text) {
  char* converted = wide_to_utf8(text.c_str());
  std::string out = converted;
  free(converted);
  return out;
}

}  // namespace

TEST(WideToUtf8OnWindows, MatchesWideCharToMultiByte) {
  unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // Units drawn mostly from the edges: ASCII, the two- and three-byte
  // boundaries and both surrogate halves, in any order.
  const char16_t interesting[] = {u'a', 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xD800, 0xDBFF,
                                  0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF, u'\u00e9', u'/'};
  for (int round = 0; round < 2000; ++round) {
    std::u16string text;
    size_t length = random() % 12;
    for (size_t i = 0; i < length; ++i) text += interesting[random() % (sizeof interesting / sizeof interesting[0])];
    ASSERT_EQ(portable_utf8(text), windows_utf8(text)) << "seed " << seed << " round " << round;
  }
}
