// The old PC worker's steps in order, its texts and its ways out.
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>

#include "app/wizard_state.h"
#include "app/wizard_notify_win.h"
#include "broker/broker_api.h"
#include "broker/broker_transport.h"
#include "crypto/hex.h"
#include "crypto/wipe.h"
#include "lan/sender_session_win.h"
#include "oldpc/content_scan.h"
#include "oldpc/machine_profile_win.h"
#include "oldpc/old_pc_texts.h"
#include "oldpc/old_pc_worker_win.h"
#include "oldpc/settings_pickup_win.h"
#include "oldpc/transfer_list.h"
#include "util/secure_wipe.h"

namespace {

void close_listener() {
  uintptr_t listener = listen_socket_take();
  if (listener != NO_SOCKET) closesocket(static_cast<SOCKET>(listener));
}

// A way out that leaves the wizard on the scanning screen: nothing of this
// run stays open or on disk.
void end_on_scanning_screen() {
  close_listener();
  wipe_temp_dir();
  flag_store(&g_wizard.worker_busy, 0);
  post_to_main_window(WM_APP_REFRESH, 0);
}

// The window went away during the scan: end without a word to anyone.
void end_quietly() {
  close_listener();
  wipe_temp_dir();
  flag_store(&g_wizard.worker_busy, 0);
}

void show_broker_failure(const char* error) {
  set_status_headline(BROKER_FAILED_HEADLINE);
  if (error != nullptr && error[0] != 0) {
    set_status_detail_from_broker(error);
  } else {
    set_status_detail(BROKER_FAILED_DETAIL);
  }
}

bool lan_key_usable() {
  uint8_t key[32];
  int usable = decode_lan_key(key);
  secure_zero(key, sizeof key);
  return usable != 0;
}

// Registers the run with the broker. Returns true with pair_code,
// pair_secret, lan_key_hex, the estimate and the trade-in page set; false
// with the failure texts written.
bool register_with_broker(const MachineProfile& profile) {
  RegistrationProfile described = {profile.old_pc_name, profile.cpu,    profile.manufacturer, profile.model,
                                   profile.gpu,         profile.ram_gb, profile.disk_gb,      profile.is_laptop};
  auto* request = static_cast<char*>(malloc(REGISTRATION_REQUEST_CAPACITY));
  if (request == nullptr || !build_registration_request_from_state(&described, request)) {
    free(request);
    show_broker_failure(nullptr);
    return false;
  }
  char* answer = broker_post(request);
  free(request);
  RegistrationAnswer read = {};
  int ok = read_registration_answer(answer, &read);
  free(answer);
  if (!ok) {
    show_broker_failure(read.error);
    return false;
  }
  // A key that cannot be decoded would leave the new PC nothing to connect
  // to: the registration is of no use.
  if (!lan_key_usable()) {
    show_broker_failure(nullptr);
    return false;
  }
  double minimum = buyback_value_or_default(read.buyback_min_gbp, BUYBACK_MIN_DEFAULT_GBP);
  double maximum = buyback_value_or_default(read.buyback_max_gbp, BUYBACK_MAX_DEFAULT_GBP);
  format_buyback_estimate(minimum, maximum, g_wizard.buyback_estimate, BUYBACK_ESTIMATE_CAPACITY,
                          BUYBACK_ESTIMATE_LIMIT);
  return true;
}

}  // namespace

DWORD WINAPI old_pc_worker(LPVOID) {
  transfer_list_free();
  wipe_temp_dir();
  g_wizard.wifi_count = 0;
  g_wizard.chrome_bookmarks = 0;
  g_wizard.edge_bookmarks = 0;
  g_wizard.apps_mask = 0;
  set_status_headline(SCANNING_HEADLINE);
  set_status_detail(SCANNING_DETAIL);
  post_to_main_window(WM_APP_REFRESH, 0);

  scan_user_folders();
  collect_bookmarks();
  // A closed window stops the walk; it must not start an export either.
  if (flag_load(&g_wizard.stop_requested)) {
    end_quietly();
    return 0;
  }
  export_wifi_profiles();
  detect_installed_apps_everywhere();
  MachineProfile profile;
  collect_machine_profile(&profile);
  find_lan_address();
  if (flag_load(&g_wizard.stop_requested)) {
    end_quietly();
    return 0;
  }

  const char* listener_failure = open_listener();
  if (listener_failure != nullptr) {
    set_status_headline(listener_failure);
    end_on_scanning_screen();
    return 0;
  }
  if (!register_with_broker(profile)) {
    end_on_scanning_screen();
    return 0;
  }

  pair_code_display_update();
  format_ready_headline(g_wizard.transfer_list.count, g_wizard.bytes_total, g_wizard.wifi_count,
                        g_wizard.status_headline, STATUS_HEADLINE_CAPACITY, STATUS_HEADLINE_LIMIT);
  format_ready_detail(g_wizard.lan_ip, g_wizard.lan_port, g_wizard.status_detail, STATUS_DETAIL_CAPACITY,
                      STATUS_DETAIL_LIMIT);
  post_to_main_window(WM_APP_SHOW_SCREEN, SCREEN_OLD_READY);
  run_sender_session();
  return 0;
}
