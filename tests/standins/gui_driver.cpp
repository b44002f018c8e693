// GUI driver for tests: drives the wizard's window from outside, in the same
// Wine prefix, the way a person would, and reports what it sees on stdout.
// Test-only; never shipped.
//
//   lumbro-gui-driver.exe [--pid PID] COMMAND [ARGS] [COMMAND [ARGS]]...
//
// Commands run in the order given; the first one that fails ends the run
// with its exit code. Every line of output is flushed at once. Control ids
// are the wizard's (1001 old PC, 1002 new PC, 1003 Back, 1004 trade-in,
// 1005 code field, 1010 Connect, 1012 progress bar, 1013 cloud backup,
// 1014 guide). Times are milliseconds. The window is the first top-level
// window of class "TalvoPcLumbroWizardWnd" (of process PID with --pid);
// every command but wait-window and sleep waits up to 10 s for it to exist.
//
//   wait-window MS          wait for the window; prints "window PID"
//   screen                  prints "screen N": the screen whose set of
//                           visible controls is showing, or "screen ?"
//   wait-screen N MS        wait until screen N shows; prints "screen N"
//   visible                 prints "visible ID ID ..." (the shown controls)
//   texts                   prints "control ID visible|hidden TEXT" for all
//                           nine (captions as the control holds them, so a
//                           button's ampersand appears doubled)
//   click ID                posts the control's click command to the window;
//                           a hidden or disabled control is refused (exit 3);
//                           prints "clicked ID"
//   clicks ID N             posts N clicks back to back, as fast as a person
//                           clicking twice (one visibility check before the
//                           first); prints "clicked ID N"
//   type TEXT               sends TEXT, character by character, to the code
//                           field as keyboard characters (the field's own
//                           limits apply); prints "code TEXT-NOW-IN-FIELD"
//   set-code TEXT           replaces the code field's text; prints "code ..."
//   code                    prints "code TEXT"
//   focus                   prints "focus ID" (0: no control has the focus)
//   keys KEY,KEY,...        makes the wizard's window the foreground window
//                           and presses each key through the system's input
//                           (key down, key up), as a keyboard does: a digit
//                           or letter, tab, shift+tab, enter, escape, space,
//                           left, right, up, down, alt+left; prints "keys
//                           KEY,KEY,..."; exit 3 when the window cannot be
//                           brought to the front
//   children                prints "child ID CLASS visible|hidden L T R B
//                           TEXT" for every child window (client coordinates)
//   progress                prints "progress POS LOW HIGH"
//   post MSG WPARAM         posts a message (decimal or 0x hex) to the window
//   message-box MS          waits for a message box of the wizard, prints
//                           "message TITLE | TEXT" and presses its OK/first
//                           button; exit 2 when none comes
//   no-message-box MS       exit 4 (after printing it) if a message box shows
//                           within MS; otherwise prints "no message box"
//   screenshot FILE         saves the client area as PNG (or BMP for a .bmp
//                           name); prints "screenshot FILE WIDTHxHEIGHT"
//   pixel X Y               prints "pixel X Y RRGGBB" of the client area
//   move X Y                moves the window's top-left corner to screen
//                           position X,Y (two PCs share one X display in
//                           the end-to-end run; screenshots read the screen)
//   close                   posts the close request (as the title bar button)
//   wait-exit MS            waits for the wizard's process to end; prints
//                           "exit CODE"
//   sleep MS                waits
//
// Exit codes: 0 every command succeeded; 1 bad command line; 2 a wait ran
// out (window, screen, message box, exit); 3 a control is missing, hidden or
// disabled; 4 an unexpected message box; 5 a file could not be written.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "../support/image_file.h"
#include "app/wizard_state.h"
#include "app/wizard_ui_win.h"
#include "standin_text.h"

