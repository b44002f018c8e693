// Per-client limits (see broker_limits.h).
#include "broker_limits.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int IPV6_BYTES = 16;

// The IPv6 network of `bytes` with `prefix_bits` kept, as "PREFIX::/BITS".
std::string ipv6_network(const unsigned char bytes[IPV6_BYTES], int prefix_bits) {
  unsigned char masked[IPV6_BYTES] = {};
  std::memcpy(masked, bytes, size_t(prefix_bits / 8));
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, masked, text, sizeof text);
  return std::string(text) + "/" + std::to_string(prefix_bits);
}

// Parses `address`; IPv4 (also IPv4-mapped IPv6) gives `ipv4` its dotted
// text and returns 4, IPv6 fills `bytes` and returns 6, anything else 0.
int parse_address(const std::string& address, std::string& ipv4, unsigned char bytes[IPV6_BYTES]) {
  in_addr v4;
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    ipv4 = address;
    return 4;
  }
  if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return 0;
  static const unsigned char V4_MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(bytes, V4_MAPPED, sizeof V4_MAPPED) != 0) return 6;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, bytes + 12, text, sizeof text);
  ipv4 = text;
  return 4;
}

// ---- counters in memory

void drop_oldest(KeyedWindow& window) {
  auto found = window.by_key.find(window.in_order.front().second);
  if (found != window.by_key.end()) {
    found->second.pop_front();
    if (found->second.empty()) window.by_key.erase(found);
  }
  window.in_order.pop_front();
}

// Drops the events that have left the window ending at `now`, in the order
// they were counted; a time after `now` (a clock that went back) stays
// until the window passes it.
void forget_old(KeyedWindow& window, int64_t now, int64_t seconds) {
  while (!window.in_order.empty() && window.in_order.front().first <= now - seconds) drop_oldest(window);
}

int64_t memory_count(void* context, CounterKind kind, const std::string& key, int64_t since) {
  auto& memory = *static_cast<MemoryCounters*>(context);
  KeyedWindow& window = memory.kinds[kind];
  auto found = window.by_key.find(key);
  if (found == window.by_key.end()) return 0;
  const std::deque<int64_t>& times = found->second;
  // Times are kept in the order counted, which is the order of the clock.
  auto first = std::partition_point(times.begin(), times.end(), [since](int64_t at) { return at <= since; });
  return int64_t(times.end() - first);
}

bool memory_add(void* context, CounterKind kind, const std::string* keys, int key_count, int64_t now) {
  auto& memory = *static_cast<MemoryCounters*>(context);
  KeyedWindow& window = memory.kinds[kind];
  forget_old(window, now, COUNTER_WINDOW_SECONDS[kind]);
  for (int i = 0; i < key_count; ++i) {
    if (window.in_order.size() >= MAX_TRACKED_EVENTS) drop_oldest(window);
    window.by_key[keys[i]].push_back(now);
    window.in_order.emplace_back(now, keys[i]);
  }
  return true;
}

constexpr LimitCountersOps MEMORY_OPS = {memory_count, memory_add};

// The budget of `width` for `kind`.
int64_t budget_of(const WidthBudget& width, CounterKind kind) {
  if (kind == COUNT_FAILURE) return width.failures;
  if (kind == COUNT_LOOKUP) return width.lookups;
  return width.registrations;
}

// Whether any width of `client` has used up its budget of `kind`; -1 when
// the counters cannot tell.
int over_budget(const LimitCounters& counters, const ClientNetworks& client, CounterKind kind, int64_t now) {
  for (int i = 0; i < client.count; ++i) {
    int64_t budget = budget_of(client.budgets[i], kind);
    if (budget == 0) continue;
    int64_t used = counters_count(counters, kind, client.keys[i], now - COUNTER_WINDOW_SECONDS[kind]);
    if (used < 0) return -1;
    if (used >= budget) return 1;
  }
  return 0;
}

}  // namespace

