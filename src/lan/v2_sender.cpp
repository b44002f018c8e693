// The stream is written frame by frame into the one frame buffer. File
// bytes are read straight into the DATA frame's body, so the largest read is
// V2_DATA_MAX and nothing is copied. An entry's last DATA frame is held back
// until the size and last-write time on its handle have been read again: a
// file that changed under the send gets ABORT 2 instead, so it never arrives
// whole with mixed contents.
#include "lan/v2_sender.h"

#include <cstring>

namespace {

struct Sender {
  V2FrameCounter* data;
  const V2Sink* sink;
  uint8_t* frame;
  const V2SendList* list;
  const V2SendHooks* hooks;
  V2SendReport* report;
};

uint8_t* body(const Sender* s) { return s->frame + V2_FRAME_HEADER; }

int send_plaintext(const Sender* s, size_t length) {
  return v2_frame_send(s->data, s->sink, s->frame, V2_FRAME_CAPACITY, length);
}

int send_item(const Sender* s, uint32_t index, uint64_t size, uint64_t offset, const char* name, uint32_t name_len) {
  size_t length = v2_item_encode(index, size, offset, name, name_len, body(s), V2_PLAINTEXT_MAX);
  if (length == 0 || !send_plaintext(s, length)) return 0;
  ++s->report->items;
  return 1;
}

int send_abort(const Sender* s, uint8_t reason) {
  ++s->report->aborted;
  return send_plaintext(s, v2_abort_encode(reason, body(s)));
}

int send_data(const Sender* s, uint32_t index, size_t length) {
  body(s)[0] = V2_DATA;
  if (!send_plaintext(s, 1 + length)) return 0;
  s->report->bytes_sent += length;
  if (s->hooks->data_sent != nullptr) s->hooks->data_sent(s->hooks->context, index, s->report->bytes_sent);
  return 1;
}

// Fills `length` bytes of the DATA body from the open entry. 1 when full;
// else the ABORT reason: the file ended early (it shrank) or a read failed.
uint8_t fill_data(const Sender* s, size_t length) {
  uint8_t* out = body(s) + 1;
  size_t done = 0;
  while (done < length) {
    int64_t got = s->list->read(s->list->context, out + done, length - done);
    if (got == 0) return V2_ABORT_CHANGED;
    if (got < 0 || static_cast<uint64_t>(got) > length - done) return V2_ABORT_UNREADABLE;
    done += static_cast<size_t>(got);
  }
  return 0;
}

int unchanged(const Sender* s, uint64_t size, uint64_t write_time) {
  uint64_t now_size = 0;
  uint64_t now_time = 0;
  return s->list->recheck(s->list->context, &now_size, &now_time) && now_size == size && now_time == write_time;
}

// DATA frames for `remaining` bytes of the open entry, or ABORT. Returns 0
// only when the stream broke.
int send_entry_data(const Sender* s, uint32_t index, uint64_t remaining, uint64_t size, uint64_t write_time) {
  while (remaining > 0) {
    size_t length = remaining < V2_DATA_MAX ? static_cast<size_t>(remaining) : V2_DATA_MAX;
    uint8_t failure = fill_data(s, length);
    if (failure == 0 && length == remaining && !unchanged(s, size, write_time)) failure = V2_ABORT_CHANGED;
    if (failure != 0) return send_abort(s, failure);
    if (!send_data(s, index, length)) return 0;
    remaining -= length;
  }
  return 1;
}

// The offset to send an entry from: the asked one only for the entry asked
// for, when the file on the handle is still the one the scan saw and the
// read position could be moved there.
uint64_t start_offset(const Sender* s, uint32_t index, V2ResumePoint start, uint64_t size, uint64_t write_time) {
  if (index != start.item || start.offset == 0) return 0;
  uint64_t scan_size = 0;
  uint64_t scan_time = 0;
  s->list->scan_info(s->list->context, index, &scan_size, &scan_time);
  if (size != scan_size || write_time != scan_time || start.offset > size) return 0;
  return s->list->seek(s->list->context, start.offset) ? start.offset : 0;
}

int send_entry(const Sender* s, uint32_t index, V2ResumePoint start) {
  const char* name = nullptr;
  uint32_t name_len = 0;
  s->list->name(s->list->context, index, &name, &name_len);
  if (name == nullptr || name_len == 0 || name_len > V2_NAME_MAX) return 1;
  uint64_t size = 0;
  uint64_t write_time = 0;
  if (!s->list->open(s->list->context, index, &size, &write_time)) {
    ++s->report->not_sent;
    size_t length = v2_not_sent_encode(index, V2_NOT_SENT_UNOPENED, name, name_len, body(s), V2_PLAINTEXT_MAX);
    return send_plaintext(s, length);
  }
  uint64_t offset = start_offset(s, index, start, size, write_time);
  int sent = send_item(s, index, size, offset, name, name_len) &&
             send_entry_data(s, index, size - offset, size, write_time);
  s->list->close(s->list->context);
  return sent;
}

int send_meta(const Sender* s, uint32_t apps_mask) {
  char text[LAN_META_TEXT_CAPACITY];
  size_t length = lan_meta_text(apps_mask, text);
  if (!send_item(s, 0, length, 0, LAN_META_NAME, LAN_META_NAME_SIZE)) return 0;
  memcpy(body(s) + 1, text, length);
  return send_data(s, 0, length);
}

}  // namespace

V2SendResult v2_send_stream(V2FrameCounter* data, const V2Sink* sink, uint8_t* frame, uint32_t apps_mask,
                            V2ResumePoint start, const V2SendList* list, const V2SendHooks* hooks,
                            V2SendReport* report) {
  *report = {};
  const Sender s = {data, sink, frame, list, hooks, report};
  if (!send_meta(&s, apps_mask)) return V2_SEND_BROKEN;
  for (uint64_t index = start.item; index <= list->count; ++index) {
    if (hooks->should_stop != nullptr && hooks->should_stop(hooks->context)) return V2_SEND_STOPPED;
    if (!send_entry(&s, static_cast<uint32_t>(index), start)) return V2_SEND_BROKEN;
  }
  return send_plaintext(&s, v2_end_encode(report->items, body(&s))) ? V2_SEND_COMPLETE : V2_SEND_BROKEN;
}

int v2_read_done(V2FrameCounter* ack, const V2Source* source, uint8_t* frame, V2DoneCounts* counts) {
  uint8_t* plaintext = nullptr;
  size_t length = 0;
  if (v2_frame_read(ack, source, frame, &plaintext, &length) != V2_FRAME_OK) return 0;
  return v2_done_decode(plaintext, length, counts);
}
