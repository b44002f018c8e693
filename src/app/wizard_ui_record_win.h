// The handles that only the UI thread uses, in one record beside the shared
// WizardState, and the one DPI scaling of user-interface lengths. Both the
// window procedure and the painter read them; neither needs the other's
// header for it.
#pragma once
#include <windows.h>

#include "app/screen_texts.h"
#include "app/wizard_state.h"

// The colours the painter uses: the window's own, or the system's in
// high-contrast mode.
struct WizardPalette {
  bool chosen;
  bool high_contrast;
  COLORREF inks[INK_COUNT];
  COLORREF grounds[GROUND_COUNT];
  COLORREF line;
};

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
  WizardPalette palette;
  HWND texts[TEXT_ROLE_COUNT];   // the text controls, in the order of enum TextRole
};

extern WizardUi g_ui;

// A length in 96-DPI pixels scaled to the measured DPI.
int dpi_scale(int n);
