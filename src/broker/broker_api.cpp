// Building the broker requests byte for byte and reading the broker's
// answers into the wizard state, plus the new PC's report proof.
#include "broker/broker_api.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/wizard_state.h"
#include "broker/json_flat.h"
#include "crypto/hex.h"
#include "crypto/sha256.h"
#include "crypto/wipe.h"
#include "util/text.h"

namespace {

// Turns a null text into an empty one, so the snprintf "%s" fields and the strlen calls below
// never receive a null pointer.
const char* or_empty(const char* text) { return text == nullptr ? "" : text; }

// Appends `text` unescaped, cut at capacity - 1. Returns 1 when all of it fit.
int append_plain(char* out, size_t capacity, const char* text) {
  // strnlen is bounded by capacity, so a buffer with no terminator inside it counts as full:
  // nothing is appended and 0 is returned.
  size_t length = strnlen(out, capacity);
  if (length == capacity) return 0;
  size_t add = strlen(text);
  int whole = 1;
  // One byte is always kept for the terminator. With capacity 8 and out "abcde", appending "xyz"
  // leaves room for 8 - 1 - 5 = 2 bytes, so out becomes "abcdexy" and the result is 0.
  if (add > capacity - 1 - length) {
    add = capacity - 1 - length;
    whole = 0;
  }
  memcpy(out + length, text, add);
  out[length + add] = '\0';
  return whole;
}

// snprintf's result tells whether the formatted text was cut.
int formatted_whole(int written, size_t capacity) { return written >= 0 && static_cast<size_t>(written) < capacity; }

// Each piece closes the previous string value and opens the next member's string, so the escaped
// values fall between them in this order: name, cpu, manufacturer, model, gpu.
const char REGISTRATION_OPENING[] = "{\"action\":\"create_old_pc_pair\",\"old_pc_name\":\"";
const char REGISTRATION_MAKER[] = "\",\"manufacturer\":\"";
const char REGISTRATION_MODEL[] = "\",\"model\":\"";
const char REGISTRATION_GPU[] = "\",\"gpu\":\"";

}  // namespace

int build_registration_request(const RegistrationValues* v, char out[REGISTRATION_REQUEST_CAPACITY]) {
  const size_t capacity = REGISTRATION_REQUEST_CAPACITY;
  char endpoint[BROKER_SCRATCH_CAPACITY];
  char summary[BROKER_SCRATCH_CAPACITY];
  // The endpoint piece closes old_pc_name, writes lan_ip unescaped with the port as a decimal, and
  // opens specs.cpu. If it is cut, whole becomes 0.
  int whole = formatted_whole(snprintf(endpoint, sizeof endpoint, "\",\"lan_ip\":\"%s\",\"lan_port\":%d,\"specs\":{\"cpu\":\"",
                                       or_empty(v->lan_ip), static_cast<int>(v->lan_port)),
                              sizeof endpoint);
  // The summary piece closes gpu and the specs object, adds the scan counts and lan_protocol 2,
  // and closes the whole object. The two 64-bit totals are widened for %llu.
  whole &= formatted_whole(
      snprintf(summary, sizeof summary,
               "\",\"ram_gb\":%d,\"disk_gb\":%d,\"is_laptop\":%d},\"scan_summary\":{\"files_total\":%llu,"
               "\"bytes_total\":%llu,\"wifi_count\":%d,\"chrome_bookmarks\":%d,\"edge_bookmarks\":%d,"
               "\"apps_mask\":%u},\"lan_protocol\":2}",
               static_cast<int>(v->ram_gb), static_cast<int>(v->disk_gb), static_cast<int>(v->is_laptop),
               static_cast<unsigned long long>(v->files_total), static_cast<unsigned long long>(v->bytes_total),
               static_cast<int>(v->wifi_count), static_cast<int>(v->chrome_bookmarks),
               static_cast<int>(v->edge_bookmarks), static_cast<unsigned>(v->apps_mask)),
      sizeof summary);

  // What still has to follow each escaped value. Every piece is below 512
  // bytes, so these sums stay far below the capacity.
  const size_t after_gpu = strlen(summary);
  // These are suffix lengths, summed backwards from the end. after_model is everything that
  // follows the model value: the gpu opener, the gpu value's room and the summary.
  const size_t after_model = strlen(REGISTRATION_GPU) + after_gpu;
  const size_t after_maker = strlen(REGISTRATION_MODEL) + after_model;
  const size_t after_cpu = strlen(REGISTRATION_MAKER) + after_maker;
  const size_t after_name = strlen(endpoint) + after_cpu;

  // An escaped append into capacity c leaves at most c - 7 bytes, so giving
  // each value the capacity minus what follows it keeps the finished request
  // at most capacity - 7 bytes long.
  out[0] = '\0';
  // Plain pieces are appended at full capacity. Only the escaped values get the reduced bound, so
  // the fixed JSON framing keeps the room reserved for it.
  whole &= append_plain(out, capacity, REGISTRATION_OPENING);
  json_append_escaped(out, capacity - after_name, v->old_pc_name);
  whole &= append_plain(out, capacity, endpoint);
  json_append_escaped(out, capacity - after_cpu, v->cpu);
  whole &= append_plain(out, capacity, REGISTRATION_MAKER);
  json_append_escaped(out, capacity - after_maker, v->manufacturer);
  whole &= append_plain(out, capacity, REGISTRATION_MODEL);
  json_append_escaped(out, capacity - after_model, v->model);
  whole &= append_plain(out, capacity, REGISTRATION_GPU);
  json_append_escaped(out, capacity - after_gpu, v->gpu);
  whole &= append_plain(out, capacity, summary);
  return whole;
}

