// The main window's painting: page, header band, card, the current screen's
// texts and the footer, all drawn from the table of screen_texts.h, straight
// onto the target context without an off-screen buffer. Background erasure
// is suppressed by the window procedure, and the page background is the
// first thing drawn, which keeps flicker down. The text controls that carry
// the same texts for assistive technology paint themselves through this
// code too (paint_wizard_part), so what they show is exactly these pixels.
#include "app/paint_win.h"

#include "app/layout.h"
#include "app/screen_texts.h"
#include "app/wizard_ui_record_win.h"
#include "util/win_text.h"

namespace {

// Text placement. None of them processes "&" as a mnemonic marker, so an
// ampersand is shown as itself; DrawText clips at the rectangle unless told
// otherwise, and no ellipsis is ever added.
constexpr UINT PLACEMENT_FLAGS[] = {
    DT_SINGLELINE | DT_TOP | DT_LEFT | DT_NOPREFIX,       // PLACE_SINGLE_LINE
    DT_WORDBREAK | DT_TOP | DT_LEFT | DT_NOPREFIX,        // PLACE_WRAPPED
    DT_SINGLELINE | DT_TOP | DT_CENTER | DT_NOPREFIX,     // PLACE_CENTRED_LINE
    DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX, // PLACE_CENTRED_MIDDLE
};

constexpr wchar_t TITLE_FIRST_LETTER[] = L"T";
constexpr wchar_t TITLE_REST[] = L"alvo New PC Lumbro";

// Lengths in 96-DPI pixels; sums are formed from separately scaled terms.
constexpr int HEADER_HEIGHT = 74;
constexpr int CARD_MARGIN = 22;
constexpr int CARD_TOP = 90;
constexpr int CARD_BOTTOM_GAP = 42;
constexpr int CARD_CORNER = 18;

COLORREF colorref(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

HFONT make_font(const wchar_t* face, int size, int weight) {
  return CreateFontW(-dpi_scale(size), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

HFONT font_for(FontRole role) {
  switch (role) {
    case FONT_ROLE_TITLE: return g_ui.font_title;
    case FONT_ROLE_HEADING: return g_ui.font_heading;
    case FONT_ROLE_LABEL: return g_ui.font_label;
    case FONT_ROLE_CODE: return g_ui.font_code;
    case FONT_ROLE_BODY: break;
  }
  return g_ui.font_body;
}

RECT to_rect(const PixelRect& r) { return {r.left, r.top, r.right, r.bottom}; }

struct Painter {
  HDC dc;
  int width;
  int height;

  void text(HFONT font, COLORREF colour, RECT rect, UINT flags, const wchar_t* content) const {
    SelectObject(dc, font);
    SetTextColor(dc, colour);
    DrawTextW(dc, content, -1, &rect, flags);
  }

  void block(const TextBlock& b) const {
    RECT rect = to_rect(layout_resolve(b.rect, width, height, g_ui.dpi));
    if (b.role == TEXT_PAIR_CODE) {
      // The code box is a plain filled rectangle under the code.
      HBRUSH fill = CreateSolidBrush(g_ui.palette.grounds[GROUND_CODE_BOX]);
      FillRect(dc, &rect, fill);
      DeleteObject(fill);
    }
    text(font_for(b.font), g_ui.palette.inks[b.ink], rect, PLACEMENT_FLAGS[b.placement], as_wchar(b.text));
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
  p.text(g_ui.font_title, g_ui.palette.inks[INK_TITLE_FIRST],
         {dpi_scale(26), dpi_scale(14), dpi_scale(60), dpi_scale(48)}, PLACEMENT_FLAGS[PLACE_SINGLE_LINE],
         TITLE_FIRST_LETTER);
  p.text(g_ui.font_title, g_ui.palette.inks[INK_DARK], {dpi_scale(36), dpi_scale(14), p.width - dpi_scale(24), dpi_scale(46)},
         PLACEMENT_FLAGS[PLACE_SINGLE_LINE], TITLE_REST);
  p.block(HEADER_TEXTS[TEXT_SUBTITLE]);
}

}  // namespace

void choose_palette(bool high_contrast) {
  WizardPalette& palette = g_ui.palette;
  palette.high_contrast = high_contrast;
  if (high_contrast) {
    // The user's own colours: text and lines in the window text colour on
    // the window colour.
    COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    for (COLORREF& ink : palette.inks) ink = text;
    for (COLORREF& ground : palette.grounds) ground = GetSysColor(COLOR_WINDOW);
    palette.line = text;
    return;
  }
  for (int ink = 0; ink < INK_COUNT; ++ink) palette.inks[ink] = colorref(ink_colour(static_cast<Ink>(ink)));
  for (int ground = 0; ground < GROUND_COUNT; ++ground) {
    palette.grounds[ground] = colorref(ground_colour(static_cast<Ground>(ground)));
  }
  palette.line = colorref(LINE_RGB);
}

bool system_high_contrast() {
  HIGHCONTRASTW contrast = {};
  contrast.cbSize = sizeof contrast;
  return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

void create_fonts_and_brushes() {
  if (!g_ui.palette.chosen) {
    choose_palette(system_high_contrast());
    g_ui.palette.chosen = true;
  }
  g_ui.brush_page = CreateSolidBrush(g_ui.palette.grounds[GROUND_PAGE]);
  g_ui.brush_white = CreateSolidBrush(g_ui.palette.grounds[GROUND_WHITE]);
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

void replace_fonts_and_brushes(void (*apply)()) {
  WizardUi old = g_ui;
  create_fonts_and_brushes();
  if (apply != nullptr) apply();
  HGDIOBJ objects[] = {old.font_title, old.font_heading, old.font_label, old.font_body,
                       old.font_code,  old.brush_page,   old.brush_white};
  for (HGDIOBJ object : objects) {
    if (object != nullptr) DeleteObject(object);
  }
}

void paint_wizard(HDC dc, int width, int height) {
  Painter p = {dc, width, height};

  RECT client = {0, 0, width, height};
  FillRect(dc, &client, g_ui.brush_page);

  HPEN pen = CreatePen(PS_SOLID, 1, g_ui.palette.line);
  HGDIOBJ previous_pen = SelectObject(dc, pen);
  int previous_mode = SetBkMode(dc, TRANSPARENT);
  HGDIOBJ previous_font = SelectObject(dc, g_ui.font_title);
  COLORREF previous_colour = GetTextColor(dc);

  paint_header(p);

  HGDIOBJ previous_brush = SelectObject(dc, g_ui.brush_white);
  int corner = dpi_scale(CARD_CORNER);
  RoundRect(dc, dpi_scale(CARD_MARGIN), dpi_scale(CARD_TOP), width - dpi_scale(CARD_MARGIN),
            height - dpi_scale(CARD_BOTTOM_GAP), corner, corner);

  TextBlock blocks[SCREEN_TEXT_BLOCKS_MAX];
  size_t count = screen_text_blocks(g_wizard.screen, blocks);
  for (size_t i = 0; i < count; ++i) p.block(blocks[i]);

  SelectObject(dc, previous_brush);
  SelectObject(dc, previous_pen);
  SelectObject(dc, previous_font);
  SetTextColor(dc, previous_colour);
  SetBkMode(dc, previous_mode);
  DeleteObject(pen);
}

void paint_wizard_part(HDC dc, int left, int top, int width, int height) {
  int saved = SaveDC(dc);
  POINT previous_origin;
  OffsetViewportOrgEx(dc, -left, -top, &previous_origin);
  paint_wizard(dc, width, height);
  RestoreDC(dc, saved);
}

void paint_main_window(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  paint_wizard(dc, client.right - client.left, client.bottom - client.top);
  EndPaint(window, &paint);
}
