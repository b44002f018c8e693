// The painter drawn into a 32-bit DIB section without a window, at 96 and at
// 144 DPI, and probed pixel by pixel against the geometry and colours of the
// screens. Each render is also saved as a PNG under the build tree.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "../support/image_file.h"
#include "../support/win_files.h"
#include "app/layout.h"
#include "app/paint_win.h"
#include "app/wizard_ui_win.h"
#include "util/text.h"

namespace {

constexpr uint32_t PAGE = 0xF8FAFD;
constexpr uint32_t WHITE = 0xFFFFFF;
constexpr uint32_t LINE = 0xDADCE0;
constexpr uint32_t ORANGE = 0xEA580C;
constexpr uint32_t INK = 0x1F1F1F;
constexpr uint32_t BLUE = 0x0B57D0;
// The done headline and the footer: each darkened to the nearest shade of
// its hue that reaches a contrast of 4.5:1 on its ground.
constexpr uint32_t GREEN = 0x05875F;
constexpr uint32_t BODY = 0x444746;
constexpr uint32_t CODE_BOX = 0xF0F6FF;
constexpr uint32_t ESTIMATE = 0x146C2E;
constexpr uint32_t FOOTER = 0x707478;

// A text pixel of the given colour: exact where the glyph is solid. The
// renderer may smooth edges, so only pixels close to the ink count.
bool close_to(uint32_t pixel, uint32_t colour, int tolerance = 24) {
  int distance = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    int a = static_cast<int>((pixel >> shift) & 0xFF), b = static_cast<int>((colour >> shift) & 0xFF);
    distance += a > b ? a - b : b - a;
  }
  return distance <= tolerance;
}

std::string hex(uint32_t colour) {
  char text[8];
  snprintf(text, sizeof text, "%06X", colour);
  return text;
}

std::wstring build_path(const std::string& relative) {
  std::wstring path = L"Z:";
  for (char c : std::string(LUMBRO_BINARY_DIR) + "/" + relative) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    previous_ = SelectObject(dc_, bitmap_);
  }
  ~Canvas() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }

  void render() {
    for (int i = 0; i < width_ * height_; ++i) bits_[i] = 0x123456;  // nothing may stay unpainted
    paint_wizard(dc_, width_, height_);
    GdiFlush();
  }
  uint32_t at(int x, int y) const { return bits_[y * width_ + x] & 0xFFFFFF; }

  // Pixels near `colour` within [left, right) x [top, bottom).
  // The code box's fill is within the text tolerance of white, so it is
  // counted exactly.
  int count(RECT r, uint32_t colour) const {
    int tolerance = colour == 0xF0F6FF ? 0 : 24;
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += close_to(at(x, y), colour, tolerance);
    return n;
  }
  // Leftmost and rightmost column holding `colour` in the rectangle (-1 if none).
  void extent(RECT r, uint32_t colour, int* first, int* last) const {
    *first = -1;
    *last = -1;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (close_to(at(x, y), colour)) {
          if (*first < 0 || x < *first) *first = x;
          if (x > *last) *last = x;
        }
  }
  void save(const std::string& name) const {
    std::vector<uint32_t> pixels(bits_, bits_ + width_ * height_);
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    save_image(build_path("screens/" + name), pixels.data(), width_, height_);
  }
  HDC dc() const { return dc_; }

 private:
  int width_, height_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ previous_;
  uint32_t* bits_ = nullptr;
};

class PaintTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    wizard_state_reset();
    g_ui = WizardUi{};
    g_ui.dpi = GetParam();
    create_fonts_and_brushes();
    W = s(CLIENT_WIDTH);
    H = s(CLIENT_HEIGHT);
    CL = s(22);
    CT = s(90);
    CR = W - s(22);
    CB = H - s(42);
    TL = CL + s(24);
    TR = CR - s(24);
    canvas = new Canvas(W, H);
    make_folders(build_path("screens"));
  }
  void TearDown() override {
    delete canvas;
    delete_fonts_and_brushes();
  }

  int s(int n) const { return dpi_scale_for(n, GetParam()); }
  // A rectangle inside the card's text column, top and bottom from the card's top.
  RECT text_rows(int top, int bottom) const { return {TL, CT + s(top), TR, CT + s(bottom)}; }
  int line_height(HFONT font) const {
    HGDIOBJ previous = SelectObject(canvas->dc(), font);
    TEXTMETRICW metrics;
    GetTextMetricsW(canvas->dc(), &metrics);
    SelectObject(canvas->dc(), previous);
    return metrics.tmHeight;
  }
  void render(uint32_t screen, const char* name) {
    g_wizard.screen = screen;
    canvas->render();
    canvas->save(std::string(name) + "-" + std::to_string(GetParam()) + "dpi.png");
  }

  int W = 0, H = 0, CL = 0, CT = 0, CR = 0, CB = 0, TL = 0, TR = 0;
  Canvas* canvas = nullptr;
};

}  // namespace