int build_registration_request_from_state(const RegistrationProfile* profile,
                                          char out[REGISTRATION_REQUEST_CAPACITY]) {
  // Absent profile texts become empty. Each converted text is owned here and freed after the
  // request is built.
  char* name = wide_to_utf8(profile->old_pc_name == nullptr ? u"" : profile->old_pc_name);
  char* cpu = wide_to_utf8(profile->cpu == nullptr ? u"" : profile->cpu);
  char* maker = wide_to_utf8(profile->manufacturer == nullptr ? u"" : profile->manufacturer);
  char* model = wide_to_utf8(profile->model == nullptr ? u"" : profile->model);
  char* gpu = wide_to_utf8(profile->gpu == nullptr ? u"" : profile->gpu);

  // lan_ip is copied from g_wizard into a local bounded buffer, so the request is built from a
  // terminated copy.
  char lan_ip[sizeof g_wizard.lan_ip];
  ascii_copy_bounded(lan_ip, sizeof lan_ip, g_wizard.lan_ip);
  RegistrationValues values = {};
  values.old_pc_name = name;
  values.lan_ip = lan_ip;
  values.lan_port = g_wizard.lan_port;
  values.cpu = cpu;
  values.manufacturer = maker;
  values.model = model;
  values.gpu = gpu;
  values.ram_gb = profile->ram_gb;
  values.disk_gb = profile->disk_gb;
  values.is_laptop = profile->is_laptop;
  // files_total is the number of entries in the transfer list, not a count taken from the disk.
  values.files_total = g_wizard.transfer_list.count;
  values.bytes_total = g_wizard.bytes_total;
  values.wifi_count = g_wizard.wifi_count;
  // Any nonzero bookmark count is sent as 1, so the broker only learns whether bookmarks exist.
  values.chrome_bookmarks = g_wizard.chrome_bookmarks != 0 ? 1 : 0;
  values.edge_bookmarks = g_wizard.edge_bookmarks != 0 ? 1 : 0;
  values.apps_mask = g_wizard.apps_mask;
  int whole = build_registration_request(&values, out);

  free(name);
  free(cpu);
  free(maker);
  free(model);
  free(gpu);
  return whole;
}

int build_claim_request(const char* pair_code, const char* new_pc_name, char out[CLAIM_REQUEST_CAPACITY]) {
  // The pair code goes in unescaped, followed by the opening quote of new_pc_name.
  int whole = formatted_whole(snprintf(out, CLAIM_REQUEST_CAPACITY,
                                       "{\"action\":\"claim_pair_on_new_pc\",\"pair_code\":\"%s\",\"new_pc_name\":\"",
                                       or_empty(pair_code)),
                              CLAIM_REQUEST_CAPACITY);
  // The escaped name ends at most 7 bytes before the capacity, so the
  // closing quote and brace always fit after a six-digit code.
  json_append_escaped(out, CLAIM_REQUEST_CAPACITY, new_pc_name);
  whole &= append_plain(out, CLAIM_REQUEST_CAPACITY, "\"}");
  return whole;
}

