// The main window's procedure: creation of the nine controls, the user's
// commands, the workers' notifications, and the shutdown that stops workers
// and wipes the temporary folder before the message loop ends. Painting is
// in paint_win.cpp; keyboard use, the text controls for assistive
// technology and DPI changes in wizard_access_win.cpp.
#include "app/wizard_ui_win.h"

#include <winsock2.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cwchar>

#include "app/claim_command_win.h"
#include "app/layout.h"
#include "app/paint_win.h"
#include "app/wizard_access_win.h"
#include "newpc/reinstall_guide_win.h"
#include "oldpc/old_pc_worker_win.h"
#include "util/run_hidden_win.h"
#include "util/secure_wipe.h"
#include "util/text.h"
#include "util/win_text.h"


LPTHREAD_START_ROUTINE g_old_pc_worker_entry = old_pc_worker;

// Buttons take "&" as a mnemonic marker, so their captions carry "&&" to
// show one ampersand. L is the common left edge, 24 + 22. Every button and
// the code field is a tab stop; WS_GROUP starts the groups within which the
// arrow keys move (the role buttons; the code field and what follows it).
const ControlSpec CONTROL_SPECS[CONTROL_COUNT] = {
    {IDC_OLD_PC, L"BUTTON", L"1. This is my OLD PC  (Scan && Send Files, Bookmarks && Wi-Fi)",
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, 0, {24, 22, 0}, 210, 648, 64},
    {IDC_NEW_PC, L"BUTTON", L"2. This is my NEW PC  (Enter 6-Digit Code && Receive Everything)",
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, {24, 22, 0}, 290, 648, 64},
    {IDC_BACK, L"BUTTON", L"<- Back", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0, {24, 22, 520}, 386, 128, 44},
    {IDC_TRADE_IN, L"BUTTON", L"Book Cash Trade-In at Talvo Brackwen (130 Wendlow Rd) ->", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0,
     {24, 22, 0}, 386, 460, 44},
    // Without ES_AUTOHSCROLL the field takes no more than it can show.
    {IDC_PAIR_CODE, L"EDIT", L"", WS_CHILD | WS_TABSTOP | WS_GROUP | ES_CENTER, WS_EX_CLIENTEDGE, {24, 22, 0}, 216, 220, 40},
    {IDC_CONNECT, L"BUTTON", L"Connect && Start Transfer ->", WS_CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, {24, 22, 234}, 216, 260,
     40},
    {IDC_PROGRESS, PROGRESS_CLASSW, nullptr, WS_CHILD | PBS_SMOOTH, 0, {24, 22, 0}, 312, 648, 26},
    {IDC_CLOUD_BACKUP, L"BUTTON", L"Activate / Upgrade Talvo UK Cloud Backup ->", WS_CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON, 0,
     {24, 22, 0}, 250, 648, 48},
    {IDC_OPEN_GUIDE, L"BUTTON", L"Open My Transferred Files && App Reinstall Guide", WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0,
     {24, 22, 0}, 312, 648, 44},
};

void show_screen(uint32_t screen) {
  g_wizard.screen = screen;
  for (int control = 0; control < CONTROL_COUNT; ++control) {
    if (g_ui.controls[control] == nullptr) continue;
    ShowWindow(g_ui.controls[control], control_visible_on_screen(control, screen) ? SW_SHOW : SW_HIDE);
  }
  if (g_ui.main_window != nullptr) InvalidateRect(g_ui.main_window, nullptr, TRUE);
}

