// Both ends of the second protocol's clear handshake over a byte source and
// sink. The shell supplies the socket (with its 15 s deadline), the LAN key
// and fresh random values; these functions send, read and check the three
// messages and derive the session keys. On the old PC the shell has read
// and classified the first 32 bytes already (v2_classify_first_message).
#pragma once
#include <cstdint>

#include "lan/v2_io.h"
#include "lan/v2_protocol.h"

enum V2HandshakeResult : int {
  V2_HANDSHAKE_OK = 0,
  V2_HANDSHAKE_SEND_FAILED = 1,  // our message could not be sent
  V2_HANDSHAKE_NO_REPLY = 2,     // the peer's message did not arrive whole
  V2_HANDSHAKE_REJECTED = 3,     // it arrived but its magic or tag was wrong
};

// What the new PC knows after a good handshake. `keys` must be wiped
// (v2_keys_wipe) when the connection ends.
struct V2ClientSession {
  V2Keys keys;
  uint32_t item_count;   // M2's: the old PC's list entries plus one
  uint64_t bytes_total;  // M2's: the scan's total, for progress only
};

// Sends M1 (from `nc`, 16 fresh random bytes), reads and checks M2, sends
// M3 with the resume point and derives the keys. On anything but
// V2_HANDSHAKE_OK `out` holds no key.
V2HandshakeResult v2_client_handshake(const V2Source* source, const V2Sink* sink, const uint8_t key[LAN_KEY_SIZE],
                                      const uint8_t nc[V2_RANDOM_SIZE], uint32_t resume_item, uint64_t resume_offset,
                                      V2ClientSession* out);

// What the old PC knows after a good handshake; `keys` as above. The
// resume point is as the new PC sent it (normalise it with
// v2_resume_normalize).
struct V2ServerSession {
  V2Keys keys;
  uint32_t resume_item;
  uint64_t resume_offset;
};

// Given the M1 already read, sends M2 (from `ns`, 16 fresh random bytes,
// item_count and bytes_total), reads M3, checks T_new and derives the keys.
// A wrong T_new gives V2_HANDSHAKE_REJECTED: the caller closes and sends
// nothing more.
V2HandshakeResult v2_server_handshake(const V2Source* source, const V2Sink* sink, const uint8_t key[LAN_KEY_SIZE],
                                      const uint8_t m1[V2_M1_SIZE], const uint8_t ns[V2_RANDOM_SIZE],
                                      uint32_t item_count, uint64_t bytes_total, V2ServerSession* out);
