// The sender session on Winsock and Win32 files. The bytes of the stream are
// made by the portable senders (sender_stream.cpp for the first protocol,
// v2_connection.cpp for the second); this file waits for connections, tells
// the two protocols apart, hands the socket and the files to the sender as
// callbacks and finishes the run.
//
// Every pending connection is watched at once: the first 32 bytes (the v1
// proof or the v2 M1) are read from whichever connection has sent some, and
// a connection has 15 s in total from its acceptance to deliver them (for
// v2, to receive M2 and deliver M3 as well). Idle or trickling peers
// therefore cannot keep a real new PC waiting; only the stream itself is
// served one connection at a time. After the end marker the acknowledgement
// is awaited as long as the connection stays open, up to 10 minutes (the new
// PC may still be importing Wi-Fi profiles or waiting on the broker).
//
// A v2 run completes only on a DONE whose tag holds and that counts nothing
// unsaved; a DONE that counts unsaved items says so and keeps listening, so
// that the new PC can connect again and resume.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "app/wizard_state.h"
#include "app/wizard_notify_win.h"
#include "broker/broker_api.h"
#include "crypto/hex.h"
#include "crypto/session_cipher.h"
#include "crypto/wipe.h"
#include "lan/entry_file_win.h"
#include "lan/lan_protocol.h"
#include "lan/not_sent_record.h"
#include "lan/record_reader.h"
#include "lan/sender_session_win.h"
#include "lan/sender_stream.h"
#include "lan/v2_cipher_win.h"
#include "lan/v2_connection.h"
#include "lan/v2_ledger.h"
#include "lan/v2_send_list_win.h"
#include "oldpc/old_pc_texts.h"
#include "util/keep_awake_win.h"
#include "util/secure_wipe.h"

