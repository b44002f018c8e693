// Limits on failed pairing-code claims, against guessing codes.
//
// A claim that names no live, unfinished pair is a failure. Once one client
// address has 10 failures in the last 10 minutes, or all addresses together
// have 100 in the last minute, claims are refused without looking at the
// code until the window has moved on. Refused claims are not failures
// themselves, so a refused client gets its turn back on time.
//
// Kept in memory: a restart forgets them.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>

constexpr int64_t ADDRESS_FAILURE_LIMIT = 10;
constexpr int64_t ADDRESS_WINDOW_SECONDS = 600;
constexpr int64_t TOTAL_FAILURE_LIMIT = 100;
constexpr int64_t TOTAL_WINDOW_SECONDS = 60;

struct FailedClaims {
  std::map<std::string, std::deque<int64_t>> by_address;  // failure times per client address
  std::deque<int64_t> all;                                // failure times of every address
};

enum class ClaimVerdict { CLAIM_ALLOWED, CLAIM_ADDRESS_LIMITED, CLAIM_TOTAL_LIMITED };

// Whether a claim from `address` may be checked at `now`.
ClaimVerdict claim_verdict(FailedClaims& limits, const std::string& address, int64_t now);

// Counts one failed claim from `address` at `now`.
void record_failed_claim(FailedClaims& limits, const std::string& address, int64_t now);
