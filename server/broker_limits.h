// Per-client limits of the broker: failed credentials, claims that reach
// the lookup, and registrations, each counted at several network widths.
//
// A client is seen as the networks its address belongs to: an IPv4 address
// is just itself (a carrier-grade NAT puts many homes behind one, and there
// is nothing narrower to see); an IPv6 address belongs to its /64 (one
// link), its /56 (what a home is usually given) and its /48 (what a site is
// usually given). An IPv4-mapped IPv6 address counts as the IPv4 address.
// Every event is counted once at every width the client has, and each width
// has its own budget, so spreading requests over many /64s of one /48 does
// not multiply an attacker's budget past the /48's.
//
// Failures: a claim that names no live, unfinished pair of the client's own
// network, and a report whose code is unknown, unclaimed or whose proof or
// secret is wrong. A client over any width's failure budget in the last 10
// minutes is refused. When all clients together have 100 failures in the
// last minute (a flood), a client with even one failure of its own (its
// narrowest width) in its 10-minute window is refused; a client without any
// failure is never refused for the flood, so a flood cannot stop honest
// claims. Refused requests are not failures themselves, so a refused client
// gets its turn back on time.
//
// The counts live behind LimitCounters, a small table of two operations
// (count, add), so the same rules run over counters kept in this process
// (memory_counters) or in a database shared by several instances.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

enum CounterKind { COUNT_FAILURE, COUNT_LOOKUP, COUNT_REGISTRATION, COUNTER_KINDS };

// How long each kind of event is kept and counted.
constexpr int64_t COUNTER_WINDOW_SECONDS[COUNTER_KINDS] = {600, 60, 600};

constexpr int64_t TOTAL_FAILURE_LIMIT = 100;  // failures of everyone together in TOTAL_WINDOW_SECONDS: a flood
constexpr int64_t TOTAL_WINDOW_SECONDS = 60;
constexpr int64_t FAILURE_LIMIT_IN_FLOOD = 1;  // a client's own failures (narrowest width) during a flood
constexpr size_t MAX_TRACKED_EVENTS = 200000;  // per kind, in memory
constexpr char TOTAL_KEY[] = "*";              // the key every failure is also counted under

// The budget of one network width, per window of its kind; 0: unlimited.
struct WidthBudget {
  int prefix_bits;         // 32: an IPv4 address; 64, 56, 48: an IPv6 network
  int64_t failures;        // failed claims and reports in 10 minutes
  int64_t lookups;         // claims that reach the lookup in 1 minute
  int64_t registrations;   // registrations accepted in 10 minutes
};

constexpr WidthBudget IPV4_BUDGET = {32, 10, 0, 20};
constexpr int IPV6_WIDTHS = 3;
constexpr WidthBudget IPV6_BUDGETS[IPV6_WIDTHS] = {
    {64, 10, 0, 20},
    {56, 30, 0, 50},
    {48, 100, 500, 200},
};

// The networks of one client, narrowest first, as keys ("10.1.2.3",
// "2001:db8:1:2::/64", "2001:db8:1::/56", "2001:db8:1::/48").
struct ClientNetworks {
  std::string keys[IPV6_WIDTHS];
  WidthBudget budgets[IPV6_WIDTHS];
  int count = 0;
};

ClientNetworks client_networks(const std::string& address);

// The narrowest key of an address: the IPv4 address, or the IPv6 /64.
std::string client_key(const std::string& address);

// The network a pair may be claimed from: the IPv4 address, or the IPv6 /56.
// Empty for a text that is not an address.
std::string home_network(const std::string& address);

// ---- the counter store seam

struct LimitCountersOps {
  // Events of `kind` counted under `key` later than `since`; -1 when the
  // store cannot tell.
  int64_t (*count)(void* context, CounterKind kind, const std::string& key, int64_t since);
  // One event of `kind` at `now` under each of `keys`; false when not stored.
  bool (*add)(void* context, CounterKind kind, const std::string* keys, int key_count, int64_t now);
};

struct LimitCounters {
  const LimitCountersOps* ops = nullptr;
  void* context = nullptr;
};

inline int64_t counters_count(const LimitCounters& counters, CounterKind kind, const std::string& key,
                              int64_t since) {
  return counters.ops->count(counters.context, kind, key, since);
}

inline bool counters_add(const LimitCounters& counters, CounterKind kind, const std::string* keys, int key_count,
                         int64_t now) {
  return counters.ops->add(counters.context, kind, keys, key_count, now);
}

// Event times per key, oldest first in `in_order`.
struct KeyedWindow {
  std::unordered_map<std::string, std::deque<int64_t>> by_key;
  std::deque<std::pair<int64_t, std::string>> in_order;
};

// Counters kept in this process: a restart forgets them. At most
// MAX_TRACKED_EVENTS events per kind; past that the oldest are forgotten
// first, so memory stays bounded under a flood from many addresses. Not
// safe for two callers at once (the service holds its lock around them).
struct MemoryCounters {
  KeyedWindow kinds[COUNTER_KINDS];
};

LimitCounters memory_counters(MemoryCounters& memory);

// ---- the rules

enum class LimitVerdict { ALLOWED, NETWORK_LIMITED, TOTAL_LIMITED, COUNTERS_FAILED };

// Whether a claim (`is_claim`) or report from `client` may be checked at
// `now`. An allowed claim is counted as a lookup at once.
LimitVerdict credential_verdict(const LimitCounters& counters, const ClientNetworks& client, bool is_claim,
                                int64_t now);

// Counts one failed claim or report of `client` at `now`.
bool record_failure(const LimitCounters& counters, const ClientNetworks& client, int64_t now);

// Whether `client` may register another pair at `now`.
LimitVerdict registration_verdict(const LimitCounters& counters, const ClientNetworks& client, int64_t now);

// Counts one accepted registration of `client` at `now`.
bool record_registration(const LimitCounters& counters, const ClientNetworks& client, int64_t now);
