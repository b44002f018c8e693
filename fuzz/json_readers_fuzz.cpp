// Fuzz target for the flat JSON helpers and the two answer readers: any
// broker answer, any key, any capacity. The readers must stay inside their
// buffers and always terminate; escaping must respect its room rule.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/wizard_state.h"
#include "broker/broker_api.h"
#include "broker/json_flat.h"

namespace {

const char* const KEYS[] = {"ok",           "error",       "pair_code",       "pair_secret",     "lan_key_hex",
                            "buyback_min_gbp", "buyback_max_gbp", "full_buyback_url", "old_pc_lan_ip",
                            "old_pc_lan_port", "cloud_token", "cloud_quota_gb",  ""};

constexpr size_t GUARD = 16;

void check(bool condition) {
  if (!condition) abort();
}

void check_guard(const char* buffer, size_t from) {
  for (size_t i = 0; i < GUARD; ++i) check(buffer[from + i] == 'G');
}

void read_string(const char* answer, const char* key, size_t capacity) {
  static char out[600 + GUARD];
  memset(out, 'G', sizeof out);
  json_get_string(answer, key, out, capacity);
  check(strnlen(out, capacity) < capacity);
  check_guard(out, capacity);
}

void escape(const char* source, size_t start_length, size_t capacity) {
  static char out[600 + GUARD];
  memset(out, 'G', sizeof out);
  memset(out, 'p', start_length);
  out[start_length] = '\0';
  json_append_escaped(out, capacity, source);
  size_t length = strnlen(out, capacity);
  check(length < capacity);
  if (length > start_length) check(length <= capacity - 7);
  check_guard(out, capacity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Byte 0 picks a capacity, byte 1 a start length for escaping; the rest is
  // the answer text, and what follows its first zero byte (if any) a key.
  size_t capacity = 1 + data[0] * 2;  // 1..511
  size_t start_length = data[1] % capacity;
  char* text = static_cast<char*>(malloc(size - 1));
  memcpy(text, data + 2, size - 2);
  text[size - 2] = '\0';
  size_t answer_length = strlen(text);
  const char* own_key = answer_length + 1 < size - 1 ? text + answer_length + 1 : "";

  for (const char* key : KEYS) {
    (void)json_get_number(text, key, 1.5);
    (void)json_get_int(text, key, -7);
    check(json_get_bool(text, key) <= 1);
    read_string(text, key, capacity);
  }
  (void)json_get_number(text, own_key, 1.5);
  (void)json_get_int(text, own_key, -7);
  (void)json_get_bool(text, own_key);
  read_string(text, own_key, capacity);
  read_string(text, own_key, 2);
  escape(text, start_length, capacity);

  RegistrationAnswer registration;
  read_registration_answer(text, &registration);
  check(strnlen(registration.error, sizeof registration.error) < sizeof registration.error);
  check(strnlen(g_wizard.pair_code, sizeof g_wizard.pair_code) < sizeof g_wizard.pair_code);
  check(g_wizard.full_buyback_url[FULL_BUYBACK_URL_LIMIT] == 0);
  ClaimAnswer claim;
  read_claim_answer(text, &claim);
  check(strnlen(g_wizard.cloud_token, sizeof g_wizard.cloud_token) < sizeof g_wizard.cloud_token);
  check(strnlen(g_wizard.old_pc_lan_ip, sizeof g_wizard.old_pc_lan_ip) < sizeof g_wizard.old_pc_lan_ip);

  free(text);
  return 0;
}
