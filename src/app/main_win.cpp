// Entry point of Talvo-PC-Lumbro.exe: brings the process up in a fixed order,
// runs the message loop and releases everything in order when the window has
// closed.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <cstdlib>

#include "app/layout.h"
#include "app/paint_win.h"
#include "app/wizard_access_win.h"
#include "app/wizard_ui_win.h"
#include "oldpc/settings_pickup_win.h"
#include "util/secure_wipe.h"

namespace {

constexpr DWORD WORKER_EXIT_WAIT_MS = 2000;
constexpr DWORD DWM_WINDOW_CORNER_PREFERENCE = 33;
constexpr DWORD DWM_CORNER_ROUND = 2;

int measure_dpi() {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return BASE_DPI;
  int measured = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return effective_dpi(measured);
}

// Rounded corners where the desktop window manager offers them; dwmapi.dll
// is loaded from the system folder only, never from beside the exe.
void ask_for_rounded_corners(HWND window) {
  HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (dwm == nullptr) return;
  using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  auto set_attribute = reinterpret_cast<SetAttribute>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
  if (set_attribute != nullptr) {
    DWORD preference = DWM_CORNER_ROUND;
    set_attribute(window, DWM_WINDOW_CORNER_PREFERENCE, &preference, sizeof preference);
  }
  FreeLibrary(dwm);
}

void run_message_loop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (wizard_keyboard_message(&msg)) continue;  // the dialog keyboard handling first
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// A worker told to stop normally clears worker_busy within moments. One that
// has not done so after a bounded wait may still use the transfer list, so
// its release is left to the end of the process.
bool worker_stopped_in_time() {
  DWORD start = GetTickCount();
  while (flag_load(&g_wizard.worker_busy) != 0) {
    if (GetTickCount() - start >= WORKER_EXIT_WAIT_MS) return false;
    Sleep(10);
  }
  return true;
}

void clean_up() {
  delete_fonts_and_brushes();
  if (worker_stopped_in_time()) transfer_list_free();
  wipe_temp_dir();
  CoUninitialize();
  WSACleanup();
}

void exit_hook() { temp_dir_exit_hook(); }

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  wizard_state_reset();
  g_ui = WizardUi{};
  atexit(exit_hook);
  // Load DLLs from the system folder only: a wizard started from Downloads
  // must not pick up a planted DLL.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Exported Wi-Fi profiles (keys in clear) that a wizard which no longer
  // runs left in the temporary folder.
  sweep_stale_wifi_exports();

  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  g_ui.dpi = measure_dpi();
  create_fonts_and_brushes();
  if (!register_wizard_window_class(instance)) return 1;
  HWND window = create_wizard_window(instance);
  if (window == nullptr) return 1;
  g_ui.main_window = window;
  ask_for_rounded_corners(window);
  show_screen(SCREEN_CHOOSE_ROLE);
  after_screen_shown();
  ShowWindow(window, show_command);
  UpdateWindow(window);
  focus_first_control();  // showing the window may have given the focus to the window itself

  run_message_loop();
  clean_up();
  return 0;
}
