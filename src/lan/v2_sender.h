// The old PC's end of a second-protocol stream, after the handshake: ITEM 0
// (the meta item), then the transfer list's entries from the resume point
// on as ITEM and DATA frames, ABORT for an entry that could not be read or
// changed while being sent, NOT_SENT for one that could not be opened, and
// END; then the new PC's DONE. The files come in through V2SendList (Win32
// files in the product, memory in the tests), so every byte the old PC
// sends is produced here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lan/v2_frame.h"
#include "lan/v2_io.h"
#include "lan/v2_protocol.h"

// The transfer list as the sender sees it: entries 1..count in list order,
// the same on every connection of one run. Every function must be given.
struct V2SendList {
  uint32_t count;
  // The entry's wire name: name_len bytes, not terminated, owned by the list.
  void (*name)(void* context, uint32_t index, const char** name, uint32_t* name_len);
  // Size and last-write time as the scan found them.
  void (*scan_info)(void* context, uint32_t index, uint64_t* size, uint64_t* write_time);
  // Opens the entry for reading. Returns 1 with the size and last-write
  // time read on the open handle, or 0 when it cannot be opened.
  int (*open)(void* context, uint32_t index, uint64_t* size, uint64_t* write_time);
  // Moves the open entry's read position to `offset`; 1 on success.
  int (*seek)(void* context, uint64_t offset);
  // Reads up to `length` bytes of the open entry: the number read, 0 at its
  // end, negative on an error.
  int64_t (*read)(void* context, uint8_t* buffer, size_t length);
  // Size and last-write time on the open handle now; 0 when they cannot be
  // read (taken as a change).
  int (*recheck)(void* context, uint64_t* size, uint64_t* write_time);
  // Closes the open entry; once after every successful open.
  void (*close)(void* context);
  void* context;
};

// The sender's links to its owner; each may be none.
struct V2SendHooks {
  int (*should_stop)(void* context);  // asked before every entry; non-zero: V2_SEND_STOPPED
  void (*data_sent)(void* context, uint32_t index, uint64_t bytes_sent);  // after every DATA frame
  void* context;
};

// What went out on this connection.
struct V2SendReport {
  uint32_t items;       // ITEM frames, ITEM 0 included (END's count)
  uint32_t aborted;     // ABORT frames
  uint32_t not_sent;    // NOT_SENT frames
  uint64_t bytes_sent;  // item bytes in DATA frames, the meta item's included
};

enum V2SendResult : int {
  V2_SEND_COMPLETE = 0,  // END has gone out
  V2_SEND_BROKEN = 1,    // a send or the cipher failed
  V2_SEND_STOPPED = 2,   // should_stop asked to stop before an entry
};

// Sends the whole stream under `data` (k_data, frame numbers from 0) from
// the normalised resume point `start`. `frame` holds V2_FRAME_CAPACITY
// bytes and is the only buffer: file bytes are read into it and sealed in
// place. The meta item carries "apps_mask=<apps_mask>\n". A list name of 0
// or more than V2_NAME_MAX bytes cannot travel and is passed over.
V2SendResult v2_send_stream(V2FrameCounter* data, const V2Sink* sink, uint8_t* frame, uint32_t apps_mask,
                            V2ResumePoint start, const V2SendList* list, const V2SendHooks* hooks,
                            V2SendReport* report);

// Reads the acknowledgement under `ack` (k_ack, frame number 0). Returns 1
// with the counts only for a whole DONE frame whose tag holds; a close, an
// error, a time-out, a failed tag or any other plaintext give 0.
int v2_read_done(V2FrameCounter* ack, const V2Source* source, uint8_t* frame, V2DoneCounts* counts);
