// The receiver's protocol steps and per-chunk work, shared by the Windows
// session and the native tests and benchmarks.
#include "lan/receiver_core.h"

#include <cstring>

#include "crypto/wipe.h"

HandshakeResult receiver_handshake(const ReceiverIo* io, const uint8_t key[LAN_KEY_SIZE],
                                   uint8_t nonce[LAN_NONCE_SIZE], uint64_t* old_pc_total) {
  uint8_t proof[LAN_PROOF_SIZE];
  lan_pairing_proof(key, proof);
  int sent = byte_write_all(&io->out, proof, sizeof proof);
  secure_zero(proof, sizeof proof);
  if (!sent) return HANDSHAKE_SEND_FAILED;
  uint8_t hello[LAN_HELLO_SIZE];
  if (!byte_read_all(&io->in, hello, sizeof hello)) return HANDSHAKE_REJECTED;
  uint32_t item_count = 0;
  if (!lan_hello_decode(hello, nonce, &item_count, old_pc_total)) return HANDSHAKE_REJECTED;
  if (io->stream_timeouts != nullptr) io->stream_timeouts(io->timeouts_context);
  return HANDSHAKE_OK;
}

uint32_t receiver_progress_position(uint64_t bytes_received, uint64_t old_pc_total) {
  if (old_pc_total == 0) return 500;
  // received * 1000 could pass 64 bits only for totals far beyond any disk;
  // past that point the position is at the cap anyway.
  if (bytes_received >= old_pc_total) return 999;
  uint64_t position = bytes_received > UINT64_MAX / 1000 ? bytes_received / (old_pc_total / 1000 + 1)
                                                          : bytes_received * 1000 / old_pc_total;
  return position > 999 ? 999 : static_cast<uint32_t>(position);
}

double receiver_rate(uint64_t bytes_received, uint32_t elapsed_ms) {
  double elapsed = elapsed_ms / 1000.0;
  if (elapsed <= 0.1) return 0.0;
  return static_cast<double>(bytes_received) / (elapsed * 1048576.0);
}

namespace {

int stream_halted(void* context) {
  ReceiverStream* stream = static_cast<ReceiverStream*>(context);
  return stream->halted != nullptr && stream->halted(stream->verdict_context);
}

int stream_should_stop(void* context) {
  ReceiverStream* stream = static_cast<ReceiverStream*>(context);
  if (stream_halted(context)) return 1;
  return stream->hooks.should_stop != nullptr && stream->hooks.should_stop(stream->hooks.context);
}

void stream_item_begin(void* context, const char* name, uint32_t name_len, uint64_t size) {
  ReceiverStream* stream = static_cast<ReceiverStream*>(context);
  if (stream->items.item_begin != nullptr) stream->items.item_begin(stream->items.context, name, name_len, size);
}

void stream_item_data(void* context, const uint8_t* data, size_t length) {
  ReceiverStream* stream = static_cast<ReceiverStream*>(context);
  if (stream->items.item_data != nullptr) stream->items.item_data(stream->items.context, data, length);
  receiver_progress_step(stream);
}

void stream_item_end(void* context) {
  ReceiverStream* stream = static_cast<ReceiverStream*>(context);
  if (stream->items.item_end != nullptr) stream->items.item_end(stream->items.context);
}

}  // namespace

// After every chunk: the progress update at most every 350 ms, then the
// broker report at most every 4 s. The report tick is taken when the report
// has returned, and a report that got no answer ends reporting for the
// session, so a silent broker costs one report time-out at most.
void receiver_progress_step(ReceiverStream* stream) {
  ReceiverHooks& hooks = stream->hooks;
  uint32_t now = hooks.now_ms(hooks.context);
  if (now - stream->last_progress_tick > RECEIVER_PROGRESS_INTERVAL_MS) {
    double rate = receiver_rate(stream->bytes_received, now - stream->start_tick);
    uint32_t position = receiver_progress_position(stream->bytes_received, stream->old_pc_total);
    uint32_t file_number = (stream->files_received != nullptr ? *stream->files_received : 0) + 1;
    if (hooks.progress != nullptr) hooks.progress(hooks.context, position, file_number, rate);
    stream->last_progress_tick = now;
  }
  if (now - stream->last_report_tick > RECEIVER_REPORT_INTERVAL_MS) {
    if (stream->reports_enabled && hooks.report != nullptr) {
      if (!hooks.report(hooks.context, stream->bytes_received)) stream->reports_enabled = 0;
      stream->last_report_tick = hooks.now_ms(hooks.context);
    } else {
      stream->last_report_tick = now;
    }
  }
}

void receiver_stream_start(ReceiverStream* stream) {
  stream->bytes_received = 0;
  stream->reports_enabled = 1;
  uint32_t now = stream->hooks.now_ms(stream->hooks.context);
  stream->start_tick = now;
  stream->last_progress_tick = now;
  stream->last_report_tick = now;
}

StreamResult receiver_run_stream(ReceiverStream* stream) {
  // The one adapter on the way in: the connection's bytes decrypted, and
  // the items passed on with the stop check and the progress step.
  CipherSource plain = {stream->io->in, stream->cipher};
  ByteSource source = {cipher_source_read, &plain};
  ItemSink sink = {stream_should_stop, stream_item_begin, stream_item_data, stream_item_end, stream, stream_halted};
  StreamResult result = lan_read_stream(&source, stream->chunk, &sink, &stream->bytes_received);
  bool all_placed = stream->all_placed == nullptr || stream->all_placed(stream->verdict_context);
  if (result == STREAM_COMPLETE && all_placed) {
    byte_write_all(&stream->io->out, reinterpret_cast<const uint8_t*>(LAN_ACK), LAN_ACK_SIZE);
  }
  return result;
}