namespace {

void create_controls(HWND window) {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
  for (int control = 0; control < CONTROL_COUNT; ++control) {
    const ControlSpec& spec = CONTROL_SPECS[control];
    int x = dpi_scale(spec.x_terms[0]) + dpi_scale(spec.x_terms[1]) + dpi_scale(spec.x_terms[2]);
    HWND handle = CreateWindowExW(spec.ex_style, spec.class_name, spec.caption, spec.style, x, dpi_scale(spec.y),
                                  dpi_scale(spec.width), dpi_scale(spec.height), window,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), instance, nullptr);
    g_ui.controls[control] = handle;
    if (handle == nullptr || control == CONTROL_PROGRESS) continue;
    HFONT font = control == CONTROL_PAIR_CODE ? g_ui.font_heading : g_ui.font_label;
    SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  create_text_controls(window);
}

// The shell's "open" verb on a page, file or folder; the default browser or
// Explorer shows it. Failures are not reported.
void open_with_shell(const wchar_t* target) {
  ShellExecuteW(g_ui.main_window, L"open", target, nullptr, nullptr, SW_SHOWNORMAL);
}

void start_old_pc_role() {
  if (!flag_claim(&g_wizard.worker_busy)) return;  // a worker still runs
  flag_store(&g_wizard.stop_requested, 0);
  show_screen(SCREEN_OLD_SCANNING);
  after_screen_shown();
  HANDLE thread = g_old_pc_worker_entry != nullptr
                      ? CreateThread(nullptr, 0, g_old_pc_worker_entry, nullptr, 0, nullptr)
                      : nullptr;
  if (thread != nullptr) {
    CloseHandle(thread);  // detached: the worker clears worker_busy itself
    watch_worker();
    return;
  }
  // No worker could be started: leave a way forward instead of a screen
  // that only closing the window would leave.
  flag_store(&g_wizard.worker_busy, 0);
  set_status_headline("The Scan Could Not Be Started");
  show_screen(SCREEN_CHOOSE_ROLE);
  after_screen_shown();
  MessageBoxW(g_ui.main_window,
              L"The scan could not be started. Please close some other programs and try again.",
              WINDOW_TITLE, MB_OK | MB_ICONERROR);
  focus_first_control();
}

void enter_new_pc_role() {
  set_status_headline("Enter the 6-Digit Code Shown on Your Old PC");
  set_status_detail("");
  show_screen(SCREEN_NEW_ENTER_CODE);
  SetFocus(g_ui.controls[CONTROL_PAIR_CODE]);
  after_screen_shown();
}

// Shared by Back and window destruction: tell a running worker to stop, end
// a Wi-Fi export that may still be writing profiles, close the listener it
// may be waiting on, and wipe the exported profiles now.
void stop_everything() {
  flag_store(&g_wizard.stop_requested, 1);
  end_running_hidden_process();
  uintptr_t listener = listen_socket_take();
  if (listener != NO_SOCKET) closesocket(static_cast<SOCKET>(listener));
  wipe_temp_dir();
}

void go_back() {
  stop_everything();
  show_screen(SCREEN_CHOOSE_ROLE);
  after_screen_shown();
}

// The broker's booking page for this PC is opened only when it is an https
// address; anything else (empty, another scheme) gives the default page.
void open_trade_in_page() {
  const wchar_t* url = as_wchar(g_wizard.full_buyback_url);
  bool usable = wcsncmp(url, L"https://", 8) == 0;
  open_with_shell(usable ? url : DEFAULT_TRADE_IN_PAGE);
}

// The guide on the Desktop when it is there as a file, else the Desktop. The
// path is the one the new PC worker writes the guide to.
void open_guide_or_desktop() {
  char16_t guide[MAX_PATH];
  if (reinstall_guide_path(guide)) {
    DWORD attributes = GetFileAttributesW(as_wchar(guide));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      open_with_shell(as_wchar(guide));
      return;
    }
  }
  wchar_t desktop[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, desktop))) return;
  desktop[MAX_PATH - 1] = 0;
  if (desktop[0] == 0) return;
  open_with_shell(desktop);
}

void on_command(int id) {
  switch (id) {
    case IDC_OLD_PC: start_old_pc_role(); break;
    case IDC_NEW_PC: enter_new_pc_role(); break;
    case IDC_BACK: go_back(); break;
    case IDC_TRADE_IN: open_trade_in_page(); break;
    case IDC_CONNECT: claim_pair(); break;  // reports its own failures
    case IDC_CLOUD_BACKUP: open_with_shell(CLOUD_BACKUP_PAGE); break;
    case IDC_OPEN_GUIDE: open_guide_or_desktop(); break;
    // Escape, through the dialog keyboard handling: Back, where it is shown.
    case IDCANCEL:
      if (IsWindowVisible(g_ui.controls[CONTROL_BACK])) go_back();
      break;
    default: break;  // the code field's notifications, the progress bar, anything else
  }
}

void on_progress(WPARAM thousandths) {
  set_progress(thousandths);
  InvalidateRect(g_ui.main_window, nullptr, FALSE);
}

void on_destroy() {
  stop_everything();
  PostQuitMessage(0);
}

}  // namespace

LRESULT CALLBACK wizard_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT handled = 0;
  if (access_window_message(window, message, wparam, lparam, &handled)) return handled;
  switch (message) {
    case WM_CREATE:
      create_controls(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the painter fills the whole client area itself
    case WM_PAINT:
      paint_main_window(window);
      return 0;
    case WM_COMMAND:
      on_command(LOWORD(wparam));
      return 0;
    case WM_APP_REFRESH:
      InvalidateRect(window, nullptr, TRUE);
      sync_text_controls();
      return 0;
    case WM_APP_PROGRESS:
      on_progress(wparam);
      return 0;
    case WM_APP_SHOW_SCREEN:
      show_screen(static_cast<uint32_t>(wparam));
      after_screen_shown();
      return 0;
    case WM_SYSCOMMAND:
      // The window has a fixed size: without a maximise box or sizing frame
      // the user cannot ask for these, but other programs and shell
      // shortcuts can still send them.
      if ((wparam & 0xFFF0) == SC_MAXIMIZE || (wparam & 0xFFF0) == SC_SIZE) return 0;
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_ENDSESSION:
      // Signing out or shutting down: the process may be ended without its
      // exit steps, so whatever is under way stops and the temporary folder
      // is wiped now. A cancelled session end (wparam 0) changes nothing.
      if (wparam) stop_everything();
      return 0;
    case WM_DESTROY:
      on_destroy();
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

bool register_wizard_window_class(HINSTANCE instance) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.style = 0;
  wc.lpfnWndProc = wizard_window_proc;
  wc.hInstance = instance;
  wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                           GetSystemMetrics(SM_CYICON), 0));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = nullptr;
  wc.lpszClassName = WINDOW_CLASS_NAME;
  return RegisterClassExW(&wc) != 0;
}

HWND create_wizard_window(HINSTANCE instance) {
  RECT frame = {0, 0, dpi_scale(CLIENT_WIDTH), dpi_scale(CLIENT_HEIGHT)};
  AdjustWindowRectEx(&frame, MAIN_WINDOW_STYLE, FALSE, 0);
  int width = frame.right - frame.left;
  int height = frame.bottom - frame.top;
  int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  return CreateWindowExW(0, WINDOW_CLASS_NAME, WINDOW_TITLE, MAIN_WINDOW_STYLE, left, top, width, height, nullptr,
                         nullptr, instance, nullptr);
}
