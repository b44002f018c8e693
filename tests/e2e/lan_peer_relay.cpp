// The attack relay and the replay over POSIX sockets: see lan_peer_relay.h.
#include "lan_peer_relay.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "crypto/aead_openssl.h"
#include "crypto/wipe.h"
#include "lan/v2_frame.h"
#include "v2_tap.h"

namespace {

constexpr size_t RELAY_PIECE = 65536;
constexpr int RELAY_IDLE_MS = 15 * 60 * 1000;  // a connection with no byte either way this long is dropped
constexpr int M2_WAIT_MS = 15000;

std::mutex log_lock;

void log_line(FILE* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_line(FILE* log, const char* format, ...) {
  std::lock_guard<std::mutex> hold(log_lock);
  va_list arguments;
  va_start(arguments, format);
  vfprintf(log, format, arguments);
  va_end(arguments);
  fputc('\n', log);
  fflush(log);
}

int send_all(int socket, const uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t sent = send(socket, data + done, length - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return 0;
    done += static_cast<size_t>(sent);
  }
  return 1;
}

// Closes with a reset rather than an orderly close.
void close_with_reset(int socket) {
  linger abort_close = {1, 0};
  setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
  close(socket);
}

// What the relay makes of the old PC's frames when it knows K: the item
// and the item bytes each frame carries, to name what a flipped frame held.
struct Annotator {
  const uint8_t* key;
  FILE* log;
  uint32_t number;  // the connection's
  const V2Tap* new_to_old;  // M1 is its prefix's first 32 bytes
  const V2Tap* old_to_new;  // M2 is its prefix
  AeadOpenssl data_state;
  AeadOpenssl ack_state;
  Aead data;
  Aead ack;
  int keyed;  // 0 not yet, 1 both keys made, -1 they could not be
  uint32_t item;
  uint64_t position;  // the item's byte the next DATA frame starts at
  uint64_t flip_frame;
  char flipped[160];  // " type T item I from A to B" for the flipped frame
  char done[160];     // "saved S already A renamed R not-saved N refused F" of the DONE
};

void annotator_key(Annotator* a) {
  V2Keys keys;
  v2_derive_keys(a->key, a->new_to_old->prefix + V2_MAGIC_SIZE, a->old_to_new->prefix + V2_MAGIC_SIZE, &keys);
  a->keyed = -1;
  if (aead_openssl_init(&a->data_state, keys.data, &a->data)) {
    if (aead_openssl_init(&a->ack_state, keys.ack, &a->ack)) {
      a->keyed = 1;
    } else {
      aead_openssl_free(&a->data_state);
    }
  }
  v2_keys_wipe(&keys);
}

// Opens a frame copy in place under `aead`; its plaintext and length, or
// none when the tag fails.
uint8_t* open_copy(const Aead* aead, uint64_t number, const uint8_t* bytes, size_t size, size_t* length) {
  uint8_t* frame = const_cast<uint8_t*>(bytes);  // the tap's own copy, free once handed over
  *length = size - V2_FRAME_HEADER - V2_FRAME_TAG;
  uint8_t nonce[AEAD_NONCE_SIZE];
  v2_frame_nonce(number, nonce);
  uint8_t* plaintext = frame + V2_FRAME_HEADER;
  return aead_open(aead, nonce, frame, V2_FRAME_HEADER, plaintext, *length, plaintext + *length) ? plaintext : nullptr;
}

// The new PC's acknowledgement, opened under k_ack.
void annotate_done(void* context, uint64_t number, const uint8_t* bytes, size_t size) {
  auto* a = static_cast<Annotator*>(context);
  if (a->keyed == 0) annotator_key(a);
  size_t length;
  uint8_t* plaintext = a->keyed > 0 ? open_copy(&a->ack, number, bytes, size, &length) : nullptr;
  V2DoneCounts counts;
  if (plaintext == nullptr || !v2_done_decode(plaintext, length, &counts)) {
    snprintf(a->done, sizeof a->done, "unreadable");
    return;
  }
  snprintf(a->done, sizeof a->done, "saved %u already %u renamed %u not-saved %u refused %u", counts.saved,
           counts.already_there, counts.renamed, counts.not_saved, counts.refused);
}

void annotate_frame(void* context, uint64_t number, const uint8_t* bytes, size_t size) {
  auto* a = static_cast<Annotator*>(context);
  if (a->keyed == 0) annotator_key(a);
  size_t length;
  uint8_t* plaintext = a->keyed > 0 ? open_copy(&a->data, number, bytes, size, &length) : nullptr;
  if (plaintext == nullptr) return;
  uint8_t type = plaintext[0];
  uint64_t from = a->position;
  if (type == V2_ITEM && length >= V2_ITEM_FIXED) {
    a->item = wire_load32(plaintext + 1);
    a->position = wire_load64(plaintext + 13);
    from = a->position;
    log_line(a->log, "item %u index %u size %llu offset %llu", a->number, a->item,
             static_cast<unsigned long long>(wire_load64(plaintext + 5)), static_cast<unsigned long long>(a->position));
  } else if (type == V2_DATA) {
    a->position += length - 1;
  }
  if (number == a->flip_frame) {
    snprintf(a->flipped, sizeof a->flipped, " type %u item %u from %llu to %llu", type, a->item,
             static_cast<unsigned long long>(from), static_cast<unsigned long long>(a->position));
  }
}

struct Direction {
  int from;
  int to;
  V2Tap tap;
  int open;
};

// Moves what one side has to the other. Returns 0 when the connection is
// over (a reset or an error on either side).
int relay_piece(Direction* d, uint8_t* piece, Direction* other) {
  ssize_t got = recv(d->from, piece, RELAY_PIECE, 0);
  if (got < 0 && errno == EINTR) return 1;
  if (got == 0) {
    shutdown(d->to, SHUT_WR);
    d->open = 0;
    return 1;
  }
  if (got < 0) {
    close_with_reset(d->to);
    close(d->from);
    d->from = d->to = other->from = other->to = -1;
    return 0;
  }
  v2_tap_feed(&d->tap, piece, static_cast<size_t>(got));
  if (!send_all(d->to, piece, static_cast<size_t>(got))) {
    close_with_reset(d->from);
    close(d->to);
    d->from = d->to = other->from = other->to = -1;
    return 0;
  }
  return 1;
}

void record_handshake(const char* path, const V2Tap* new_to_old, const V2Tap* old_to_new) {
  FILE* file = fopen(path, "wb");
  if (file == nullptr) return;
  fwrite(new_to_old->prefix, 1, V2_M1_SIZE + V2_M3_SIZE, file);
  fwrite(old_to_new->prefix, 1, V2_M2_SIZE, file);
  fclose(file);
}

// Log lines for what the taps have found since the last call.
struct Reported {
  int m2, m3, not_v2, flipped, flipped_done, recorded, done;
};

void report_progress(uint32_t number, const Direction* up, const Direction* down, const RelayOptions* options,
                     const Annotator* annotator, int at_end, Reported* r) {
  if (!r->not_v2 && (up->tap.not_v2 || down->tap.not_v2)) {
    r->not_v2 = 1;
    log_line(options->log, "not-v2 %u", number);
  }
  if (!r->m2 && v2_tap_prefix_done(&down->tap)) {
    r->m2 = 1;
    log_line(options->log, "m2 %u items %u", number, wire_load32(down->tap.prefix + V2_MAGIC_SIZE + V2_RANDOM_SIZE));
  }
  if (!r->m3 && v2_tap_prefix_done(&up->tap)) {
    r->m3 = 1;
    V2ResumePoint ask = v2_tap_resume_point(&up->tap);
    log_line(options->log, "m3 %u item %u offset %llu", number, ask.item, static_cast<unsigned long long>(ask.offset));
  }
  if (!r->recorded && number == 0 && options->record_path != nullptr && v2_tap_prefix_done(&up->tap) &&
      v2_tap_prefix_done(&down->tap)) {
    r->recorded = 1;
    record_handshake(options->record_path, &up->tap, &down->tap);
    log_line(options->log, "recorded %u", number);
  }
  // The flipped frame is named once it has passed whole (the annotator has
  // read it then), or when the connection ends first.
  if (!r->flipped && down->tap.flipped && (at_end || down->tap.frames > down->tap.flip_frame)) {
    r->flipped = 1;
    log_line(options->log, "flipped %u frame %llu length %u%s", number,
             static_cast<unsigned long long>(down->tap.flip_frame), down->tap.flipped_length, annotator->flipped);
  }
  if (!r->done && up->tap.frames > 0 && annotator->done[0] != 0) {
    r->done = 1;
    log_line(options->log, "done %u %s", number, annotator->done);
  }
  if (!r->flipped_done && up->tap.flipped) {
    r->flipped_done = 1;
    log_line(options->log, "flipped-done %u", number);
  }
}

}  // namespace

void relay_connection(int client, int server, uint32_t number, const RelayOptions* options) {
  Direction up = {client, server, {}, 1};    // new -> old
  Direction down = {server, client, {}, 1};  // old -> new
  int flip_stream = number == 0 && options->flip_frame >= 0;
  Annotator annotator = {};
  annotator.key = options->key;
  annotator.log = options->log;
  annotator.number = number;
  annotator.new_to_old = &up.tap;
  annotator.old_to_new = &down.tap;
  annotator.flip_frame = flip_stream ? static_cast<uint64_t>(options->flip_frame) : UINT64_MAX;
  auto* frame_copy = options->key != nullptr ? static_cast<uint8_t*>(malloc(V2_FRAME_CAPACITY)) : nullptr;
  auto* done_copy = options->key != nullptr ? static_cast<uint8_t*>(malloc(V2_FRAME_CAPACITY)) : nullptr;
  V2TapObserver observer = {annotate_frame, &annotator, frame_copy};
  V2TapObserver done_observer = {annotate_done, &annotator, done_copy};
  v2_tap_init(&up.tap, V2_TAP_NEW_TO_OLD, options->flip_done ? V2_TAP_FLIP_TAG : V2_TAP_FLIP_NONE, 0,
              done_copy != nullptr ? &done_observer : nullptr);
  v2_tap_init(&down.tap, V2_TAP_OLD_TO_NEW, flip_stream ? V2_TAP_FLIP_CIPHERTEXT : V2_TAP_FLIP_NONE,
              flip_stream ? static_cast<uint64_t>(options->flip_frame) : 0, frame_copy != nullptr ? &observer : nullptr);
  auto* piece = static_cast<uint8_t*>(malloc(RELAY_PIECE));
  Reported reported = {};
  int going = piece != nullptr;
  while (going && (up.open || down.open)) {
    // A side whose direction has ended is left out (a negative descriptor),
    // or its hang-up would wake the wait at once, again and again.
    pollfd fds[2] = {{up.open ? up.from : -1, POLLIN, 0}, {down.open ? down.from : -1, POLLIN, 0}};
    int ready = poll(fds, 2, RELAY_IDLE_MS);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (up.open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) going = relay_piece(&up, piece, &down);
    if (going && down.open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) going = relay_piece(&down, piece, &up);
    report_progress(number, &up, &down, options, &annotator, 0, &reported);
  }
  report_progress(number, &up, &down, options, &annotator, 1, &reported);
  log_line(options->log, "closed %u frames %llu acks %llu", number, static_cast<unsigned long long>(down.tap.frames),
           static_cast<unsigned long long>(up.tap.frames));
  if (up.from >= 0) close(up.from);
  if (down.from >= 0) close(down.from);
  if (annotator.keyed > 0) {
    aead_openssl_free(&annotator.data_state);
    aead_openssl_free(&annotator.ack_state);
  }
  free(piece);
  free(frame_copy);
  free(done_copy);
}

namespace {

uint64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

// Receives what the socket has, waiting no later than `deadline`: the
// bytes read, 0 when the peer closed or reset, -1 when the deadline passed.
int64_t receive_by(int socket, uint8_t* buffer, size_t length, uint64_t deadline) {
  for (;;) {
    uint64_t now = now_ms();
    if (now >= deadline) return -1;
    pollfd fd = {socket, POLLIN, 0};
    int ready = poll(&fd, 1, static_cast<int>(deadline - now));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    ssize_t got = recv(socket, buffer, length, 0);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? got : 0;
  }
}

// Reads exactly `length` bytes before `deadline`; 1 when they all came.
int read_by(int socket, uint8_t* buffer, size_t length, uint64_t deadline) {
  size_t done = 0;
  while (done < length) {
    int64_t got = receive_by(socket, buffer + done, length - done, deadline);
    if (got <= 0) return 0;
    done += static_cast<size_t>(got);
  }
  return 1;
}

// Counts the bytes that arrive until the peer closes or resets (1: either
// way the old PC ended it) or `deadline` passes (0).
int drain_until_close(int socket, uint64_t deadline, uint64_t* bytes) {
  uint8_t sink[4096];
  int64_t got;
  while ((got = receive_by(socket, sink, sizeof sink, deadline)) > 0) *bytes += static_cast<uint64_t>(got);
  return got == 0;
}

}  // namespace

ReplayOutcome replay_session(int socket, const uint8_t* recorded, size_t recorded_size, int wait_ms, FILE* log) {
  const uint8_t* m1 = recorded;
  const uint8_t* m3 = recorded + V2_M1_SIZE;
  const uint8_t* old_m2 = recorded_size >= REPLAY_RECORD_MAX ? recorded + REPLAY_RECORD_MIN : nullptr;
  uint8_t m2[V2_M2_SIZE];
  if (!send_all(socket, m1, V2_M1_SIZE) || !read_by(socket, m2, sizeof m2, now_ms() + M2_WAIT_MS)) {
    log_line(log, "no-m2");
    return REPLAY_NO_M2;
  }
  log_line(log, "m2 received");
  int same_ns = 0;
  if (old_m2 != nullptr) {
    same_ns = memcmp(m2 + V2_MAGIC_SIZE, old_m2 + V2_MAGIC_SIZE, V2_RANDOM_SIZE) == 0;
    log_line(log, same_ns ? "ns same" : "ns fresh");
  }
  send_all(socket, m3, V2_M3_SIZE);  // the old PC may have closed already: what follows tells
  uint64_t bytes = 0;
  int closed = drain_until_close(socket, now_ms() + static_cast<uint64_t>(wait_ms), &bytes);
  log_line(log, "bytes-after-m3 %llu", static_cast<unsigned long long>(bytes));
  log_line(log, closed ? "closed" : "kept-open");
  if (bytes > 0) return REPLAY_FRAME_BYTES;
  if (same_ns) return REPLAY_SAME_NS;
  return closed ? REPLAY_REFUSED : REPLAY_KEPT_OPEN;
}