int build_claim_request_from_state(const char16_t* new_pc_name, char out[CLAIM_REQUEST_CAPACITY]) {
  // The code is copied into a local terminated buffer before it is formatted.
  char code[sizeof g_wizard.pair_code];
  ascii_copy_bounded(code, sizeof code, g_wizard.pair_code);
  char* name = wide_to_utf8(new_pc_name == nullptr ? u"" : new_pc_name);
  int whole = build_claim_request(code, name, out);
  free(name);
  return whole;
}

namespace {

// The three reports share one shape: action, code, one credential, bytes.
int build_report_request(const char* action, const char* credential_name, const char* pair_code,
                         const char* credential, uint64_t bytes_transferred, char out[REPORT_REQUEST_CAPACITY]) {
  // The action, code, credential name and credential go in unescaped. For example, code "123456"
  // with 4096 bytes gives {"action":"report_progress","pair_code":"123456","lan_proof":"<64
  // hex>","bytes_transferred":4096}.
  return formatted_whole(
      snprintf(out, REPORT_REQUEST_CAPACITY,
               "{\"action\":\"%s\",\"pair_code\":\"%s\",\"%s\":\"%s\",\"bytes_transferred\":%llu}", action,
               or_empty(pair_code), credential_name, or_empty(credential),
               static_cast<unsigned long long>(bytes_transferred)),
      REPORT_REQUEST_CAPACITY);
}

}  // namespace

int build_progress_request(const char* pair_code, const char* lan_proof, uint64_t bytes_transferred,
                           char out[REPORT_REQUEST_CAPACITY]) {
  // The two new-PC reports differ only in the action. Both prove themselves with the LAN proof.
  return build_report_request("report_progress", "lan_proof", pair_code, lan_proof, bytes_transferred, out);
}

int build_new_pc_completion_request(const char* pair_code, const char* lan_proof, uint64_t bytes_transferred,
                                    char out[REPORT_REQUEST_CAPACITY]) {
  return build_report_request("report_complete", "lan_proof", pair_code, lan_proof, bytes_transferred, out);
}

int build_old_pc_completion_request(const char* pair_code, const char* pair_secret, uint64_t bytes_transferred,
                                    char out[REPORT_REQUEST_CAPACITY]) {
  // The old PC authenticates with the pair secret instead of a LAN proof.
  return build_report_request("report_complete", "pair_secret", pair_code, pair_secret, bytes_transferred, out);
}

int build_progress_request_from_state(uint64_t bytes_transferred, char out[REPORT_REQUEST_CAPACITY]) {
  char code[sizeof g_wizard.pair_code];
  ascii_copy_bounded(code, sizeof code, g_wizard.pair_code);
  char proof[LAN_PROOF_TEXT_CAPACITY];
  // The proof is recomputed on every call from g_wizard's current code and key.
  make_lan_proof(proof);
  return build_progress_request(code, proof, bytes_transferred, out);
}

int build_new_pc_completion_request_from_state(uint64_t bytes_transferred, char out[REPORT_REQUEST_CAPACITY]) {
  char code[sizeof g_wizard.pair_code];
  ascii_copy_bounded(code, sizeof code, g_wizard.pair_code);
  char proof[LAN_PROOF_TEXT_CAPACITY];
  make_lan_proof(proof);
  return build_new_pc_completion_request(code, proof, bytes_transferred, out);
}

int build_old_pc_completion_request_from_state(uint64_t bytes_transferred, char out[REPORT_REQUEST_CAPACITY]) {
  char code[sizeof g_wizard.pair_code];
  char secret[sizeof g_wizard.pair_secret];
  ascii_copy_bounded(code, sizeof code, g_wizard.pair_code);
  ascii_copy_bounded(secret, sizeof secret, g_wizard.pair_secret);
  int whole = build_old_pc_completion_request(code, secret, bytes_transferred, out);
  // Only the local copy of the secret is wiped; the request text still carries the secret.
  secure_zero(secret, sizeof secret);
  return whole;
}

void lan_proof_for(const char* pair_code, const char* lan_key_hex, char out[LAN_PROOF_TEXT_CAPACITY]) {
  char message[LAN_PROOF_MESSAGE_CAPACITY];
  // The prefix is 17 bytes, so a pair code of up to 15 bytes, as g_wizard holds it, gives a
  // message of at most 31 bytes, well inside the bound.
  snprintf(message, sizeof message, "TALVO-PCL-REPORT:%s", or_empty(pair_code));
  const char* key = or_empty(lan_key_hex);
  uint8_t mac[32];
  // The key is the bytes of the hex text itself. Changing this to the decoded key would change
  // every proof the broker checks.
  hmac_sha256(key, strlen(key), message, strlen(message), mac);
  hex_encode_32(mac, out);
  // The raw MAC is wiped once its hex form is in out.
  secure_zero(mac, sizeof mac);
}

