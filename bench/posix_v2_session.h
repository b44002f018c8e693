// The two ends of one second-protocol (v2) LAN connection on POSIX sockets
// and files, made of the portable core the exe runs: v2_old_pc_serve over
// the transfer list's files, and v2_new_pc_receive into the product's
// placement (src/newpc/placement.cpp) on POSIX files, with OpenSSL's
// AES-256-GCM behind the Aead record where the exe has CNG. Shared by
// transfer_bench and lan_pair so that both measure and run the same steps.
// The time-outs are the product's: 15 s for the handshake, 60 s per socket
// call once the stream runs, 10 minutes for DONE.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lan/lan_protocol.h"
#include "lan/v2_connection.h"
#include "newpc/placement.h"
#include "posix_session.h"

// The old PC's side of a connection just accepted on `socket`: reads the
// first message, which must be a v2 M1 under `key`, serves the stream of
// `entries` (opened when their turn comes, sized on the open file) from
// the resume point the new PC asks for, and waits for DONE. True only for
// a DONE whose tag holds and that counts nothing unsaved; `bytes_sent`
// gets the item bytes sent, the meta item's included.
bool posix_v2_serve(int socket, const uint8_t key[LAN_KEY_SIZE], const PosixSendEntry* entries, uint32_t count,
                    uint64_t bytes_total, uint32_t apps_mask, uint64_t* bytes_sent);

// The new PC's side of a connection made on `socket`: a pair's first
// connection (it asks for item 1 at offset 0), every item placed through
// `placement` (none: every item dropped), DONE with the counts of what
// placement did. True when END was read and DONE sent; `bytes_received`
// gets the item bytes taken, the meta item's included.
bool posix_v2_receive(int socket, const uint8_t key[LAN_KEY_SIZE], PlacementContext* placement,
                      uint64_t* bytes_received);
