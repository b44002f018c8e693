// The two connection sequences. The session keys live only between the
// handshake and the making of the Aead records; the records are released
// on one exit path.
#include "lan/v2_connection.h"

#include "crypto/wipe.h"

namespace {

// Both Aead records of one connection, made from the session keys, which
// are wiped as soon as the records hold them.
struct Ciphers {
  // Kept so that release_ciphers goes back through the same maker and context that made the slots.
  const V2AeadMaker* maker;
  Aead data;
  Aead ack;
  int made;  // how many slots were made (0, 1 or 2)
};

// Slot 1 is tried only when slot 0 was made. The keys are wiped whatever happens, and a partial
// make still leaves `made` set so that release_ciphers frees slot 0.
int make_ciphers(Ciphers* ciphers, const V2AeadMaker* maker, V2Keys* keys) {
  ciphers->maker = maker;
  ciphers->made = 0;
  if (maker->make(maker->context, 0, keys->data, &ciphers->data)) {
    ciphers->made = 1;
    if (maker->make(maker->context, 1, keys->ack, &ciphers->ack)) ciphers->made = 2;
  }
  v2_keys_wipe(keys);
  return ciphers->made == 2;
}

void release_ciphers(Ciphers* ciphers) {
  // Releases only the slots that were made, in reverse order. Resetting `made` turns a second call
  // into a no-op.
  for (int slot = ciphers->made - 1; slot >= 0; --slot) ciphers->maker->release(ciphers->maker->context, slot);
  ciphers->made = 0;
}

void stream_timeouts(const V2SocketHooks* hooks) {
  if (hooks->stream_timeouts != nullptr) hooks->stream_timeouts(hooks->context);
}

// Adapts scan_info to v2_resume_normalize's callback: it returns the size from the scan and
// ignores write_time.
uint64_t scan_size(void* context, uint32_t index) {
  const V2SendList* list = static_cast<const V2SendList*>(context);
  uint64_t size = 0;
  uint64_t write_time = 0;
  list->scan_info(list->context, index, &size, &write_time);
  return size;
}

V2ConnectionResult send_and_wait(const V2OldPcConnection* c, Ciphers* ciphers, V2ResumePoint start,
                                 V2DoneCounts* done) {
  // Each direction has its own key and its own counter, both starting at 0 on every connection.
  V2FrameCounter data = {&ciphers->data, 0};
  V2SendReport report;
  V2SendResult sent = v2_send_stream(&data, c->sink, c->frame, c->apps_mask, start, c->list, c->send_hooks, &report);
  if (sent == V2_SEND_STOPPED) return V2_CONNECTION_STOPPED;
  if (sent != V2_SEND_COMPLETE) return V2_CONNECTION_BROKEN;
  V2FrameCounter ack = {&ciphers->ack, 0};
  // DONE is read only after the whole stream went out, under the ack key.
  return v2_read_done(&ack, c->source, c->frame, done) ? V2_CONNECTION_DONE : V2_CONNECTION_BROKEN;
}

V2ConnectionResult receive_and_answer(const V2NewPcConnection* c, Ciphers* ciphers, uint32_t item_count) {
  V2Receiver receiver;
  // The receiver starts at the same item and offset that this side asked for in M3.
  v2_receiver_init(&receiver, c->placement, item_count, c->ask.item, c->ask.offset);
  V2FrameCounter data = {&ciphers->data, 0};
  V2ReceiveResult received = v2_receive_stream(&receiver, &data, c->source, c->frame, c->should_stop, c->stop_context);
  if (received == V2_RECEIVE_STOPPED) return V2_CONNECTION_STOPPED;
  if (received != V2_RECEIVE_END) return V2_CONNECTION_BROKEN;
  // The counts are taken from the ledger after END, so they include everything this connection
  // placed.
  V2DoneCounts counts = v2_ledger_counts(c->ledger);
  V2FrameCounter ack = {&ciphers->ack, 0};
  return v2_send_done(&ack, c->sink, c->frame, &counts) ? V2_CONNECTION_DONE : V2_CONNECTION_BROKEN;
}

// The pair's ledger for M2's item count: made on the first connection,
// the same count on every later one.
V2ConnectionResult ledger_for(V2Ledger* ledger, uint32_t item_count) {
  if (ledger->outcomes == nullptr) return v2_ledger_init(ledger, item_count) ? V2_CONNECTION_DONE : V2_CONNECTION_NO_MEMORY;
  // Example: a ledger made for 101 items meets an M2 announcing 102; this is another list, so the
  // connection is broken.
  return ledger->item_count == item_count ? V2_CONNECTION_DONE : V2_CONNECTION_BROKEN;
}

}  // namespace

V2ConnectionResult v2_old_pc_serve(const V2OldPcConnection* c, V2HandshakeResult* handshake, V2DoneCounts* done) {
  V2ServerSession session;
  uint32_t item_count = lan_hello_item_count(c->list->count);
  *handshake = v2_server_handshake(c->source, c->sink, c->key, c->m1, c->ns, item_count, c->bytes_total, &session);
  if (*handshake != V2_HANDSHAKE_OK) return V2_CONNECTION_HANDSHAKE_FAILED;
  // The stream's time-outs are set only after a good handshake.
  stream_timeouts(&c->socket);
  // The const_cast only fits the callback's void* context; scan_size reads the list through a
  // const pointer.
  V2ResumePoint start = v2_resume_normalize(session.resume_item, session.resume_offset, c->list->count, scan_size,
                                            const_cast<V2SendList*>(c->list));
  Ciphers ciphers;
  // Stays NO_CIPHER when make_ciphers fails.
  V2ConnectionResult result = V2_CONNECTION_NO_CIPHER;
  if (make_ciphers(&ciphers, c->aead, &session.keys)) result = send_and_wait(c, &ciphers, start, done);
  // Runs on every path after the handshake, including a partial make.
  release_ciphers(&ciphers);
  // Clears the whole session, which covers the keys as well as the resume point.
  secure_zero(&session, sizeof session);
  return result;
}

V2ConnectionResult v2_new_pc_receive(const V2NewPcConnection* c, V2HandshakeResult* handshake, uint64_t* bytes_total) {
  V2ClientSession session;
  *handshake = v2_client_handshake(c->source, c->sink, c->key, c->nc, c->ask.item, c->ask.offset, &session);
  if (*handshake != V2_HANDSHAKE_OK) return V2_CONNECTION_HANDSHAKE_FAILED;
  stream_timeouts(&c->socket);
  *bytes_total = session.bytes_total;
  // Initialised with `made` at 0 because ledger_for can return before make_ciphers runs.
  // release_ciphers then has nothing to release, and the unused keys are cleared by secure_zero.
  Ciphers ciphers = {c->aead, {}, {}, 0};
  V2ConnectionResult result = ledger_for(c->ledger, session.item_count);
  if (result == V2_CONNECTION_DONE) {
    result = V2_CONNECTION_NO_CIPHER;
    if (make_ciphers(&ciphers, c->aead, &session.keys)) result = receive_and_answer(c, &ciphers, session.item_count);
  }
  release_ciphers(&ciphers);
  secure_zero(&session, sizeof session);
  return result;
}
