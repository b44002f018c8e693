// The Connect command around the broker claim: the text of the code field
// goes in, message boxes and the screen change come out.
#include "app/claim_command_win.h"

#include "app/wizard_access_win.h"
#include "app/wizard_ui_win.h"
#include "newpc/new_pc_worker_win.h"
#include "newpc/pair_claim_win.h"
#include "newpc/pair_code.h"

namespace {

ClaimMessageBox g_message_box = MessageBoxW;

// After the box the typing goes on where it was: in the code field.
void show_box(const wchar_t* text, const wchar_t* title, UINT icon) {
  g_message_box(g_ui.main_window, text, title, MB_OK | icon);
  HWND field = g_ui.controls[CONTROL_PAIR_CODE];
  if (field != nullptr && IsWindowVisible(field)) SetFocus(field);
}

void start_receiving() {
  flag_store(&g_wizard.stop_requested, 0);
  flag_store(&g_wizard.worker_busy, 1);
  set_progress(15);
  show_screen(SCREEN_NEW_RECEIVING);
  after_screen_shown();
  HANDLE thread = CreateThread(nullptr, 0, new_pc_worker, nullptr, 0, nullptr);
  if (thread == nullptr) {
    set_status_headline("Could not start the transfer.");
    set_status_detail("Please click Connect again.");
    show_screen(SCREEN_NEW_ENTER_CODE);
    after_screen_shown();
    flag_store(&g_wizard.worker_busy, 0);
    return;
  }
  CloseHandle(thread);
  watch_worker();
}

}  // namespace

void claim_pair_set_message_box(ClaimMessageBox show) { g_message_box = show != nullptr ? show : MessageBoxW; }

void claim_pair() {
  if (flag_load(&g_wizard.worker_busy) != 0) return;

  wchar_t field[PAIR_CODE_FIELD_LIMIT + 2] = {};
  if (g_ui.controls[CONTROL_PAIR_CODE] != nullptr) {
    GetWindowTextW(g_ui.controls[CONTROL_PAIR_CODE], field, PAIR_CODE_FIELD_LIMIT + 1);
  }
  wchar_t refusal[CLAIM_REFUSAL_CAPACITY] = {};
  switch (claim_at_broker(field, refusal)) {
    case CLAIM_ACCEPTED: start_receiving(); break;
    case CLAIM_NEEDS_CODE: show_box(CLAIM_NEED_DIGITS, CLAIM_TITLE, MB_ICONINFORMATION); break;
    case CLAIM_NO_ANSWER: show_box(CLAIM_NO_BROKER, CLAIM_CONNECTION_TITLE, MB_ICONWARNING); break;
    case CLAIM_REFUSED: show_box(refusal, CLAIM_TITLE, MB_ICONWARNING); break;
  }
}
