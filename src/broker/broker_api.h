// The four broker requests and the two answers the wizard reads.
//
// Every request is one compact JSON object with its members in a fixed order.
// Each builder comes twice: a pure form that takes every value (what the
// tests drive) and a form that takes the values from g_wizard. Builders
// return 1 when the whole request fits its buffer and 0 when it had to be
// cut (then it must not be sent); the buffer is terminated either way.
// Answers are read with the flat readers of json_flat.h.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t REGISTRATION_REQUEST_CAPACITY = 4096;
constexpr size_t CLAIM_REQUEST_CAPACITY = 2048;
constexpr size_t REPORT_REQUEST_CAPACITY = 512;
constexpr size_t BROKER_SCRATCH_CAPACITY = 512;   // formatted pieces of the registration
constexpr size_t BROKER_ERROR_CAPACITY = 256;      // the "error" text of a refused request
constexpr size_t BUYBACK_URL_ANSWER_CAPACITY = 512; // "full_buyback_url" as read from the answer
constexpr size_t LAN_PROOF_TEXT_CAPACITY = 65;     // 64 hex characters and the terminator
constexpr size_t LAN_PROOF_MESSAGE_CAPACITY = 64;  // "TALVO-PCL-REPORT:<code>", at most 63 bytes

constexpr double BUYBACK_MIN_DEFAULT_GBP = 35;
constexpr double BUYBACK_MAX_DEFAULT_GBP = 75;
constexpr int64_t CLOUD_QUOTA_DEFAULT_GB = 1;
// The trade-in booking page used when the answer names none.
constexpr const char DEFAULT_BUYBACK_URL[] = "https://www.talvo.co.uk/book_buyback.php?device_type=Laptop";

// Everything "create_old_pc_pair" carries. Texts are UTF-8; none counts as
// empty. The five free texts are escaped; lan_ip goes in as it is.
struct RegistrationValues {
  const char* old_pc_name;
  const char* lan_ip;
  int32_t lan_port;
  const char* cpu;
  const char* manufacturer;
  const char* model;
  const char* gpu;
  int32_t ram_gb;
  int32_t disk_gb;
  int32_t is_laptop;
  uint64_t files_total;
  uint64_t bytes_total;
  int32_t wifi_count;
  int32_t chrome_bookmarks;  // 0 or 1
  int32_t edge_bookmarks;    // 0 or 1
  uint32_t apps_mask;
};

// The machine's own description, as the old PC gathers it (UTF-16; none
// counts as empty).
struct RegistrationProfile {
  const char16_t* old_pc_name;
  const char16_t* cpu;
  const char16_t* manufacturer;
  const char16_t* model;
  const char16_t* gpu;
  int32_t ram_gb;
  int32_t disk_gb;
  int32_t is_laptop;
};

// "create_old_pc_pair". Each escaped value may only use the room that the
// pieces after it leave, so even absurdly long values are cut and the whole
// request, closing braces included, always stays inside the buffer (at most
// 4089 bytes). Ordinary values are not affected by that bound.
int build_registration_request(const RegistrationValues* values, char out[REGISTRATION_REQUEST_CAPACITY]);
// The same with lan_ip, lan_port, the list's entry count, bytes_total,
// wifi_count, the two bookmark flags and apps_mask taken from g_wizard.
int build_registration_request_from_state(const RegistrationProfile* profile,
                                          char out[REGISTRATION_REQUEST_CAPACITY]);

// "claim_pair_on_new_pc" with the six digits and the escaped computer name.
int build_claim_request(const char* pair_code, const char* new_pc_name, char out[CLAIM_REQUEST_CAPACITY]);
// The same with g_wizard's pair_code and a UTF-16 computer name.
int build_claim_request_from_state(const char16_t* new_pc_name, char out[CLAIM_REQUEST_CAPACITY]);

// "report_progress" and the new PC's "report_complete".
int build_progress_request(const char* pair_code, const char* lan_proof, uint64_t bytes_transferred,
                           char out[REPORT_REQUEST_CAPACITY]);
int build_new_pc_completion_request(const char* pair_code, const char* lan_proof, uint64_t bytes_transferred,
                                    char out[REPORT_REQUEST_CAPACITY]);
// The old PC's "report_complete", authenticated by the pair secret.
int build_old_pc_completion_request(const char* pair_code, const char* pair_secret, uint64_t bytes_transferred,
                                    char out[REPORT_REQUEST_CAPACITY]);
// The same three from g_wizard (pair_code, make_lan_proof, pair_secret).
int build_progress_request_from_state(uint64_t bytes_transferred, char out[REPORT_REQUEST_CAPACITY]);
int build_new_pc_completion_request_from_state(uint64_t bytes_transferred, char out[REPORT_REQUEST_CAPACITY]);
int build_old_pc_completion_request_from_state(uint64_t bytes_transferred, char out[REPORT_REQUEST_CAPACITY]);

// HMAC-SHA256 keyed with the characters of `lan_key_hex` (not the decoded
// key) over "TALVO-PCL-REPORT:<pair_code>" (cut at 63 bytes), as 64
// lowercase hex characters.
void lan_proof_for(const char* pair_code, const char* lan_key_hex, char out[LAN_PROOF_TEXT_CAPACITY]);
// lan_proof_for with g_wizard's pair_code and lan_key_hex.
void make_lan_proof(char out[LAN_PROOF_TEXT_CAPACITY]);

// What the old PC keeps of the registration answer besides g_wizard fields.
struct RegistrationAnswer {
  int ok;                              // "ok" read as a bool
  char error[BROKER_ERROR_CAPACITY];   // "error" when not ok, else empty
  double buyback_min_gbp;              // 35 when absent
  double buyback_max_gbp;              // 75 when absent
};

// Reads the answer to "create_old_pc_pair" (none: not ok, nothing read).
// When "ok" is true: pair_code (15 bytes at most), pair_secret (79),
// lan_key_hex (79) go into g_wizard, and full_buyback_url (511 bytes at
// most; the default page when absent or empty) is converted into g_wizard's
// UTF-16 field; missing members give empty texts. When not, only `error` is
// read and g_wizard is not touched. Returns `ok`.
int read_registration_answer(const char* answer, RegistrationAnswer* out);

struct ClaimAnswer {
  int ok;
  char error[BROKER_ERROR_CAPACITY];
};

// Reads the answer to "claim_pair_on_new_pc" (none: not ok). When "ok" is
// true: old_pc_lan_ip (63 bytes), old_pc_lan_port (0 when absent; the
// integer is kept in 32 bits, whose low 16 are the port), lan_key_hex (79),
// cloud_token (255) and cloud_quota_gb (1 when absent) go into g_wizard.
// When not, only `error` is read. Returns `ok`.
int read_claim_answer(const char* answer, ClaimAnswer* out);

// The reports. Each builds its request from g_wizard, posts it and frees
// the answer without reading it; nothing is reported or retried. They live
// in the Windows shell beside broker_post.
void send_progress_report(uint64_t bytes_received);
void send_completion_report(uint64_t bytes_received);
void send_old_pc_completion_report(uint64_t bytes_sent);
