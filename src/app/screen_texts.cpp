// The table of the window's texts; see screen_texts.h.
#include "app/screen_texts.h"

#include "app/layout.h"
#include "app/wizard_state.h"

// The painted title comes from its own two runs in paint_win.cpp, so a change here alters only
// what assistive technology reads.
const char16_t TITLE_TEXT[] = u"Talvo New PC Lumbro";
const char16_t SUBTITLE_TEXT[] = u"Encrypted Direct Wi-Fi Migration \u2022 Files, Browser Bookmarks & Saved Wi-Fi";
const char16_t ROLE_QUESTION_TEXT[] = u"Which computer are you using right now?";
const char16_t ROLE_INSTRUCTION_TEXT[] =
    u"Run Talvo-PC-Lumbro.exe on both computers connected to your home Wi-Fi or router. Start on your Old PC "
    u"first to run a free readiness scan and get your 6-digit code.";
// These two texts replace the status texts only on screen 3, and only when not_sent_count is 0.
const char16_t DONE_HEADLINE_TEXT[] = u"Transfer Complete! Your Files Are on Your New PC.";
const char16_t DONE_TRADE_IN_TEXT[] =
    u"Want instant cash or bank transfer for this old computer? Bring it to Talvo (130 Wendlow Road, Brackwen) "
    u"\u2014 we securely wipe your old drive for free when you trade in!";
const char16_t CODE_FIELD_LABEL_TEXT[] = u"6-Digit Pairing Code from Old PC:";
const char16_t FOOTER_TEXT[] = u"Signed by Talvo-Brackwen Limited \u2022 130 Wendlow Road, Brackwen \u2022 0161 496 0000";

namespace {

// The entries are indexed by Ink, so their order must follow the enum. ink_colour sends an index
// past the end to the INK_DARK entry.
constexpr uint32_t INKS[INK_COUNT] = {
    0xEA580C,  // INK_TITLE_FIRST
    0x1F1F1F,  // INK_DARK
    0x5F6368,  // INK_SUBTITLE
    0x0B57D0,  // INK_WORKING
    0x05875F,  // INK_DONE: RGB(5, 135, 95), 4.53:1 on white
    0x444746,  // INK_BODY
    0x146C2E,  // INK_ESTIMATE
    0x707478,  // INK_FOOTER: RGB(112, 116, 120), 4.50:1 on the page
};
// The grounds are in Ground order: white, page, then code box.
constexpr uint32_t GROUNDS[GROUND_COUNT] = {0xFFFFFF, 0xF8FAFD, 0xF0F6FF};

// Card geometry: the card's left edge is 22, its top 90, and text inside it
// runs from 22 + 24 to W - 22 - 24.
constexpr Edge TEXT_LEFT = {FROM_ZERO, {22, 24, 0}};
// The right edge is measured from the width. At 756 wide and 96 DPI it resolves to 756 - 22 - 24 =
// 710.
constexpr Edge TEXT_RIGHT = {FROM_WIDTH, {-22, -24, 0}};
// A card edge is 90 plus the offset, each scaled on its own. At 144 DPI, card(20) is 135 + 30 =
// 165.
constexpr Edge card(int offset) { return {FROM_ZERO, {90, offset, 0}}; }
constexpr LayoutRect in_card(int top, int bottom) { return {TEXT_LEFT, card(top), TEXT_RIGHT, card(bottom)}; }

// The fields are given in TextBlock's order, and the function is constexpr so HEADER_TEXTS can be
// built from it.
constexpr TextBlock block(TextRole role, FontRole font, Ink ink, Ground ground, TextPlacement placement,
                          LayoutRect rect, const char16_t* text) {
  return {role, font, ink, ground, placement, rect, text};
}

// Each term is rounded on its own and then added, so zero terms add nothing. At 120 DPI, {22, 24,
// 0} gives 28 + 30 = 58.
int resolve_edge(const Edge& edge, int width, int height, int dpi) {
  int base = edge.base == FROM_WIDTH ? width : edge.base == FROM_HEIGHT ? height : 0;
  for (int term : edge.terms) base += dpi_scale_for(term, dpi);
  return base;
}

// The footer is a band on the page ground below the card, from H - 32 to H - 8. At a height of 528
// that is 496 to 520.
TextBlock footer() {
  return block(TEXT_FOOTER, FONT_ROLE_BODY, INK_FOOTER, GROUND_PAGE, PLACE_CENTRED_LINE,
               {{FROM_ZERO, {24, 0, 0}}, {FROM_HEIGHT, {-32, 0, 0}}, {FROM_WIDTH, {-24, 0, 0}},
                {FROM_HEIGHT, {-8, 0, 0}}},
               FOOTER_TEXT);
}

// Screens 1 to 3: a wrapping headline, the code box on screen 2, the detail
// and the trade-in estimate. Screen 3 shows the status texts instead of its
// fixed ones when the transfer finished without sending every file whole.
size_t old_pc_blocks(uint32_t screen, TextBlock* out) {
  // On screens 1 and 2, and on screen 3 with unsent files, the headline uses the status text in
  // the working ink.
  bool done = screen == SCREEN_OLD_DONE && g_wizard.not_sent_count == 0;
  size_t n = 0;
  out[n++] = block(TEXT_HEADLINE, FONT_ROLE_HEADING, done ? INK_DONE : INK_WORKING, GROUND_WHITE, PLACE_WRAPPED,
                   in_card(20, 56), done ? DONE_HEADLINE_TEXT : g_wizard.status_headline);
  // The code box appears only on screen 2 and only while a code is displayed.
  if (screen == SCREEN_OLD_READY && g_wizard.pair_code_display[0] != 0) {
    out[n++] = block(TEXT_PAIR_CODE, FONT_ROLE_CODE, INK_WORKING, GROUND_CODE_BOX, PLACE_CENTRED_MIDDLE,
                     in_card(64, 148), g_wizard.pair_code_display);
  }
  // On screen 2 the detail starts below the code box, which ends at 148. Elsewhere it starts just
  // under the headline, which ends at 56.
  int detail_top = screen == SCREEN_OLD_READY ? 158 : 66;
  out[n++] = block(TEXT_DETAIL, FONT_ROLE_BODY, INK_BODY, GROUND_WHITE, PLACE_WRAPPED, in_card(detail_top, 214),
                   done ? DONE_TRADE_IN_TEXT : g_wizard.status_detail);
  // The estimate can appear on any of screens 1 to 3 whenever it is non-empty.
  if (g_wizard.buyback_estimate[0] != 0) {
    out[n++] = block(TEXT_ESTIMATE, FONT_ROLE_LABEL, INK_ESTIMATE, GROUND_WHITE, PLACE_SINGLE_LINE, in_card(258, 288),
                     g_wizard.buyback_estimate);
  }
  // At most four blocks are returned here, so five with the footer, within the limit of six.
  return n;
}

// Screens 4 to 6: a one-line headline (cut at the card's text edge), the
// detail and, on screen 4, the code field's label.
size_t new_pc_blocks(uint32_t screen, TextBlock* out) {
  size_t n = 0;
  // The done ink is used only on screen 6.
  out[n++] = block(TEXT_HEADLINE, FONT_ROLE_HEADING, screen == SCREEN_NEW_DONE ? INK_DONE : INK_WORKING,
                   GROUND_WHITE, PLACE_SINGLE_LINE, in_card(18, 50), g_wizard.status_headline);
  out[n++] = block(TEXT_DETAIL, FONT_ROLE_BODY, INK_BODY, GROUND_WHITE, PLACE_WRAPPED, in_card(50, 98),
                   g_wizard.status_detail);
  if (screen == SCREEN_NEW_ENTER_CODE) {
    // The label's right edge is fixed at 22 + 320 from the left, not from the width, so a wider
    // window does not widen it.
    out[n++] = block(TEXT_CODE_LABEL, FONT_ROLE_LABEL, INK_DARK, GROUND_WHITE, PLACE_SINGLE_LINE,
                     {TEXT_LEFT, card(102), {FROM_ZERO, {22, 320, 0}}, card(124)}, CODE_FIELD_LABEL_TEXT);
  }
  return n;
}

}  // namespace

