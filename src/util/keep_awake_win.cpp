// The keep-awake request of the sending and receiving workers.
#include "util/keep_awake_win.h"

ExecutionStateCall g_set_execution_state = SetThreadExecutionState;

void keep_awake_request() { g_set_execution_state(ES_SYSTEM_REQUIRED | ES_CONTINUOUS); }

void keep_awake_release() { g_set_execution_state(ES_CONTINUOUS); }
