// The handles that only the UI thread uses, in one record beside the shared
// WizardState, and the one DPI scaling of user-interface lengths. Both the
// window procedure and the painter read them; neither needs the other's
// header for it.
#pragma once
#include <windows.h>

#include "app/wizard_state.h"

struct WizardUi {
  HWND main_window;
  int dpi;
  HFONT font_title;
  HFONT font_heading;
  HFONT font_label;
  HFONT font_body;
  HFONT font_code;
  HBRUSH brush_page;
  HBRUSH brush_white;
  HWND controls[CONTROL_COUNT];  // in the order of enum Control
};

extern WizardUi g_ui;

constexpr COLORREF PAGE_COLOUR = RGB(248, 250, 253);
constexpr COLORREF WHITE_COLOUR = RGB(255, 255, 255);

// A length in 96-DPI pixels scaled to the measured DPI.
int dpi_scale(int n);
