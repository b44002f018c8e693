// The transfer list (g_wizard.transfer_list) as the second protocol's
// sender reads it: entry i of the list is item i + 1. Wi-Fi profiles held
// in memory since the pick-up are read from there; every other entry from
// its file, opened as the first protocol opens it, with its size and
// last-write time read on the open handle.
#pragma once
#include <windows.h>

#include <cstdint>

#include "lan/v2_sender.h"
#include "oldpc/transfer_list.h"

// One connection's reading state.
struct V2WinList {
  HANDLE file;                 // the open file, or INVALID_HANDLE_VALUE
  const TransferEntry* entry;  // the open entry, or none
  uint64_t memory_position;    // read position of an entry held in memory
  uint32_t first_opened;       // the first item opened on this connection (0: none yet)
  uint64_t first_offset;       // where that item was started (a resume inside it)
};

// Starts `state` empty and returns the list over it. The list lives as
// long as `state`; every file it opens is closed by the sender.
V2SendList v2_win_send_list(V2WinList* state);

// The scan's bytes this connection did not send again because the new PC
// already had them: the entries before the first one opened and the part
// of that one before its start. Every entry when none was opened (a resume
// past the last item).
uint64_t v2_win_list_resumed_bytes(const V2WinList* state);
