// The broker's notion of "now", in whole seconds since 1970.
//
// In service it is the system clock. For tests the service can be started
// with a clock file: the file holds one decimal number of seconds, read again
// each time the time is needed, so a test moves time by rewriting the file.
// A clock file that is missing or holds no number gives the system clock.
#pragma once
#include <cstdint>
#include <string>

struct BrokerClock {
  std::string clock_file;  // empty: the system clock
};

int64_t clock_now(const BrokerClock& clock);
