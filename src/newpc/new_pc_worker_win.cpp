// The new PC worker: decode the key, receive everything, then the guide, the
// cloud token, the completion report and the completion texts.
#include "newpc/new_pc_worker_win.h"

#include <cstdio>
#include <cstdlib>

#include "app/wizard_state.h"
#include "app/wizard_notify_win.h"
#include "broker/broker_api.h"
#include "crypto/hex.h"
#include "crypto/wipe.h"
#include "lan/receiver_session_win.h"
#include "newpc/reinstall_guide_win.h"
#include "newpc/user_registry_win.h"
#include "oldpc/transfer_list.h"
#include "util/text.h"

DWORD WINAPI new_pc_worker(LPVOID) {
  // The session record holds the key, the cipher and the placement paths:
  // on the heap rather than the thread's stack, and zeroed before use.
  ReceiverSession* session = static_cast<ReceiverSession*>(calloc(1, sizeof(ReceiverSession)));
  if (session == nullptr) {
    set_status_headline("Transfer interrupted before completion.");
    post_to_main_window(WM_APP_SHOW_SCREEN, SCREEN_NEW_ENTER_CODE);
    flag_store(&g_wizard.worker_busy, 0);
    return 0;
  }
  if (!decode_lan_key(session->key)) {
    secure_zero(session->key, sizeof session->key);
    free(session);
    // A key that does not decode cannot get better by waiting here: the code
    // screen lets the user claim again.
    set_status_headline(NEW_PC_BAD_KEY_HEADLINE);
    post_to_main_window(WM_APP_REFRESH, 0);
    post_to_main_window(WM_APP_SHOW_SCREEN, SCREEN_NEW_ENTER_CODE);
    flag_store(&g_wizard.worker_busy, 0);
    return 0;
  }

  ReceiveOutcome outcome = run_receiver_session(session);
  uint64_t bytes_received = session->bytes_received;
  uint32_t files_received = session->files_moved;
  uint32_t apps_mask = session->placement.apps_mask_received;
  secure_zero(session, sizeof *session);
  free(session);
  if (outcome != RECEIVE_COMPLETE) {
    flag_store(&g_wizard.worker_busy, 0);
    return 0;
  }

  write_reinstall_guide(apps_mask);
  store_cloud_token();
  send_completion_report(bytes_received);

  char16_t size_text[FORMAT_SIZE_CAPACITY];
  format_size(bytes_received, size_text);
  char* size_utf8 = wide_to_utf8(size_text);
  char text[STATUS_DETAIL_CAPACITY];
  snprintf(text, sizeof text, NEW_PC_DONE_HEADLINE, files_received, size_utf8 != nullptr ? size_utf8 : "");
  free(size_utf8);
  set_status_headline(text);
  int quota = g_wizard.cloud_quota_gb < 1 ? 1 : g_wizard.cloud_quota_gb;
  snprintf(text, sizeof text, NEW_PC_DONE_DETAIL, quota);
  set_status_detail(text);
  post_to_main_window(WM_APP_SHOW_SCREEN, SCREEN_NEW_DONE);
  flag_store(&g_wizard.worker_busy, 0);
  return 0;
}
