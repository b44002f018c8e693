// The new PC's end of a second-protocol stream, after the handshake: every
// frame's plaintext is checked against the order the old PC must keep, and
// only then handed to placement. Anything out of order is a broken stream:
//  - a first frame other than ITEM 0; an unknown type;
//  - a plaintext whose length is not exactly its type's (ITEM 25 + name_len,
//    NOT_SENT 10 + name_len, END 5, ABORT 2; DATA 2 to 262,145);
//  - a name of 0 or more than 2,048 bytes; an ABORT reason other than 1 or
//    2, a NOT_SENT reason other than 1;
//  - an ITEM whose offset is neither 0 nor the offset asked for that item,
//    or is past its size;
//  - item numbers (ITEM and NOT_SENT alike) that do not increase, or that
//    reach the item count of M2;
//  - DATA without a current item or past its announced bytes; ABORT when no
//    item has bytes left to come; ITEM, NOT_SENT or END while an item still
//    expects data; END whose count is not the ITEM frames seen.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lan/v2_frame.h"
#include "lan/v2_io.h"
#include "lan/v2_protocol.h"

// Where the items go (placement in the product, memory in the tests). Every
// function must be given.
struct V2Placement {
  // An item begins; `name` is terminated by a zero of our own (it may hold
  // other zeros within name_len: placement's name rules judge it). The item
  // brings size - offset bytes, starting at byte `offset`.
  void (*item_begin)(void* context, uint32_t index, const char* name, uint32_t name_len, uint64_t size,
                     uint64_t offset);
  // The next bytes of the current item, authenticated. Returns 1 to go on,
  // 0 to end the session at once (a full disk): V2_RECEIVE_STOPPED.
  int (*item_data)(void* context, const uint8_t* data, size_t length);
  // Every announced byte of the current item has arrived (at once after
  // item_begin when it brings none).
  void (*item_end)(void* context);
  // The old PC ended the current item short: V2_ABORT_UNREADABLE or
  // V2_ABORT_CHANGED. Nothing of it is to be kept.
  void (*item_abort)(void* context, uint8_t reason);
  // The stream broke or stopped while the current item still expected data.
  void (*item_cut)(void* context);
  // An item the old PC left out (reason V2_NOT_SENT_UNOPENED); `name` as
  // for item_begin.
  void (*not_sent)(void* context, uint32_t index, uint8_t reason, const char* name, uint32_t name_len);
  void* context;
};

struct V2Receiver {
  V2Placement placement;
  uint32_t item_count;    // M2's item_count: every index must be below it
  uint32_t asked_item;    // the resume point sent in M3
  uint64_t asked_offset;
  uint64_t frames;        // frames accepted so far
  uint32_t items;         // ITEM frames accepted so far, ITEM 0 included
  uint32_t last_index;    // index of the latest ITEM or NOT_SENT
  int in_item;            // the current item still expects `remaining` bytes (never 0)
  uint64_t remaining;
  uint64_t data_bytes;    // item bytes delivered on this connection
  char name[V2_NAME_MAX + 1];
};

enum V2ReceiveResult : int {
  V2_RECEIVE_MORE = 0,     // the frame was taken; more are to come
  V2_RECEIVE_END = 1,      // a valid END: the stream is complete
  V2_RECEIVE_BROKEN = 2,   // out of order, or the frame layer broke
  V2_RECEIVE_STOPPED = 3,  // placement or the owner asked to stop
};

void v2_receiver_init(V2Receiver* receiver, const V2Placement* placement, uint32_t item_count, uint32_t asked_item,
                      uint64_t asked_offset);

// Checks one frame's plaintext and hands it on. After anything but
// V2_RECEIVE_MORE the caller stops feeding frames and calls
// v2_receiver_finish.
V2ReceiveResult v2_receiver_frame(V2Receiver* receiver, const uint8_t* plaintext, size_t length);

// Ends the connection's stream on the placement side: item_cut when an item
// was still expecting data. Safe to call more than once.
void v2_receiver_finish(V2Receiver* receiver);

// Reads frames under `data` (k_data) into `frame` (V2_FRAME_CAPACITY bytes)
// and feeds them to the receiver until END, a break or a stop; finishes the
// receiver in every case. `should_stop` (may be none) is asked before
// every frame.
V2ReceiveResult v2_receive_stream(V2Receiver* receiver, V2FrameCounter* data, const V2Source* source, uint8_t* frame,
                                  int (*should_stop)(void* context), void* context);

// Sends DONE with `counts` under `ack` (k_ack, frame number 0). 1 when it
// went out whole.
int v2_send_done(V2FrameCounter* ack, const V2Sink* sink, uint8_t* frame, const V2DoneCounts* counts);
