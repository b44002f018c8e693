// new_pc_probe.exe [--profile DIR] DIGITS (tests only): types DIGITS into
// the code field and runs the Connect command exactly as the button does,
// then the new PC's worker, and prints one line per event, flushed:
//   message TITLE | TEXT     a message box of the claim (not shown)
//   screen N                 a screen change
//   text HEADLINE | DETAIL   the status texts, on every refresh
//   progress N               a progress position
//   end                      the worker has ended
// It exits 0 when the worker has ended or the claim has failed.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "app/claim_command_win.h"
#include "app/wizard_state.h"
#include "app/wizard_ui_win.h"
#include "util/text.h"
#include "util/win_text.h"

namespace {

constexpr UINT_PTR WATCH_TIMER = 1;

void print_utf8_line(const char* prefix, const char16_t* first, const char16_t* second) {
  char* a = wide_to_utf8(first);
  char* b = second != nullptr ? wide_to_utf8(second) : nullptr;
  if (b != nullptr) {
    printf("%s %s | %s\n", prefix, a, b);
  } else {
    printf("%s %s\n", prefix, a);
  }
  fflush(stdout);
  free(a);
  free(b);
}

int probe_message_box(HWND, const wchar_t* text, const wchar_t* title, UINT) {
  print_utf8_line("message", as_char16(title), as_char16(text));
  return IDOK;
}

void print_texts() { print_utf8_line("text", g_wizard.status_headline, g_wizard.status_detail); }

void print_screen(uint32_t screen) {
  printf("screen %u\n", screen);
  fflush(stdout);
}


LRESULT CALLBACK probe_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_APP_REFRESH:
      print_texts();
      return 0;
    case WM_APP_PROGRESS:
      printf("progress %u\n", static_cast<unsigned>(wparam));
      fflush(stdout);
      return 0;
    case WM_APP_SHOW_SCREEN:
      show_screen(static_cast<uint32_t>(wparam));
      print_screen(static_cast<uint32_t>(wparam));
      print_texts();
      return 0;
    case WM_TIMER:
      if (wparam == WATCH_TIMER && flag_load(&g_wizard.worker_busy) == 0) {
        KillTimer(window, WATCH_TIMER);
        // Whatever the worker posted before it ended is printed first.
        MSG pending;
        while (PeekMessageW(&pending, window, WM_APP_REFRESH, WM_APP_SHOW_SCREEN, PM_REMOVE)) {
          DispatchMessageW(&pending);
        }
        printf("end\n");
        fflush(stdout);
        PostQuitMessage(0);
      }
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* digits = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (wcscmp(argv[i], L"--profile") == 0 && i + 1 < argc) {
      SetEnvironmentVariableW(L"USERPROFILE", argv[++i]);
    } else {
      digits = argv[i];
    }
  }
  if (digits == nullptr) {
    fprintf(stderr, "usage: new_pc_probe.exe [--profile DIR] DIGITS\n");
    return 2;
  }
  wizard_state_reset();
  g_ui = WizardUi{};
  g_ui.dpi = 96;
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = probe_window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = L"LumbroNewPcProbe";
  RegisterClassExW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"new_pc_probe", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                                nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  g_ui.main_window = window;
  g_ui.controls[CONTROL_PAIR_CODE] = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | ES_LEFT, 10, 10, 200, 24, window,
                                                     nullptr, instance, nullptr);
  g_ui.controls[CONTROL_PROGRESS] = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD, 10, 40, 200, 16, window,
                                                    nullptr, instance, nullptr);
  claim_pair_set_message_box(probe_message_box);
  g_wizard.screen = SCREEN_NEW_ENTER_CODE;
  show_screen(SCREEN_NEW_ENTER_CODE);
  print_screen(SCREEN_NEW_ENTER_CODE);

  SetWindowTextW(g_ui.controls[CONTROL_PAIR_CODE], digits);
  claim_pair();
  if (flag_load(&g_wizard.worker_busy) == 0 && g_wizard.screen == SCREEN_NEW_ENTER_CODE) {
    // The claim failed: its message box has been printed.
    WSACleanup();
    return 0;
  }
  print_screen(g_wizard.screen);
  SetTimer(window, WATCH_TIMER, 50, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  DestroyWindow(window);
  CoUninitialize();
  WSACleanup();
  return 0;
}
