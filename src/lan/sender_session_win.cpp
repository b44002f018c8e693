// The sender session on Winsock and Win32 files. The bytes of the stream are
// made by the portable sender (sender_stream.cpp); this file waits for
// connections, runs the handshake, hands the socket and the files to the
// sender as callbacks and finishes the run.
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
#include "lan/record_reader.h"
#include "lan/sender_session_win.h"
#include "lan/sender_stream.h"
#include "oldpc/old_pc_texts.h"
#include "util/secure_wipe.h"
#include "util/win_text.h"

namespace {

constexpr DWORD WAIT_SLICE_MS = 1000;

struct Connection {
  SOCKET socket;
  HANDLE file;
  uint32_t start_tick;
  uint32_t last_progress_tick;
};

int64_t socket_write(void* context, const uint8_t* data, size_t length) {
  auto* connection = static_cast<Connection*>(context);
  int sent = send(connection->socket, reinterpret_cast<const char*>(data), static_cast<int>(length), 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

int64_t socket_read(void* context, uint8_t* buffer, size_t length) {
  auto* connection = static_cast<Connection*>(context);
  int got = recv(connection->socket, reinterpret_cast<char*>(buffer), static_cast<int>(length), 0);
  return got == SOCKET_ERROR ? -1 : got;
}

int64_t entry_read(void* context, uint8_t* buffer, size_t length) {
  auto* connection = static_cast<Connection*>(context);
  DWORD got = 0;
  if (!ReadFile(connection->file, buffer, static_cast<DWORD>(length), &got, nullptr)) return -1;
  return got;
}

int entry_open(void* context, uint64_t index, const char** name, uint32_t* name_len, uint64_t* size,
               ByteSource* data) {
  auto* connection = static_cast<Connection*>(context);
  const TransferEntry& entry = g_wizard.transfer_list.entries[index];
  HANDLE file = CreateFileW(as_wchar(entry.source_path), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER current;
  if (!GetFileSizeEx(file, &current) || current.QuadPart < 0) {
    CloseHandle(file);
    return 0;
  }
  connection->file = file;
  *name = entry.relative_name;
  size_t length = strlen(entry.relative_name);
  *name_len = length > UINT32_MAX ? 0 : static_cast<uint32_t>(length);
  *size = static_cast<uint64_t>(current.QuadPart);
  *data = {entry_read, connection};
  return 1;
}

void entry_close(void* context) {
  auto* connection = static_cast<Connection*>(context);
  CloseHandle(connection->file);
  connection->file = INVALID_HANDLE_VALUE;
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

// The listener is read afresh for every wait: Back or the window's
// destruction may have closed it, and then the wait fails at once.
SOCKET accept_within_slice() {
  auto listener = static_cast<SOCKET>(std::atomic_ref<uintptr_t>(g_wizard.listen_socket).load());
  if (listener == static_cast<SOCKET>(NO_SOCKET)) {
    Sleep(50);
    return INVALID_SOCKET;
  }
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(listener, &readable);
  timeval slice = {static_cast<long>(WAIT_SLICE_MS / 1000), static_cast<long>((WAIT_SLICE_MS % 1000) * 1000)};
  if (select(0, &readable, nullptr, nullptr, &slice) != 1) return INVALID_SOCKET;
  return accept(listener, nullptr, nullptr);
}

enum Served { SERVED_COMPLETE, SERVED_DROPPED, SERVED_STOPPED };  // a stop is then seen by the wait loop

// One connection from the proof to the acknowledgement. Nothing is sent
// before the proof has been checked.
Served serve(SOCKET socket, const uint8_t key[LAN_KEY_SIZE], const uint8_t expected[LAN_PROOF_SIZE],
             uint8_t* chunk, uint64_t* bytes_sent) {
  Connection connection = {socket, INVALID_HANDLE_VALUE, 0, 0};
  ByteSource source = {socket_read, &connection};
  ByteSink sink = {socket_write, &connection};
  set_timeout(socket, SO_RCVTIMEO, LAN_HANDSHAKE_TIMEOUT_MS);
  set_timeout(socket, SO_SNDTIMEO, LAN_HANDSHAKE_TIMEOUT_MS);

  uint8_t proof[LAN_PROOF_SIZE];
  if (!byte_read_all(&source, proof, sizeof proof) || !lan_proof_matches(expected, proof)) return SERVED_DROPPED;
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
  SendItems items = {g_wizard.transfer_list.count, entry_open, entry_close, stop_asked, chunk_sent,
                     &connection};
  SendResult result = lan_send_stream(&sink, &cipher, g_wizard.apps_mask, &items, chunk, bytes_sent);
  session_cipher_wipe(&cipher);
  if (result == SEND_STOPPED) return SERVED_STOPPED;
  if (result == SEND_BROKEN) return SERVED_DROPPED;
  // Complete only when the receiver confirms it has read the end marker.
  return lan_read_ack(&source) ? SERVED_COMPLETE : SERVED_DROPPED;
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
  while (!complete && !flag_load(&g_wizard.stop_requested)) {
    SOCKET connection = accept_within_slice();
    if (connection == INVALID_SOCKET) continue;
    // One data buffer per connection; without it the connection is dropped.
    auto* chunk = static_cast<uint8_t*>(malloc(LAN_CHUNK_SIZE));
    if (chunk != nullptr) {
      complete = serve(connection, key, expected, chunk, &bytes_sent) == SERVED_COMPLETE;
      secure_zero(chunk, LAN_CHUNK_SIZE);
      free(chunk);
    }
    closesocket(connection);
  }

  secure_zero(key, sizeof key);
  secure_zero(expected, sizeof expected);
  close_listener();
  wipe_temp_dir();
  if (complete) {
    send_old_pc_completion_report(bytes_sent);
    post_to_main_window(WM_APP_SHOW_SCREEN, SCREEN_OLD_DONE);
  }
  flag_store(&g_wizard.worker_busy, 0);
}
