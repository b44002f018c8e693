// POSIX sockets and files around the second protocol's two connections:
// the old PC's list of files, the new PC's items into placement through
// the product's own link, and OpenSSL's AES-256-GCM as the Aead maker.
#include "posix_v2_session.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "crypto/aead_openssl.h"
#include "crypto/wipe.h"
#include "newpc/v2_placement_link.h"

namespace {

// Ten minutes for DONE after the stream.
constexpr int ACK_WAIT_MS = 600000;

// --- the old PC's list -------------------------------------------------------

struct PosixV2List {
  const PosixSendEntry* entries;
  uint32_t count;
  // The open file's descriptor, or -1 when none is open.
  int file;
};

uint64_t write_time_of(const struct stat& info) {
  // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
  return static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(info.st_mtim.tv_nsec);
}

void list_name(void* context, uint32_t index, const char** name, uint32_t* name_len) {
  // Item indexes here start at 1, so entry index - 1 holds item index.
  const PosixSendEntry& entry = static_cast<PosixV2List*>(context)->entries[index - 1];
  *name = entry.name;
  *name_len = static_cast<uint32_t>(strlen(entry.name));
}

// The scan's view, taken when asked (only a resumed item asks).
void list_scan_info(void* context, uint32_t index, uint64_t* size, uint64_t* write_time) {
  // Zeroed so a failed stat reports size 0 and time 0; the result is not checked.
  struct stat info = {};
  stat(static_cast<PosixV2List*>(context)->entries[index - 1].path, &info);
  *size = static_cast<uint64_t>(info.st_size);
  *write_time = write_time_of(info);
}

int list_open(void* context, uint32_t index, uint64_t* size, uint64_t* write_time) {
  auto* list = static_cast<PosixV2List*>(context);
  struct stat info;
  // Size and time come from the file as opened, not from a separate lookup.
  int file = posix_open_for_sending(list->entries[index - 1].path, &info);
  if (file < 0) return 0;
  list->file = file;
  *size = static_cast<uint64_t>(info.st_size);
  *write_time = write_time_of(info);
  return 1;
}

int list_seek(void* context, uint64_t offset) {
  // 1 on success, 0 when lseek fails.
  return lseek(static_cast<PosixV2List*>(context)->file, static_cast<off_t>(offset), SEEK_SET) >= 0 ? 1 : 0;
}

int64_t list_read(void* context, uint8_t* buffer, size_t length) {
  return read(static_cast<PosixV2List*>(context)->file, buffer, length);
}

int list_recheck(void* context, uint64_t* size, uint64_t* write_time) {
  struct stat info;
  // fstat reads the open file, so size and time reflect it as it is at this moment.
  if (fstat(static_cast<PosixV2List*>(context)->file, &info) != 0) return 0;
  *size = static_cast<uint64_t>(info.st_size);
  *write_time = write_time_of(info);
  return 1;
}

void list_close(void* context) {
  auto* list = static_cast<PosixV2List*>(context);
  close(list->file);
  list->file = -1;
}

// --- OpenSSL as the Aead maker ----------------------------------------------

struct OpensslMaker {
  // One state per slot; the slot number indexes this array directly, so it must be 0 or 1.
  AeadOpenssl states[2];
};

int maker_make(void* context, int slot, const uint8_t key[AEAD_KEY_SIZE], Aead* out) {
  return aead_openssl_init(&static_cast<OpensslMaker*>(context)->states[slot], key, out);
}

void maker_release(void* context, int slot) { aead_openssl_free(&static_cast<OpensslMaker*>(context)->states[slot]); }

void stream_timeouts(void* context) {
  int s = *static_cast<int*>(context);
  // Both directions get the stream time-out, unlike the first protocol's receiver, which changes
  // only the receive one.
  posix_socket_timeout(s, SO_RCVTIMEO, LAN_STREAM_TIMEOUT_MS);
  posix_socket_timeout(s, SO_SNDTIMEO, LAN_STREAM_TIMEOUT_MS);
}

// The old PC waits up to 10 minutes for DONE once the stream has gone out.
void old_pc_stream_timeouts(void* context) {
  int s = *static_cast<int*>(context);
  // Sends keep the stream limit while reads wait for DONE.
  posix_socket_timeout(s, SO_SNDTIMEO, LAN_STREAM_TIMEOUT_MS);
  posix_socket_timeout(s, SO_RCVTIMEO, ACK_WAIT_MS);
}

// --- the new PC's items ------------------------------------------------------

// Without a placement every item is dropped and counted as saved; with one
// the items go through the product's own link (v2_placement_link), which
// keeps the ledger that DONE counts.
struct Dropping {
  // The ledger that each item's outcome is written to.
  V2Ledger* ledger;
  uint32_t current;
};

void drop_begin(void* context, uint32_t index, const char*, uint32_t, uint64_t, uint64_t) {
  // Only the index is kept; drop_end and drop_abort mark it in the ledger.
  static_cast<Dropping*>(context)->current = index;
}
// Accepts every byte without storing it.
int drop_data(void*, const uint8_t*, size_t) { return 1; }
void drop_end(void* context) {
  auto* d = static_cast<Dropping*>(context);
  v2_ledger_set(d->ledger, d->current, V2_OUTCOME_SAVED);
}
void drop_abort(void* context, uint8_t) {
  auto* d = static_cast<Dropping*>(context);
  v2_ledger_set(d->ledger, d->current, V2_OUTCOME_NOT_SAVED);
}
void drop_cut(void*) {}
// Marks the index it is given, not current.
void drop_not_sent(void* context, uint32_t index, uint8_t, const char*, uint32_t) {
  v2_ledger_set(static_cast<Dropping*>(context)->ledger, index, V2_OUTCOME_NOT_SAVED);
}

// Counts the item bytes on their way to the seam within.
struct Counting {
  // The seam that bytes are passed to: dropping by default, the placement link when one is given.
  V2Placement inner;
  uint64_t bytes;
};

void count_begin(void* context, uint32_t index, const char* name, uint32_t name_len, uint64_t size, uint64_t offset) {
  auto* c = static_cast<Counting*>(context);
  c->inner.item_begin(c->inner.context, index, name, name_len, size, offset);
}
int count_data(void* context, const uint8_t* data, size_t length) {
  auto* c = static_cast<Counting*>(context);
  // Counted before the inner call, so bytes it refuses still count.
  c->bytes += length;
  return c->inner.item_data(c->inner.context, data, length);
}
void count_end(void* context) {
  auto* c = static_cast<Counting*>(context);
  c->inner.item_end(c->inner.context);
}
void count_abort(void* context, uint8_t reason) {
  auto* c = static_cast<Counting*>(context);
  c->inner.item_abort(c->inner.context, reason);
}
void count_cut(void* context) {
  auto* c = static_cast<Counting*>(context);
  c->inner.item_cut(c->inner.context);
}
void count_not_sent(void* context, uint32_t index, uint8_t reason, const char* name, uint32_t name_len) {
  auto* c = static_cast<Counting*>(context);
  c->inner.not_sent(c->inner.context, index, reason, name, name_len);
}

bool fresh_random(uint8_t* out, size_t length) {
  // Flags 0 draws from the urandom source and blocks until it is ready; a short count counts as
  // failure.
  return getrandom(out, length, 0) == static_cast<ssize_t>(length);
}

}  // namespace

