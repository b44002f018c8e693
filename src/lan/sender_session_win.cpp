// The sender session on Winsock and Win32 files. The bytes of the stream are
// made by the portable sender (sender_stream.cpp); this file waits for
// connections, runs the handshake, hands the socket and the files to the
// sender as callbacks and finishes the run.
//
// Every pending connection is watched at once: the first 32 bytes (the
// proof) are read from whichever connection has sent some, and a connection
// has 15 s in total from its acceptance to deliver them. Idle or trickling
// peers therefore cannot keep a real new PC waiting; only the stream itself
// is served one connection at a time. After the end marker the acknowledgement
// is awaited as long as the connection stays open, up to 10 minutes (the new
// PC may still be importing Wi-Fi profiles or waiting on the broker).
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
#include "lan/lan_protocol.h"
#include "lan/not_sent_record.h"
#include "lan/record_reader.h"
#include "lan/sender_session_win.h"
#include "lan/sender_stream.h"
#include "oldpc/old_pc_texts.h"
#include "util/keep_awake_win.h"
#include "util/secure_wipe.h"
#include "util/win_text.h"

namespace {

constexpr DWORD WAIT_SLICE_MS = 1000;
constexpr uint32_t ACK_WAIT_MS = 600000;  // the longest wait for "DONE" after the end marker
constexpr int PENDING_MAX = 16;           // connections waiting for their proof at one time

struct Connection {
  SOCKET socket;
  HANDLE file;
  const TransferEntry* entry;  // the open entry
  uint64_t memory_position;    // read position of an entry sent from memory
  FileStamp opened;            // size and last-write time when it was opened
  uint32_t start_tick;
  uint32_t last_progress_tick;
};

uint64_t file_time(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Size and last-write time on an open handle.
bool handle_stamp(HANDLE file, FileStamp* stamp) {
  LARGE_INTEGER size;
  FILETIME written;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || !GetFileTime(file, nullptr, nullptr, &written)) {
    return false;
  }
  stamp->size = static_cast<uint64_t>(size.QuadPart);
  stamp->last_write = file_time(written);
  return true;
}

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
  HANDLE file = CreateFileW(as_wchar(entry.source_path), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  if (!handle_stamp(file, &connection->opened)) {
    CloseHandle(file);
    return 0;
  }
  connection->file = file;
  *size = connection->opened.size;
  return 1;
}

int64_t entry_read(void* context, uint8_t* buffer, size_t length) {
  auto* connection = static_cast<Connection*>(context);
  const TransferEntry* entry = connection->entry;
  if (entry->data != nullptr) {
    uint64_t left = entry->size - connection->memory_position;
    size_t give = left < length ? static_cast<size_t>(left) : length;
    memcpy(buffer, entry->data + connection->memory_position, give);
    connection->memory_position += give;
    return static_cast<int64_t>(give);
  }
  DWORD got = 0;
  if (!ReadFile(connection->file, buffer, static_cast<DWORD>(length), &got, nullptr)) return -1;
  return got;
}

// Whether the file changed since the scan or while it was sent, judged on
// the handle it was sent from. A handle that cannot say counts as changed.
int entry_changed(void* context) {
  auto* connection = static_cast<Connection*>(context);
  const TransferEntry* entry = connection->entry;
  if (entry->data != nullptr) return 0;
  FileStamp scan = {entry->size, entry->last_write};
  FileStamp after;
  if (!handle_stamp(connection->file, &after)) return 1;
  return file_stamp_changed(&scan, &connection->opened, &after) ? 1 : 0;
}

void entry_close(void* context) {
  auto* connection = static_cast<Connection*>(context);
  if (connection->file != INVALID_HANDLE_VALUE) CloseHandle(connection->file);
  connection->file = INVALID_HANDLE_VALUE;
  connection->entry = nullptr;
}

int stop_asked(void*) { return flag_load(&g_wizard.stop_requested); }

void chunk_sent(void* context, uint64_t index, uint64_t bytes_sent) {
  auto* connection = static_cast<Connection*>(context);
  uint32_t now = GetTickCount();
  if (!sender_progress_due(now, connection->last_progress_tick)) return;
  double rate = sender_rate(bytes_sent, now - connection->start_tick);
  char detail[SENDER_DETAIL_CAPACITY];
  sender_progress_detail(index + 1, g_wizard.transfer_list.count, rate, detail);
  set_status_detail(detail);
  post_to_main_window(WM_APP_PROGRESS, sender_progress_position(bytes_sent, g_wizard.bytes_total));
  connection->last_progress_tick = now;
}

void set_timeout(SOCKET socket, int option, DWORD ms) {
  setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// Connections accepted but not yet proven, each with its proof so far.
struct Pending {
  SOCKET socket;
  uint32_t accepted_tick;
  size_t have;
  uint8_t proof[LAN_PROOF_SIZE];
};

struct Waiting {
  Pending slots[PENDING_MAX];
  int count;
};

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

// Reads what a readable connection has sent of its proof. Returns the
// socket once all 32 bytes are there and right (it leaves the table), else
// INVALID_SOCKET; a close, an error or a wrong proof drops the connection.
SOCKET read_pending(Waiting* waiting, int at, const uint8_t expected[LAN_PROOF_SIZE]) {
  Pending* slot = &waiting->slots[at];
  int got = recv(slot->socket, reinterpret_cast<char*>(slot->proof + slot->have),
                 static_cast<int>(LAN_PROOF_SIZE - slot->have), 0);
  if (got <= 0) {
    drop_pending(waiting, at);
    return INVALID_SOCKET;
  }
  slot->have += static_cast<size_t>(got);
  if (slot->have < LAN_PROOF_SIZE) return INVALID_SOCKET;
  if (!lan_proof_matches(expected, slot->proof)) {
    drop_pending(waiting, at);
    return INVALID_SOCKET;
  }
  SOCKET proven = slot->socket;
  slot->socket = INVALID_SOCKET;
  secure_zero(slot, sizeof(Pending));
  *slot = waiting->slots[waiting->count - 1];
  waiting->count -= 1;
  return proven;
}

// Connections that have not delivered their proof 15 s after acceptance.
void drop_expired(Waiting* waiting) {
  uint32_t now = GetTickCount();
  for (int i = waiting->count - 1; i >= 0; --i) {
    if (now - waiting->slots[i].accepted_tick >= static_cast<uint32_t>(LAN_HANDSHAKE_TIMEOUT_MS)) {
      drop_pending(waiting, i);
    }
  }
}

// One wait of at most a second over the listener and every pending
// connection. Returns a connection whose proof is right, or INVALID_SOCKET.
// The listener is read afresh for every wait: Back or the window's
// destruction may have closed it, and then the wait fails at once.
SOCKET wait_for_proven(Waiting* waiting, const uint8_t expected[LAN_PROOF_SIZE]) {
  drop_expired(waiting);
  auto listener = static_cast<SOCKET>(std::atomic_ref<uintptr_t>(g_wizard.listen_socket).load());
  fd_set readable;
  FD_ZERO(&readable);
  if (listener != static_cast<SOCKET>(NO_SOCKET)) FD_SET(listener, &readable);
  for (int i = 0; i < waiting->count; ++i) FD_SET(waiting->slots[i].socket, &readable);
  if (readable.fd_count == 0) {
    Sleep(50);
    return INVALID_SOCKET;
  }
  timeval slice = {static_cast<long>(WAIT_SLICE_MS / 1000), static_cast<long>((WAIT_SLICE_MS % 1000) * 1000)};
  if (select(0, &readable, nullptr, nullptr, &slice) <= 0) return INVALID_SOCKET;
  // Read the pending ones first: the table may change below.
  for (int i = waiting->count - 1; i >= 0; --i) {
    if (!FD_ISSET(waiting->slots[i].socket, &readable)) continue;
    SOCKET proven = read_pending(waiting, i, expected);
    if (proven != INVALID_SOCKET) return proven;
  }
  if (listener != static_cast<SOCKET>(NO_SOCKET) && FD_ISSET(listener, &readable)) accept_pending(waiting, listener);
  return INVALID_SOCKET;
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
  Connection connection = {socket, INVALID_HANDLE_VALUE, nullptr, 0, {}, 0, 0};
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
  connection.start_tick = GetTickCount();
  connection.last_progress_tick = connection.start_tick;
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

// The done screen must not claim that everything arrived: it shows these
// texts in place of its fixed ones.
void show_not_sent(uint64_t files) {
  set_status_headline(NOT_SENT_HEADLINE);
  format_not_sent_detail(files, g_wizard.status_detail, STATUS_DETAIL_CAPACITY, STATUS_DETAIL_LIMIT);
  g_wizard.not_sent_count = files;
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
    SOCKET connection = wait_for_proven(&waiting, expected);
    if (connection == INVALID_SOCKET) continue;
    // One data buffer per connection; without it the connection is dropped.
    auto* chunk = static_cast<uint8_t*>(malloc(LAN_CHUNK_SIZE));
    if (chunk != nullptr) {
      keep_awake_request();  // the PC must not sleep while data moves
      complete = serve(connection, key, chunk, &bytes_sent, &not_sent_files) == SERVED_COMPLETE;
      keep_awake_release();
      secure_zero(chunk, LAN_CHUNK_SIZE);
      free(chunk);
    }
    closesocket(connection);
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
