// The process-wide wizard record, the control-visibility table and the
// bounded writers of its shared texts.
#include "app/wizard_state.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "util/text.h"

WizardState g_wizard;

namespace {

// Rows: controls in handle order; columns: screens 0..6.
constexpr bool CONTROL_VISIBILITY[CONTROL_COUNT][SCREEN_COUNT] = {
    /* old PC       */ {true, false, false, false, false, false, false},
    /* new PC       */ {true, false, false, false, false, false, false},
    /* back         */ {false, false, true, false, true, false, false},
    /* trade-in     */ {false, false, true, true, false, false, false},
    /* pair code    */ {false, false, false, false, true, false, false},
    /* connect      */ {false, false, false, false, true, false, false},
    /* progress bar */ {false, false, true, false, false, true, false},
    /* cloud backup */ {false, false, false, false, false, false, true},
    /* open guide   */ {false, false, false, false, false, false, true},
};

// Every access to a worker flag or temp_dir_guard goes through this view, so a plain int32_t field
// in the shared record is read and written atomically.
std::atomic_ref<int32_t> atomic_flag_of(int32_t* flag) { return std::atomic_ref<int32_t>(*flag); }

// A spin lock: flag_claim turns the guard from 0 to 1 for exactly one caller, and the others yield
// until temp_dir_unlock stores 0 again. It is not re-entrant, so locking twice on one thread spins
// forever.
void temp_dir_lock() {
  while (!flag_claim(&g_wizard.temp_dir_guard)) std::this_thread::yield();
}

void temp_dir_unlock() { flag_store(&g_wizard.temp_dir_guard, 0); }

}  // namespace

bool control_visible_on_screen(int control, uint32_t screen) {
  // Out-of-range input returns false instead of reading outside the table; for example screen 7 or
  // control -1 both give false.
  if (control < 0 || control >= CONTROL_COUNT || screen >= SCREEN_COUNT) return false;
  // For example CONTROL_BACK (row 2) on screen 4 reads true, so Back shows on the code-entry
  // screen.
  return CONTROL_VISIBILITY[control][screen];
}

void wizard_state_reset() {
  std::memset(&g_wizard, 0, sizeof g_wizard);
  // Zero is not NO_SOCKET, so without this line a later listen_socket_take would return 0 and a
  // closer would close that handle.
  g_wizard.listen_socket = NO_SOCKET;
}

// The exchange serves as a sequentially consistent store, and the old value is dropped.
void flag_store(int32_t* flag, int32_t value) { atomic_flag_of(flag).exchange(value, std::memory_order_seq_cst); }

int32_t flag_load(int32_t* flag) {
  int32_t expected = 0;
  // Whether the compare succeeds (flag is 0) or fails (expected receives the current value),
  // expected ends up holding the flag and the flag is left unchanged.
  atomic_flag_of(flag).compare_exchange_strong(expected, 0, std::memory_order_seq_cst);
  return expected;
}

bool flag_claim(int32_t* flag) {
  int32_t expected = 0;
  // Only one of several racing callers sees 0 and wins. The rest get false, which
  // start_old_pc_role uses to refuse a second worker.
  return atomic_flag_of(flag).compare_exchange_strong(expected, 1, std::memory_order_seq_cst);
}

void set_status_headline(const char* utf8) {
  wide_from_utf8_bounded(g_wizard.status_headline, STATUS_HEADLINE_CAPACITY, STATUS_HEADLINE_LIMIT, utf8);
}

void set_status_detail(const char* utf8) {
  wide_from_utf8_bounded(g_wizard.status_detail, STATUS_DETAIL_CAPACITY, STATUS_DETAIL_LIMIT, utf8);
}

void set_status_detail_from_broker(const char* utf8) {
  wide_from_utf8_bounded(g_wizard.status_detail, STATUS_DETAIL_CAPACITY, STATUS_DETAIL_BROKER_LIMIT, utf8);
}

void pair_code_display_update() {
  const char* code = g_wizard.pair_code;
  size_t length = strnlen(code, sizeof g_wizard.pair_code);
  if (length == 6) {
    // Bytes widen through unsigned char so none sign-extend. For example "123456" becomes "123 -
    // 456", which is nine units plus the terminator.
    char16_t shown[10] = {static_cast<unsigned char>(code[0]),
                          static_cast<unsigned char>(code[1]),
                          static_cast<unsigned char>(code[2]),
                          u' ', u'-', u' ',
                          static_cast<unsigned char>(code[3]),
                          static_cast<unsigned char>(code[4]),
                          static_cast<unsigned char>(code[5]),
                          0};
    wide_copy_bounded(g_wizard.pair_code_display, PAIR_CODE_DISPLAY_CAPACITY, PAIR_CODE_DISPLAY_LIMIT, shown);
    return;
  }
  // pair_code always holds a terminator within its 16 bytes.
  wide_from_utf8_bounded(g_wizard.pair_code_display, PAIR_CODE_DISPLAY_CAPACITY, PAIR_CODE_DISPLAY_LIMIT, code);
}

uintptr_t listen_socket_take() { return listen_socket_put(NO_SOCKET); }

uintptr_t listen_socket_put(uintptr_t socket) {
  return std::atomic_ref<uintptr_t>(g_wizard.listen_socket).exchange(socket, std::memory_order_seq_cst);
}

void temp_dir_set(const char16_t* path) {
  temp_dir_lock();
  wide_copy_bounded(g_wizard.temp_dir, TEMP_DIR_CAPACITY, TEMP_DIR_LIMIT, path);
  temp_dir_unlock();
}

bool temp_dir_take(char16_t out[TEMP_DIR_CAPACITY]) {
  temp_dir_lock();
  wide_copy_bounded(out, TEMP_DIR_CAPACITY, TEMP_DIR_LIMIT, g_wizard.temp_dir);
  // Clearing the field inside the lock means a second caller copies an empty path and returns
  // false.
  std::memset(g_wizard.temp_dir, 0, sizeof g_wizard.temp_dir);
  temp_dir_unlock();
  return out[0] != 0;
}
