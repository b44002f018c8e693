// Limits on failed claims (see broker_limits.h).
#include "broker_limits.h"

namespace {

// Drops the times that have left the window ending at `now`. Times after
// `now` (a clock that went back) stay until the window passes them.
void forget_old(std::deque<int64_t>& times, int64_t now, int64_t window) {
  while (!times.empty() && times.front() <= now - window) times.pop_front();
}

// Drops every address whose failures have all left its window, so the map
// holds only addresses that failed in the last 10 minutes.
void forget_quiet_addresses(FailedClaims& limits, int64_t now) {
  for (auto it = limits.by_address.begin(); it != limits.by_address.end();) {
    forget_old(it->second, now, ADDRESS_WINDOW_SECONDS);
    it = it->second.empty() ? limits.by_address.erase(it) : std::next(it);
  }
}

}  // namespace

ClaimVerdict claim_verdict(FailedClaims& limits, const std::string& address, int64_t now) {
  forget_old(limits.all, now, TOTAL_WINDOW_SECONDS);
  auto found = limits.by_address.find(address);
  if (found != limits.by_address.end()) {
    forget_old(found->second, now, ADDRESS_WINDOW_SECONDS);
    if (int64_t(found->second.size()) >= ADDRESS_FAILURE_LIMIT) return ClaimVerdict::CLAIM_ADDRESS_LIMITED;
  }
  if (int64_t(limits.all.size()) >= TOTAL_FAILURE_LIMIT) return ClaimVerdict::CLAIM_TOTAL_LIMITED;
  return ClaimVerdict::CLAIM_ALLOWED;
}

void record_failed_claim(FailedClaims& limits, const std::string& address, int64_t now) {
  forget_quiet_addresses(limits, now);
  limits.by_address[address].push_back(now);
  limits.all.push_back(now);
}
