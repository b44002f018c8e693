// The main window's procedure: creation, the worker notifications, the page
// background and the shutdown that stops workers and wipes the temporary
// folder before the message loop ends.
#include "app/wizard_ui_win.h"

#include <winsock2.h>
#include <commctrl.h>

#include "app/layout.h"
#include "util/secure_wipe.h"

WizardUi g_ui;

int dpi_scale(int n) { return dpi_scale_for(n, g_ui.dpi); }

void show_screen(uint32_t screen) {
  g_wizard.screen = screen;
  for (int control = 0; control < CONTROL_COUNT; ++control) {
    if (g_ui.controls[control] == nullptr) continue;
    ShowWindow(g_ui.controls[control], control_visible_on_screen(control, screen) ? SW_SHOW : SW_HIDE);
  }
  if (g_ui.main_window != nullptr) InvalidateRect(g_ui.main_window, nullptr, TRUE);
}

void post_to_main_window(UINT message, WPARAM wparam) {
  if (g_ui.main_window != nullptr) PostMessageW(g_ui.main_window, message, wparam, 0);
}

namespace {

void on_paint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  FillRect(dc, &client, g_ui.brush_page);
  EndPaint(window, &paint);
}

void on_progress(WPARAM thousandths) {
  HWND bar = g_ui.controls[CONTROL_PROGRESS];
  if (bar != nullptr) {
    SendMessageW(bar, PBM_SETRANGE32, 0, 1000);
    SendMessageW(bar, PBM_SETPOS, thousandths, 0);
  }
  InvalidateRect(g_ui.main_window, nullptr, TRUE);
}

// The window is going away: tell a running worker to stop, close the
// listener it may be waiting on and wipe the exported profiles now.
void on_destroy() {
  flag_store(&g_wizard.stop_requested, 1);
  uintptr_t listener = listen_socket_take();
  if (listener != NO_SOCKET) closesocket(static_cast<SOCKET>(listener));
  wipe_temp_dir();
  PostQuitMessage(0);
}

}  // namespace

LRESULT CALLBACK wizard_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // the painter fills the whole client area itself
    case WM_PAINT:
      on_paint(window);
      return 0;
    case WM_APP_REFRESH:
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_APP_PROGRESS:
      on_progress(wparam);
      return 0;
    case WM_APP_SHOW_SCREEN:
      show_screen(static_cast<uint32_t>(wparam));
      return 0;
    case WM_SYSCOMMAND:
      // The window has a fixed size: without a maximise box or sizing frame
      // the user cannot ask for these, but other programs and shell
      // shortcuts can still send them.
      if ((wparam & 0xFFF0) == SC_MAXIMIZE || (wparam & 0xFFF0) == SC_SIZE) return 0;
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_DESTROY:
      on_destroy();
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}
