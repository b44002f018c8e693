// The one process-wide record of the wizard, shared by the UI thread and at
// most one worker thread, with the screens, the notifications and the worker
// flags. Handles that only the UI thread uses (window, fonts, brushes,
// controls) live in the shell's own record, WizardUi.
#pragma once
#include <cstddef>
#include <cstdint>

#include "oldpc/transfer_list.h"

enum Screen : uint32_t {
  SCREEN_CHOOSE_ROLE = 0,
  SCREEN_OLD_SCANNING = 1,
  SCREEN_OLD_READY = 2,
  SCREEN_OLD_DONE = 3,
  SCREEN_NEW_ENTER_CODE = 4,
  SCREEN_NEW_RECEIVING = 5,
  SCREEN_NEW_DONE = 6,
};
constexpr uint32_t SCREEN_COUNT = 7;

// The nine child controls, in the order of their handles.
enum Control : int {
  CONTROL_OLD_PC,
  CONTROL_NEW_PC,
  CONTROL_BACK,
  CONTROL_TRADE_IN,
  CONTROL_PAIR_CODE,
  CONTROL_CONNECT,
  CONTROL_PROGRESS,
  CONTROL_CLOUD_BACKUP,
  CONTROL_OPEN_GUIDE,
  CONTROL_COUNT
};

// Whether `control` is shown on `screen`; every control is hidden on a
// screen number outside 0..6.
bool control_visible_on_screen(int control, uint32_t screen);

// Capacities (units or bytes, terminator included) and write limits.
constexpr size_t STATUS_HEADLINE_CAPACITY = 256;
constexpr size_t STATUS_HEADLINE_LIMIT = 250;
constexpr size_t STATUS_DETAIL_CAPACITY = 512;
constexpr size_t STATUS_DETAIL_LIMIT = 500;
constexpr size_t STATUS_DETAIL_BROKER_LIMIT = 499;  // a converted broker text ends at unit 499
constexpr size_t PAIR_CODE_DISPLAY_CAPACITY = 32;
constexpr size_t PAIR_CODE_DISPLAY_LIMIT = 30;      // a converted code ends at unit 30
constexpr size_t BUYBACK_ESTIMATE_CAPACITY = 192;
constexpr size_t BUYBACK_ESTIMATE_LIMIT = 190;
constexpr size_t FULL_BUYBACK_URL_CAPACITY = 600;
constexpr size_t FULL_BUYBACK_URL_LIMIT = 589;
constexpr size_t TEMP_DIR_CAPACITY = 260;
constexpr size_t TEMP_DIR_LIMIT = 259;

// The socket handle value that means "no socket" (Windows' INVALID_SOCKET).
constexpr uintptr_t NO_SOCKET = ~static_cast<uintptr_t>(0);

struct WizardState {
  uint32_t screen;
  int32_t stop_requested;  // atomic: read and write only through flag_*
  int32_t worker_busy;     // atomic: read and write only through flag_*
  char16_t status_headline[STATUS_HEADLINE_CAPACITY];
  char16_t status_detail[STATUS_DETAIL_CAPACITY];
  char16_t pair_code_display[PAIR_CODE_DISPLAY_CAPACITY];
  char16_t buyback_estimate[BUYBACK_ESTIMATE_CAPACITY];
  char16_t full_buyback_url[FULL_BUYBACK_URL_CAPACITY];
  TransferList transfer_list;
  uint64_t bytes_total;
  int32_t wifi_count;
  uint32_t chrome_bookmarks;
  uint32_t edge_bookmarks;
  uint32_t apps_mask;
  char16_t temp_dir[TEMP_DIR_CAPACITY];  // set and taken only through temp_dir_set / temp_dir_take
  int32_t temp_dir_guard;                // atomic: held for the few instructions of a set or take
  uintptr_t listen_socket;               // NO_SOCKET when there is none
  int32_t lan_port;
  char lan_ip[64];
  char pair_code[16];
  char pair_secret[80];
  char lan_key_hex[80];
  char cloud_token[256];
  char old_pc_lan_ip[64];
  int32_t old_pc_lan_port;
  int32_t old_pc_lan_protocol;  // from the claim answer: 2 or more speaks the second LAN protocol
  int32_t cloud_quota_gb;
  // Files that the old PC's completed transfer did not send whole; screen 3
  // then shows the status texts instead of its fixed ones.
  uint64_t not_sent_count;
};

// The single instance, seen by every thread.
extern WizardState g_wizard;

// Zeroes the whole record and marks the listening socket as none.
void wizard_state_reset();

// Sequentially consistent access to the two worker flags: stores by exchange,
// loads by compare-and-exchange of 0 with 0, the claim by 0 -> 1.
void flag_store(int32_t* flag, int32_t value);
int32_t flag_load(int32_t* flag);
bool flag_claim(int32_t* flag);

// Bounded writes of the two status lines (cut at 250 and 500 units).
void set_status_headline(const char* utf8);
void set_status_detail(const char* utf8);
// A broker's text for the detail line, cut at unit 499.
void set_status_detail_from_broker(const char* utf8);

// Derives pair_code_display from pair_code: "123 - 456" for six characters,
// the code unchanged otherwise, empty for an empty code.
void pair_code_display_update();

// The listening socket is handed over by atomic exchange only: a closer takes
// it (leaving NO_SOCKET behind) and closes what it got, so two closers never
// close the same handle. listen_socket_put returns the socket it replaced.
uintptr_t listen_socket_take();
uintptr_t listen_socket_put(uintptr_t socket);

// Records the temporary folder (at most 259 units).
void temp_dir_set(const char16_t* path);
// Moves the temporary folder's path into `out` and empties temp_dir in one
// step, so two callers never both get it. Returns false (and an empty `out`)
// when no folder was recorded.
bool temp_dir_take(char16_t out[TEMP_DIR_CAPACITY]);
