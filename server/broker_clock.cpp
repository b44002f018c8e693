// The broker's clock (see broker_clock.h).
#include "broker_clock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int64_t clock_now(const BrokerClock& clock) {
  if (!clock.clock_file.empty()) {
    FILE* file = std::fopen(clock.clock_file.c_str(), "rb");
    if (file != nullptr) {
      char text[32] = {};
      size_t got = std::fread(text, 1, sizeof text - 1, file);
      std::fclose(file);
      // fread takes at most 31 bytes, so text[got] stays inside the buffer and ends the text;
      // strtoll stops at the first non-digit, so a trailing newline is harmless.
      text[got] = '\0';
      char* end = nullptr;
      long long seconds = std::strtoll(text, &end, 10);
      // end == text means no digits were read (empty file or no number), so the system clock is
      // used instead.
      if (end != text) return int64_t(seconds);
    }
  }
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
