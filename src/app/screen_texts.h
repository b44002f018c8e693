// Every text the wizard draws on its window: where it goes, in which font
// and colour, on which background, and what it says. The painter draws from
// this one table, and the window places a text control on each entry, so
// that assistive technology reads exactly what is painted, where it is
// painted. Portable: lengths are 96-DPI terms, colours 0xRRGGBB.
#pragma once
#include <cstddef>
#include <cstdint>

// One edge of a rectangle: measured from the left/top (FROM_ZERO), from the
// client area's width or height, plus up to three 96-DPI terms that are
// scaled each on its own (so rounding at other DPIs matches the sum of
// scaled parts).
enum EdgeBase : uint8_t { FROM_ZERO, FROM_WIDTH, FROM_HEIGHT };
struct Edge {
  EdgeBase base;
  int terms[3];
};
struct LayoutRect {
  Edge left, top, right, bottom;
};
struct PixelRect {
  int left, top, right, bottom;
};

// The rectangle in device pixels for a client area of width by height at dpi.
PixelRect layout_resolve(const LayoutRect& rect, int width, int height, int dpi);

enum TextRole : uint8_t {
  TEXT_TITLE,
  TEXT_SUBTITLE,
  TEXT_HEADLINE,  // screen 0: the question
  TEXT_DETAIL,    // screen 0: the instruction
  TEXT_PAIR_CODE,
  TEXT_ESTIMATE,
  TEXT_CODE_LABEL,
  TEXT_FOOTER,
  TEXT_ROLE_COUNT
};

enum FontRole : uint8_t { FONT_ROLE_TITLE, FONT_ROLE_HEADING, FONT_ROLE_LABEL, FONT_ROLE_BODY, FONT_ROLE_CODE };

// Text colours and the grounds they are drawn on.
enum Ink : uint8_t {
  INK_TITLE_FIRST,  // the title's first letter
  INK_DARK,         // rest of the title, screen 0 question, code-field label
  INK_SUBTITLE,
  INK_WORKING,      // headline while working, pairing code
  INK_DONE,         // headline when done
  INK_BODY,
  INK_ESTIMATE,
  INK_FOOTER,
  INK_COUNT
};
enum Ground : uint8_t { GROUND_WHITE, GROUND_PAGE, GROUND_CODE_BOX, GROUND_COUNT };

enum TextPlacement : uint8_t {
  PLACE_SINGLE_LINE,     // one line, top-aligned, clipped
  PLACE_WRAPPED,         // broken at word boundaries, clipped below
  PLACE_CENTRED_LINE,    // one line, centred horizontally
  PLACE_CENTRED_MIDDLE,  // one line, centred both ways
};

struct TextBlock {
  TextRole role;
  FontRole font;
  Ink ink;
  Ground ground;
  TextPlacement placement;
  LayoutRect rect;
  const char16_t* text;  // the fixed text, or a field of g_wizard
};

// The colours. The done headline and the footer are a shade darker than the
// product's first design (RGB(5, 150, 105) and RGB(115, 119, 124)), which
// fell below a contrast of 4.5:1 on their grounds (3.77:1 and 4.31:1): each
// is now the lightest shade of its own hue (same HSL hue and saturation) that
// reaches 4.5:1.
uint32_t ink_colour(Ink ink);
uint32_t ground_colour(Ground ground);
constexpr uint32_t LINE_RGB = 0xDADCE0;  // header separator and card outline

// The header's two texts (title and subtitle), the same on every screen.
// The title is painted in two runs (its first letter in INK_TITLE_FIRST);
// its block covers both.
constexpr size_t HEADER_TEXT_BLOCKS = 2;
extern const TextBlock HEADER_TEXTS[HEADER_TEXT_BLOCKS];

// The texts of the card and the footer on `screen`, in drawing order, from
// g_wizard's status texts, pairing code and estimate. The pairing code and
// the estimate come only when they are not empty; a screen number outside
// 0..6 has the footer only. Returns how many were written.
constexpr size_t SCREEN_TEXT_BLOCKS_MAX = 6;
size_t screen_text_blocks(uint32_t screen, TextBlock out[SCREEN_TEXT_BLOCKS_MAX]);

// Fixed texts of the window.
extern const char16_t TITLE_TEXT[];
extern const char16_t SUBTITLE_TEXT[];
extern const char16_t ROLE_QUESTION_TEXT[];
extern const char16_t ROLE_INSTRUCTION_TEXT[];
extern const char16_t DONE_HEADLINE_TEXT[];
extern const char16_t DONE_TRADE_IN_TEXT[];
extern const char16_t CODE_FIELD_LABEL_TEXT[];
extern const char16_t FOOTER_TEXT[];