TEST_P(PaintTest, HeaderCardAndFooterOnEveryScreen) {
  set_status_headline("Scanning your folders, browser bookmarks & Wi-Fi networks...");
  set_status_detail("Inspecting Desktop, Documents, Pictures, Music & Videos...");
  for (uint32_t screen : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
    SCOPED_TRACE("screen " + std::to_string(screen));
    render(screen, ("frame-screen" + std::to_string(screen)).c_str());
    int separator = s(74) - s(1);
    // The header band is white down to its separator; the page shows below it.
    for (int x : {0, W / 2, W - 1}) {
      EXPECT_EQ(hex(canvas->at(x, separator)), hex(LINE)) << "separator at x " << x;
      EXPECT_EQ(hex(canvas->at(x, s(74))), hex(PAGE)) << "below the band at x " << x;
    }
    EXPECT_EQ(hex(canvas->at(W - 3, 2)), hex(WHITE));
    EXPECT_EQ(hex(canvas->at(W - 3, separator - 1)), hex(WHITE));
    EXPECT_EQ(hex(canvas->at(W - 3, s(80))), hex(PAGE));

    // The card: outline on its four edges, white inside, page outside, round corners.
    int middle_y = (CT + CB) / 2, middle_x = (CL + CR) / 2;
    EXPECT_EQ(hex(canvas->at(CL, middle_y)), hex(LINE));
    EXPECT_EQ(hex(canvas->at(CL - 1, middle_y)), hex(PAGE));
    EXPECT_EQ(hex(canvas->at(CR - 1, middle_y)), hex(LINE));
    EXPECT_EQ(hex(canvas->at(CR, middle_y)), hex(PAGE));
    EXPECT_EQ(hex(canvas->at(middle_x, CT)), hex(LINE));
    EXPECT_EQ(hex(canvas->at(middle_x, CT - 1)), hex(PAGE));
    EXPECT_EQ(hex(canvas->at(middle_x, CB - 1)), hex(LINE));
    EXPECT_EQ(hex(canvas->at(middle_x, CB)), hex(PAGE));
    EXPECT_EQ(hex(canvas->at(CL + 1, middle_y)), hex(WHITE));
    EXPECT_EQ(hex(canvas->at(CR - s(4), CB - s(4))), hex(WHITE));
    EXPECT_EQ(hex(canvas->at(CL, CT)), hex(PAGE)) << "the corner is rounded";
    EXPECT_EQ(hex(canvas->at(CR - 1, CB - 1)), hex(PAGE)) << "the corner is rounded";

    // The title: an orange first letter, the rest in ink from x 36 on.
    RECT letter = {s(26), s(14), s(60), s(48)};
    EXPECT_GT(canvas->count(letter, ORANGE), s(20)) << "the orange T";
    EXPECT_EQ(canvas->count({s(26) + s(22), 0, W, s(74)}, ORANGE), 0) << "orange beyond the first letter";
    EXPECT_GT(canvas->count({s(36), s(14), W - s(24), s(46)}, INK), s(100));
    EXPECT_EQ(canvas->count({0, 0, s(36), s(74)}, INK), 0) << "the second run starts at 36";
    EXPECT_GT(canvas->count({s(26), s(44), W - s(24), s(68)}, 0x5F6368), s(50)) << "subtitle";

    // The footer: centred between 24 and W - 24, in its own rows only.
    RECT footer = {s(24), H - s(32), W - s(24), H - s(8)};
    int first = 0, last = 0;
    canvas->extent(footer, FOOTER, &first, &last);
    ASSERT_GE(first, 0) << "no footer text";
    EXPECT_LE(std::abs((first + last + 1) - W), s(6)) << "footer from " << first << " to " << last;
    EXPECT_EQ(canvas->count({0, CB, W, H - s(32)}, FOOTER), 0);
  }
}

