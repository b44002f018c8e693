// One function per frame type, each checking the exact length first and the
// order second, so that placement never sees a frame that breaks a rule.
// The state is small: whether an item expects data and how much, the
// latest item number, and how many ITEM frames came.
#include "lan/v2_receiver.h"

#include <cstring>

namespace {

// The name at `plaintext + fixed`, copied and terminated. 0 when name_len
// is out of range or the plaintext is not exactly fixed + name_len long.
int take_name(V2Receiver* r, const uint8_t* plaintext, size_t length, size_t fixed, size_t name_len_at,
              uint32_t* name_len) {
  *name_len = wire_load32(plaintext + name_len_at);
  // The length must equal fixed + name_len exactly, so nothing may follow the name. Example: an
  // ITEM with name_len 4 must be 29 bytes.
  if (*name_len < 1 || *name_len > V2_NAME_MAX || length != fixed + *name_len) return 0;
  memcpy(r->name, plaintext + fixed, *name_len);
  // The copy is terminated, so r->name needs name_len + 1 bytes.
  r->name[*name_len] = '\0';
  return 1;
}

// Item numbers increase from ITEM 0 and stay below M2's count.
int index_in_order(const V2Receiver* r, uint32_t index) {
  // Until a frame has been accepted the index must be 0; after that each ITEM or NOT_SENT index
  // must exceed the previous one. Example: 0, 1, 3 passes; 0, 2, 2 fails at the second 2.
  return index < r->item_count && (r->frames == 0 ? index == 0 : index > r->last_index);
}

int offset_allowed(const V2Receiver* r, uint32_t index, uint64_t size, uint64_t offset) {
  if (offset > size) return 0;
  // A nonzero offset is accepted only for the exact item and offset asked for in M3; any other
  // item must start at 0.
  return offset == 0 || (index == r->asked_item && offset == r->asked_offset);
}

void end_item_if_done(V2Receiver* r) {
  // This runs after ITEM and after each DATA; once remaining reaches 0 the item is closed with
  // item_end.
  if (r->remaining != 0) return;
  r->in_item = 0;
  r->placement.item_end(r->placement.context);
}

V2ReceiveResult on_item(V2Receiver* r, const uint8_t* p, size_t length) {
  uint32_t name_len = 0;
  // An ITEM may not start while another item still expects data or an ABORT.
  if (length < V2_ITEM_FIXED || r->in_item) return V2_RECEIVE_BROKEN;
  if (!take_name(r, p, length, V2_ITEM_FIXED, 21, &name_len)) return V2_RECEIVE_BROKEN;
  uint32_t index = wire_load32(p + 1);
  uint64_t size = wire_load64(p + 5);
  uint64_t offset = wire_load64(p + 13);
  if (!index_in_order(r, index) || !offset_allowed(r, index, size, offset)) return V2_RECEIVE_BROKEN;
  r->last_index = index;
  ++r->items;
  r->in_item = 1;
  // offset_allowed has made offset <= size, so this subtraction cannot wrap.
  r->remaining = size - offset;
  r->placement.item_begin(r->placement.context, index, r->name, name_len, size, offset);
  // When size equals offset, as for an empty file, the item ends here without any DATA frame.
  end_item_if_done(r);
  return V2_RECEIVE_MORE;
}

V2ReceiveResult on_data(V2Receiver* r, const uint8_t* p, size_t length) {
  // A DATA frame carries 1 to V2_DATA_MAX bytes after its type byte, and never more than the open
  // item still expects. Example: with 10 remaining, a 12-byte plaintext (11 data bytes) is broken.
  if (length < 2 || length > 1 + V2_DATA_MAX || !r->in_item || length - 1 > r->remaining) return V2_RECEIVE_BROKEN;
  size_t bytes = length - 1;
  r->remaining -= bytes;
  r->data_bytes += bytes;
  // The counters are updated before placement. A refusal leaves the item open, so
  // v2_receiver_finish later calls item_cut.
  if (!r->placement.item_data(r->placement.context, p + 1, bytes)) return V2_RECEIVE_STOPPED;
  end_item_if_done(r);
  return V2_RECEIVE_MORE;
}

V2ReceiveResult on_abort(V2Receiver* r, const uint8_t* p, size_t length) {
  if (length != V2_ABORT_SIZE || !r->in_item) return V2_RECEIVE_BROKEN;
  if (p[1] != V2_ABORT_UNREADABLE && p[1] != V2_ABORT_CHANGED) return V2_RECEIVE_BROKEN;
  // An aborted item is closed with item_abort instead of item_end.
  r->in_item = 0;
  r->remaining = 0;
  r->placement.item_abort(r->placement.context, p[1]);
  return V2_RECEIVE_MORE;
}

V2ReceiveResult on_not_sent(V2Receiver* r, const uint8_t* p, size_t length) {
  uint32_t name_len = 0;
  if (length < V2_NOT_SENT_FIXED || r->in_item) return V2_RECEIVE_BROKEN;
  if (!take_name(r, p, length, V2_NOT_SENT_FIXED, 6, &name_len)) return V2_RECEIVE_BROKEN;
  uint32_t index = wire_load32(p + 1);
  // NOT_SENT takes an index in order but does not add to `items`, so END counts ITEM frames only.
  if (!index_in_order(r, index) || p[5] != V2_NOT_SENT_UNOPENED) return V2_RECEIVE_BROKEN;
  r->last_index = index;
  r->placement.not_sent(r->placement.context, index, p[5], r->name, name_len);
  return V2_RECEIVE_MORE;
}

V2ReceiveResult on_end(V2Receiver* r, const uint8_t* p, size_t length) {
  // END is accepted only between items, and only when its count equals the number of ITEM frames
  // received.
  if (length != V2_END_SIZE || r->in_item || wire_load32(p + 1) != r->items) return V2_RECEIVE_BROKEN;
  return V2_RECEIVE_END;
}

V2ReceiveResult dispatch(V2Receiver* r, const uint8_t* p, size_t length) {
  // The first accepted frame must be an ITEM; together with index_in_order this makes it ITEM 0.
  if (r->frames == 0 && p[0] != V2_ITEM) return V2_RECEIVE_BROKEN;
  switch (p[0]) {
    case V2_ITEM: return on_item(r, p, length);
    case V2_DATA: return on_data(r, p, length);
    case V2_ABORT: return on_abort(r, p, length);
    case V2_NOT_SENT: return on_not_sent(r, p, length);
    case V2_END: return on_end(r, p, length);
    default: return V2_RECEIVE_BROKEN;
  }
}

}  // namespace

