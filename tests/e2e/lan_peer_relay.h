// The attacker's side of the second LAN protocol, for the attack tests:
// a relay between the new PC and the old PC that understands the framing
// (v2_tap.h) and can tamper with it, and a replay of a recorded M1 and M3
// on a connection of its own. POSIX sockets; each reports what it saw as
// lines on a log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lan/lan_protocol.h"
#include "lan/v2_protocol.h"

struct RelayOptions {
  int64_t flip_frame;       // old -> new frame of the first connection whose ciphertext gets a flipped bit; -1: none
  int flip_done;            // flip a bit in the tag of every new -> old DONE frame
  const char* record_path;  // where M1 · M3 · M2 of the first connection go; none: not kept
  const uint8_t* key;       // K (LAN_KEY_SIZE bytes) to name what a flipped frame and a DONE carried; may be none
  FILE* log;
};

// Relays one accepted connection from the new PC (`client`) to the old PC
// (`server`) until both directions have ended, passing on an orderly close
// as a half close and a reset as a reset. Connection `number` 0 is the
// first. Closes both sockets. Log lines, flushed, C the number:
//   m2 C items N              M2's item_count (list entries plus the meta item)
//   m3 C item I offset O      the resume point the new PC asked for
//   not-v2 C                  the first message was not an M1
//   item C index I size S offset O
//                             each ITEM the old PC sent (with K)
//   flipped C frame N length L [type T item I from A to B]
//   flipped-done C
//   done C saved S already A renamed R not-saved N refused F
//                             the counts of the new PC's DONE (with K), as
//                             the new PC sent them; "done C unreadable"
//   recorded C
//   closed C frames F acks G  whole frames old -> new and new -> old
void relay_connection(int client, int server, uint32_t number, const RelayOptions* options);

constexpr size_t REPLAY_RECORD_MIN = V2_M1_SIZE + V2_M3_SIZE;
constexpr size_t REPLAY_RECORD_MAX = REPLAY_RECORD_MIN + V2_M2_SIZE;

enum ReplayOutcome : int {
  REPLAY_REFUSED = 0,      // a fresh M2, then a close with nothing more sent: what must happen
  REPLAY_FRAME_BYTES = 1,  // bytes arrived after the replayed M3: the old PC accepted it
  REPLAY_NO_M2 = 2,        // no whole M2 within 15 s
  REPLAY_SAME_NS = 3,      // M2 carried the recorded Ns again
  REPLAY_KEPT_OPEN = 4,    // the old PC neither sent nor closed within `wait_ms`
};

// On the connected `socket`: sends the recorded M1, reads M2, sends the
// recorded M3 and counts what arrives until the old PC closes or `wait_ms`
// pass. `recorded` is M1 · M3, optionally followed by the recorded M2.
// Log lines: "m2 received", "ns fresh" / "ns same" (with a recorded M2),
// "bytes-after-m3 N", "closed" or "kept-open".
ReplayOutcome replay_session(int socket, const uint8_t* recorded, size_t recorded_size, int wait_ms, FILE* log);
