// The claim itself, apart from the window: reads the code, asks the broker
// and stores its answer. The Connect command shows the outcome.
#include "newpc/pair_claim_win.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "app/wizard_state.h"
#include "broker/broker_api.h"
#include "broker/broker_transport.h"
#include "crypto/wipe.h"
#include "newpc/pair_code.h"
#include "newpc/private_address.h"
#include "newpc/user_registry_win.h"
#include "util/text.h"
#include "util/win_text.h"

namespace {

constexpr size_t COMPUTER_NAME_CAPACITY = 128;

// Forgets what an accepted claim answer wrote, so that a refused answer
// leaves nothing of it behind.
void forget_claim_answer() {
  memset(g_wizard.old_pc_lan_ip, 0, sizeof g_wizard.old_pc_lan_ip);
  g_wizard.old_pc_lan_port = 0;
  g_wizard.old_pc_lan_protocol = 0;
  secure_zero(g_wizard.lan_key_hex, sizeof g_wizard.lan_key_hex);
  secure_zero(g_wizard.cloud_token, sizeof g_wizard.cloud_token);
}

void refusal_text(wchar_t refusal[CLAIM_REFUSAL_CAPACITY], const char* reason) {
  wide_from_utf8_bounded(as_char16(refusal), CLAIM_REFUSAL_CAPACITY, 298, reason);
}

}  // namespace

ClaimOutcome claim_at_broker(const wchar_t* field, wchar_t refusal[CLAIM_REFUSAL_CAPACITY]) {
  char digits[PAIR_CODE_DIGITS + 1];
  if (!extract_pair_digits(as_char16(field), digits)) return CLAIM_NEEDS_CODE;
  ascii_copy_bounded(g_wizard.pair_code, sizeof g_wizard.pair_code, digits);

  wchar_t name[COMPUTER_NAME_CAPACITY] = L"New-Windows-PC";
  DWORD name_length = COMPUTER_NAME_CAPACITY - 1;
  if (!GetComputerNameW(name, &name_length)) {
    memset(name, 0, sizeof name);
    wcscpy(name, L"New-Windows-PC");
  }
  char request[CLAIM_REQUEST_CAPACITY];
  if (!build_claim_request_from_state(as_char16(name), request)) return CLAIM_NO_ANSWER;
  char* answer = broker_post(request);
  if (answer == nullptr) return CLAIM_NO_ANSWER;
  ClaimAnswer claim = {};
  int ok = read_claim_answer(answer, &claim);
  free(answer);
  if (!ok) {
    refusal_text(refusal, claim.error[0] != 0 ? claim.error : CLAIM_REFUSED_DEFAULT);
    return CLAIM_REFUSED;
  }
  // The old PC is on this home network: an answer that names any other
  // address is refused like any failed claim, and nothing is connected to.
  if (!is_private_ipv4(g_wizard.old_pc_lan_ip)) {
    forget_claim_answer();
    refusal_text(refusal, CLAIM_REFUSED_DEFAULT);
    return CLAIM_REFUSED;
  }
  store_cloud_token();
  return CLAIM_ACCEPTED;
}
