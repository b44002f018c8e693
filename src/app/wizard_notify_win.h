// The one face of the window that workers see: the three notifications they
// post to the main window and the function that posts them. Posting never
// waits for the UI thread, and a worker touches nothing else of the window.
#pragma once
#include <cstdint>

// Window messages in the application range (WM_APP + 101..103).
constexpr unsigned WM_APP_REFRESH = 0x8065;      // wParam 0: repaint
constexpr unsigned WM_APP_PROGRESS = 0x8066;     // wParam 0..1000
constexpr unsigned WM_APP_SHOW_SCREEN = 0x8067;  // wParam the screen

// Posts `message` with `wparam` (and lParam 0) to the main window; nothing
// happens while there is no main window.
void post_to_main_window(unsigned message, uintptr_t wparam);