ClientNetworks client_networks(const std::string& address) {
  ClientNetworks networks;
  std::string ipv4;
  unsigned char bytes[IPV6_BYTES] = {};
  int family = parse_address(address, ipv4, bytes);
  if (family == 6) {
    for (int i = 0; i < IPV6_WIDTHS; ++i) {
      networks.keys[i] = ipv6_network(bytes, IPV6_BUDGETS[i].prefix_bits);
      networks.budgets[i] = IPV6_BUDGETS[i];
    }
    networks.count = IPV6_WIDTHS;
  } else {
    // An address that does not parse is still one client, keyed as given.
    networks.keys[0] = family == 4 ? ipv4 : address;
    networks.budgets[0] = IPV4_BUDGET;
    networks.count = 1;
  }
  return networks;
}

std::string client_key(const std::string& address) { return client_networks(address).keys[0]; }

std::string home_network(const std::string& address) {
  std::string ipv4;
  unsigned char bytes[IPV6_BYTES] = {};
  int family = parse_address(address, ipv4, bytes);
  if (family == 4) return ipv4;
  if (family == 6) return ipv6_network(bytes, 56);
  return std::string();
}

LimitCounters memory_counters(MemoryCounters& memory) { return LimitCounters{&MEMORY_OPS, &memory}; }

LimitVerdict credential_verdict(const LimitCounters& counters, const ClientNetworks& client, bool is_claim,
                                int64_t now) {
  int over = over_budget(counters, client, COUNT_FAILURE, now);
  if (over == 0 && is_claim) over = over_budget(counters, client, COUNT_LOOKUP, now);
  if (over < 0) return LimitVerdict::COUNTERS_FAILED;
  if (over > 0) return LimitVerdict::NETWORK_LIMITED;
  int64_t own = counters_count(counters, COUNT_FAILURE, client.keys[0], now - COUNTER_WINDOW_SECONDS[COUNT_FAILURE]);
  int64_t total = own >= FAILURE_LIMIT_IN_FLOOD ? counters_count(counters, COUNT_FAILURE, TOTAL_KEY,
                                                                 now - TOTAL_WINDOW_SECONDS)
                                                : 0;
  if (own < 0 || total < 0) return LimitVerdict::COUNTERS_FAILED;
  if (total >= TOTAL_FAILURE_LIMIT) return LimitVerdict::TOTAL_LIMITED;
  // Lookups are counted only where a width has a budget for them.
  std::string limited[IPV6_WIDTHS];
  int limited_count = 0;
  for (int i = 0; is_claim && i < client.count; ++i) {
    if (client.budgets[i].lookups > 0) limited[limited_count++] = client.keys[i];
  }
  if (limited_count > 0 && !counters_add(counters, COUNT_LOOKUP, limited, limited_count, now)) {
    return LimitVerdict::COUNTERS_FAILED;
  }
  return LimitVerdict::ALLOWED;
}

bool record_failure(const LimitCounters& counters, const ClientNetworks& client, int64_t now) {
  std::string keys[IPV6_WIDTHS + 1];
  for (int i = 0; i < client.count; ++i) keys[i] = client.keys[i];
  keys[client.count] = TOTAL_KEY;
  return counters_add(counters, COUNT_FAILURE, keys, client.count + 1, now);
}

LimitVerdict registration_verdict(const LimitCounters& counters, const ClientNetworks& client, int64_t now) {
  int over = over_budget(counters, client, COUNT_REGISTRATION, now);
  if (over < 0) return LimitVerdict::COUNTERS_FAILED;
  return over > 0 ? LimitVerdict::NETWORK_LIMITED : LimitVerdict::ALLOWED;
}

bool record_registration(const LimitCounters& counters, const ClientNetworks& client, int64_t now) {
  return counters_add(counters, COUNT_REGISTRATION, client.keys, client.count, now);
}
