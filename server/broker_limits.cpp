// Per-client limits (see broker_limits.h).
#include "broker_limits.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace {

// Drops the events that have left the window ending at `now`. Events are
// dropped in the order they were counted; a time after `now` (a clock that
// went back) stays until the window passes it.
void forget_old(KeyedWindow& window, int64_t now, int64_t seconds) {
  while (!window.in_order.empty() && window.in_order.front().first <= now - seconds) {
    auto found = window.by_key.find(window.in_order.front().second);
    if (found != window.by_key.end()) {
      found->second.pop_front();
      if (found->second.empty()) window.by_key.erase(found);
    }
    window.in_order.pop_front();
  }
}

void forget_old(std::deque<int64_t>& times, int64_t now, int64_t seconds) {
  while (!times.empty() && times.front() <= now - seconds) times.pop_front();
}

void record(KeyedWindow& window, const std::string& key, int64_t now) {
  if (window.in_order.size() >= MAX_TRACKED_EVENTS) {
    auto found = window.by_key.find(window.in_order.front().second);
    if (found != window.by_key.end()) {
      found->second.pop_front();
      if (found->second.empty()) window.by_key.erase(found);
    }
    window.in_order.pop_front();
  }
  window.by_key[key].push_back(now);
  window.in_order.emplace_back(now, key);
}

int64_t count_of(const KeyedWindow& window, const std::string& key) {
  auto found = window.by_key.find(key);
  return found == window.by_key.end() ? 0 : int64_t(found->second.size());
}

}  // namespace

std::string client_key(const std::string& address) {
  unsigned char bytes[16];
  if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), bytes) != 1) return address;
  static const unsigned char V4_MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  char text[INET6_ADDRSTRLEN] = {};
  if (std::memcmp(bytes, V4_MAPPED, sizeof V4_MAPPED) == 0) {
    inet_ntop(AF_INET, bytes + 12, text, sizeof text);
    return text;
  }
  std::memset(bytes + 8, 0, 8);
  inet_ntop(AF_INET6, bytes, text, sizeof text);
  return std::string(text) + "/64";
}

ClaimVerdict claim_verdict(FailedClaims& limits, const std::string& key, int64_t now) {
  forget_old(limits.all, now, TOTAL_WINDOW_SECONDS);
  forget_old(limits.by_client, now, ADDRESS_WINDOW_SECONDS);
  int64_t own = count_of(limits.by_client, key);
  if (own >= ADDRESS_FAILURE_LIMIT) return ClaimVerdict::CLAIM_ADDRESS_LIMITED;
  if (own >= ADDRESS_FAILURE_LIMIT_IN_FLOOD && int64_t(limits.all.size()) >= TOTAL_FAILURE_LIMIT) {
    return ClaimVerdict::CLAIM_TOTAL_LIMITED;
  }
  return ClaimVerdict::CLAIM_ALLOWED;
}

void record_failed_claim(FailedClaims& limits, const std::string& key, int64_t now) {
  forget_old(limits.by_client, now, ADDRESS_WINDOW_SECONDS);
  forget_old(limits.all, now, TOTAL_WINDOW_SECONDS);
  record(limits.by_client, key, now);
  if (limits.all.size() >= MAX_TRACKED_EVENTS) limits.all.pop_front();
  limits.all.push_back(now);
}

bool registration_allowed(Registrations& limits, const std::string& key, int64_t now) {
  forget_old(limits.by_client, now, REGISTRATION_WINDOW_SECONDS);
  return count_of(limits.by_client, key) < ADDRESS_REGISTRATION_LIMIT;
}

void record_registration(Registrations& limits, const std::string& key, int64_t now) {
  forget_old(limits.by_client, now, REGISTRATION_WINDOW_SECONDS);
  record(limits.by_client, key, now);
}
