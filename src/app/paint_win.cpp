// The main window's painting. There are no static-text controls: every text
// that is not on a button, the code field or the progress bar is drawn here,
// straight onto the target context without an off-screen buffer. Background
// erasure is suppressed by the window procedure, and the page background is
// the first thing drawn, which keeps flicker down.
#include "app/paint_win.h"

#include "app/layout.h"
#include "app/wizard_ui_record_win.h"
#include "util/win_text.h"

namespace {

constexpr COLORREF LINE_COLOUR = RGB(218, 220, 224);
constexpr COLORREF TITLE_FIRST_LETTER_COLOUR = RGB(234, 88, 12);
constexpr COLORREF INK_COLOUR = RGB(31, 31, 31);
constexpr COLORREF SUBTITLE_COLOUR = RGB(95, 99, 104);
constexpr COLORREF WORKING_COLOUR = RGB(11, 87, 208);
constexpr COLORREF DONE_COLOUR = RGB(5, 150, 105);
constexpr COLORREF BODY_COLOUR = RGB(68, 71, 70);
constexpr COLORREF CODE_BOX_COLOUR = RGB(240, 246, 255);
constexpr COLORREF ESTIMATE_COLOUR = RGB(20, 108, 46);
constexpr COLORREF FOOTER_COLOUR = RGB(115, 119, 124);

// Text placement. None of them processes "&" as a mnemonic marker, so an
// ampersand is shown as itself; DrawText clips at the rectangle unless told
// otherwise, and no ellipsis is ever added.
constexpr UINT SINGLE_LINE = DT_SINGLELINE | DT_TOP | DT_LEFT | DT_NOPREFIX;
constexpr UINT WRAPPED = DT_WORDBREAK | DT_TOP | DT_LEFT | DT_NOPREFIX;
constexpr UINT CENTRED_SINGLE_LINE = DT_SINGLELINE | DT_TOP | DT_CENTER | DT_NOPREFIX;
constexpr UINT CENTRED_MIDDLE = DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX;

constexpr wchar_t TITLE_FIRST_LETTER[] = L"T";
constexpr wchar_t TITLE_REST[] = L"alvo New PC Lumbro";
constexpr wchar_t SUBTITLE[] = L"Encrypted Direct Wi-Fi Migration \u2022 Files, Browser Bookmarks & Saved Wi-Fi";
constexpr wchar_t ROLE_QUESTION[] = L"Which computer are you using right now?";
constexpr wchar_t ROLE_INSTRUCTION[] =
    L"Run Talvo-PC-Lumbro.exe on both computers connected to your home Wi-Fi or router. Start on your Old PC "
    L"first to run a free readiness scan and get your 6-digit code.";
constexpr wchar_t DONE_HEADLINE[] = L"Transfer Complete! Your Files Are on Your New PC.";
constexpr wchar_t DONE_TRADE_IN_TEXT[] =
    L"Want instant cash or bank transfer for this old computer? Bring it to Talvo (130 Wendlow Road, Brackwen) "
    L"\u2014 we securely wipe your old drive for free when you trade in!";
constexpr wchar_t CODE_FIELD_LABEL[] = L"6-Digit Pairing Code from Old PC:";
constexpr wchar_t FOOTER[] = L"Signed by Talvo-Brackwen Limited \u2022 130 Wendlow Road, Brackwen \u2022 0161 496 0000";

// Lengths in 96-DPI pixels; sums are formed from separately scaled terms.
constexpr int HEADER_HEIGHT = 74;
constexpr int CARD_MARGIN = 22;
constexpr int CARD_TOP = 90;
constexpr int CARD_BOTTOM_GAP = 42;
constexpr int CARD_CORNER = 18;
constexpr int CARD_PADDING = 24;

HFONT make_font(const wchar_t* face, int size, int weight) {
  return CreateFontW(-dpi_scale(size), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

struct Painter {
  HDC dc;
  int width;
  int height;
  // The card and the edges of the text inside it.
  int card_left, card_top, card_right, card_bottom;
  int text_left, text_right;

  // A rectangle whose top and bottom are given relative to the card's top.
  RECT in_card(int top, int bottom) const {
    return {text_left, card_top + dpi_scale(top), text_right, card_top + dpi_scale(bottom)};
  }

  void text(HFONT font, COLORREF colour, RECT rect, UINT flags, const wchar_t* content) const {
    SelectObject(dc, font);
    SetTextColor(dc, colour);
    DrawTextW(dc, content, -1, &rect, flags);
  }
};

void paint_header(const Painter& p) {
  RECT band = {0, 0, p.width, dpi_scale(HEADER_HEIGHT)};
  FillRect(p.dc, &band, g_ui.brush_white);
  // The separator lies on the band's last row; LineTo leaves out its end point.
  int separator_y = dpi_scale(HEADER_HEIGHT) - dpi_scale(1);
  MoveToEx(p.dc, 0, separator_y, nullptr);
  LineTo(p.dc, p.width, separator_y);

  // The title in two runs; the second starts at a fixed 36, not measured.
  p.text(g_ui.font_title, TITLE_FIRST_LETTER_COLOUR, {dpi_scale(26), dpi_scale(14), dpi_scale(60), dpi_scale(48)},
         SINGLE_LINE, TITLE_FIRST_LETTER);
  p.text(g_ui.font_title, INK_COLOUR, {dpi_scale(36), dpi_scale(14), p.width - dpi_scale(24), dpi_scale(46)},
         SINGLE_LINE, TITLE_REST);
  p.text(g_ui.font_body, SUBTITLE_COLOUR, {dpi_scale(26), dpi_scale(44), p.width - dpi_scale(24), dpi_scale(68)},
         SINGLE_LINE, SUBTITLE);
}

void paint_choose_role(const Painter& p) {
  p.text(g_ui.font_heading, INK_COLOUR, p.in_card(22, 56), SINGLE_LINE, ROLE_QUESTION);
  p.text(g_ui.font_body, BODY_COLOUR, p.in_card(54, 106), WRAPPED, ROLE_INSTRUCTION);
}

// Screens 1 to 3: a wrapping headline, the code box on screen 2, the detail
// and the trade-in estimate.
void paint_old_pc(const Painter& p, uint32_t screen) {
  bool done = screen == SCREEN_OLD_DONE;
  p.text(g_ui.font_heading, done ? DONE_COLOUR : WORKING_COLOUR, p.in_card(20, 56), WRAPPED,
         done ? DONE_HEADLINE : as_wchar(g_wizard.status_headline));

  if (screen == SCREEN_OLD_READY && g_wizard.pair_code_display[0] != 0) {
    RECT box = p.in_card(64, 148);
    HBRUSH fill = CreateSolidBrush(CODE_BOX_COLOUR);
    FillRect(p.dc, &box, fill);
    DeleteObject(fill);
    p.text(g_ui.font_code, WORKING_COLOUR, box, CENTRED_MIDDLE, as_wchar(g_wizard.pair_code_display));
  }

  int detail_top = screen == SCREEN_OLD_READY ? 158 : 66;
  p.text(g_ui.font_body, BODY_COLOUR, p.in_card(detail_top, 214), WRAPPED,
         done ? DONE_TRADE_IN_TEXT : as_wchar(g_wizard.status_detail));

  if (g_wizard.buyback_estimate[0] != 0) {
    p.text(g_ui.font_label, ESTIMATE_COLOUR, p.in_card(258, 288), SINGLE_LINE, as_wchar(g_wizard.buyback_estimate));
  }
}

// Screens 4 to 6: a one-line headline (cut at the card's text edge), the
// detail and, on screen 4, the code field's label.
void paint_new_pc(const Painter& p, uint32_t screen) {
  COLORREF headline_colour = screen == SCREEN_NEW_DONE ? DONE_COLOUR : WORKING_COLOUR;
  p.text(g_ui.font_heading, headline_colour, p.in_card(18, 50), SINGLE_LINE, as_wchar(g_wizard.status_headline));
  p.text(g_ui.font_body, BODY_COLOUR, p.in_card(50, 98), WRAPPED, as_wchar(g_wizard.status_detail));
  if (screen == SCREEN_NEW_ENTER_CODE) {
    RECT label = {p.text_left, p.card_top + dpi_scale(102), p.card_left + dpi_scale(320), p.card_top + dpi_scale(124)};
    p.text(g_ui.font_label, INK_COLOUR, label, SINGLE_LINE, CODE_FIELD_LABEL);
  }
}

void paint_footer(const Painter& p) {
  p.text(g_ui.font_body, FOOTER_COLOUR,
         {dpi_scale(24), p.height - dpi_scale(32), p.width - dpi_scale(24), p.height - dpi_scale(8)},
         CENTRED_SINGLE_LINE, FOOTER);
}

}  // namespace

void create_fonts_and_brushes() {
  g_ui.brush_page = CreateSolidBrush(PAGE_COLOUR);
  g_ui.brush_white = CreateSolidBrush(WHITE_COLOUR);
  g_ui.font_title = make_font(L"Segoe UI", FONT_TITLE_SIZE, 800);
  g_ui.font_heading = make_font(L"Segoe UI", FONT_HEADING_SIZE, 700);
  g_ui.font_label = make_font(L"Segoe UI", FONT_LABEL_SIZE, 600);
  g_ui.font_body = make_font(L"Segoe UI", FONT_BODY_SIZE, 400);
  g_ui.font_code = make_font(L"Consolas", FONT_CODE_SIZE, 700);
}

void delete_fonts_and_brushes() {
  HGDIOBJ* objects[] = {reinterpret_cast<HGDIOBJ*>(&g_ui.font_title), reinterpret_cast<HGDIOBJ*>(&g_ui.font_heading),
                        reinterpret_cast<HGDIOBJ*>(&g_ui.font_label), reinterpret_cast<HGDIOBJ*>(&g_ui.font_body),
                        reinterpret_cast<HGDIOBJ*>(&g_ui.font_code),  reinterpret_cast<HGDIOBJ*>(&g_ui.brush_page),
                        reinterpret_cast<HGDIOBJ*>(&g_ui.brush_white)};
  for (HGDIOBJ* object : objects) {
    if (*object != nullptr) DeleteObject(*object);
    *object = nullptr;
  }
}

void paint_wizard(HDC dc, int width, int height) {
  Painter p = {};
  p.dc = dc;
  p.width = width;
  p.height = height;
  p.card_left = dpi_scale(CARD_MARGIN);
  p.card_top = dpi_scale(CARD_TOP);
  p.card_right = width - dpi_scale(CARD_MARGIN);
  p.card_bottom = height - dpi_scale(CARD_BOTTOM_GAP);
  p.text_left = p.card_left + dpi_scale(CARD_PADDING);
  p.text_right = p.card_right - dpi_scale(CARD_PADDING);

  RECT client = {0, 0, width, height};
  FillRect(dc, &client, g_ui.brush_page);

  HPEN pen = CreatePen(PS_SOLID, 1, LINE_COLOUR);
  HGDIOBJ previous_pen = SelectObject(dc, pen);
  int previous_mode = SetBkMode(dc, TRANSPARENT);
  HGDIOBJ previous_font = SelectObject(dc, g_ui.font_title);
  COLORREF previous_colour = GetTextColor(dc);

  paint_header(p);

  HGDIOBJ previous_brush = SelectObject(dc, g_ui.brush_white);
  RoundRect(dc, p.card_left, p.card_top, p.card_right, p.card_bottom, dpi_scale(CARD_CORNER), dpi_scale(CARD_CORNER));

  uint32_t screen = g_wizard.screen;
  if (screen == SCREEN_CHOOSE_ROLE) {
    paint_choose_role(p);
  } else if (screen >= SCREEN_OLD_SCANNING && screen <= SCREEN_OLD_DONE) {
    paint_old_pc(p, screen);
  } else if (screen >= SCREEN_NEW_ENTER_CODE && screen <= SCREEN_NEW_DONE) {
    paint_new_pc(p, screen);
  }

  paint_footer(p);

  SelectObject(dc, previous_brush);
  SelectObject(dc, previous_pen);
  SelectObject(dc, previous_font);
  SetTextColor(dc, previous_colour);
  SetBkMode(dc, previous_mode);
  DeleteObject(pen);
}

void paint_main_window(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  paint_wizard(dc, client.right - client.left, client.bottom - client.top);
  EndPaint(window, &paint);
}