void make_lan_proof(char out[LAN_PROOF_TEXT_CAPACITY]) {
  char code[sizeof g_wizard.pair_code];
  char key[sizeof g_wizard.lan_key_hex];
  ascii_copy_bounded(code, sizeof code, g_wizard.pair_code);
  ascii_copy_bounded(key, sizeof key, g_wizard.lan_key_hex);
  lan_proof_for(code, key, out);
  // The local key copy is wiped. The code copy is not wiped, since it is not a credential.
  secure_zero(key, sizeof key);
}

int read_registration_answer(const char* answer, RegistrationAnswer* out) {
  // Defaults are set before any early return, so out is fully defined even for a null answer or a
  // refusal.
  out->ok = 0;
  out->error[0] = '\0';
  out->buyback_min_gbp = BUYBACK_MIN_DEFAULT_GBP;
  out->buyback_max_gbp = BUYBACK_MAX_DEFAULT_GBP;
  if (answer == nullptr) return 0;
  out->ok = json_get_bool(answer, "ok");
  if (!out->ok) {
    json_get_string(answer, "error", out->error, sizeof out->error);
    return 0;
  }
  // These write straight into g_wizard, and only after ok is true, so a refused registration
  // leaves the previous pairing values in place.
  json_get_string(answer, "pair_code", g_wizard.pair_code, sizeof g_wizard.pair_code);
  json_get_string(answer, "pair_secret", g_wizard.pair_secret, sizeof g_wizard.pair_secret);
  json_get_string(answer, "lan_key_hex", g_wizard.lan_key_hex, sizeof g_wizard.lan_key_hex);
  out->buyback_min_gbp = json_get_number(answer, "buyback_min_gbp", BUYBACK_MIN_DEFAULT_GBP);
  out->buyback_max_gbp = json_get_number(answer, "buyback_max_gbp", BUYBACK_MAX_DEFAULT_GBP);
  char url[BUYBACK_URL_ANSWER_CAPACITY];
  json_get_string(answer, "full_buyback_url", url, sizeof url);
  // Both an absent and an empty "full_buyback_url" fall back to the default booking page.
  const char* page = url[0] != '\0' ? url : DEFAULT_BUYBACK_URL;
  // The URL is converted into g_wizard's UTF-16 field within that field's capacity and limit.
  wide_from_utf8_bounded(g_wizard.full_buyback_url, FULL_BUYBACK_URL_CAPACITY, FULL_BUYBACK_URL_LIMIT, page);
  return 1;
}

int read_claim_answer(const char* answer, ClaimAnswer* out) {
  out->ok = 0;
  out->error[0] = '\0';
  if (answer == nullptr) return 0;
  out->ok = json_get_bool(answer, "ok");
  if (!out->ok) {
    json_get_string(answer, "error", out->error, sizeof out->error);
    return 0;
  }
  // The LAN address, key and cloud token overwrite g_wizard only on success. On failure, only
  // error is filled.
  json_get_string(answer, "old_pc_lan_ip", g_wizard.old_pc_lan_ip, sizeof g_wizard.old_pc_lan_ip);
  // The port is kept in 32 bits; only its low 16 bits are used as a port.
  g_wizard.old_pc_lan_port = static_cast<int32_t>(json_get_int(answer, "old_pc_lan_port", 0));
  json_get_string(answer, "lan_key_hex", g_wizard.lan_key_hex, sizeof g_wizard.lan_key_hex);
  json_get_string(answer, "cloud_token", g_wizard.cloud_token, sizeof g_wizard.cloud_token);
  // The quota defaults to 1 GB when the member is absent and is narrowed to 32 bits.
  g_wizard.cloud_quota_gb = static_cast<int32_t>(json_get_int(answer, "cloud_quota_gb", CLOUD_QUOTA_DEFAULT_GB));
  // The LAN protocol comes only from the broker, never from what the LAN
  // says: a pair registered without it speaks the first protocol.
  g_wizard.old_pc_lan_protocol = static_cast<int32_t>(json_get_int(answer, "lan_protocol", 1));
  // Success here means only that "ok" was true. Missing members have already been replaced by
  // empty texts or defaults.
  return 1;
}
