// The drawing of the main window: page, header band, card, the current
// screen's texts and the footer. It draws on any device context, so the same
// code paints the window, the text controls over it and, in tests, an
// off-screen bitmap.
#pragma once
#include <windows.h>

// Fills g_ui.palette: the window's own colours, or with `high_contrast` the
// system's window and window-text colours.
void choose_palette(bool high_contrast);
// Whether the system's high-contrast mode is on.
bool system_high_contrast();

// Creates the five fonts and two brushes in g_ui for the DPI in g_ui.dpi
// (choosing the palette first when none has been chosen yet).
void create_fonts_and_brushes();
// Makes them again (for a new DPI or palette), lets `apply` hand the new
// fonts to the controls, then deletes the old ones.
void replace_fonts_and_brushes(void (*apply)());
// Deletes them and clears their handles.
void delete_fonts_and_brushes();

// Draws the whole client area (width by height device pixels) for
// g_wizard.screen from g_wizard's texts and g_ui's fonts and brushes. It
// writes nothing in either record and leaves the context's selected objects
// as it found them.
void paint_wizard(HDC dc, int width, int height);

// The same drawing for a child window at (left, top) of a client area of
// width by height: the context's origin is the child's, so it receives
// exactly the pixels of the window's own painting under it.
void paint_wizard_part(HDC dc, int left, int top, int width, int height);

// The window's paint message: begins painting and draws the whole client area.
void paint_main_window(HWND window);
