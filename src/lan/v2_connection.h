// One whole second-protocol connection for each PC, from the handshake to
// the acknowledgement, over the seams the shell provides: the socket as a
// byte source and sink, fresh random values, the transfer list or
// placement, and a maker of keyed Aead records (CNG in the exe, OpenSSL in
// the tests). Every session key and Aead made here is wiped or released
// before returning, on every path.
#pragma once
#include <cstdint>

#include "crypto/aead.h"
#include "lan/v2_handshake.h"
#include "lan/v2_ledger.h"
#include "lan/v2_receiver.h"
#include "lan/v2_sender.h"

// Makes a keyed Aead for slot 0 (k_data) or 1 (k_ack) and releases it.
// make returns 1 and fills `out`, or 0 when the cipher cannot be had.
struct V2AeadMaker {
  int (*make)(void* context, int slot, const uint8_t key[AEAD_KEY_SIZE], Aead* out);
  void (*release)(void* context, int slot);
  void* context;
};

// What the shell's socket does beyond reading and writing; any may be none.
struct V2SocketHooks {
  void (*stream_timeouts)(void* context);  // the handshake has passed: switch to the stream's time-outs
  void* context;
};

enum V2ConnectionResult : int {
  V2_CONNECTION_DONE = 0,              // old PC: a DONE whose tag holds; new PC: END read and DONE sent
  V2_CONNECTION_HANDSHAKE_FAILED = 1,  // see `handshake`: close, nothing more sent
  V2_CONNECTION_NO_CIPHER = 2,         // the Aead could not be made
  V2_CONNECTION_BROKEN = 3,            // the stream or the acknowledgement broke
  V2_CONNECTION_STOPPED = 4,           // the owner or placement asked to stop
  V2_CONNECTION_NO_MEMORY = 5,         // the new PC's ledger could not be made
};

// The old PC's side of a connection whose first 32 bytes `m1` classified
// as v2. Sends M2 (from `ns`, 16 fresh random bytes; M2's item_count is
// the list's count plus one), checks M3, sends the stream from the
// normalised resume point and waits for DONE, whose counts land in `done`.
struct V2OldPcConnection {
  const V2Source* source;
  const V2Sink* sink;
  const uint8_t* key;  // K, LAN_KEY_SIZE bytes
  const uint8_t* m1;   // V2_M1_SIZE bytes
  const uint8_t* ns;   // V2_RANDOM_SIZE bytes
  uint64_t bytes_total;
  uint32_t apps_mask;
  const V2SendList* list;
  const V2SendHooks* send_hooks;
  const V2AeadMaker* aead;
  V2SocketHooks socket;
  uint8_t* frame;  // V2_FRAME_CAPACITY bytes
};
V2ConnectionResult v2_old_pc_serve(const V2OldPcConnection* c, V2HandshakeResult* handshake, V2DoneCounts* done);

// The new PC's side: connects with M1 (from `nc`), checks M2, asks for
// `ask` in M3, receives the stream into `placement` and, after END, sends
// DONE with the counts of `ledger`, which placement keeps up to date. An
// empty ledger (the pair's first connection) is made here for M2's
// item_count; a ledger made for another count means another list, and the
// connection is dropped as broken. `bytes_total` gets M2's total after a
// good handshake.
struct V2NewPcConnection {
  const V2Source* source;
  const V2Sink* sink;
  const uint8_t* key;  // K
  const uint8_t* nc;   // V2_RANDOM_SIZE bytes
  V2ResumePoint ask;
  const V2Placement* placement;
  V2Ledger* ledger;
  const V2AeadMaker* aead;
  V2SocketHooks socket;
  int (*should_stop)(void* context);  // asked before every frame; may be none
  void* stop_context;
  uint8_t* frame;  // V2_FRAME_CAPACITY bytes
};
V2ConnectionResult v2_new_pc_receive(const V2NewPcConnection* c, V2HandshakeResult* handshake, uint64_t* bytes_total);
