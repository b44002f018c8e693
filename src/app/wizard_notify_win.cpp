// Workers' notifications to the main window; see wizard_notify_win.h.
#include "app/wizard_notify_win.h"

#include "app/wizard_ui_record_win.h"

void post_to_main_window(unsigned message, uintptr_t wparam) {
  if (g_ui.main_window != nullptr) PostMessageW(g_ui.main_window, message, wparam, 0);
}