namespace {

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_TIMEOUT = 2;
constexpr int EXIT_CONTROL = 3;
constexpr int EXIT_MESSAGE_BOX = 4;
constexpr int EXIT_FILE = 5;
constexpr DWORD WINDOW_WAIT_MS = 10000;
constexpr DWORD SEND_TIMEOUT_MS = 5000;

DWORD g_pid_filter = 0;
HWND g_window = nullptr;
DWORD g_window_pid = 0;

void say(const std::string& line) {
  fputs(line.c_str(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

void say(const std::wstring& line) { say(standin_utf8(line)); }

struct FindContext {
  DWORD pid;
  const wchar_t* class_name;
  HWND found;
};

BOOL CALLBACK find_by_class(HWND window, LPARAM context_value) {
  auto* context = reinterpret_cast<FindContext*>(context_value);
  wchar_t class_name[64];
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if ((context->pid == 0 || owner == context->pid) && GetClassNameW(window, class_name, 64) &&
      wcscmp(class_name, context->class_name) == 0 && IsWindowVisible(window)) {
    context->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND find_top_level(DWORD pid, const wchar_t* class_name) {
  FindContext context = {pid, class_name, nullptr};
  EnumWindows(find_by_class, reinterpret_cast<LPARAM>(&context));
  return context.found;
}

bool wait_for_window(DWORD wait_ms) {
  if (g_window != nullptr && IsWindow(g_window)) return true;
  DWORD start = GetTickCount();
  for (;;) {
    g_window = find_top_level(g_pid_filter, WINDOW_CLASS_NAME);
    if (g_window != nullptr) {
      GetWindowThreadProcessId(g_window, &g_window_pid);
      return true;
    }
    if (GetTickCount() - start >= wait_ms) return false;
    Sleep(50);
  }
}

HWND control_handle(int id) { return GetDlgItem(g_window, id); }

std::wstring window_text(HWND window) {
  wchar_t text[1024] = {};
  DWORD_PTR result = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS,
                      &result);
  text[1023] = 0;
  return text;
}

// The ids of the shown controls, in the order of the wizard's handles.
std::vector<int> visible_ids() {
  std::vector<int> ids;
  for (const ControlSpec& spec : CONTROL_SPECS) {
    HWND control = control_handle(spec.id);
    if (control != nullptr && IsWindowVisible(control)) ids.push_back(spec.id);
  }
  return ids;
}

// The screen whose control table matches what is shown; -1 for none. Every
// screen has a different set, screen 1 the empty one.
int current_screen() {
  std::vector<int> shown = visible_ids();
  for (uint32_t screen = 0; screen < SCREEN_COUNT; ++screen) {
    std::vector<int> expected;
    for (int control = 0; control < CONTROL_COUNT; ++control) {
      if (control_visible_on_screen(control, screen)) expected.push_back(CONTROL_SPECS[control].id);
    }
    if (expected == shown) return static_cast<int>(screen);
  }
  return -1;
}

std::string ids_text(const std::vector<int>& ids) {
  std::string text;
  for (int id : ids) text += " " + std::to_string(id);
  return text;
}

// A message box of the wizard's process (find_top_level takes visible windows only).
HWND find_message_box() {
  return g_window_pid != 0 ? find_top_level(g_window_pid, L"#32770") : nullptr;
}

bool parse_number(const wchar_t* text, unsigned long long* value) {
  if (text == nullptr || *text == 0) return false;
  wchar_t* end = nullptr;
  *value = wcstoull(text, &end, 0);
  return end != nullptr && *end == 0;
}

// Lets the wizard finish painting: a message sent to its window is handled
// only once the UI thread is back in its message loop.
void let_window_settle() {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(g_window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &result);
  RedrawWindow(g_window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  SendMessageTimeoutW(g_window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &result);
  Sleep(150);
}

// One key of the keys command: the virtual key, and whether Shift or Alt is
// held around it. False for a name it does not know.
bool parse_key(const std::wstring& name, WORD* key, bool* shift, bool* alt) {
  struct Named {
    const wchar_t* name;
    WORD key;
    bool shift;
    bool alt;
  } named[] = {
      {L"tab", VK_TAB, false, false},     {L"shift+tab", VK_TAB, true, false}, {L"enter", VK_RETURN, false, false},
      {L"escape", VK_ESCAPE, false, false}, {L"space", VK_SPACE, false, false}, {L"left", VK_LEFT, false, false},
      {L"right", VK_RIGHT, false, false}, {L"up", VK_UP, false, false},       {L"down", VK_DOWN, false, false},
      {L"alt+left", VK_LEFT, false, true},
  };
  for (const Named& n : named) {
    if (name == n.name) {
      *key = n.key;
      *shift = n.shift;
      *alt = n.alt;
      return true;
    }
  }
  if (name.size() == 1 && ((name[0] >= L'0' && name[0] <= L'9') || (name[0] >= L'a' && name[0] <= L'z'))) {
    *key = static_cast<WORD>(towupper(name[0]));
    *shift = false;
    *alt = false;
    return true;
  }
  return false;
}

void add_key(std::vector<INPUT>* inputs, WORD key, bool up) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  if (key == VK_LEFT || key == VK_RIGHT || key == VK_UP || key == VK_DOWN) input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
  inputs->push_back(input);
}

bool bring_to_front() {
  DWORD start = GetTickCount();
  while (GetForegroundWindow() != g_window) {
    if (GetTickCount() - start >= WINDOW_WAIT_MS) return false;
    SetForegroundWindow(g_window);
    Sleep(50);
  }
  return true;
}

// Presses one key (with its modifiers) and waits until the wizard has
// handled it.
void press(WORD key, bool shift, bool alt) {
  std::vector<INPUT> inputs;
  if (shift) add_key(&inputs, VK_SHIFT, false);
  if (alt) add_key(&inputs, VK_MENU, false);
  add_key(&inputs, key, false);
  add_key(&inputs, key, true);
  if (alt) add_key(&inputs, VK_MENU, true);
  if (shift) add_key(&inputs, VK_SHIFT, true);
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  Sleep(100);
  DWORD_PTR result = 0;
  SendMessageTimeoutW(g_window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &result);
}

std::string rect_text(HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, g_window, reinterpret_cast<POINT*>(&r), 2);
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
         std::to_string(r.bottom);
}

BOOL CALLBACK say_child(HWND child, LPARAM) {
  if (GetParent(child) != g_window) return TRUE;
  wchar_t class_name[64] = {};
  GetClassNameW(child, class_name, 64);
  std::string rect = rect_text(child);
  say(L"child " + std::to_wstring(GetDlgCtrlID(child)) + L" " + class_name +
      (IsWindowVisible(child) ? L" visible " : L" hidden ") + std::wstring(rect.begin(), rect.end()) + L" " +
      window_text(child));
  return TRUE;
}

struct Arguments {
  int count;
  wchar_t** values;
  int next;
  const wchar_t* take() { return next < count ? values[next++] : nullptr; }
};

int usage(const char* problem) {
  fprintf(stderr, "lumbro-gui-driver: %s (see the opening comment of gui_driver.cpp)\n", problem);
  return EXIT_USAGE;
}

int run_command(const std::wstring& command, Arguments& args) {
  unsigned long long number = 0, second = 0;
  if (command == L"sleep") {
    if (!parse_number(args.take(), &number)) return usage("sleep needs MS");
    Sleep(static_cast<DWORD>(number));
    return 0;
  }
  if (command == L"wait-window") {
    if (!parse_number(args.take(), &number)) return usage("wait-window needs MS");
    if (!wait_for_window(static_cast<DWORD>(number))) {
      say("timeout window");
      return EXIT_TIMEOUT;
    }
    say("window " + std::to_string(g_window_pid));
    return 0;
  }
  if (command == L"wait-exit") {
    if (!parse_number(args.take(), &number)) return usage("wait-exit needs MS");
    if (g_window_pid == 0 && !wait_for_window(WINDOW_WAIT_MS)) {
      say("timeout window");
      return EXIT_TIMEOUT;
    }
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, g_window_pid);
    if (process == nullptr) {
      say("exit unknown (process already gone)");
      return 0;
    }
    DWORD code = 0;
    bool ended = WaitForSingleObject(process, static_cast<DWORD>(number)) == WAIT_OBJECT_0;
    if (ended) GetExitCodeProcess(process, &code);
    CloseHandle(process);
    if (!ended) {
      say("timeout exit");
      return EXIT_TIMEOUT;
    }
    say("exit " + std::to_string(code));
    g_window = nullptr;
    return 0;
  }
  if (!wait_for_window(WINDOW_WAIT_MS)) {
    say("timeout window");
    return EXIT_TIMEOUT;
  }
  if (command == L"screen") {
    int screen = current_screen();
    say(screen < 0 ? std::string("screen ?") : "screen " + std::to_string(screen));
    return 0;
  }
  if (command == L"wait-screen") {
    if (!parse_number(args.take(), &number) || !parse_number(args.take(), &second)) {
      return usage("wait-screen needs N and MS");
    }
    DWORD start = GetTickCount();
    while (current_screen() != static_cast<int>(number)) {
      if (GetTickCount() - start >= second) {
        say("timeout screen " + std::to_string(number) + " (visible" + ids_text(visible_ids()) + ")");
        return EXIT_TIMEOUT;
      }
      Sleep(50);
    }
    say("screen " + std::to_string(number));
    return 0;
  }
  if (command == L"visible") {
    say("visible" + ids_text(visible_ids()));
    return 0;
  }
  if (command == L"texts") {
    for (const ControlSpec& spec : CONTROL_SPECS) {
      HWND control = control_handle(spec.id);
      if (control == nullptr) {
        say("control " + std::to_string(spec.id) + " missing");
        continue;
      }
      say("control " + std::to_string(spec.id) + (IsWindowVisible(control) ? " visible " : " hidden ") +
          standin_utf8(window_text(control)));
    }
    return 0;
  }
  if (command == L"click" || command == L"clicks") {
    if (!parse_number(args.take(), &number)) return usage("click needs ID");
    unsigned long long times = 1;
    if (command == L"clicks" && (!parse_number(args.take(), &times) || times == 0)) return usage("clicks needs ID N");
    int id = static_cast<int>(number);
    HWND control = control_handle(id);
    if (control == nullptr || !IsWindowVisible(control) || !IsWindowEnabled(control)) {
      say("cannot click " + std::to_string(id) + (control == nullptr ? " (missing)" : " (hidden or disabled)"));
      return EXIT_CONTROL;
    }
    for (unsigned long long i = 0; i < times; ++i) {
      PostMessageW(g_window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    }
    say("clicked " + std::to_string(id) + (command == L"clicks" ? " " + std::to_string(times) : std::string()));
    return 0;
  }
  if (command == L"type" || command == L"set-code" || command == L"code") {
    HWND field = control_handle(IDC_PAIR_CODE);
    if (field == nullptr) {
      say("no code field");
      return EXIT_CONTROL;
    }
    if (command != L"code") {
      const wchar_t* text = args.take();
      if (text == nullptr) return usage("type and set-code need TEXT");
      DWORD_PTR result = 0;
      if (command == L"type") {
        for (const wchar_t* c = text; *c != 0; ++c) {
          SendMessageTimeoutW(field, WM_CHAR, *c, 1, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &result);
        }
      } else {
        SendMessageTimeoutW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                            SEND_TIMEOUT_MS, &result);
      }
    }
    say(L"code " + window_text(field));
    return 0;
  }
  if (command == L"focus") {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    DWORD thread = GetWindowThreadProcessId(g_window, nullptr);
    int id = 0;
    if (GetGUIThreadInfo(thread, &info) && info.hwndFocus != nullptr && GetParent(info.hwndFocus) == g_window) {
      id = GetDlgCtrlID(info.hwndFocus);
    }
    say("focus " + std::to_string(id));
    return 0;
  }
  if (command == L"keys") {
    const wchar_t* list = args.take();
    if (list == nullptr) return usage("keys needs KEY,KEY,...");
    std::vector<std::wstring> names;
    std::wstring name;
    for (const wchar_t* c = list;; ++c) {
      if (*c == L',' || *c == 0) {
        names.push_back(name);
        name.clear();
        if (*c == 0) break;
      } else {
        name += *c;
      }
    }
    struct Key {
      WORD key;
      bool shift, alt;
    };
    std::vector<Key> keys;
    for (const std::wstring& n : names) {
      Key k = {};
      if (!parse_key(n, &k.key, &k.shift, &k.alt)) return usage("keys: unknown key name");
      keys.push_back(k);
    }
    if (!bring_to_front()) {
      say("cannot bring the window to the front");
      return EXIT_CONTROL;
    }
    for (const Key& k : keys) press(k.key, k.shift, k.alt);
    say(L"keys " + std::wstring(list));
    return 0;
  }
  if (command == L"children") {
    EnumChildWindows(g_window, say_child, 0);
    return 0;
  }
  if (command == L"progress") {
    HWND bar = control_handle(IDC_PROGRESS);
    if (bar == nullptr) {
      say("no progress bar");
      return EXIT_CONTROL;
    }
    DWORD_PTR position = 0, low = 0, high = 0;
    SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &position);
    SendMessageTimeoutW(bar, PBM_GETRANGE, TRUE, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &low);
    SendMessageTimeoutW(bar, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &high);
    say("progress " + std::to_string(static_cast<int>(position)) + " " + std::to_string(static_cast<int>(low)) + " " +
        std::to_string(static_cast<int>(high)));
    return 0;
  }
  if (command == L"post") {
    if (!parse_number(args.take(), &number) || !parse_number(args.take(), &second)) {
      return usage("post needs MSG and WPARAM");
    }
    PostMessageW(g_window, static_cast<UINT>(number), static_cast<WPARAM>(second), 0);
    say("posted " + std::to_string(number) + " " + std::to_string(second));
    return 0;
  }
  if (command == L"message-box" || command == L"no-message-box") {
    if (!parse_number(args.take(), &number)) return usage("message-box needs MS");
    DWORD start = GetTickCount();
    HWND box = nullptr;
    while ((box = find_message_box()) == nullptr && GetTickCount() - start < number) Sleep(50);
    if (box == nullptr) {
      if (command == L"no-message-box") {
        say("no message box");
        return 0;
      }
      say("timeout message box");
      return EXIT_TIMEOUT;
    }
    // The box exists a moment before its text is in place.
    std::wstring text;
    DWORD filling = GetTickCount();
    while ((text = window_text(GetDlgItem(box, 0xFFFF))).empty() && GetTickCount() - filling < 2000) Sleep(20);
    say(L"message " + window_text(box) + L" | " + text);
    HWND button = GetDlgItem(box, IDOK);
    int button_id = IDOK;
    if (button == nullptr) {
      button = FindWindowExW(box, nullptr, L"Button", nullptr);
      button_id = button != nullptr ? GetDlgCtrlID(button) : IDCANCEL;
    }
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button_id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    DWORD closing = GetTickCount();
    while (IsWindow(box) && GetTickCount() - closing < WINDOW_WAIT_MS) Sleep(50);
    return command == L"no-message-box" ? EXIT_MESSAGE_BOX : 0;
  }
  if (command == L"screenshot" || command == L"pixel") {
    std::wstring file;
    unsigned long long x = 0, y = 0;
    if (command == L"screenshot") {
      const wchar_t* name = args.take();
      if (name == nullptr) return usage("screenshot needs FILE");
      file = name;
    } else if (!parse_number(args.take(), &x) || !parse_number(args.take(), &y)) {
      return usage("pixel needs X and Y");
    }
    let_window_settle();
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    if (!capture_client_area(g_window, &pixels, &width, &height)) {
      say("capture failed");
      return EXIT_FILE;
    }
    if (command == L"pixel") {
      if (x >= static_cast<unsigned long long>(width) || y >= static_cast<unsigned long long>(height)) {
        return usage("pixel outside the client area");
      }
      char colour[16];
      snprintf(colour, sizeof colour, "%06X", static_cast<unsigned>(pixels[y * width + x]));
      say("pixel " + std::to_string(x) + " " + std::to_string(y) + " " + colour);
      return 0;
    }
    if (!save_image(file, pixels.data(), width, height)) {
      say(L"cannot write " + file);
      return EXIT_FILE;
    }
    say(L"screenshot " + file + L" " + std::to_wstring(width) + L"x" + std::to_wstring(height));
    return 0;
  }
  if (command == L"move") {
    const wchar_t* x = args.take();
    const wchar_t* y = args.take();
    if (x == nullptr || y == nullptr) return usage("move needs X Y");
    SetWindowPos(g_window, HWND_TOP, _wtoi(x), _wtoi(y), 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    say(L"moved " + std::wstring(x) + L" " + std::wstring(y));
    return 0;
  }
  if (command == L"close") {
    PostMessageW(g_window, WM_CLOSE, 0, 0);
    say("closing");
    return 0;
  }
  fprintf(stderr, "lumbro-gui-driver: unknown command %s\n", standin_utf8(command).c_str());
  return EXIT_USAGE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Real pixels whatever Wine does for programs that do not declare DPI awareness.
  SetProcessDPIAware();
  Arguments args = {argc, argv, 1};
  if (args.next < argc && wcscmp(argv[args.next], L"--pid") == 0) {
    unsigned long long pid = 0;
    ++args.next;
    if (!parse_number(args.take(), &pid)) return usage("--pid needs a number");
    g_pid_filter = static_cast<DWORD>(pid);
  }
  if (args.next >= argc) return usage("no command");
  while (args.next < argc) {
    std::wstring command = args.take();
    int status = run_command(command, args);
    if (status != 0) return status;
  }
  return 0;
}
