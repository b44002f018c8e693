// The old PC worker thread: scan, settings pick-up, machine profile,
// listener, registration with the broker, the ready screen, then the sender
// session until the transfer is done or a stop is requested.
#pragma once
#include <windows.h>

// The thread's entry, started by the old-PC role command after it has
// claimed worker_busy, cleared stop_requested and shown the scanning screen.
// worker_busy is 0 again on every way out.
DWORD WINAPI old_pc_worker(LPVOID);
