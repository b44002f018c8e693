// Keyboard use and assistive technology for the main window; see
// wizard_access_win.h. The main window is not a dialog, so the messages that
// the dialog keyboard handling sends to its "dialog" (the default button's
// id, the next control, Escape's cancel command) are answered here.
#include "app/wizard_access_win.h"

#include <commctrl.h>

#include <cwchar>
#include <initializer_list>

#include "app/layout.h"
#include "app/paint_win.h"
#include "app/screen_texts.h"
#include "app/wizard_ui_win.h"
#include "util/text.h"
#include "util/win_text.h"

namespace {

constexpr UINT_PTR WORKER_WATCH_TIMER = 0x4C57;
constexpr UINT WORKER_WATCH_MS = 250;
// The longest text (the detail, 500 units) with every unit an ampersand.
constexpr int TEXT_CONTROL_CAPACITY = 1004;

HWND g_saved_focus = nullptr;      // the control that had the focus when the window was deactivated
uint32_t g_announced_screen = ~0u;  // the screen last announced to assistive technology

bool is_push_button(HWND control) {
  wchar_t class_name[16] = {};
  GetClassNameW(control, class_name, 16);
  if (_wcsicmp(class_name, L"Button") != 0) return false;
  LONG type = GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

// Whether the screen shows the control: its own visibility, so that the
// answer holds before the main window itself is shown.
bool shown(int control) {
  HWND handle = g_ui.controls[control];
  return handle != nullptr && (GetWindowLongW(handle, GWL_STYLE) & WS_VISIBLE) != 0 && IsWindowEnabled(handle);
}

HWND own_child_with_focus() {
  HWND focus = GetFocus();
  return focus != nullptr && g_ui.main_window != nullptr && IsChild(g_ui.main_window, focus) ? focus : nullptr;
}

// The button that Enter presses: the focused push button, else Connect on
// the code screen.
int enter_button_id() {
  HWND focus = own_child_with_focus();
  if (focus != nullptr && is_push_button(focus) && IsWindowVisible(focus)) return GetDlgCtrlID(focus);
  if (g_wizard.screen == SCREEN_NEW_ENTER_CODE && shown(CONTROL_CONNECT)) return IDC_CONNECT;
  return 0;
}

// The dialog handling moves the default look to the button that takes the
// focus. The buttons keep their own styles here (Connect and the cloud
// button are the default buttons), so that look is put back after every key.
void restore_button_styles() {
  for (int control = 0; control < CONTROL_COUNT; ++control) {
    HWND handle = g_ui.controls[control];
    if (handle == nullptr || !is_push_button(handle)) continue;
    DWORD wanted = CONTROL_SPECS[control].style & BS_TYPEMASK;
    DWORD now = GetWindowLongW(handle, GWL_STYLE) & BS_TYPEMASK;
    if (now != wanted) SendMessageW(handle, BM_SETSTYLE, wanted, TRUE);
  }
}

void move_focus_to(HWND target) {
  if (target == nullptr) return;
  if (SendMessageW(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(target, EM_SETSEL, 0, -1);
  SetFocus(target);
}

// WM_NEXTDLGCTL: with lParam set, wParam is the control; otherwise wParam
// says whether to go to the previous control with a tab stop.
void on_next_control(WPARAM wparam, LPARAM lparam) {
  HWND target = LOWORD(lparam) != 0 ? reinterpret_cast<HWND>(wparam)
                                    : GetNextDlgTabItem(g_ui.main_window, own_child_with_focus(), wparam != 0);
  // The group search hands back its starting control when there is no
  // other; a hidden or disabled one never takes the focus.
  if (target != nullptr && IsChild(g_ui.main_window, target) && IsWindowVisible(target) && IsWindowEnabled(target)) {
    move_focus_to(target);
  }
}

void go_back_if_shown() {
  if (shown(CONTROL_BACK)) SendMessageW(g_ui.main_window, WM_COMMAND, MAKEWPARAM(IDC_BACK, BN_CLICKED), 0);
}

// Which text controls the screen has, by role.
void blocks_by_role(const TextBlock* found[TEXT_ROLE_COUNT], TextBlock blocks[SCREEN_TEXT_BLOCKS_MAX]) {
  for (int role = 0; role < TEXT_ROLE_COUNT; ++role) found[role] = nullptr;
  for (const TextBlock& header : HEADER_TEXTS) found[header.role] = &header;
  size_t count = screen_text_blocks(g_wizard.screen, blocks);
  for (size_t i = 0; i < count; ++i) found[blocks[i].role] = &blocks[i];
}

// Sets the control's text (ampersands doubled, as a static control that
// takes "&" as a mnemonic marker wants them) when it differs; true when it
// changed.
bool set_text_if_changed(HWND control, const char16_t* text) {
  char16_t wanted[TEXT_CONTROL_CAPACITY];
  wide_escape_ampersands(wanted, TEXT_CONTROL_CAPACITY, text);
  wchar_t now[TEXT_CONTROL_CAPACITY] = {};
  GetWindowTextW(control, now, TEXT_CONTROL_CAPACITY);
  if (wcscmp(now, as_wchar(wanted)) == 0) return false;
  SetWindowTextW(control, as_wchar(wanted));
  return true;
}

void place_text_control(HWND control, const TextBlock* block, int width, int height) {
  bool show = block != nullptr && block->text[0] != 0;
  if (show) {
    PixelRect r = layout_resolve(block->rect, width, height, g_ui.dpi);
    SetWindowPos(control, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if ((IsWindowVisible(control) != 0) != show) ShowWindow(control, show ? SW_SHOWNA : SW_HIDE);
}

void layout_controls() {
  for (int control = 0; control < CONTROL_COUNT; ++control) {
    const ControlSpec& spec = CONTROL_SPECS[control];
    if (g_ui.controls[control] == nullptr) continue;
    int x = dpi_scale(spec.x_terms[0]) + dpi_scale(spec.x_terms[1]) + dpi_scale(spec.x_terms[2]);
    SetWindowPos(g_ui.controls[control], nullptr, x, dpi_scale(spec.y), dpi_scale(spec.width),
                 dpi_scale(spec.height), SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void apply_fonts() {
  for (int control = 0; control < CONTROL_COUNT; ++control) {
    if (g_ui.controls[control] == nullptr || control == CONTROL_PROGRESS) continue;
    HFONT font = control == CONTROL_PAIR_CODE ? g_ui.font_heading : g_ui.font_label;
    SendMessageW(g_ui.controls[control], WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
}

// The window moved to a screen of another DPI: fonts and every length are
// made again for it, and the window takes the rectangle Windows suggests.
void on_dpi_changed(HWND window, WPARAM wparam, LPARAM lparam) {
  g_ui.dpi = effective_dpi(LOWORD(wparam));
  replace_fonts_and_brushes(apply_fonts);
  layout_controls();
  const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
  if (suggested != nullptr) {
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  sync_text_controls();
  InvalidateRect(window, nullptr, TRUE);
}

void on_colours_changed(HWND window) {
  choose_palette(system_high_contrast());
  replace_fonts_and_brushes(apply_fonts);
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void on_activate(HWND window, WPARAM wparam) {
  if (LOWORD(wparam) == WA_INACTIVE) {
    HWND focus = own_child_with_focus();
    if (focus != nullptr) g_saved_focus = focus;
    return;
  }
  if (HIWORD(wparam) != 0) return;  // minimised
  if (g_saved_focus != nullptr && IsChild(window, g_saved_focus) && IsWindowVisible(g_saved_focus) &&
      IsWindowEnabled(g_saved_focus)) {
    SetFocus(g_saved_focus);
  } else {
    focus_first_control();
  }
}

void on_worker_watch(HWND window) {
  if (flag_load(&g_wizard.worker_busy) != 0) return;
  KillTimer(window, WORKER_WATCH_TIMER);
  uint32_t screen = g_wizard.screen;
  bool failed = screen != SCREEN_CHOOSE_ROLE && screen != SCREEN_OLD_DONE && screen != SCREEN_NEW_DONE &&
                screen < SCREEN_COUNT;
  if (failed && g_ui.texts[TEXT_HEADLINE] != nullptr) {
    NotifyWinEvent(EVENT_SYSTEM_ALERT, g_ui.texts[TEXT_HEADLINE], OBJID_CLIENT, CHILDID_SELF);
  }
}

void draw_text_control(const DRAWITEMSTRUCT* item) {
  RECT client;
  GetClientRect(g_ui.main_window, &client);
  POINT origin = {0, 0};
  MapWindowPoints(item->hwndItem, g_ui.main_window, &origin, 1);
  paint_wizard_part(item->hDC, origin.x, origin.y, client.right - client.left, client.bottom - client.top);
}

}  // namespace

void create_text_controls(HWND window) {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window, GWLP_HINSTANCE));
  for (int role = 0; role < TEXT_ROLE_COUNT; ++role) {
    // The texts are given with each "&" doubled (see set_text_if_changed),
    // so that the dialog keyboard handling finds no access key in them and
    // assistive technology reads each ampersand as itself.
    DWORD style = WS_CHILD | SS_OWNERDRAW | (role == 0 ? WS_GROUP : 0);
    g_ui.texts[role] = CreateWindowExW(0, L"STATIC", L"", style, 0, 0, 0, 0, window,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(TEXT_CONTROL_ID_BASE + role)),
                                       instance, nullptr);
  }
  // Reading order, which is also the tab order: the role buttons (a group
  // of their own), the texts and the progress bar (a group that holds no tab
  // stop; the code field's label comes right before the field, so the field
  // takes its name from it), then the code field, Connect, the new PC's done
  // buttons, the trade-in button and Back (one group, so the arrow keys move
  // among the visible ones of them).
  constexpr int CHILDREN = static_cast<int>(CONTROL_COUNT) + static_cast<int>(TEXT_ROLE_COUNT);
  HWND order[CHILDREN];
  int n = 0;
  order[n++] = g_ui.controls[CONTROL_OLD_PC];
  order[n++] = g_ui.controls[CONTROL_NEW_PC];
  for (int role = 0; role < TEXT_ROLE_COUNT; ++role) {
    if (role != static_cast<int>(TEXT_CODE_LABEL)) order[n++] = g_ui.texts[role];
  }
  order[n++] = g_ui.controls[CONTROL_PROGRESS];
  order[n++] = g_ui.texts[TEXT_CODE_LABEL];
  for (int control : {CONTROL_PAIR_CODE, CONTROL_CONNECT, CONTROL_CLOUD_BACKUP, CONTROL_OPEN_GUIDE, CONTROL_TRADE_IN,
                      CONTROL_BACK}) {
    order[n++] = g_ui.controls[control];
  }
  HWND after = HWND_TOP;
  for (int i = 0; i < n; ++i) {
    if (order[i] == nullptr) continue;
    SetWindowPos(order[i], after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = order[i];
  }
  // Focus rectangles show from the start, not only after the first key.
  SendMessageW(window, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
}

void sync_text_controls() {
  if (g_ui.main_window == nullptr) return;
  RECT client;
  GetClientRect(g_ui.main_window, &client);
  TextBlock blocks[SCREEN_TEXT_BLOCKS_MAX];
  const TextBlock* by_role[TEXT_ROLE_COUNT];
  blocks_by_role(by_role, blocks);

  bool headline_changed = false;
  for (int role = 0; role < TEXT_ROLE_COUNT; ++role) {
    HWND control = g_ui.texts[role];
    if (control == nullptr) continue;
    const TextBlock* block = by_role[role];
    bool changed = set_text_if_changed(control, block != nullptr ? block->text : u"");
    if (role == TEXT_HEADLINE) headline_changed = changed;
    place_text_control(control, block, client.right - client.left, client.bottom - client.top);
  }
  if ((headline_changed || g_announced_screen != g_wizard.screen) && g_ui.texts[TEXT_HEADLINE] != nullptr) {
    g_announced_screen = g_wizard.screen;
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, g_ui.texts[TEXT_HEADLINE], OBJID_CLIENT, CHILDID_SELF);
  }
}

void focus_first_control() {
  if (g_ui.main_window == nullptr) return;
  int first = -1;
  switch (g_wizard.screen) {
    case SCREEN_CHOOSE_ROLE: first = CONTROL_OLD_PC; break;
    case SCREEN_OLD_READY: first = CONTROL_BACK; break;
    case SCREEN_OLD_DONE: first = CONTROL_TRADE_IN; break;
    case SCREEN_NEW_ENTER_CODE: first = CONTROL_PAIR_CODE; break;
    case SCREEN_NEW_DONE: first = CONTROL_CLOUD_BACKUP; break;
    default: break;
  }
  if (first >= 0 && shown(first)) {
    SetFocus(g_ui.controls[first]);
  } else if (own_child_with_focus() == nullptr || !IsWindowVisible(GetFocus())) {
    // No control to take it: the window keeps the keyboard, so that keys
    // still reach it.
    SetFocus(g_ui.main_window);
  }
  g_saved_focus = own_child_with_focus();
  restore_button_styles();
}

void after_screen_shown() {
  sync_text_controls();
  focus_first_control();
}

bool wizard_keyboard_message(MSG* msg) {
  HWND window = g_ui.main_window;
  if (window == nullptr) return false;
  if (msg->message == WM_SYSKEYDOWN && msg->wParam == VK_LEFT &&
      (msg->hwnd == window || IsChild(window, msg->hwnd))) {
    go_back_if_shown();
    return true;
  }
  if (!IsDialogMessageW(window, msg)) return false;
  if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) restore_button_styles();
  return true;
}

void set_progress(uintptr_t thousandths) {
  HWND bar = g_ui.controls[CONTROL_PROGRESS];
  if (bar == nullptr) return;
  SendMessageW(bar, PBM_SETRANGE32, 0, 1000);
  SendMessageW(bar, PBM_SETPOS, thousandths, 0);
  wchar_t text[16];
  swprintf(text, 16, L"%u%%", static_cast<unsigned>(thousandths > 1000 ? 100 : thousandths / 10));
  SetWindowTextW(bar, text);
}

void watch_worker() {
  if (g_ui.main_window != nullptr) SetTimer(g_ui.main_window, WORKER_WATCH_TIMER, WORKER_WATCH_MS, nullptr);
}

bool access_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  *result = 0;
  switch (message) {
    case DM_GETDEFID: {
      int id = enter_button_id();
      *result = id != 0 ? MAKELRESULT(id, DC_HASDEFID) : 0;
      return true;
    }
    case WM_NEXTDLGCTL: on_next_control(wparam, lparam); return true;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item == nullptr || item->CtlType != ODT_STATIC) return false;
      draw_text_control(item);
      *result = TRUE;
      return true;
    }
    case WM_ACTIVATE: on_activate(window, wparam); return true;
    case WM_DPICHANGED: on_dpi_changed(window, wparam, lparam); return true;
    case WM_SETTINGCHANGE:
    case WM_SYSCOLORCHANGE:
    case WM_THEMECHANGED:
      on_colours_changed(window);
      *result = DefWindowProcW(window, message, wparam, lparam);
      return true;
    case WM_TIMER:
      if (wparam != WORKER_WATCH_TIMER) return false;
      on_worker_watch(window);
      return true;
    default: return false;
  }
}
