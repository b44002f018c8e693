// Keeping the PC awake while data moves: a PC that goes to sleep in the
// middle of a transfer breaks it for both sides. The worker that sends or
// receives asks Windows to keep the system running for as long as its
// session lasts and gives the request back when the session ends. The call
// goes through a pointer so that a test can see it (Wine has no power
// manager to ask).
#pragma once
#include <windows.h>

using ExecutionStateCall = EXECUTION_STATE(WINAPI*)(EXECUTION_STATE);

// SetThreadExecutionState in the product; tests may point it at a recorder.
extern ExecutionStateCall g_set_execution_state;

// Asks for the system to stay awake (ES_SYSTEM_REQUIRED | ES_CONTINUOUS) on
// the calling thread until keep_awake_release is called on the same thread.
void keep_awake_request();
// Gives the request back (ES_CONTINUOUS alone). Safe without a request.
void keep_awake_release();