bool posix_v2_serve(int socket, const uint8_t key[LAN_KEY_SIZE], const PosixSendEntry* entries, uint32_t count,
                    uint64_t bytes_total, uint32_t apps_mask, uint64_t* bytes_sent) {
  *bytes_sent = 0;
  // The socket becomes the v2 source and sink; the int lives on this frame for the whole call.
  V2Source source = {posix_socket_read, &socket};
  V2Sink sink = {posix_socket_write, &socket};
  posix_socket_timeout(socket, SO_RCVTIMEO, LAN_HANDSHAKE_TIMEOUT_MS);
  posix_socket_timeout(socket, SO_SNDTIMEO, LAN_HANDSHAKE_TIMEOUT_MS);
  uint8_t m1[V2_M1_SIZE];
  uint8_t proof[LAN_PROOF_SIZE];
  lan_pairing_proof(key, proof);
  // The first message is read whole under handshake time-outs; only one classified as the second
  // protocol's, given the expected proof, goes on.
  if (!v2_read_all(&source, m1, sizeof m1) || v2_classify_first_message(m1, proof) != V2_FIRST_V2) return false;
  uint8_t ns[V2_RANDOM_SIZE];
  // The old PC's random value for this connection, wiped after use.
  if (!fresh_random(ns, sizeof ns)) return false;
  PosixV2List files = {entries, count, -1};
  V2SendList list = {count, list_name, list_scan_info, list_open, list_seek, list_read, list_recheck, list_close, &files};
  uint64_t sent = 0;
  // A capture-free lambda converts to a plain function pointer; it keeps the latest byte count in
  // sent.
  auto counting = [](void* context, uint32_t, uint64_t bytes) { *static_cast<uint64_t*>(context) = bytes; };
  V2SendHooks hooks = {nullptr, counting, &sent};
  // Zeroed state for both Aead slots.
  OpensslMaker maker_state = {};
  V2AeadMaker maker = {maker_make, maker_release, &maker_state};
  auto* frame = static_cast<uint8_t*>(malloc(V2_FRAME_CAPACITY));
  if (frame == nullptr) return false;
  V2OldPcConnection c = {&source, &sink, key, m1, ns, bytes_total, apps_mask, &list, &hooks, &maker,
                         {old_pc_stream_timeouts, &socket}, frame};
  V2HandshakeResult handshake = V2_HANDSHAKE_NO_REPLY;
  V2DoneCounts done = {};
  // handshake and done are filled in by the connection.
  V2ConnectionResult result = v2_old_pc_serve(&c, &handshake, &done);
  free(frame);
  secure_zero(ns, sizeof ns);
  *bytes_sent = sent;
  // DONE alone is not enough: its counts must be complete for count items.
  return result == V2_CONNECTION_DONE && v2_done_is_complete(&done, count);
}

