// The main window with its controls and commands, and the screen switch.
#pragma once
#include <windows.h>

#include "app/wizard_notify_win.h"
#include "app/wizard_state.h"
#include "app/wizard_ui_record_win.h"

constexpr wchar_t WINDOW_CLASS_NAME[] = L"TalvoPcLumbroWizardWnd";
constexpr wchar_t WINDOW_TITLE[] = L"Talvo New PC Lumbro (v1.0.0)";
constexpr DWORD MAIN_WINDOW_STYLE = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;  // 0x00CA0000

// Control ids, which the command messages carry.
constexpr int IDC_OLD_PC = 1001;
constexpr int IDC_NEW_PC = 1002;
constexpr int IDC_BACK = 1003;
constexpr int IDC_TRADE_IN = 1004;
constexpr int IDC_PAIR_CODE = 1005;
constexpr int IDC_CONNECT = 1010;
constexpr int IDC_PROGRESS = 1012;
constexpr int IDC_CLOUD_BACKUP = 1013;
constexpr int IDC_OPEN_GUIDE = 1014;

// Pages of the vendor's web site that the trade-in and cloud buttons open.
constexpr wchar_t DEFAULT_TRADE_IN_PAGE[] = L"https://www.talvo.co.uk/book_buyback.php?device_type=Laptop";
constexpr wchar_t CLOUD_BACKUP_PAGE[] = L"https://www.talvo.co.uk/cloud_desktop.php";

// How each child control is made: id, class, caption (as given to the
// control, so with ampersands doubled on buttons), styles and geometry in
// 96-DPI pixels. x is a sum of up to three separately scaled terms.
struct ControlSpec {
  int id;
  const wchar_t* class_name;
  const wchar_t* caption;
  DWORD style;
  DWORD ex_style;
  int x_terms[3];
  int y;
  int width;
  int height;
};
// Indexed by enum Control.
extern const ControlSpec CONTROL_SPECS[CONTROL_COUNT];

// Stores the screen, shows the controls of that screen, hides the others and
// repaints the whole client area.
void show_screen(uint32_t screen);

LRESULT CALLBACK wizard_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Registers the window class and creates the fixed-size main window, centred
// on the primary screen (its creation makes the controls). Fonts and brushes
// must exist first. Returns none when either step fails.
bool register_wizard_window_class(HINSTANCE instance);
HWND create_wizard_window(HINSTANCE instance);

// The thread entry that the old-PC role command starts (old_pc_worker in the
// product). Test programs that drive the window in-process may point it at a
// worker of their own.
extern LPTHREAD_START_ROUTINE g_old_pc_worker_entry;