namespace {

constexpr DWORD WAIT_SLICE_MS = 1000;
constexpr uint32_t ACK_WAIT_MS = 600000;  // the longest wait for "DONE" after the end marker
constexpr int PENDING_MAX = 16;           // connections waiting for their proof at one time

// When the connection's stream began and the progress was last shown.
struct ProgressTicks {
  uint32_t start_tick;
  uint32_t last_progress_tick;
};

struct Connection {
  SOCKET socket;
  HANDLE file;
  const TransferEntry* entry;  // the open entry
  uint64_t memory_position;    // read position of an entry sent from memory
  FileStamp opened;            // size and last-write time when it was opened
  ProgressTicks ticks;
};

// Waits up to `ms` for the socket to become readable: 1 readable, 0 not yet,
// -1 an error.
int readable_within(SOCKET socket, DWORD ms) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  timeval slice = {static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  int ready = select(0, &readable, nullptr, nullptr, &slice);
  return ready == SOCKET_ERROR ? -1 : (ready > 0 ? 1 : 0);
}

int64_t socket_write(void* context, const uint8_t* data, size_t length) {
  auto* connection = static_cast<Connection*>(context);
  int sent = send(connection->socket, reinterpret_cast<const char*>(data), static_cast<int>(length), 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

// Entries read at the pick-up (Wi-Fi profiles) are sent from memory; every
// other entry from its file, with its size and last-write time noted at
// opening.
int64_t entry_read(void* context, uint8_t* buffer, size_t length);

int entry_open(void* context, uint64_t index, const char** name, uint32_t* name_len, uint64_t* size,
               ByteSource* data) {
  auto* connection = static_cast<Connection*>(context);
  const TransferEntry& entry = g_wizard.transfer_list.entries[index];
  *name = entry.relative_name;
  size_t length = strlen(entry.relative_name);
  *name_len = length > UINT32_MAX ? 0 : static_cast<uint32_t>(length);
  connection->entry = &entry;
  connection->memory_position = 0;
  *data = {entry_read, connection};
  if (entry.data != nullptr) {
    connection->opened = {entry.size, 0};
    *size = entry.size;
    return 1;
  }
  HANDLE file = entry_file_open(&entry);
  if (file == INVALID_HANDLE_VALUE) return 0;
  if (!entry_file_stamp(file, &connection->opened)) {
    CloseHandle(file);
    return 0;
  }
  connection->file = file;
  *size = connection->opened.size;
  return 1;
}

int64_t entry_read(void* context, uint8_t* buffer, size_t length) {
  auto* connection = static_cast<Connection*>(context);
  return entry_read_next(connection->entry, connection->file, &connection->memory_position, buffer, length);
}

// Whether the file changed since the scan or while it was sent, judged on
// the handle it was sent from. A handle that cannot say counts as changed.
int entry_changed(void* context) {
  auto* connection = static_cast<Connection*>(context);
  const TransferEntry* entry = connection->entry;
  if (entry->data != nullptr) return 0;
  FileStamp scan = {entry->size, entry->last_write};
  FileStamp after;
  if (!entry_file_stamp(connection->file, &after)) return 1;
  return file_stamp_changed(&scan, &connection->opened, &after) ? 1 : 0;
}

void entry_close(void* context) {
  auto* connection = static_cast<Connection*>(context);
  if (connection->file != INVALID_HANDLE_VALUE) CloseHandle(connection->file);
  connection->file = INVALID_HANDLE_VALUE;
  connection->entry = nullptr;
}

int stop_asked(void*) { return flag_load(&g_wizard.stop_requested); }

// The progress texts and bar, at most every 399 ms: `file_number` counts
// from 1, the rate is over `bytes_sent` on this connection, the bar's
// position over `bytes_done` of the whole transfer.
bool progress_due(const ProgressTicks* ticks) { return sender_progress_due(GetTickCount(), ticks->last_progress_tick); }

void show_progress(ProgressTicks* ticks, uint64_t file_number, uint64_t bytes_sent, uint64_t bytes_done) {
  uint32_t now = GetTickCount();
  double rate = sender_rate(bytes_sent, now - ticks->start_tick);
  char detail[SENDER_DETAIL_CAPACITY];
  sender_progress_detail(file_number, g_wizard.transfer_list.count, rate, detail);
  set_status_detail(detail);
  post_to_main_window(WM_APP_PROGRESS, sender_progress_position(bytes_done, g_wizard.bytes_total));
  ticks->last_progress_tick = now;
}

void chunk_sent(void* context, uint64_t index, uint64_t bytes_sent) {
  auto* connection = static_cast<Connection*>(context);
  if (progress_due(&connection->ticks)) show_progress(&connection->ticks, index + 1, bytes_sent, bytes_sent);
}

void set_timeout(SOCKET socket, int option, DWORD ms) {
  setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// Connections accepted but not yet classified, each with its first 32
// bytes so far.
struct Pending {
  SOCKET socket;
  uint32_t accepted_tick;
  size_t have;
  uint8_t first[V2_M1_SIZE];
};

struct Waiting {
  Pending slots[PENDING_MAX];
  int count;
};

// A connection whose first 32 bytes are a v1 proof or a v2 M1.
struct Arrived {
  SOCKET socket;
  V2FirstMessage kind;      // V2_FIRST_V1 or V2_FIRST_V2
  uint32_t accepted_tick;   // the v2 handshake's deadline runs from here
  uint8_t first[V2_M1_SIZE];
};

static_assert(LAN_PROOF_SIZE == V2_M1_SIZE, "both protocols begin with 32 bytes");

void drop_pending(Waiting* waiting, int at) {
  closesocket(waiting->slots[at].socket);
  secure_zero(&waiting->slots[at], sizeof(Pending));
  waiting->slots[at] = waiting->slots[waiting->count - 1];
  waiting->count -= 1;
}

void drop_all_pending(Waiting* waiting) {
  while (waiting->count > 0) drop_pending(waiting, waiting->count - 1);
}

// A new connection joins the watched ones; when all places are taken, the
// one that has waited longest makes room.
void accept_pending(Waiting* waiting, SOCKET listener) {
  SOCKET accepted = accept(listener, nullptr, nullptr);
  if (accepted == INVALID_SOCKET) return;
  if (waiting->count == PENDING_MAX) {
    int oldest = 0;
    uint32_t now = GetTickCount();
    for (int i = 1; i < waiting->count; ++i) {
      if (now - waiting->slots[i].accepted_tick > now - waiting->slots[oldest].accepted_tick) oldest = i;
    }
    drop_pending(waiting, oldest);
  }
  Pending* slot = &waiting->slots[waiting->count++];
  *slot = Pending{accepted, GetTickCount(), 0, {}};
}

// Reads what a readable connection has sent of its first 32 bytes. Once
// all are there and they are the v1 proof or a v2 M1, the connection leaves
// the table into `out` and the result is true; a close, an error or
// anything else drops it, with nothing sent.
bool read_pending(Waiting* waiting, int at, const uint8_t expected[LAN_PROOF_SIZE], Arrived* out) {
  Pending* slot = &waiting->slots[at];
  int got = recv(slot->socket, reinterpret_cast<char*>(slot->first + slot->have),
                 static_cast<int>(V2_M1_SIZE - slot->have), 0);
  if (got <= 0) {
    drop_pending(waiting, at);
    return false;
  }
  slot->have += static_cast<size_t>(got);
  if (slot->have < V2_M1_SIZE) return false;
  V2FirstMessage kind = v2_classify_first_message(slot->first, expected);
  if (kind == V2_FIRST_CLOSE) {
    drop_pending(waiting, at);
    return false;
  }
  out->socket = slot->socket;
  out->kind = kind;
  out->accepted_tick = slot->accepted_tick;
  memcpy(out->first, slot->first, sizeof out->first);
  secure_zero(slot, sizeof(Pending));
  *slot = waiting->slots[waiting->count - 1];
  waiting->count -= 1;
  return true;
}

// Connections that have not delivered their first 32 bytes 15 s after
// acceptance.
void drop_expired(Waiting* waiting) {
  uint32_t now = GetTickCount();
  for (int i = waiting->count - 1; i >= 0; --i) {
    if (now - waiting->slots[i].accepted_tick >= static_cast<uint32_t>(LAN_HANDSHAKE_TIMEOUT_MS)) {
      drop_pending(waiting, i);
    }
  }
}

// One wait of at most a second over the listener and every pending
// connection. True with a connection that has begun as v1 or v2 in `out`.
// The listener is read afresh for every wait: Back or the window's
// destruction may have closed it, and then the wait fails at once.
bool wait_for_arrived(Waiting* waiting, const uint8_t expected[LAN_PROOF_SIZE], Arrived* out) {
  drop_expired(waiting);
  auto listener = static_cast<SOCKET>(std::atomic_ref<uintptr_t>(g_wizard.listen_socket).load());
  fd_set readable;
  FD_ZERO(&readable);
  if (listener != static_cast<SOCKET>(NO_SOCKET)) FD_SET(listener, &readable);
  for (int i = 0; i < waiting->count; ++i) FD_SET(waiting->slots[i].socket, &readable);
  if (readable.fd_count == 0) {
    Sleep(50);
    return false;
  }
  timeval slice = {static_cast<long>(WAIT_SLICE_MS / 1000), static_cast<long>((WAIT_SLICE_MS % 1000) * 1000)};
  if (select(0, &readable, nullptr, nullptr, &slice) <= 0) return false;
  // Read the pending ones first: the table may change below.
  for (int i = waiting->count - 1; i >= 0; --i) {
    if (!FD_ISSET(waiting->slots[i].socket, &readable)) continue;
    if (read_pending(waiting, i, expected, out)) return true;
  }
  if (listener != static_cast<SOCKET>(NO_SOCKET) && FD_ISSET(listener, &readable)) accept_pending(waiting, listener);
  return false;
}

// Reading the acknowledgement: waits in slices of a second while the
// connection stays open, until ACK_WAIT_MS have passed since the end marker
// or a stop is asked for.
struct AckWait {
  SOCKET socket;
  uint32_t start_tick;
};

int64_t ack_read(void* context, uint8_t* buffer, size_t length) {
  auto* wait = static_cast<AckWait*>(context);
  for (;;) {
    if (flag_load(&g_wizard.stop_requested)) return -1;
    uint32_t waited = GetTickCount() - wait->start_tick;
    if (waited >= ACK_WAIT_MS) return -1;
    DWORD slice = ACK_WAIT_MS - waited < WAIT_SLICE_MS ? ACK_WAIT_MS - waited : WAIT_SLICE_MS;
    int ready = readable_within(wait->socket, slice);
    if (ready < 0) return -1;
    if (ready == 0) continue;
    int got = recv(wait->socket, reinterpret_cast<char*>(buffer), static_cast<int>(length), 0);
    return got == SOCKET_ERROR ? -1 : got;
  }
}

enum Served { SERVED_COMPLETE, SERVED_DROPPED, SERVED_STOPPED };  // a stop is then seen by the wait loop

// One proven connection from the hello reply to the acknowledgement.
// `not_sent` receives how many files this connection did not send whole.
Served serve(SOCKET socket, const uint8_t key[LAN_KEY_SIZE], uint8_t* chunk, uint64_t* bytes_sent,
             uint64_t* not_sent_files) {
  *not_sent_files = 0;
  Connection connection = {socket, INVALID_HANDLE_VALUE, nullptr, 0, {}, {0, 0}};
  ByteSink sink = {socket_write, &connection};
  set_timeout(socket, SO_RCVTIMEO, LAN_HANDSHAKE_TIMEOUT_MS);
  set_timeout(socket, SO_SNDTIMEO, LAN_HANDSHAKE_TIMEOUT_MS);

  uint8_t nonce[LAN_NONCE_SIZE];
  lan_make_nonce(nonce);
  uint8_t hello[LAN_HELLO_SIZE];
  lan_hello_encode(nonce, lan_hello_item_count(g_wizard.transfer_list.count), g_wizard.bytes_total, hello);
  if (!byte_write_all(&sink, hello, sizeof hello)) return SERVED_DROPPED;
  set_timeout(socket, SO_SNDTIMEO, LAN_STREAM_TIMEOUT_MS);

  SessionCipher cipher;
  session_cipher_init(&cipher, key, nonce);
  set_status_headline(STREAMING_HEADLINE);
  post_to_main_window(WM_APP_REFRESH, 0);
  connection.ticks = {GetTickCount(), GetTickCount()};
  // This connection's not-sent lines: the scan's too-long names, then what
  // the stream could not send whole.
  NotSentRecord not_sent = {};
  not_sent_add_all(&not_sent, &g_wizard.transfer_list.left_out);
  SendItems items = {g_wizard.transfer_list.count, entry_open,  entry_close, stop_asked, chunk_sent,
                     &connection,                 entry_changed, &not_sent};
  SendResult result = lan_send_stream(&sink, &cipher, g_wizard.apps_mask, &items, chunk, bytes_sent);
  session_cipher_wipe(&cipher);
  *not_sent_files = not_sent_count(&not_sent);
  not_sent_free(&not_sent);
  if (result == SEND_STOPPED) return SERVED_STOPPED;
  if (result == SEND_BROKEN) return SERVED_DROPPED;
  // Complete only when the receiver confirms it has read the end marker.
  AckWait wait = {socket, GetTickCount()};
  ByteSource source = {ack_read, &wait};
  return lan_read_ack(&source) ? SERVED_COMPLETE : SERVED_DROPPED;
}

// A v1 connection with its data buffer, the PC kept awake while it is
// served; without the buffer the connection is dropped.
Served serve_v1(SOCKET socket, const uint8_t key[LAN_KEY_SIZE], uint64_t* bytes_sent, uint64_t* not_sent_files) {
  auto* chunk = static_cast<uint8_t*>(malloc(LAN_CHUNK_SIZE));
  if (chunk == nullptr) return SERVED_DROPPED;
  keep_awake_request();  // the PC must not sleep while data moves
  Served served = serve(socket, key, chunk, bytes_sent, not_sent_files);
  keep_awake_release();
  secure_zero(chunk, LAN_CHUNK_SIZE);
  free(chunk);
  return served;
}

// The socket of a v2 connection as the core's source and sink. Until the
// handshake has passed, each read and send gets what is left of the 15 s
// from acceptance, so M2 must go out and M3 arrive whole within them (a
// stop is seen while M3 is awaited). Then
// sends have the stream's 60 s, and the one thing read is the DONE, awaited
// as v1's "DONE" is, from the first read on (the stream has ended by then).
struct V2Socket {
  SOCKET socket;
  uint32_t accepted_tick;
  bool streaming;     // the handshake has passed
  bool ack_started;   // the wait for DONE has begun
  AckWait ack;
  ProgressTicks ticks;
};

// Milliseconds left of the handshake's 15 s; 0 when they are over.
DWORD handshake_left(const V2Socket* v2) {
  uint32_t waited = GetTickCount() - v2->accepted_tick;
  return waited >= static_cast<uint32_t>(LAN_HANDSHAKE_TIMEOUT_MS) ? 0 : LAN_HANDSHAKE_TIMEOUT_MS - waited;
}

int64_t v2_socket_read(void* context, uint8_t* buffer, size_t length) {
  auto* v2 = static_cast<V2Socket*>(context);
  if (v2->streaming) {
    if (!v2->ack_started) v2->ack = {v2->socket, GetTickCount()};
    v2->ack_started = true;
    return ack_read(&v2->ack, buffer, length);
  }
  // M3 is awaited in slices of a second, so that Back is seen at once.
  for (;;) {
    if (flag_load(&g_wizard.stop_requested)) return -1;
    DWORD left = handshake_left(v2);
    if (left == 0) return -1;
    int ready = readable_within(v2->socket, left < WAIT_SLICE_MS ? left : WAIT_SLICE_MS);
    if (ready < 0) return -1;
    if (ready == 0) continue;
    set_timeout(v2->socket, SO_RCVTIMEO, handshake_left(v2) + 1);
    int got = recv(v2->socket, reinterpret_cast<char*>(buffer), static_cast<int>(length), 0);
    return got == SOCKET_ERROR ? -1 : got;
  }
}

int64_t v2_socket_write(void* context, const uint8_t* data, size_t length) {
  auto* v2 = static_cast<V2Socket*>(context);
  if (!v2->streaming) {
    DWORD left = handshake_left(v2);
    if (left == 0) return -1;
    set_timeout(v2->socket, SO_SNDTIMEO, left);
  }
  int sent = send(v2->socket, reinterpret_cast<const char*>(data), static_cast<int>(length), 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

// The new PC has proven itself: the stream's time-outs and texts.
void v2_stream_begins(void* context) {
  auto* v2 = static_cast<V2Socket*>(context);
  v2->streaming = true;
  set_timeout(v2->socket, SO_RCVTIMEO, LAN_STREAM_TIMEOUT_MS);
  set_timeout(v2->socket, SO_SNDTIMEO, LAN_STREAM_TIMEOUT_MS);
  set_status_headline(STREAMING_HEADLINE);
  post_to_main_window(WM_APP_REFRESH, 0);
  v2->ticks = {GetTickCount(), GetTickCount()};
}

// What a v2 connection has sent: the meta item's bytes (not counted as
// moved) and the entries' bytes after it.
struct V2Progress {
  V2Socket* socket;
  const V2WinList* files;
  uint64_t meta_bytes;
  uint64_t entry_bytes;
};

void v2_data_sent(void* context, uint32_t index, uint64_t bytes_sent) {
  auto* progress = static_cast<V2Progress*>(context);
  if (index == 0) {
    progress->meta_bytes = bytes_sent;
    return;
  }
  progress->entry_bytes = bytes_sent - progress->meta_bytes;
  if (!progress_due(&progress->socket->ticks)) return;
  uint64_t done = v2_win_list_resumed_bytes(progress->files) + progress->entry_bytes;
  show_progress(&progress->socket->ticks, index, progress->entry_bytes, done);
}

// One v2 connection from M2 to DONE, the PC kept awake while it is served.
// `bytes_moved` receives the scan's bytes the new PC had before and the
// bytes this connection sent.
V2ConnectionResult serve_v2(const Arrived* arrived, const uint8_t key[LAN_KEY_SIZE], V2DoneCounts* done,
                            uint64_t* bytes_moved) {
  auto* frame = static_cast<uint8_t*>(malloc(V2_FRAME_CAPACITY));
  if (frame == nullptr) return V2_CONNECTION_NO_MEMORY;
  static_assert(LAN_NONCE_SIZE == V2_RANDOM_SIZE, "Ns is made as the v1 nonce is");
  uint8_t ns[V2_RANDOM_SIZE];
  lan_make_nonce(ns);
  V2Socket v2 = {arrived->socket, arrived->accepted_tick, false, false, {}, {0, 0}};
  V2Source source = {v2_socket_read, &v2};
  V2Sink sink = {v2_socket_write, &v2};
  V2WinList files;
  V2SendList list = v2_win_send_list(&files);
  V2Progress progress = {&v2, &files, 0, 0};
  V2SendHooks hooks = {stop_asked, v2_data_sent, &progress};
  V2CngCiphers ciphers;
  V2AeadMaker maker = v2_cng_maker(&ciphers);
  V2OldPcConnection connection = {&source, &sink, key, arrived->first, ns, g_wizard.bytes_total, g_wizard.apps_mask,
                                  &list, &hooks, &maker, {v2_stream_begins, &v2}, frame};
  V2HandshakeResult handshake;
  keep_awake_request();  // the PC must not sleep while data moves
  V2ConnectionResult result = v2_old_pc_serve(&connection, &handshake, done);
  keep_awake_release();
  *bytes_moved = v2_win_list_resumed_bytes(&files) + progress.entry_bytes;
  secure_zero(ns, sizeof ns);
  secure_zero(frame, V2_FRAME_CAPACITY);
  free(frame);
  return result;
}

// The done screen must not claim that everything arrived: it shows these
// texts in place of its fixed ones.
void show_not_sent(uint64_t files) {
  set_status_headline(NOT_SENT_HEADLINE);
  format_not_sent_detail(files, g_wizard.status_detail, STATUS_DETAIL_CAPACITY, STATUS_DETAIL_LIMIT);
  g_wizard.not_sent_count = files;
}

// A DONE that counts unsaved items: said on this screen, and the old PC
// keeps waiting for the new PC to try again.
void show_not_saved(uint32_t files) {
  format_not_saved_headline(files, g_wizard.status_headline, STATUS_HEADLINE_CAPACITY, STATUS_HEADLINE_LIMIT);
  set_status_detail(NOT_SAVED_DETAIL);
  post_to_main_window(WM_APP_REFRESH, 0);
}

// Serves one connection by its protocol. True when the run is complete;
// `bytes_sent` and `not_sent_files` then hold what the completion report
// and the done screen need.
bool serve_arrived(const Arrived* arrived, const uint8_t key[LAN_KEY_SIZE], uint64_t* bytes_sent,
                   uint64_t* not_sent_files) {
  if (arrived->kind == V2_FIRST_V1) {
    return serve_v1(arrived->socket, key, bytes_sent, not_sent_files) == SERVED_COMPLETE;
  }
  V2DoneCounts done = {};
  if (serve_v2(arrived, key, &done, bytes_sent) != V2_CONNECTION_DONE) return false;
  uint32_t missing = v2_done_missing(&done, g_wizard.transfer_list.count);
  if (missing != 0) {
    show_not_saved(missing);
    return false;
  }
  // Everything listed is on the new PC; the scan's too-long names never
  // had an item number and are still only here.
  *not_sent_files = not_sent_count(&g_wizard.transfer_list.left_out);
  return true;
}

void close_listener() {
  uintptr_t listener = listen_socket_take();
  if (listener != NO_SOCKET) closesocket(static_cast<SOCKET>(listener));
}

}  // namespace

void run_sender_session() {
  uint8_t key[LAN_KEY_SIZE];
  if (!decode_lan_key(key)) {
    secure_zero(key, sizeof key);
    flag_store(&g_wizard.worker_busy, 0);
    return;
  }
  uint8_t expected[LAN_PROOF_SIZE];
  lan_pairing_proof(key, expected);

  bool complete = false;
  uint64_t bytes_sent = 0;
  uint64_t not_sent_files = 0;
  Waiting waiting = {};
  while (!complete && !flag_load(&g_wizard.stop_requested)) {
    Arrived arrived;
    if (!wait_for_arrived(&waiting, expected, &arrived)) continue;
    complete = serve_arrived(&arrived, key, &bytes_sent, &not_sent_files);
    closesocket(arrived.socket);
    secure_zero(&arrived, sizeof arrived);
  }
  drop_all_pending(&waiting);

  secure_zero(key, sizeof key);
  secure_zero(expected, sizeof expected);
  close_listener();
  wipe_temp_dir();
  if (complete) {
    if (not_sent_files != 0) show_not_sent(not_sent_files);
    send_old_pc_completion_report(bytes_sent);
    post_to_main_window(WM_APP_SHOW_SCREEN, SCREEN_OLD_DONE);
  }
  flag_store(&g_wizard.worker_busy, 0);
}
