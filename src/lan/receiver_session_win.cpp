// Winsock around the portable receiver core. The socket stays blocking; its
// time-outs (15 s while connecting and authenticating, then 60 s for each
// receive) are what end a silent peer.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "lan/receiver_session_win.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/wizard_state.h"
#include "app/wizard_notify_win.h"
#include "broker/broker_api.h"
#include "broker/broker_transport.h"
#include "crypto/wipe.h"
#include "lan/receiver_core.h"
#include "newpc/reinstall_guide_win.h"
#include "newpc/transfer_receipt.h"
#include "oldpc/transfer_list.h"
#include "util/keep_awake_win.h"
#include "util/text.h"

namespace {

struct Connection {
  SOCKET socket;
};

int64_t socket_read(void* context, uint8_t* buffer, size_t length) {
  Connection* c = static_cast<Connection*>(context);
  int ask = static_cast<int>(length > LAN_SOCKET_IO_MAX ? LAN_SOCKET_IO_MAX : length);
  int got = recv(c->socket, reinterpret_cast<char*>(buffer), ask, 0);
  return got == SOCKET_ERROR ? -1 : got;
}

int64_t socket_write(void* context, const uint8_t* data, size_t length) {
  Connection* c = static_cast<Connection*>(context);
  int ask = static_cast<int>(length > LAN_SOCKET_IO_MAX ? LAN_SOCKET_IO_MAX : length);
  int sent = send(c->socket, reinterpret_cast<const char*>(data), ask, 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

void set_timeout(SOCKET socket, int option, DWORD ms) {
  setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms);
}

void socket_stream_timeouts(void* context) {
  set_timeout(static_cast<Connection*>(context)->socket, SO_RCVTIMEO, LAN_STREAM_TIMEOUT_MS);
}

uint32_t tick_now(void*) { return GetTickCount(); }
int stop_now(void*) { return flag_load(&g_wizard.stop_requested) != 0; }

void show_progress(void*, uint32_t position, uint32_t file_number, double rate) {
  char detail[STATUS_DETAIL_CAPACITY];
  snprintf(detail, sizeof detail, RECEIVE_PROGRESS_DETAIL, file_number, rate);
  set_status_detail(detail);
  post_to_main_window(WM_APP_PROGRESS, position);
}

// The progress report: 1 when the broker answered at all.
int report_progress(void*, uint64_t bytes_received) {
  char request[REPORT_REQUEST_CAPACITY];
  if (!build_progress_request_from_state(bytes_received, request)) return 1;
  char* answer = broker_post(request);
  int answered = answer != nullptr;
  free(answer);
  return answered;
}

void fail_to_code_screen(const char* headline, const char* detail) {
  set_status_headline(headline);
  if (detail != nullptr) set_status_detail(detail);
  post_to_main_window(WM_APP_SHOW_SCREEN, SCREEN_NEW_ENTER_CODE);
}

int placement_stopped(void* context) {
  return placement_halted(static_cast<const PlacementContext*>(context)) ? 1 : 0;
}

int placement_complete(void* context) {
  return account_all_placed(&static_cast<const PlacementContext*>(context)->account) ? 1 : 0;
}

// A size as text for the status lines, "" when it cannot be formed.
void size_text(uint64_t bytes, char out[FORMAT_SIZE_CAPACITY * 3]) {
  char16_t wide[FORMAT_SIZE_CAPACITY];
  format_size(bytes, wide);
  char* utf8 = wide_to_utf8(wide);
  ascii_copy_bounded(out, FORMAT_SIZE_CAPACITY * 3, utf8 != nullptr ? utf8 : "");
  free(utf8);
}

// The reason of the first item that is not here, for the status line.
const char* first_reason(const TransferAccount* account) {
  if (account->lists == nullptr || account->lists[LIST_NOT_SAVED].total == 0) {
    return outcome_reason_text(REASON_WRITE_FAILED);
  }
  return outcome_reason_text(account->lists[LIST_NOT_SAVED].entries[0].reason);
}

// Screen 4 with what arrived, what did not and why, when the stream ended
// without "DONE".
void show_not_all_placed(ReceiverSession* session) {
  const TransferAccount* account = &session->placement.account;
  char moved[FORMAT_SIZE_CAPACITY * 3];
  size_text(account->bytes_moved, moved);
  char headline[STATUS_HEADLINE_CAPACITY];
  char detail[STATUS_DETAIL_CAPACITY];
  if (account->disk_full) {
    char rest[FORMAT_SIZE_CAPACITY * 3];
    size_text(account_rest_needed(account, session->old_pc_total), rest);
    ascii_copy_bounded(headline, sizeof headline, RECEIVE_DISK_FULL_HEADLINE);
    snprintf(detail, sizeof detail, RECEIVE_DISK_FULL_DETAIL, account_moved(account), moved, rest);
  } else {
    uint32_t missing = account->counts[OUTCOME_NOT_SAVED];
    snprintf(headline, sizeof headline, RECEIVE_NOT_ALL_HEADLINE, missing);
    snprintf(detail, sizeof detail, RECEIVE_NOT_ALL_DETAIL, account_moved(account), moved, first_reason(account));
  }
  fail_to_code_screen(headline, detail);
}

// The receipt on the Desktop after every session that placed anything.
void leave_receipt(ReceiverSession* session, bool complete) {
  const TransferAccount* account = &session->placement.account;
  if (!account_has_anything(account)) return;
  ReceiptFacts facts = {complete ? 1 : 0, account->disk_full ? account_rest_needed(account, session->old_pc_total) : 0};
  char* page = static_cast<char*>(malloc(RECEIPT_CAPACITY));
  if (page == nullptr) return;
  size_t length = build_transfer_receipt(account, &facts, page, RECEIPT_CAPACITY);
  write_desktop_page(RECEIPT_FILE_NAME, page, length);
  free(page);
}

void format_with_address(char* out, size_t capacity, const char* format) {
  snprintf(out, capacity, format, g_wizard.old_pc_lan_ip, static_cast<int>(g_wizard.old_pc_lan_port & 0xFFFF));
}

ReceiveOutcome finish(ReceiverSession* session, ReceiveOutcome outcome) {
  if (session->socket != NO_SOCKET) {
    closesocket(static_cast<SOCKET>(session->socket));
    session->socket = NO_SOCKET;
  }
  free(session->buffer);
  session->buffer = nullptr;
  placement_release(&session->placement);
  secure_zero(session->key, sizeof session->key);
  session_cipher_wipe(&session->cipher);
  keep_awake_release();
  return outcome;
}


}  // namespace

ReceiveOutcome run_receiver_session(ReceiverSession* session) {
  keep_awake_request();  // given back by finish, on every way out
  session->socket = NO_SOCKET;
  session->buffer = nullptr;
  session->bytes_received = 0;
  char text[STATUS_DETAIL_CAPACITY];

  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    // No socket at all: nothing the user did, but Connect can be tried again.
    format_with_address(text, sizeof text, RECEIVE_UNREACHABLE_DETAIL);
    fail_to_code_screen(RECEIVE_UNREACHABLE_HEADLINE, text);
    return finish(session, RECEIVE_FAILED);
  }
  session->socket = s;
  set_timeout(s, SO_SNDTIMEO, LAN_HANDSHAKE_TIMEOUT_MS);
  set_timeout(s, SO_RCVTIMEO, LAN_HANDSHAKE_TIMEOUT_MS);

