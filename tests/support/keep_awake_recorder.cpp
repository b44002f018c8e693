// The recording stand-in for the keep-awake call.
#include "keep_awake_recorder.h"

std::atomic<int> g_execution_state_calls{0};
std::atomic<DWORD> g_execution_state_last{0};

// Stores the flags, then counts the call, and always returns ES_CONTINUOUS whatever was asked.
EXECUTION_STATE WINAPI record_execution_state(EXECUTION_STATE state) {
  g_execution_state_last = state;
  g_execution_state_calls += 1;
  return ES_CONTINUOUS;
}

void reset_execution_state_record() {
  g_execution_state_calls = 0;
  g_execution_state_last = 0;
}
