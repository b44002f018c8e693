// Per-client limits of the broker: failed credentials and registrations.
//
// A client is keyed by its address; an IPv6 client by its /64 network,
// since one user holds a whole /64 (an IPv4-mapped IPv6 address counts as
// the IPv4 address).
//
// Failures: a claim that names no live, unfinished pair, and a report whose
// code is unknown or whose proof or secret is wrong. A client with 10
// failures in the last 10 minutes is refused. When all clients together
// have 100 failures in the last minute (a flood), a client with even one
// failure of its own in its 10-minute window is refused; a client without
// any failure is never refused, so a flood cannot stop honest claims.
// Refused requests are not failures themselves, so a refused client gets its
// turn back on time.
//
// Registrations: 20 per client in 10 minutes.
//
// Kept in memory: a restart forgets them. At most MAX_TRACKED_EVENTS events
// are kept per kind; past that the oldest are forgotten first, so memory
// stays bounded under a flood from many addresses.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

constexpr int64_t ADDRESS_FAILURE_LIMIT = 10;
constexpr int64_t ADDRESS_FAILURE_LIMIT_IN_FLOOD = 1;
constexpr int64_t ADDRESS_WINDOW_SECONDS = 600;
constexpr int64_t TOTAL_FAILURE_LIMIT = 100;
constexpr int64_t TOTAL_WINDOW_SECONDS = 60;
constexpr int64_t ADDRESS_REGISTRATION_LIMIT = 20;
constexpr int64_t REGISTRATION_WINDOW_SECONDS = 600;
constexpr size_t MAX_TRACKED_EVENTS = 200000;

// Event times per client key within a sliding window.
struct KeyedWindow {
  std::unordered_map<std::string, std::deque<int64_t>> by_key;
  std::deque<std::pair<int64_t, std::string>> in_order;  // every kept event, oldest first
};

struct FailedClaims {
  KeyedWindow by_client;     // 10-minute window
  std::deque<int64_t> all;   // every client, 1-minute window
};

struct Registrations {
  KeyedWindow by_client;     // 10-minute window
};

enum class ClaimVerdict { CLAIM_ALLOWED, CLAIM_ADDRESS_LIMITED, CLAIM_TOTAL_LIMITED };

// The key the limits use for a peer address as text ("10.1.2.3", "::1",
// "2001:db8:1:2::5"): IPv4 as it is, IPv6 as its /64 ("2001:db8:1:2::/64").
std::string client_key(const std::string& address);

// Whether a claim or report from client `key` may be checked at `now`.
ClaimVerdict claim_verdict(FailedClaims& limits, const std::string& key, int64_t now);

// Counts one failed claim or report from client `key` at `now`.
void record_failed_claim(FailedClaims& limits, const std::string& key, int64_t now);

// Whether client `key` may register another pair at `now`.
bool registration_allowed(Registrations& limits, const std::string& key, int64_t now);

// Counts one registration from client `key` at `now`.
void record_registration(Registrations& limits, const std::string& key, int64_t now);
