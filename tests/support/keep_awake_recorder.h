// A stand-in for the keep-awake call (SetThreadExecutionState) that records
// what the code under test asked for: Wine has no power manager to ask.
// A test points g_set_execution_state at record_execution_state.
#pragma once
#include <windows.h>

#include <atomic>

extern std::atomic<int> g_execution_state_calls;
extern std::atomic<DWORD> g_execution_state_last;  // 0 before the first call

EXECUTION_STATE WINAPI record_execution_state(EXECUTION_STATE state);
void reset_execution_state_record();

constexpr DWORD KEEP_AWAKE_REQUESTED = ES_SYSTEM_REQUIRED | ES_CONTINUOUS;
constexpr DWORD KEEP_AWAKE_RELEASED = ES_CONTINUOUS;
