// The four actions of POST /pc_lumbro_api.php, independent of HTTP.
//
// handle_api_request takes the raw body and the client's address and returns
// the HTTP status, the JSON answer and two short words for the request log.
// Answers always open with "ok" as a JSON true or false; failures carry an
// "error" text written for the person at the keyboard. Members are written
// in a fixed order and never repeat a member name inside a value, because the
// wizard finds members by searching the text for the quoted name.
//
// Statuses: 200 ok; 400 malformed request; 403 report that could not be
// verified (unknown or unclaimed code, wrong proof or secret: one answer for
// all, so a report cannot tell which codes are live); 404 claim of an
// unknown or expired code, or of a code registered from another network
// (the same answer); 409 code of a finished transfer; 429 too many failures
// or registrations from the client's networks; 500 the store or the random
// source failed; 503 the service holds as many live pairs as it may.
//
// A pair is claimable only from the network it was registered from (the
// same IPv4 address, or the same IPv6 /56): that is where the new PC must
// be to reach the old PC's private LAN address.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "broker_clock.h"
#include "broker_limits.h"
#include "broker_pg.h"
#include "broker_store.h"

constexpr size_t MAX_BODY_BYTES = 64 * 1024;
constexpr int64_t PAIR_LIFETIME_SECONDS = 30 * 60;      // from registration
constexpr int64_t ACTIVITY_LIFETIME_SECONDS = 30 * 60;  // from each claim
constexpr int64_t CLOUD_QUOTA_GB = 1;
constexpr int64_t DEFAULT_MAX_LIVE_PAIRS = 100000;
// Text members are capped at what the wizard can send: its whole
// registration fits in 4,096 bytes, its claim in 2,048.
constexpr size_t MAX_REGISTRATION_TEXT_BYTES = 4096;  // the five texts of a registration together
constexpr size_t MAX_CLAIM_NAME_BYTES = 2048;         // new_pc_name

// One of two stores: a SQLite file (`store`, with `memory_counters`), whose
// requests take turns under `lock`; or a PostgreSQL database shared with
// other instances (`pool` open), where each request takes a connection of
// its own and the counters live in the database.
struct Broker {
  BrokerStore store;
  MemoryCounters memory_counters;
  LimitCounters counters;  // SQLite: memory_counters
  PgPool pool;
  bool shared = false;     // on PostgreSQL through `pool`
  int64_t max_live_pairs = DEFAULT_MAX_LIVE_PAIRS;  // registrations past this answer 503
  std::string stand_in_secret;  // random, checked against for an unknown code's report
  BrokerClock clock;
  std::mutex lock;  // SQLite: held around each action's store and limit work
};

struct BrokerAnswer {
  int status = 500;
  std::string body;    // compact JSON
  std::string action;  // for the log: a known action name or "-"
  std::string result;  // for the log: "ok" or a one-word reason
};

BrokerAnswer handle_api_request(Broker& broker, const std::string& body, const std::string& client_address);

// A failure answer in the same form as handle_api_request's, for failures
// found before a request reaches it (such as a body over MAX_BODY_BYTES).
BrokerAnswer failure_answer(int status, const std::string& action, const std::string& result, const std::string& text);
