// The table of the window's texts: every text colour against the ground it
// is drawn on (WCAG contrast, computed here independently of the product),
// and where each text sits at 96 DPI against the screens' layout.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/screen_texts.h"
#include "app/wizard_state.h"
#include "util/text.h"

namespace {

double channel(uint32_t rgb, int shift) {
  double c = ((rgb >> shift) & 0xFF) / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(uint32_t rgb) {
  return 0.2126 * channel(rgb, 16) + 0.7152 * channel(rgb, 8) + 0.0722 * channel(rgb, 0);
}

double contrast(uint32_t a, uint32_t b) {
  double la = luminance(a), lb = luminance(b);
  return la > lb ? (la + 0.05) / (lb + 0.05) : (lb + 0.05) / (la + 0.05);
}

// Large text (at least 24 px, or 18.67 px bold) needs 3:1, all else 4.5:1.
// The title (22 px, weight 800) and the pairing code (38 px) are large.
double needed(FontRole font) { return font == FONT_ROLE_TITLE || font == FONT_ROLE_CODE ? 3.0 : 4.5; }

void fill_every_text() {
  wizard_state_reset();
  set_status_headline("Ready to Move 12842 Files (48.3 GB) + 4 Wi-Fi Networks");
  set_status_detail("Open Talvo-PC-Lumbro.exe on your NEW PC and enter the 6-digit code above.");
  ascii_copy_bounded(g_wizard.pair_code, sizeof g_wizard.pair_code, "482915");
  pair_code_display_update();
  wide_from_utf8_bounded(g_wizard.buyback_estimate, BUYBACK_ESTIMATE_CAPACITY, BUYBACK_ESTIMATE_LIMIT,
                         "Brackwen Workshop Cash Trade-In Estimate: \xC2\xA3" "140");
}

std::vector<TextBlock> blocks_of(uint32_t screen) {
  TextBlock blocks[SCREEN_TEXT_BLOCKS_MAX];
  size_t count = screen_text_blocks(screen, blocks);
  return std::vector<TextBlock>(blocks, blocks + count);
}

TEST(ScreenTexts, EveryTextColourReachesItsContrast) {
  fill_every_text();
  std::vector<TextBlock> all(HEADER_TEXTS, HEADER_TEXTS + HEADER_TEXT_BLOCKS);
  for (uint32_t screen = 0; screen < SCREEN_COUNT; ++screen) {
    for (const TextBlock& b : blocks_of(screen)) all.push_back(b);
  }
  for (const TextBlock& b : all) {
    double ratio = contrast(ink_colour(b.ink), ground_colour(b.ground));
    EXPECT_GE(ratio, needed(b.font)) << "text role " << int(b.role) << " ink " << int(b.ink) << " on ground "
                                     << int(b.ground) << ": " << ratio;
  }
  // The title's first letter has a colour of its own.
  EXPECT_GE(contrast(ink_colour(INK_TITLE_FIRST), ground_colour(GROUND_WHITE)), needed(FONT_ROLE_TITLE));
}

// The two colours that were below 4.5:1 are shades of their own hue that
// just reach it: the same hue, and no more than a step past the limit.
TEST(ScreenTexts, DarkenedColoursKeepTheirHue) {
  struct Case {
    const char* name;
    Ink ink;
    Ground ground;
    uint32_t original;
  } cases[] = {
      {"done headline", INK_DONE, GROUND_WHITE, 0x059669},
      {"footer", INK_FOOTER, GROUND_PAGE, 0x73777C},
  };
  auto hue = [](uint32_t rgb) {
    double r = ((rgb >> 16) & 0xFF) / 255.0, g = ((rgb >> 8) & 0xFF) / 255.0, b = (rgb & 0xFF) / 255.0;
    double max = std::fmax(r, std::fmax(g, b)), min = std::fmin(r, std::fmin(g, b)), d = max - min;
    double h = max == r ? std::fmod((g - b) / d, 6.0) : max == g ? (b - r) / d + 2 : (r - g) / d + 4;
    return h * 60 < 0 ? h * 60 + 360 : h * 60;
  };
  for (const Case& c : cases) {
    uint32_t now = ink_colour(c.ink);
    EXPECT_LT(contrast(c.original, ground_colour(c.ground)), 4.5) << c.name << ": the original was below";
    double ratio = contrast(now, ground_colour(c.ground));
    EXPECT_GE(ratio, 4.5) << c.name;
    EXPECT_LT(ratio, 4.6) << c.name << ": darker than it needs to be";
    EXPECT_NEAR(hue(now), hue(c.original), 3.5) << c.name;
    EXPECT_LT(luminance(now), luminance(c.original)) << c.name;
  }
}

// Top and bottom at 96 DPI of each text on the screens, as the layout gives
// them (header band 0-74, card 90-486, footer 496-520).
TEST(ScreenTexts, PlacesAndTextsAt96Dpi) {
  fill_every_text();
  struct Row {
    uint32_t screen;
    TextRole role;
    int top, bottom, left, right;
    std::u16string text;  // empty: the state's own text, not checked here
  } rows[] = {
      {0, TEXT_HEADLINE, 112, 146, 46, 710, u"Which computer are you using right now?"},
      {0, TEXT_DETAIL, 144, 196, 46, 710, ROLE_INSTRUCTION_TEXT},
      {2, TEXT_HEADLINE, 110, 146, 46, 710, u""},
      {2, TEXT_PAIR_CODE, 154, 238, 46, 710, u"482 - 915"},
      {2, TEXT_DETAIL, 248, 304, 46, 710, u""},
      {2, TEXT_ESTIMATE, 348, 378, 46, 710, u""},
      {1, TEXT_DETAIL, 156, 304, 46, 710, u""},
      {3, TEXT_HEADLINE, 110, 146, 46, 710, u"Transfer Complete! Your Files Are on Your New PC."},
      {3, TEXT_DETAIL, 156, 304, 46, 710, DONE_TRADE_IN_TEXT},
      {4, TEXT_HEADLINE, 108, 140, 46, 710, u""},
      {4, TEXT_DETAIL, 140, 188, 46, 710, u""},
      {4, TEXT_CODE_LABEL, 192, 214, 46, 342, u"6-Digit Pairing Code from Old PC:"},
      {6, TEXT_HEADLINE, 108, 140, 46, 710, u""},
      {5, TEXT_FOOTER, 496, 520, 24, 732, FOOTER_TEXT},
      {7, TEXT_FOOTER, 496, 520, 24, 732, FOOTER_TEXT},
  };
  for (const Row& row : rows) {
    const TextBlock* found = nullptr;
    std::vector<TextBlock> blocks = blocks_of(row.screen);
    for (const TextBlock& b : blocks) {
      if (b.role == row.role) found = &b;
    }
    SCOPED_TRACE("screen " + std::to_string(row.screen) + " role " + std::to_string(row.role));
    ASSERT_NE(found, nullptr);
    PixelRect r = layout_resolve(found->rect, 756, 528, 96);
    EXPECT_EQ(r.top, row.top);
    EXPECT_EQ(r.bottom, row.bottom);
    EXPECT_EQ(r.left, row.left);
    EXPECT_EQ(r.right, row.right);
    if (!row.text.empty()) EXPECT_EQ(std::u16string(found->text), row.text);
  }
  // A screen outside 0..6 has the footer only; screens 0 and 4 to 6 never
  // show the estimate; the code comes only on screen 2.
  EXPECT_EQ(blocks_of(7).size(), 1u);
  for (uint32_t screen : {0u, 4u, 5u, 6u}) {
    for (const TextBlock& b : blocks_of(screen)) {
      EXPECT_NE(b.role, TEXT_ESTIMATE) << screen;
      EXPECT_NE(b.role, TEXT_PAIR_CODE) << screen;
    }
  }
}

TEST(ScreenTexts, CodeAndEstimateOnlyWhenSet) {
  wizard_state_reset();
  for (const TextBlock& b : blocks_of(SCREEN_OLD_READY)) {
    EXPECT_NE(b.role, TEXT_PAIR_CODE);
    EXPECT_NE(b.role, TEXT_ESTIMATE);
  }
  // At 144 DPI each term is scaled on its own: 90 + 158 gives 135 + 237.
  for (const TextBlock& b : blocks_of(SCREEN_OLD_READY)) {
    if (b.role == TEXT_DETAIL) EXPECT_EQ(layout_resolve(b.rect, 1134, 792, 144).top, 135 + 237);
  }
}

}  // namespace
