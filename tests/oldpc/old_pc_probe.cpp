// old_pc_probe.exe [--profile DIR]: runs the old PC's flow as the old-PC
// role button does (same state, same worker) and prints one line per
// notification to stdout, flushed:
//   screen N                 a screen change (the first, 1, when the run starts)
//   code DDDDDD              once the pairing code is known
//   text HEADLINE | DETAIL   on every refresh and after every screen change
//   progress N               a progress position
//   end                      the worker has ended; the program then exits 0
// Lines on standard input act on the probe's window as the user would:
// "back" is the Back button, "close" closes the window.
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/wizard_state.h"
#include "app/wizard_ui_win.h"
#include "oldpc/old_pc_worker_win.h"
#include "util/run_hidden_win.h"
#include "util/secure_wipe.h"
#include "util/text.h"

namespace {

constexpr UINT WM_PROBE_BACK = WM_APP + 200;
constexpr UINT_PTR WORKER_POLL_TIMER = 1;
constexpr DWORD DRAIN_MS = 300;  // notifications posted just before the worker ended

bool code_printed = false;
DWORD ended_at = 0;
bool worker_gone = false;

void print_line(const char* line) {
  fputs(line, stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

void print_text() {
  char* headline = wide_to_utf8(g_wizard.status_headline);
  char* detail = wide_to_utf8(g_wizard.status_detail);
  printf("text %s | %s\n", headline != nullptr ? headline : "", detail != nullptr ? detail : "");
  fflush(stdout);
  free(headline);
  free(detail);
}

void print_screen(uint32_t screen) {
  g_wizard.screen = screen;
  printf("screen %u\n", static_cast<unsigned>(screen));
  fflush(stdout);
  if (!code_printed && g_wizard.pair_code[0] != 0) {
    code_printed = true;
    printf("code %s\n", g_wizard.pair_code);
    fflush(stdout);
  }
  print_text();
}

void close_listener() {
  uintptr_t listener = listen_socket_take();
  if (listener != NO_SOCKET) closesocket(static_cast<SOCKET>(listener));
}

LRESULT CALLBACK probe_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_APP_REFRESH:
      print_text();
      return 0;
    case WM_APP_PROGRESS:
      printf("progress %u\n", static_cast<unsigned>(wparam));
      fflush(stdout);
      return 0;
    case WM_APP_SHOW_SCREEN:
      print_screen(static_cast<uint32_t>(wparam));
      return 0;
    case WM_PROBE_BACK:
      // What Back does: stop the worker, close the listener, wipe the export.
      flag_store(&g_wizard.stop_requested, 1);
      close_listener();
      wipe_temp_dir();
      print_screen(SCREEN_CHOOSE_ROLE);
      return 0;
    case WM_CLOSE:
      // What the window's destruction does, without ending the probe before
      // the worker has.
      flag_store(&g_wizard.stop_requested, 1);
      close_listener();
      end_running_hidden_process();
      wipe_temp_dir();
      return 0;
    case WM_TIMER:
      if (!worker_gone && flag_load(&g_wizard.worker_busy) == 0) {
        worker_gone = true;
        ended_at = GetTickCount();
      } else if (worker_gone && GetTickCount() - ended_at >= DRAIN_MS) {
        KillTimer(window, WORKER_POLL_TIMER);
        print_line("end");
        PostQuitMessage(0);
      }
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

DWORD WINAPI read_commands(LPVOID) {
  char line[64];
  while (fgets(line, sizeof line, stdin) != nullptr) {
    if (strncmp(line, "back", 4) == 0) PostMessageW(g_ui.main_window, WM_PROBE_BACK, 0, 0);
    if (strncmp(line, "close", 5) == 0) PostMessageW(g_ui.main_window, WM_CLOSE, 0, 0);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (wcscmp(argv[i], L"--profile") == 0) SetEnvironmentVariableW(L"USERPROFILE", argv[i + 1]);
  }
  wizard_state_reset();
  g_ui = WizardUi{};
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = probe_window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"LumbroOldPcProbeWnd";
  RegisterClassExW(&wc);
  g_ui.main_window = CreateWindowExW(0, wc.lpszClassName, L"old pc probe", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     wc.hInstance, nullptr);
  if (g_ui.main_window == nullptr) return 1;
  SetTimer(g_ui.main_window, WORKER_POLL_TIMER, 20, nullptr);

  // The old-PC role button: claim the worker slot, clear the stop flag,
  // show the scanning screen, start the worker detached.
  if (!flag_claim(&g_wizard.worker_busy)) return 1;
  flag_store(&g_wizard.stop_requested, 0);
  print_screen(SCREEN_OLD_SCANNING);
  HANDLE worker = CreateThread(nullptr, 0, old_pc_worker, nullptr, 0, nullptr);
  if (worker == nullptr) return 1;
  CloseHandle(worker);
  HANDLE commands = CreateThread(nullptr, 0, read_commands, nullptr, 0, nullptr);
  if (commands != nullptr) CloseHandle(commands);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  wipe_temp_dir();
  fflush(stdout);
  // The command reader may still sit in a read of standard input.
  ExitProcess(0);
}
