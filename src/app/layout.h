// Lengths of the user interface are given in 96-DPI pixels and scaled to the
// screen's DPI in one place.
#pragma once

constexpr int BASE_DPI = 96;

// n * dpi / 96 rounded to the nearest integer (halves away from zero), as
// Windows' MulDiv does; a dpi below 1 counts as 96.
int dpi_scale_for(int n, int dpi);

// The DPI that the wizard uses for a measured value: 96 when the screen
// could not be asked (0) or reports 95 or less.
int effective_dpi(int measured);

// The main window's client area at 96 DPI.
constexpr int CLIENT_WIDTH = 756;
constexpr int CLIENT_HEIGHT = 528;

// Font sizes (character height in pixels at 96 DPI).
constexpr int FONT_TITLE_SIZE = 22;
constexpr int FONT_HEADING_SIZE = 17;
constexpr int FONT_LABEL_SIZE = 13;
constexpr int FONT_BODY_SIZE = 13;
constexpr int FONT_CODE_SIZE = 38;