TEST_P(PaintTest, ContentPerScreen) {
  set_status_headline("Ready to Move 1234 Files (5.6 GB) + 3 Wi-Fi Networks");
  set_status_detail("Open Talvo-PC-Lumbro.exe on your NEW PC and enter the 6-digit code above.");
  wide_from_utf8_bounded(g_wizard.buyback_estimate, BUYBACK_ESTIMATE_CAPACITY, BUYBACK_ESTIMATE_LIMIT,
                         "Brackwen Workshop Cash Trade-In Estimate: \xC2\xA3" "120\xE2\x80\x93\xC2\xA3" "180");
  ascii_copy_bounded(g_wizard.pair_code, sizeof g_wizard.pair_code, "482915");
  pair_code_display_update();

  struct Expect {
    uint32_t screen;
    uint32_t headline;        // colour of the headline, 0 for none
    bool code_box;
    bool estimate;
  } rows[] = {
      {0, 0, false, false},    {1, BLUE, false, true}, {2, BLUE, true, true},   {3, GREEN, false, true},
      {4, BLUE, false, false}, {5, BLUE, false, false}, {6, GREEN, false, false}, {7, 0, false, false},
  };
  for (const Expect& row : rows) {
    SCOPED_TRACE("screen " + std::to_string(row.screen));
    render(row.screen, ("content-screen" + std::to_string(row.screen)).c_str());
    RECT headline = row.screen >= 4 ? text_rows(18, 50) : text_rows(20, 56);
    int other = row.headline == GREEN ? BLUE : GREEN;
    if (row.headline != 0) {
      EXPECT_GT(canvas->count(headline, row.headline), s(100)) << "headline colour";
      EXPECT_EQ(canvas->count({CL, CT, CR, CB}, other), 0) << "headline in the other colour";
    }

    RECT box = text_rows(64, 148);
    if (row.code_box) {
      EXPECT_EQ(hex(canvas->at(box.left, box.top)), hex(CODE_BOX));
      EXPECT_EQ(hex(canvas->at(box.right - 1, box.bottom - 1)), hex(CODE_BOX));
      EXPECT_EQ(hex(canvas->at(box.left - 1, box.top + 2)), hex(WHITE)) << "the box has no outline";
      EXPECT_EQ(hex(canvas->at(box.right, box.bottom)), hex(WHITE));
      // The code is centred in the box both ways.
      int first = 0, last = 0;
      canvas->extent(box, BLUE, &first, &last);
      ASSERT_GE(first, 0) << "no code in the box";
      EXPECT_LE(std::abs((first + last + 1) - (box.left + box.right)), s(8));
      EXPECT_EQ(canvas->count({box.left, box.top, box.right, box.top + s(18)}, BLUE), 0) << "code not vertically centred";
      EXPECT_EQ(canvas->count({box.left, box.bottom - s(18), box.right, box.bottom}, BLUE), 0);
    } else {
      EXPECT_EQ(canvas->count({CL, CT, CR, CB}, CODE_BOX), 0) << "a code box";
    }

    int estimate_pixels = canvas->count(text_rows(258, 288), ESTIMATE);
    if (row.estimate) {
      EXPECT_GT(estimate_pixels, s(100));
    } else {
      EXPECT_EQ(estimate_pixels, 0);
    }
    EXPECT_EQ(canvas->count({0, 0, W, CT + s(258)}, ESTIMATE), 0) << "estimate colour above its row";
  }

  // Screen 2 without a code: no box, and the detail still starts at CT + 158.
  g_wizard.pair_code[0] = 0;
  pair_code_display_update();
  render(SCREEN_OLD_READY, "content-screen2-nocode");
  EXPECT_EQ(canvas->count({CL, CT, CR, CB}, CODE_BOX), 0);
  EXPECT_EQ(canvas->count(text_rows(60, 150), BODY), 0) << "detail moved up";
  EXPECT_GT(canvas->count(text_rows(158, 214), BODY), s(100));
  // Screen 1 and 3 draw the detail at CT + 66.
  render(SCREEN_OLD_SCANNING, "content-screen1-detail");
  EXPECT_GT(canvas->count(text_rows(66, 100), BODY), s(100));

  // Screen 3 shows its fixed texts whatever the status texts hold.
  set_status_headline("");
  set_status_detail("");
  render(SCREEN_OLD_DONE, "content-screen3-fixed");
  EXPECT_GT(canvas->count(text_rows(20, 56), GREEN), s(100));
  EXPECT_GT(canvas->count(text_rows(66, 214), BODY), s(200));

  // Screen 4: the code-field label in ink at (CL + 24, CT + 102)-(CL + 320, CT + 124).
  render(SCREEN_NEW_ENTER_CODE, "content-screen4-label");
  EXPECT_GT(canvas->count({TL, CT + s(102), CL + s(320), CT + s(124)}, INK), s(100));
  EXPECT_EQ(canvas->count({CL + s(320), CT + s(100), CR, CT + s(130)}, INK), 0);
}