void v2_receiver_init(V2Receiver* receiver, const V2Placement* placement, uint32_t item_count, uint32_t asked_item,
                      uint64_t asked_offset) {
  // Zeroing sets every counter to 0 and in_item to false, which index_in_order and dispatch rely
  // on for the first frame.
  memset(receiver, 0, sizeof *receiver);
  receiver->placement = *placement;
  receiver->item_count = item_count;
  receiver->asked_item = asked_item;
  receiver->asked_offset = asked_offset;
}

V2ReceiveResult v2_receiver_frame(V2Receiver* receiver, const uint8_t* plaintext, size_t length) {
  if (length < 1) return V2_RECEIVE_BROKEN;
  V2ReceiveResult result = dispatch(receiver, plaintext, length);
  // `frames` counts only accepted frames; index_in_order and dispatch use it to recognise the
  // first one.
  if (result != V2_RECEIVE_BROKEN) ++receiver->frames;
  return result;
}

void v2_receiver_finish(V2Receiver* receiver) {
  // An item still open when the stream stops is cut, never ended.
  if (!receiver->in_item) return;
  receiver->in_item = 0;
  receiver->remaining = 0;
  receiver->placement.item_cut(receiver->placement.context);
}

V2ReceiveResult v2_receive_stream(V2Receiver* receiver, V2FrameCounter* data, const V2Source* source, uint8_t* frame,
                                  int (*should_stop)(void* context), void* context) {
  V2ReceiveResult result = V2_RECEIVE_MORE;
  while (result == V2_RECEIVE_MORE) {
    uint8_t* plaintext = nullptr;
    size_t length = 0;
    // should_stop is checked before each frame is read, not while a read is waiting.
    if (should_stop != nullptr && should_stop(context)) {
      result = V2_RECEIVE_STOPPED;
    } else if (v2_frame_read(data, source, frame, &plaintext, &length) != V2_FRAME_OK) {
      result = V2_RECEIVE_BROKEN;
    } else {
      result = v2_receiver_frame(receiver, plaintext, length);
    }
  }
  // This runs after every outcome; after END no item is open, so it does nothing.
  v2_receiver_finish(receiver);
  return result;
}

int v2_send_done(V2FrameCounter* ack, const V2Sink* sink, uint8_t* frame, const V2DoneCounts* counts) {
  // DONE is encoded in place at the header offset and sealed under the ack counter as a 21-byte
  // plaintext.
  size_t length = v2_done_encode(counts, frame + V2_FRAME_HEADER);
  return v2_frame_send(ack, sink, frame, V2_FRAME_CAPACITY, length);
}
