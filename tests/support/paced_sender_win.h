// The old PC's end of one LAN connection for the new PC's tests under Wine:
// accepts one connection on a listening socket, checks the key proof, sends
// the hello and the encrypted stream spread evenly over a chosen time, and
// reads back what the receiver answers after the end marker.
#pragma once
#include <winsock2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lan/lan_protocol.h"

struct PacedServe {
  std::vector<uint8_t> hello;
  std::vector<uint8_t> wire;
  DWORD pace_ms = 0;  // the stream's chunks go out with even pauses that add up to this
  // results
  bool proof_ok = false;
  bool sent_all = false;
  std::string reply;  // what the receiver sent after the stream ("DONE")
};

// Serves one connection accepted on `listener`. A wrong key proof closes
// the connection before the hello. Returns proof_ok && sent_all.
bool serve_paced_stream(SOCKET listener, const uint8_t key[LAN_KEY_SIZE], PacedServe* serve);

// A TCP listener on `address` (dotted IPv4) with a port of the system's
// choice, stored in `port`. INVALID_SOCKET on failure.
SOCKET listen_any_port(const char* address, int* port);
