// The new PC's end of the LAN transfer on Windows, in the protocol the
// claim answer named: the first (one TCP connection, the key proof and
// hello check, the record stream through the portable receiver core) or
// the second (fresh proofs on every connection, authenticated frames,
// reconnecting and resuming after a break). Either way the items go into
// placement, with the status texts, progress and broker reports. Runs on
// the new PC worker thread.
#pragma once
#include <cstdint>

#include "crypto/session_cipher.h"
#include "lan/lan_protocol.h"
#include "newpc/placement_win.h"

enum ReceiveOutcome : int {
  RECEIVE_COMPLETE = 0,  // end marker read, "DONE" sent
  RECEIVE_FAILED = 1,    // ended early, or without "DONE" as something was not placed; texts and screen are already set
  RECEIVE_STOPPED = 2,   // stop_requested was seen between items
};

struct ReceiverSession {
  uintptr_t socket;
  uint8_t key[LAN_KEY_SIZE];  // set by the worker; zeroed when the session returns
  SessionCipher cipher;       // wiped when the session returns
  uint64_t old_pc_total;
  uint8_t* buffer;            // LAN_CHUNK_SIZE bytes while streaming
  uint64_t bytes_received;
  uint32_t start_tick;
  uint32_t last_progress_tick;
  uint32_t last_report_tick;
  uint32_t files_moved;       // saved, renamed and already there, once the session has ended
  PlacementContext placement;
};

// Connects to g_wizard's old_pc_lan_ip and old_pc_lan_port and runs the
// whole exchange. On every return the socket is closed, the buffer freed,
// the key and the cipher overwritten with zeros.
ReceiveOutcome run_receiver_session(ReceiverSession* session);

// The texts the session shows.
constexpr const char RECEIVE_CONNECTING_HEADLINE[] = "Connecting directly to Old PC (%s:%d)...";
constexpr const char RECEIVE_CONNECTING_DETAIL[] =
    "Performing HMAC-SHA256 mutual authentication over local Wi-Fi/LAN...";
constexpr const char RECEIVE_UNREACHABLE_HEADLINE[] = "Could not reach Old PC over your local network.";
constexpr const char RECEIVE_UNREACHABLE_DETAIL[] =
    "Ensure both PCs are connected to the same home Wi-Fi / router (%s:%d) and Windows Firewall allows "
    "Talvo-PC-Lumbro.exe.";
constexpr const char RECEIVE_REJECTED_HEADLINE[] = "Old PC rejected pairing handshake.";
constexpr const char RECEIVE_INTERRUPTED_HEADLINE[] = "Transfer interrupted before completion.";
constexpr const char RECEIVE_INTERRUPTED_DETAIL[] =
    "You can click Connect again safely \xE2\x80\x94 files already transferred will not be duplicated.";
// While the second protocol reconnects after a break.
constexpr const char RECEIVE_RECONNECTING_HEADLINE[] = "Connection to the old PC was lost";
constexpr const char RECEIVE_RECONNECTING_DETAIL[] =
    "Reconnecting\xE2\x80\xA6 the transfer will continue where it stopped.";
constexpr const char RECEIVE_PROGRESS_DETAIL[] = "Received %u files (%.1f MB/s)...";
// When the stream ended but not everything is on this PC (no "DONE" sent).
constexpr const char RECEIVE_NOT_ALL_HEADLINE[] = "Not everything arrived: %u files are not on this PC.";
constexpr const char RECEIVE_NOT_ALL_DETAIL[] =
    "Moved %u files (%s). The first that did not arrive: %s. \"Transfer Receipt (Talvo).html\" on your Desktop "
    "names each one. Click Connect to try the rest \xE2\x80\x94 files already transferred will not be duplicated.";
constexpr const char RECEIVE_DISK_FULL_HEADLINE[] = "This PC's disk is full.";
constexpr const char RECEIVE_DISK_FULL_DETAIL[] =
    "Moved %u files (%s). The rest needs about %s more space. Free up space, then click Connect to move the rest "
    "\xE2\x80\x94 files already transferred will not be duplicated.";