bool posix_v2_receive(int socket, const uint8_t key[LAN_KEY_SIZE], PlacementContext* placement,
                      uint64_t* bytes_received) {
  *bytes_received = 0;
  V2Source source = {posix_socket_read, &socket};
  V2Sink sink = {posix_socket_write, &socket};
  posix_socket_timeout(socket, SO_RCVTIMEO, LAN_HANDSHAKE_TIMEOUT_MS);
  posix_socket_timeout(socket, SO_SNDTIMEO, LAN_HANDSHAKE_TIMEOUT_MS);
  uint8_t nc[V2_RANDOM_SIZE];
  if (!fresh_random(nc, sizeof nc)) return false;
  V2Ledger ledger = {};
  // calloc zeroes the link, which v2_link_init fills only when there is a placement.
  auto* link = static_cast<V2PlacementLink*>(calloc(1, sizeof(V2PlacementLink)));
  if (link == nullptr) return false;
  Dropping dropping = {&ledger, 0};
  // Starts with the dropping seam inside; a placement replaces it.
  Counting counting = {{drop_begin, drop_data, drop_end, drop_abort, drop_cut, drop_not_sent, &dropping}, 0};
  if (placement != nullptr) {
    v2_link_init(link, placement, &ledger, nullptr, nullptr);
    counting.inner = v2_link_placement(link);
  }
  // Every call the connection makes on items goes through Counting first.
  V2Placement seam = {count_begin, count_data, count_end, count_abort, count_cut, count_not_sent, &counting};
  OpensslMaker maker_state = {};
  V2AeadMaker maker = {maker_make, maker_release, &maker_state};
  auto* frame = static_cast<uint8_t*>(malloc(V2_FRAME_CAPACITY));
  if (frame == nullptr) return false;
  // The new PC's random value and the seam, ledger, Aead maker and time-out hook that the
  // connection uses.
  V2NewPcConnection c = {&source, &sink, key, nc, {1, 0}, &seam, &ledger, &maker, {stream_timeouts, &socket},
                         nullptr, nullptr, frame};
  V2HandshakeResult handshake = V2_HANDSHAKE_NO_REPLY;
  uint64_t bytes_total = 0;
  V2ConnectionResult result = v2_new_pc_receive(&c, &handshake, &bytes_total);
  free(frame);
  // Released only when it was initialised; the zeroed memory is freed either way.
  if (placement != nullptr) v2_link_release(link);
  free(link);
  // The ledger is freed after the link that wrote into it.
  v2_ledger_free(&ledger);
  *bytes_received = counting.bytes;
  return result == V2_CONNECTION_DONE;
}