  sockaddr_in peer = {};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<u_short>(g_wizard.old_pc_lan_port & 0xFFFF));
  int parsed = inet_pton(AF_INET, g_wizard.old_pc_lan_ip, &peer.sin_addr);

  format_with_address(text, sizeof text, RECEIVE_CONNECTING_HEADLINE);
  set_status_headline(text);
  set_status_detail(RECEIVE_CONNECTING_DETAIL);
  post_to_main_window(WM_APP_REFRESH, 0);

  if (parsed != 1 || connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == SOCKET_ERROR) {
    format_with_address(text, sizeof text, RECEIVE_UNREACHABLE_DETAIL);
    fail_to_code_screen(RECEIVE_UNREACHABLE_HEADLINE, text);
    return finish(session, RECEIVE_FAILED);
  }

  Connection connection = {s};
  ReceiverIo io = {{socket_read, &connection}, {socket_write, &connection}, socket_stream_timeouts, &connection};
  uint8_t nonce[LAN_NONCE_SIZE];
  HandshakeResult handshake = receiver_handshake(&io, session->key, nonce, &session->old_pc_total);
  if (handshake != HANDSHAKE_OK) {
    // A proof that cannot be sent means the old PC dropped the connection at
    // once: shown like a refused handshake, with Connect offered again.
    fail_to_code_screen(RECEIVE_REJECTED_HEADLINE, nullptr);
    return finish(session, RECEIVE_FAILED);
  }
  session_cipher_init(&session->cipher, session->key, nonce);
  secure_zero(nonce, sizeof nonce);
  placement_init(&session->placement);
  session->buffer = static_cast<uint8_t*>(malloc(LAN_CHUNK_SIZE));
  if (session->buffer == nullptr) {
    fail_to_code_screen(RECEIVE_INTERRUPTED_HEADLINE, RECEIVE_INTERRUPTED_DETAIL);
    return finish(session, RECEIVE_FAILED);
  }

  ReceiverStream stream = {};
  stream.io = &io;
  stream.cipher = &session->cipher;
  stream.chunk = session->buffer;
  stream.items = placement_item_sink(&session->placement);
  stream.files_received = &session->placement.files_received;
  stream.halted = placement_stopped;
  stream.all_placed = placement_complete;
  stream.verdict_context = &session->placement;
  stream.hooks = {tick_now, stop_now, show_progress, report_progress, nullptr};
  stream.old_pc_total = session->old_pc_total;
  receiver_stream_start(&stream);
  StreamResult result = receiver_run_stream(&stream);
  session->bytes_received = stream.bytes_received;
  session->start_tick = stream.start_tick;
  session->last_progress_tick = stream.last_progress_tick;
  session->last_report_tick = stream.last_report_tick;

  bool all_placed = account_all_placed(&session->placement.account);
  session->files_moved = account_moved(&session->placement.account);
  leave_receipt(session, result == STREAM_COMPLETE && all_placed);
  if ((result == STREAM_COMPLETE && !all_placed) || placement_halted(&session->placement)) {
    show_not_all_placed(session);
    return finish(session, RECEIVE_FAILED);
  }
  switch (result) {
    case STREAM_COMPLETE:
      return finish(session, RECEIVE_COMPLETE);
    case STREAM_STOPPED:
      return finish(session, RECEIVE_STOPPED);
    case STREAM_BROKEN:
    default:
      fail_to_code_screen(RECEIVE_INTERRUPTED_HEADLINE, RECEIVE_INTERRUPTED_DETAIL);
      return finish(session, RECEIVE_FAILED);
  }
}
