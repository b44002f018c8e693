// The drawing of the main window: page, header band, card, the current
// screen's texts and the footer. It draws on any device context, so the same
// code paints the window and, in tests, an off-screen bitmap.
#pragma once
#include <windows.h>

// Creates the five fonts and two brushes in g_ui for the DPI in g_ui.dpi.
void create_fonts_and_brushes();
// Deletes them and clears their handles.
void delete_fonts_and_brushes();

// Draws the whole client area (width by height device pixels) for
// g_wizard.screen from g_wizard's texts and g_ui's fonts and brushes. It
// writes nothing in either record and leaves the context's selected objects
// as it found them.
void paint_wizard(HDC dc, int width, int height);

// The window's paint message: begins painting and draws the whole client area.
void paint_main_window(HWND window);
