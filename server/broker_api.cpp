// The four broker actions (see broker_api.h).
//
// Requests are parsed strictly: valid JSON, an object, every member the
// wizard sends present with its type and range. Members this service does
// not know are ignored. Parsing happens outside the broker's lock; the store
// and the claim limits are touched only while it is held.
#include "broker_api.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "broker_crypto.h"
#include "broker_estimate.h"

namespace {

using json = nlohmann::json;
using Answer = nlohmann::ordered_json;

constexpr int HTTP_OK = 200;
constexpr int HTTP_BAD_REQUEST = 400;
constexpr int HTTP_FORBIDDEN = 403;
constexpr int HTTP_NOT_FOUND = 404;
constexpr int HTTP_CONFLICT = 409;
constexpr int HTTP_TOO_MANY = 429;
constexpr int HTTP_INTERNAL = 500;
constexpr int HTTP_UNAVAILABLE = 503;

constexpr int CODE_ATTEMPTS = 100;
constexpr uint64_t MAX_LAN_PROTOCOL = 255;

constexpr char ACTION_CREATE[] = "create_old_pc_pair";
constexpr char ACTION_CLAIM[] = "claim_pair_on_new_pc";
constexpr char ACTION_PROGRESS[] = "report_progress";
constexpr char ACTION_COMPLETE[] = "report_complete";

constexpr char TEXT_UNKNOWN_CODE[] =
    "That pairing code is not valid or has expired. Check the 6 digits shown on your old PC, and make sure both PCs "
    "are connected to the same home network.";
constexpr char TEXT_FINISHED_CODE[] =
    "That pairing code belongs to a transfer that has already finished. Start again on your old PC to get a new code.";
constexpr char TEXT_ADDRESS_LIMITED[] =
    "Too many incorrect pairing codes were entered. Please wait 10 minutes, then try again.";
constexpr char TEXT_LIMITS_FAILED[] = "The pairing service is very busy right now. Please try again in a few minutes.";
constexpr char TEXT_TOTAL_LIMITED[] =
    "The pairing service is very busy right now. Please wait a minute, then try again.";
constexpr char TEXT_UNKNOWN_PAIR[] = "This transfer is not known to the pairing service, or it has expired.";
constexpr char TEXT_BAD_CREDENTIAL[] = "This report could not be verified.";
constexpr char TEXT_REPORT_AFTER_FINISH[] = "This transfer has already finished.";
constexpr char TEXT_STORE_FAILED[] = "The pairing service has a problem. Please try again in a few minutes.";
constexpr char TEXT_NO_FREE_CODE[] = "The pairing service could not issue a code. Please try again in a few minutes.";
constexpr char TEXT_REGISTRATIONS_LIMITED[] =
    "Too many transfers were started from this network. Please wait 10 minutes, then try again.";
constexpr char TEXT_FULL[] = "The pairing service is very busy right now. Please try again in a few minutes.";
constexpr char TEXT_REPORTS_LIMITED[] = "Too many reports could not be verified. Please wait 10 minutes.";

std::string compact(const Answer& answer) {
  // Every text we write is ours or validated UTF-8; replace keeps dump()
  // from throwing whatever happens.
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

BrokerAnswer make_answer(int status, const std::string& action, const std::string& result, const Answer& body) {
  BrokerAnswer answer;
  answer.status = status;
  answer.body = compact(body);
  answer.action = action;
  answer.result = result;
  return answer;
}

// ---- member readers: each writes `error` and returns false when the member
// is missing, of another type or out of range.

const json* member(const json& object, const char* name) {
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// A text of at most `max_bytes` bytes (UTF-8, as parsed) without a NUL
// character: nothing the wizard sends holds one, and a NUL would end the
// text early for any reader that stops there.
bool read_text(const json& object, const char* name, std::string& out, std::string& error,
               size_t max_bytes = MAX_BODY_BYTES) {
  const json* value = member(object, name);
  if (value == nullptr || !value->is_string()) {
    error = std::string("The member ") + name + " is missing or is not a text.";
    return false;
  }
  const std::string& text = value->get_ref<const std::string&>();
  if (text.size() > max_bytes) {
    error = std::string("The member ") + name + " is longer than " + std::to_string(max_bytes) + " bytes.";
    return false;
  }
  if (text.find('\0') != std::string::npos) {
    error = std::string("The member ") + name + " holds a NUL character.";
    return false;
  }
  out = text;
  return true;
}

// A whole number from `low` to `high`. JSON numbers with a fraction or an
// exponent are parsed as floating point and refused here.
bool read_whole(const json& object, const char* name, uint64_t low, uint64_t high, uint64_t& out,
                std::string& error) {
  const json* value = member(object, name);
  bool fits = false;
  if (value != nullptr && value->is_number_unsigned()) {
    out = value->get<uint64_t>();
    fits = out >= low && out <= high;
  } else if (value != nullptr && value->is_number_integer() && low == 0 && value->get<int64_t>() == 0) {
    out = 0;
    fits = true;
  }
  if (!fits) {
    error = std::string("The member ") + name + " is missing or is not a whole number from " + std::to_string(low) +
            " to " + std::to_string(high) + ".";
  }
  return fits;
}

bool read_object(const json& object, const char* name, const json*& out, std::string& error) {
  out = member(object, name);
  if (out == nullptr || !out->is_object()) {
    error = std::string("The member ") + name + " is missing or is not an object.";
    return false;
  }
  return true;
}

// Exactly four dotted decimal parts, nothing before or after.
bool is_dotted_ipv4(const std::string& text) {
  if (text.size() > 15 || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  in_addr address;
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// The address ranges a PC's LAN address may be in: the private ranges,
// carrier-grade NAT's shared range and link-local. The new PC connects to
// this address, so it must never lead anywhere on the internet.
struct AddressRange {
  uint32_t first;
  int prefix_bits;
};
constexpr AddressRange PRIVATE_RANGES[] = {
    {0x0A000000, 8},   // 10.0.0.0/8
    {0xAC100000, 12},  // 172.16.0.0/12
    {0xC0A80000, 16},  // 192.168.0.0/16
    {0x64400000, 10},  // 100.64.0.0/10
    {0xA9FE0000, 16},  // 169.254.0.0/16
};

bool is_private_ipv4(const std::string& dotted) {
  in_addr address;
  if (inet_pton(AF_INET, dotted.c_str(), &address) != 1) return false;
  uint32_t value = ntohl(address.s_addr);
  for (const AddressRange& range : PRIVATE_RANGES) {
    uint32_t mask = ~uint32_t(0) << (32 - range.prefix_bits);
    if ((value & mask) == range.first) return true;
  }
  return false;
}

// ---- one transaction per request

// The store work of one request in one transaction: its reads and writes
// take the database's locks once and are committed once. commit() says
// whether the changes are kept; a request that leaves without it (a refusal,
// nothing of its own changed) commits what the transaction holds, which is
// at most the removal of expired pairs.
struct RequestTransaction {
  BrokerStore& store;
  bool open;
  explicit RequestTransaction(BrokerStore& s) : store(s), open(store_begin(s)) {}
  ~RequestTransaction() {
    if (open) store_commit(store);
  }
  bool commit() {
    if (!open) return false;
    open = false;
    return store_commit(store);
  }
  RequestTransaction(const RequestTransaction&) = delete;
  RequestTransaction& operator=(const RequestTransaction&) = delete;
};

// ---- the store of one request

// SQLite: the process's one store, under the broker's lock. PostgreSQL: a
// connection of the pool, for this request alone. `store` is null when no
// connection could be had (the database is unreachable).
struct HeldStore {
  Broker& broker;
  std::unique_lock<std::mutex> lock;
  BrokerStore pooled;
  BrokerStore* store = nullptr;
  LimitCounters counters;
  explicit HeldStore(Broker& b) : broker(b) {
    if (!b.shared) {
      lock = std::unique_lock<std::mutex>(b.lock);
      store = &b.store;
      counters = b.counters;
      return;
    }
    pooled.pg = pg_checkout(b.pool, PG_CHECKOUT_WAIT_MS);
    if (pooled.pg == nullptr) return;
    store = &pooled;
    counters = pg_counters(pooled.pg);
  }
  ~HeldStore() {
    if (pooled.pg != nullptr) pg_checkin(broker.pool, pooled.pg);
  }
  HeldStore(const HeldStore&) = delete;
  HeldStore& operator=(const HeldStore&) = delete;
};

// A store that failed: on a shared database that is the database being out
// of reach, a passing state (503); a SQLite file that fails is this
// service's own fault (500).
BrokerAnswer store_failure(const Broker& broker, const char* action) {
  if (broker.shared) return failure_answer(HTTP_UNAVAILABLE, action, "store_unavailable", TEXT_STORE_FAILED);
  return failure_answer(HTTP_INTERNAL, action, "store_failed", TEXT_STORE_FAILED);
}

// ---- pair lifetime

void keep_alive_after_activity(PairRow& row, int64_t now) {
  row.last_activity = now;
  row.expires_at = std::max(row.expires_at, now + ACTIVITY_LIFETIME_SECONDS);
}

// ---- the actions

struct Registration {
  std::string old_pc_name;
  std::string lan_ip;
  uint64_t lan_port = 0;
  uint64_t lan_protocol = 1;
  std::string cpu, manufacturer, model, gpu;
  uint64_t ram_gb = 0, disk_gb = 0, is_laptop = 0;
  uint64_t files_total = 0, bytes_total = 0, wifi_count = 0, chrome_bookmarks = 0, edge_bookmarks = 0,
           apps_mask = 0;
};

bool texts_fit(const Registration& r, std::string& error) {
  size_t total = r.old_pc_name.size() + r.cpu.size() + r.manufacturer.size() + r.model.size() + r.gpu.size();
  if (total <= MAX_REGISTRATION_TEXT_BYTES) return true;
  error = "The texts of the registration are longer than " + std::to_string(MAX_REGISTRATION_TEXT_BYTES) +
          " bytes together.";
  return false;
}

bool read_registration(const json& request, Registration& r, std::string& error) {
  constexpr uint64_t INT32_TOP = uint64_t(std::numeric_limits<int32_t>::max());
  constexpr uint64_t UINT32_TOP = uint64_t(std::numeric_limits<uint32_t>::max());
  constexpr uint64_t UINT64_TOP = std::numeric_limits<uint64_t>::max();
  const json* specs = nullptr;
  const json* scan = nullptr;
  if (!read_text(request, "old_pc_name", r.old_pc_name, error) || !read_text(request, "lan_ip", r.lan_ip, error)) {
    return false;
  }
  if (!is_dotted_ipv4(r.lan_ip)) {
    error = "The member lan_ip is not a dotted IPv4 address.";
    return false;
  }
  if (!is_private_ipv4(r.lan_ip)) {
    error = "The old PC's address on the home network (lan_ip) must be a private address.";
    return false;
  }
  // Absent: an old PC that speaks only the first LAN protocol.
  if (member(request, "lan_protocol") != nullptr &&
      !read_whole(request, "lan_protocol", 1, MAX_LAN_PROTOCOL, r.lan_protocol, error)) {
    return false;
  }
  return read_whole(request, "lan_port", 1, 65535, r.lan_port, error) &&
         read_object(request, "specs", specs, error) && read_text(*specs, "cpu", r.cpu, error) &&
         read_text(*specs, "manufacturer", r.manufacturer, error) && read_text(*specs, "model", r.model, error) &&
         read_text(*specs, "gpu", r.gpu, error) && read_whole(*specs, "ram_gb", 0, INT32_TOP, r.ram_gb, error) &&
         read_whole(*specs, "disk_gb", 0, INT32_TOP, r.disk_gb, error) &&
         read_whole(*specs, "is_laptop", 0, 1, r.is_laptop, error) &&
         read_object(request, "scan_summary", scan, error) &&
         read_whole(*scan, "files_total", 0, UINT64_TOP, r.files_total, error) &&
         read_whole(*scan, "bytes_total", 0, UINT64_TOP, r.bytes_total, error) &&
         read_whole(*scan, "wifi_count", 0, INT32_TOP, r.wifi_count, error) &&
         read_whole(*scan, "chrome_bookmarks", 0, 1, r.chrome_bookmarks, error) &&
         read_whole(*scan, "edge_bookmarks", 0, 1, r.edge_bookmarks, error) &&
         read_whole(*scan, "apps_mask", 0, UINT32_TOP, r.apps_mask, error) && texts_fit(r, error);
}

BrokerAnswer create_pair(Broker& broker, const json& request, const std::string& client_address) {
  Registration r;
  std::string error;
  if (!read_registration(request, r, error)) {
    return failure_answer(HTTP_BAD_REQUEST, ACTION_CREATE, "bad_request", error);
  }
  PairRow row;
  row.old_pc_name = r.old_pc_name;
  row.lan_ip = r.lan_ip;
  row.lan_port = int64_t(r.lan_port);
  row.lan_protocol = int64_t(r.lan_protocol);
  row.network = home_network(client_address);
  ClientNetworks client = client_networks(client_address);
  // Stored from the validated values only, never by echoing the request.
  Answer specs = {{"cpu", r.cpu},       {"manufacturer", r.manufacturer}, {"model", r.model},
                  {"gpu", r.gpu},       {"ram_gb", r.ram_gb},             {"disk_gb", r.disk_gb},
                  {"is_laptop", r.is_laptop}};
  Answer scan = {{"files_total", r.files_total},       {"bytes_total", r.bytes_total},
                 {"wifi_count", r.wifi_count},         {"chrome_bookmarks", r.chrome_bookmarks},
                 {"edge_bookmarks", r.edge_bookmarks}, {"apps_mask", r.apps_mask}};
  row.specs_json = compact(specs);
  row.scan_json = compact(scan);
  row.state = STATE_WAITING;
  if (!random_secret_hex(row.pair_secret) || !random_secret_hex(row.lan_key_hex) ||
      !random_secret_hex(row.cloud_token)) {
    return failure_answer(HTTP_INTERNAL, ACTION_CREATE, "no_random", TEXT_NO_FREE_CODE);
  }

  HeldStore held(broker);
  if (held.store == nullptr) return store_failure(broker, ACTION_CREATE);
  int64_t now = clock_now(broker.clock);
  // One transaction, under a lock every instance shares, so the registration
  // budgets and the live-pair ceiling hold across instances.
  RequestTransaction transaction(*held.store);
  if (!transaction.open || !store_lock(*held.store, "registrations")) return store_failure(broker, ACTION_CREATE);
  LimitVerdict verdict = registration_verdict(held.counters, client, now);
  if (verdict == LimitVerdict::COUNTERS_FAILED) return store_failure(broker, ACTION_CREATE);
  if (verdict != LimitVerdict::ALLOWED) {
    return failure_answer(HTTP_TOO_MANY, ACTION_CREATE, "limited_registrations", TEXT_REGISTRATIONS_LIMITED);
  }
  if (store_delete_expired(*held.store, now) < 0) return store_failure(broker, ACTION_CREATE);
  int64_t live = store_count_pairs(*held.store);
  if (live < 0) return store_failure(broker, ACTION_CREATE);
  if (live >= broker.max_live_pairs) return failure_answer(HTTP_UNAVAILABLE, ACTION_CREATE, "full", TEXT_FULL);
  row.created_at = now;
  row.last_activity = now;
  row.expires_at = now + PAIR_LIFETIME_SECONDS;
  StoreResult stored = StoreResult::STORE_CODE_TAKEN;
  for (int attempt = 0; attempt < CODE_ATTEMPTS && stored == StoreResult::STORE_CODE_TAKEN; ++attempt) {
    if (!random_pair_code(row.code)) {
      return failure_answer(HTTP_INTERNAL, ACTION_CREATE, "no_random", TEXT_NO_FREE_CODE);
    }
    stored = store_insert_pair(*held.store, row, now);
  }
  if (stored == StoreResult::STORE_CODE_TAKEN) {
    return failure_answer(HTTP_INTERNAL, ACTION_CREATE, "no_free_code", TEXT_NO_FREE_CODE);
  }
  if (stored != StoreResult::STORE_OK || !record_registration(held.counters, client, now) || !transaction.commit()) {
    return store_failure(broker, ACTION_CREATE);
  }
  BuybackEstimate estimate = estimate_buyback(r.ram_gb, r.disk_gb, r.is_laptop == 1);
  Answer answer = {{"ok", true},
                   {"pair_code", row.code},
                   {"pair_secret", row.pair_secret},
                   {"lan_key_hex", row.lan_key_hex},
                   {"buyback_min_gbp", estimate.low_gbp},
                   {"buyback_max_gbp", estimate.high_gbp},
                   {"full_buyback_url", buyback_url(r.is_laptop == 1, r.model)}};
  return make_answer(HTTP_OK, ACTION_CREATE, "ok", answer);
}

// The refusal of a claim or report whose limits are used up, or whose
// counters could not be read.
BrokerAnswer limited_answer(LimitVerdict verdict, const char* action, const char* network_text) {
  if (verdict == LimitVerdict::COUNTERS_FAILED) {
    return failure_answer(HTTP_UNAVAILABLE, action, "limits_failed", TEXT_LIMITS_FAILED);
  }
  if (verdict == LimitVerdict::NETWORK_LIMITED) {
    return failure_answer(HTTP_TOO_MANY, action, "limited_address", network_text);
  }
  return failure_answer(HTTP_TOO_MANY, action, "limited_total",
                        action == std::string(ACTION_CLAIM) ? TEXT_TOTAL_LIMITED : network_text);
}

// The common start of a claim and a report, in the request's transaction:
// the lock on the client's widest network, the limits' verdict (a refusal
// goes to `refusal`), then the pair looked up by its code (`found`, `row`).
struct CredentialLookup {
  const char* action;
  const char* limited_text;
  bool is_claim;
  StoreResult found = StoreResult::STORE_NOT_FOUND;
  PairRow row;
  BrokerAnswer refusal;
};

bool look_up_pair(Broker& broker, HeldStore& held, const RequestTransaction& transaction,
                  const ClientNetworks& client, const std::string& code, int64_t now, CredentialLookup& out) {
  if (!transaction.open || !store_lock(*held.store, client.keys[client.count - 1])) {
    out.refusal = store_failure(broker, out.action);
    return false;
  }
  LimitVerdict verdict = credential_verdict(held.counters, client, out.is_claim, now);
  if (verdict == LimitVerdict::COUNTERS_FAILED) {
    out.refusal = store_failure(broker, out.action);
    return false;
  }
  if (verdict != LimitVerdict::ALLOWED) {
    out.refusal = limited_answer(verdict, out.action, out.limited_text);
    return false;
  }
  store_delete_expired(*held.store, now);
  if (is_pair_code_form(code)) out.found = store_find_pair(*held.store, code, now, out.row);
  if (out.found == StoreResult::STORE_FAILED) {
    out.refusal = store_failure(broker, out.action);
    return false;
  }
  return true;
}

// A claim from a network other than the pair's gets exactly the answer of
// an unknown code, after the same lookup, and counts as a failure of the
// network it came from; the pair is left as it was.
BrokerAnswer claim_pair(Broker& broker, const json& request, const std::string& client_address) {
  std::string code;
  std::string new_pc_name;
  std::string error;
  if (!read_text(request, "pair_code", code, error) ||
      !read_text(request, "new_pc_name", new_pc_name, error, MAX_CLAIM_NAME_BYTES)) {
    return failure_answer(HTTP_BAD_REQUEST, ACTION_CLAIM, "bad_request", error);
  }
  ClientNetworks client = client_networks(client_address);
  std::string network = home_network(client_address);

  HeldStore held(broker);
  if (held.store == nullptr) return store_failure(broker, ACTION_CLAIM);
  int64_t now = clock_now(broker.clock);
  RequestTransaction transaction(*held.store);
  CredentialLookup lookup{ACTION_CLAIM, TEXT_ADDRESS_LIMITED, true};
  if (!look_up_pair(broker, held, transaction, client, code, now, lookup)) return lookup.refusal;
  PairRow& row = lookup.row;
  StoreResult found = lookup.found;
  bool same_network = texts_equal_constant_time(row.network, network) && !network.empty();
  if (found == StoreResult::STORE_NOT_FOUND || !same_network) {
    record_failure(held.counters, client, now);
    return failure_answer(HTTP_NOT_FOUND, ACTION_CLAIM,
                          found == StoreResult::STORE_NOT_FOUND ? "unknown_code" : "other_network", TEXT_UNKNOWN_CODE);
  }
  if (row.state == STATE_COMPLETE) {
    record_failure(held.counters, client, now);
    return failure_answer(HTTP_CONFLICT, ACTION_CLAIM, "finished_code", TEXT_FINISHED_CODE);
  }
  if (row.state == STATE_WAITING) row.state = STATE_CLAIMED;
  row.claims += 1;
  row.new_pc_name = new_pc_name;
  keep_alive_after_activity(row, now);
  if (store_update_pair(*held.store, row) != StoreResult::STORE_OK || !transaction.commit()) {
    return store_failure(broker, ACTION_CLAIM);
  }
  Answer answer = {{"ok", true},
                   {"old_pc_lan_ip", row.lan_ip},
                   {"old_pc_lan_port", row.lan_port},
                   {"lan_key_hex", row.lan_key_hex},
                   {"cloud_token", row.cloud_token},
                   {"cloud_quota_gb", CLOUD_QUOTA_GB},
                   {"lan_protocol", row.lan_protocol}};
  return make_answer(HTTP_OK, ACTION_CLAIM, row.claims > 1 ? "ok_again" : "ok", answer);
}

// Both reports: the new PC proves itself with lan_proof; the old PC's
// completion report carries pair_secret instead. Exactly one of the two.
//
// Reports count only for a claimed pair. An unknown code, a pair nobody has
// claimed and a wrong credential get the same answer, after the same work
// (an HMAC and a constant-time comparison, against a stand-in when the pair
// does not count), and all count as failures of the client, so reports
// cannot be used to find out which codes are live. A report never extends
// a pair's life: only a claim does.
BrokerAnswer report(Broker& broker, const json& request, bool complete, const std::string& client_address) {
  const char* action = complete ? ACTION_COMPLETE : ACTION_PROGRESS;
  std::string code;
  std::string credential;
  uint64_t bytes = 0;
  std::string error;
  bool has_proof = member(request, "lan_proof") != nullptr;
  bool has_secret = member(request, "pair_secret") != nullptr;
  if (!read_text(request, "pair_code", code, error)) {
    return failure_answer(HTTP_BAD_REQUEST, action, "bad_request", error);
  }
  if (!complete && has_secret) {
    return failure_answer(HTTP_BAD_REQUEST, action, "bad_request", "A progress report carries lan_proof only.");
  }
  if (has_proof == has_secret && complete) {
    return failure_answer(HTTP_BAD_REQUEST, action, "bad_request",
                          "A completion report carries either lan_proof or pair_secret.");
  }
  bool by_old_pc = has_secret;
  if (!read_text(request, by_old_pc ? "pair_secret" : "lan_proof", credential, error) ||
      !read_whole(request, "bytes_transferred", 0, std::numeric_limits<uint64_t>::max(), bytes, error)) {
    return failure_answer(HTTP_BAD_REQUEST, action, "bad_request", error);
  }
  ClientNetworks client = client_networks(client_address);

  HeldStore held(broker);
  if (held.store == nullptr) return store_failure(broker, action);
  int64_t now = clock_now(broker.clock);
  RequestTransaction transaction(*held.store);
  CredentialLookup lookup{action, TEXT_REPORTS_LIMITED, false};
  if (!look_up_pair(broker, held, transaction, client, code, now, lookup)) return lookup.refusal;
  PairRow& row = lookup.row;
  StoreResult found = lookup.found;
  bool known = found == StoreResult::STORE_OK;
  bool claimed = known && row.state != STATE_WAITING;
  if (!claimed) {
    row.pair_secret = broker.stand_in_secret;
    row.lan_key_hex = broker.stand_in_secret;
  }
  std::string expected = row.pair_secret;
  if (!by_old_pc && !lan_proof_for(row.lan_key_hex, code, expected)) {
    return failure_answer(HTTP_INTERNAL, action, "no_hmac", TEXT_STORE_FAILED);
  }
  bool verified = texts_equal_constant_time(credential, expected);
  if (!claimed || !verified) {
    record_failure(held.counters, client, now);
    const char* reason = !known ? "unknown_code" : !claimed ? "unclaimed" : by_old_pc ? "bad_secret" : "bad_proof";
    return failure_answer(HTTP_FORBIDDEN, action, reason, TEXT_BAD_CREDENTIAL);
  }
  if (!complete && row.state == STATE_COMPLETE) {
    return failure_answer(HTTP_CONFLICT, action, "finished_code", TEXT_REPORT_AFTER_FINISH);
  }
  row.bytes_transferred = bytes;
  row.last_activity = now;
  if (complete) {
    row.state = STATE_COMPLETE;
    (by_old_pc ? row.old_pc_done : row.new_pc_done) = true;
  } else {
    row.state = STATE_TRANSFERRING;
  }
  if (store_update_pair(*held.store, row) != StoreResult::STORE_OK || !transaction.commit()) {
    return store_failure(broker, action);
  }
  return make_answer(HTTP_OK, action, by_old_pc ? "ok_old_pc" : "ok_new_pc", Answer{{"ok", true}});
}

}  // namespace

BrokerAnswer failure_answer(int status, const std::string& action, const std::string& result,
                            const std::string& text) {
  return make_answer(status, action, result, Answer{{"ok", false}, {"error", text}});
}

BrokerAnswer handle_api_request(Broker& broker, const std::string& body, const std::string& client_address) {
  if (body.size() > MAX_BODY_BYTES) {
    return failure_answer(HTTP_BAD_REQUEST, "-", "too_large", "The request is larger than 64 KiB.");
  }
  // The parser takes a NUL byte for the end of the input; a raw NUL is never
  // part of JSON text, so the body is refused rather than cut there.
  if (body.find('\0') != std::string::npos) {
    return failure_answer(HTTP_BAD_REQUEST, "-", "bad_json", "The request is not valid JSON.");
  }
  json request = json::parse(body, nullptr, false);
  if (request.is_discarded()) {
    return failure_answer(HTTP_BAD_REQUEST, "-", "bad_json", "The request is not valid JSON.");
  }
  if (!request.is_object()) {
    return failure_answer(HTTP_BAD_REQUEST, "-", "bad_request", "The request is not a JSON object.");
  }
  const json* action = member(request, "action");
  if (action == nullptr || !action->is_string()) {
    return failure_answer(HTTP_BAD_REQUEST, "-", "bad_request", "The member action is missing or is not a text.");
  }
  const std::string& name = action->get_ref<const std::string&>();
  if (name == ACTION_CREATE) return create_pair(broker, request, client_address);
  if (name == ACTION_CLAIM) return claim_pair(broker, request, client_address);
  if (name == ACTION_PROGRESS) return report(broker, request, false, client_address);
  if (name == ACTION_COMPLETE) return report(broker, request, true, client_address);
  return failure_answer(HTTP_BAD_REQUEST, "-", "unknown_action", "The action is not one this service knows.");
}
