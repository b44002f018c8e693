#include "newpc/pair_claim_win.h"

#include <commctrl.h>

#include <cstdlib>
#include <cstring>

#include "app/wizard_state.h"
#include "app/wizard_ui_win.h"
#include "broker/broker_api.h"
#include "broker/broker_transport.h"
#include "newpc/new_pc_worker_win.h"
#include "newpc/pair_code.h"
#include "newpc/private_address.h"
#include "newpc/user_registry_win.h"
#include "util/text.h"
#include "util/win_text.h"

namespace {

ClaimMessageBox g_message_box = MessageBoxW;

constexpr size_t COMPUTER_NAME_CAPACITY = 128;
constexpr size_t REFUSAL_TEXT_CAPACITY = 300;

void show_box(const wchar_t* text, const wchar_t* title, UINT icon) {
  g_message_box(g_ui.main_window, text, title, MB_OK | icon);
}

// The message box of a claim the broker refused, with its UTF-8 reason.
void show_refusal(const char* reason) {
  char16_t text[REFUSAL_TEXT_CAPACITY];
  wide_from_utf8_bounded(text, REFUSAL_TEXT_CAPACITY, 298, reason);
  show_box(as_wchar(text), CLAIM_TITLE, MB_ICONWARNING);
}

// Forgets what an accepted claim answer wrote, so that a refused answer
// leaves nothing of it behind.
void forget_claim_answer() {
  memset(g_wizard.old_pc_lan_ip, 0, sizeof g_wizard.old_pc_lan_ip);
  g_wizard.old_pc_lan_port = 0;
  secure_zero(g_wizard.lan_key_hex, sizeof g_wizard.lan_key_hex);
  secure_zero(g_wizard.cloud_token, sizeof g_wizard.cloud_token);
}

}  // namespace

void claim_pair_set_message_box(ClaimMessageBox show) { g_message_box = show != nullptr ? show : MessageBoxW; }

void claim_pair() {
  if (flag_load(&g_wizard.worker_busy) != 0) return;

  wchar_t field[PAIR_CODE_FIELD_LIMIT + 2] = {};
  if (g_ui.controls[CONTROL_PAIR_CODE] != nullptr) {
    GetWindowTextW(g_ui.controls[CONTROL_PAIR_CODE], field, PAIR_CODE_FIELD_LIMIT + 1);
  }
  char digits[PAIR_CODE_DIGITS + 1];
  if (!extract_pair_digits(as_char16(field), digits)) {
    show_box(CLAIM_NEED_DIGITS, CLAIM_TITLE, MB_ICONINFORMATION);
    return;
  }
  ascii_copy_bounded(g_wizard.pair_code, sizeof g_wizard.pair_code, digits);

  wchar_t name[COMPUTER_NAME_CAPACITY] = L"New-Windows-PC";
  DWORD name_length = COMPUTER_NAME_CAPACITY - 1;
  if (!GetComputerNameW(name, &name_length)) {
    memset(name, 0, sizeof name);
    wcscpy(name, L"New-Windows-PC");
  }
  char request[CLAIM_REQUEST_CAPACITY];
  if (!build_claim_request_from_state(as_char16(name), request)) {
    show_box(CLAIM_NO_BROKER, CLAIM_CONNECTION_TITLE, MB_ICONWARNING);
    return;
  }
  char* answer = broker_post(request);
  if (answer == nullptr) {
    show_box(CLAIM_NO_BROKER, CLAIM_CONNECTION_TITLE, MB_ICONWARNING);
    return;
  }
  ClaimAnswer claim = {};
  int ok = read_claim_answer(answer, &claim);
  free(answer);
  if (!ok) {
    show_refusal(claim.error[0] != 0 ? claim.error : CLAIM_REFUSED_DEFAULT);
    return;
  }
  // The old PC is on this home network: an answer that names any other
  // address is refused like any failed claim, and nothing is connected to.
  if (!is_private_ipv4(g_wizard.old_pc_lan_ip)) {
    forget_claim_answer();
    show_refusal(CLAIM_REFUSED_DEFAULT);
    return;
  }

  store_cloud_token();
  flag_store(&g_wizard.stop_requested, 0);
  flag_store(&g_wizard.worker_busy, 1);
  HWND bar = g_ui.controls[CONTROL_PROGRESS];
  if (bar != nullptr) {
    SendMessageW(bar, PBM_SETRANGE32, 0, 1000);
    SendMessageW(bar, PBM_SETPOS, 15, 0);
  }
  show_screen(SCREEN_NEW_RECEIVING);
  HANDLE thread = CreateThread(nullptr, 0, new_pc_worker, nullptr, 0, nullptr);
  if (thread == nullptr) {
    set_status_headline("Could not start the transfer.");
    set_status_detail("Please click Connect again.");
    show_screen(SCREEN_NEW_ENTER_CODE);
    flag_store(&g_wizard.worker_busy, 0);
    return;
  }
  CloseHandle(thread);
}