// The title block's rectangle spans both painted runs.
const TextBlock HEADER_TEXTS[HEADER_TEXT_BLOCKS] = {
    block(TEXT_TITLE, FONT_ROLE_TITLE, INK_DARK, GROUND_WHITE, PLACE_SINGLE_LINE,
          {{FROM_ZERO, {26, 0, 0}}, {FROM_ZERO, {14, 0, 0}}, {FROM_WIDTH, {-24, 0, 0}}, {FROM_ZERO, {48, 0, 0}}},
          TITLE_TEXT),
    block(TEXT_SUBTITLE, FONT_ROLE_BODY, INK_SUBTITLE, GROUND_WHITE, PLACE_SINGLE_LINE,
          {{FROM_ZERO, {26, 0, 0}}, {FROM_ZERO, {44, 0, 0}}, {FROM_WIDTH, {-24, 0, 0}}, {FROM_ZERO, {68, 0, 0}}},
          SUBTITLE_TEXT),
};

uint32_t ink_colour(Ink ink) { return ink < INK_COUNT ? INKS[ink] : INKS[INK_DARK]; }
uint32_t ground_colour(Ground ground) { return ground < GROUND_COUNT ? GROUNDS[ground] : GROUNDS[GROUND_WHITE]; }

// The four edges are resolved independently, each from its own base.
PixelRect layout_resolve(const LayoutRect& rect, int width, int height, int dpi) {
  return {resolve_edge(rect.left, width, height, dpi), resolve_edge(rect.top, width, height, dpi),
          resolve_edge(rect.right, width, height, dpi), resolve_edge(rect.bottom, width, height, dpi)};
}

// The range tests depend on the screen enum keeping its order from 0 to 6.
size_t screen_text_blocks(uint32_t screen, TextBlock out[SCREEN_TEXT_BLOCKS_MAX]) {
  size_t n = 0;
  if (screen == SCREEN_CHOOSE_ROLE) {
    out[n++] = block(TEXT_HEADLINE, FONT_ROLE_HEADING, INK_DARK, GROUND_WHITE, PLACE_SINGLE_LINE, in_card(22, 56),
                     ROLE_QUESTION_TEXT);
    out[n++] = block(TEXT_DETAIL, FONT_ROLE_BODY, INK_BODY, GROUND_WHITE, PLACE_WRAPPED, in_card(54, 106),
                     ROLE_INSTRUCTION_TEXT);
  } else if (screen >= SCREEN_OLD_SCANNING && screen <= SCREEN_OLD_DONE) {
    n = old_pc_blocks(screen, out);
  } else if (screen >= SCREEN_NEW_ENTER_CODE && screen <= SCREEN_NEW_DONE) {
    n = new_pc_blocks(screen, out);
  }
  // The footer is always last, so the count is at least 1.
  out[n++] = footer();
  return n;
}
