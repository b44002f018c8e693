// Entry point of Talvo-PC-Lumbro.exe: brings the process up in a fixed order,
// runs the message loop and releases everything in order when the window has
// closed.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <cstdlib>

#include "app/layout.h"
#include "app/wizard_ui_win.h"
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

HFONT make_font(const wchar_t* face, int size, int weight) {
  return CreateFontW(-dpi_scale(size), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

void create_fonts_and_brushes() {
  g_ui.brush_page = CreateSolidBrush(PAGE_COLOUR);
  g_ui.brush_white = CreateSolidBrush(WHITE_COLOUR);
  g_ui.font_title = make_font(L"Segoe UI", FONT_TITLE_SIZE, 800);
  g_ui.font_heading = make_font(L"Segoe UI", FONT_HEADING_SIZE, 700);
  g_ui.font_label = make_font(L"Segoe UI", FONT_LABEL_SIZE, 600);
  g_ui.font_body = make_font(L"Segoe UI", FONT_BODY_SIZE, 400);
  g_ui.font_code = make_font(L"Consolas", FONT_CODE_SIZE, 700);
}

void delete_fonts_and_brushes() {
  HGDIOBJ objects[] = {g_ui.font_title, g_ui.font_heading, g_ui.font_label, g_ui.font_body,
                       g_ui.font_code,  g_ui.brush_page,   g_ui.brush_white};
  for (HGDIOBJ object : objects) {
    if (object != nullptr) DeleteObject(object);
  }
}

bool register_window_class(HINSTANCE instance) {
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

HWND create_main_window(HINSTANCE instance) {
  RECT frame = {0, 0, dpi_scale(CLIENT_WIDTH), dpi_scale(CLIENT_HEIGHT)};
  AdjustWindowRectEx(&frame, MAIN_WINDOW_STYLE, FALSE, 0);
  int width = frame.right - frame.left;
  int height = frame.bottom - frame.top;
  int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  return CreateWindowExW(0, WINDOW_CLASS_NAME, WINDOW_TITLE, MAIN_WINDOW_STYLE, left, top, width, height, nullptr,
                         nullptr, instance, nullptr);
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
    if (IsDialogMessageW(g_ui.main_window, &msg)) continue;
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

  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  g_ui.dpi = measure_dpi();
  create_fonts_and_brushes();
  if (!register_window_class(instance)) return 1;
  HWND window = create_main_window(instance);
  if (window == nullptr) return 1;
  g_ui.main_window = window;
  ask_for_rounded_corners(window);
  show_screen(SCREEN_CHOOSE_ROLE);
  ShowWindow(window, show_command);
  UpdateWindow(window);

  run_message_loop();
  clean_up();
  return 0;
}