TEST_P(PaintTest, LongHeadlineWrapsOnTheOldPcAndIsCutOnTheNewPc) {
  set_status_headline(
      "Ready to Move 123456 Files (1.2 TB) + 42 Wi-Fi Networks from Desktop, Documents, Pictures, Music, Videos "
      "and Both Browsers");
  int line = line_height(g_ui.font_heading);
  for (uint32_t screen : {1u, 2u}) {
    SCOPED_TRACE("screen " + std::to_string(screen));
    render(screen, ("long-headline-screen" + std::to_string(screen)).c_str());
    // A second line below the first, clipped at CT + 56, and never past the text edge.
    EXPECT_GT(canvas->count({TL, CT + s(20) + line, TR, CT + s(56)}, BLUE), s(20)) << "no second line";
    EXPECT_EQ(canvas->count({TL, CT + s(56), TR, CT + s(64)}, BLUE), 0) << "not clipped at CT + 56";
    EXPECT_EQ(canvas->count({TR, CT, CR, CB}, BLUE), 0) << "text past the card's text edge";
  }
  for (uint32_t screen : {4u, 5u}) {
    SCOPED_TRACE("screen " + std::to_string(screen));
    render(screen, ("long-headline-screen" + std::to_string(screen)).c_str());
    // One line that runs up to the text edge and is cut there.
    EXPECT_GT(canvas->count({TR - s(30), CT + s(18), TR, CT + s(18) + line}, BLUE), 0) << "text does not reach the edge";
    EXPECT_EQ(canvas->count({TR, CT, CR, CB}, BLUE), 0) << "text past the card's text edge";
    EXPECT_EQ(canvas->count({TL, CT + s(18) + line, TR, CB}, BLUE), 0) << "a second line";
  }
}

// In high-contrast mode every text, line and ground takes the system's
// window-text and window colours; nothing of the product's own colours stays.
TEST_P(PaintTest, HighContrastPaintsWithTheSystemColours) {
  delete_fonts_and_brushes();
  choose_palette(true);
  create_fonts_and_brushes();
  auto rgb = [](COLORREF c) -> uint32_t { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); };
  uint32_t text = rgb(GetSysColor(COLOR_WINDOWTEXT)), ground = rgb(GetSysColor(COLOR_WINDOW));
  set_status_headline("Ready to Move 12842 Files (48.3 GB) + 4 Wi-Fi Networks");
  set_status_detail("Open Talvo-PC-Lumbro.exe on your NEW PC and enter the 6-digit code above.");
  ascii_copy_bounded(g_wizard.pair_code, sizeof g_wizard.pair_code, "482915");
  pair_code_display_update();
  for (uint32_t screen : {SCREEN_OLD_READY, SCREEN_NEW_DONE}) {
    SCOPED_TRACE("screen " + std::to_string(screen));
    render(screen, ("high-contrast-screen" + std::to_string(screen)).c_str());
    EXPECT_EQ(hex(canvas->at(W / 2, s(74) - s(1))), hex(text)) << "the separator";
    EXPECT_EQ(hex(canvas->at(2, s(80))), hex(ground)) << "the page";
    EXPECT_GT(canvas->count(text_rows(20, 50), text), s(100)) << "the headline";
    EXPECT_GT(canvas->count({s(24), H - s(32), W - s(24), H - s(8)}, text), s(100)) << "the footer";
    for (uint32_t own : {BLUE, GREEN, ORANGE, CODE_BOX}) {
      EXPECT_EQ(canvas->count({0, 0, W, H}, own), 0) << hex(own);
    }
  }
  delete_fonts_and_brushes();
  choose_palette(false);
  create_fonts_and_brushes();
}

INSTANTIATE_TEST_SUITE_P(Dpi, PaintTest, ::testing::Values(96, 144),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });
