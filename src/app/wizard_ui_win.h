// The handles that only the UI thread uses, the main window's procedure and
// the screen switch.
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

constexpr wchar_t WINDOW_CLASS_NAME[] = L"TalvoPcLumbroWizardWnd";
constexpr wchar_t WINDOW_TITLE[] = L"Talvo New PC Lumbro (v1.0.0)";
constexpr DWORD MAIN_WINDOW_STYLE = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;  // 0x00CA0000
constexpr COLORREF PAGE_COLOUR = RGB(248, 250, 253);
constexpr COLORREF WHITE_COLOUR = RGB(255, 255, 255);

// A length in 96-DPI pixels scaled to the measured DPI.
int dpi_scale(int n);

// Stores the screen, shows the controls of that screen, hides the others and
// repaints the whole client area.
void show_screen(uint32_t screen);

LRESULT CALLBACK wizard_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Posts a notification to the main window; workers call nothing else of the UI.
void post_to_main_window(UINT message, WPARAM wparam);
