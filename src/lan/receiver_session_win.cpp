// Winsock around the portable receivers of both LAN protocols. The socket
// stays blocking; its time-outs (15 s while connecting and authenticating,
// then 60 s for each receive) are what end a silent peer.
//
// The first protocol runs one connection. The second runs as many as it
// takes: after a break the new PC connects again every 2 s for 2 minutes
// from the latest break and asks for the first item not yet placed, at the
// length of the file it was writing, which it keeps open meanwhile.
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
#include "lan/v2_cipher_win.h"
#include "lan/v2_connection.h"
#include "newpc/v2_placement_link.h"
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
void show_not_all_placed(ReceiverSession* session, uint32_t missing) {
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

// The connecting texts, with the old PC's address.
void show_connecting() {
  char text[STATUS_DETAIL_CAPACITY];
  format_with_address(text, sizeof text, RECEIVE_CONNECTING_HEADLINE);
  set_status_headline(text);
  set_status_detail(RECEIVE_CONNECTING_DETAIL);
  post_to_main_window(WM_APP_REFRESH, 0);
}

// A new TCP connection to the old PC in session->socket, with the
// handshake's time-outs. False when it cannot be made.
bool connect_to_old_pc(ReceiverSession* session) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  session->socket = s;
  set_timeout(s, SO_SNDTIMEO, LAN_HANDSHAKE_TIMEOUT_MS);
  set_timeout(s, SO_RCVTIMEO, LAN_HANDSHAKE_TIMEOUT_MS);
  sockaddr_in peer = {};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<u_short>(g_wizard.old_pc_lan_port & 0xFFFF));
  return inet_pton(AF_INET, g_wizard.old_pc_lan_ip, &peer.sin_addr) == 1 &&
         connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != SOCKET_ERROR;
}

void close_connection(ReceiverSession* session) {
  if (session->socket != NO_SOCKET) closesocket(static_cast<SOCKET>(session->socket));
  session->socket = NO_SOCKET;
}

// ---- The first protocol: one connection ----

ReceiveOutcome run_first_protocol(ReceiverSession* session) {
  char text[STATUS_DETAIL_CAPACITY];

  show_connecting();
  if (!connect_to_old_pc(session)) {
    format_with_address(text, sizeof text, RECEIVE_UNREACHABLE_DETAIL);
    fail_to_code_screen(RECEIVE_UNREACHABLE_HEADLINE, text);
    return finish(session, RECEIVE_FAILED);
  }
  auto s = static_cast<SOCKET>(session->socket);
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
    show_not_all_placed(session, session->placement.account.counts[OUTCOME_NOT_SAVED]);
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

// ---- The second protocol ----

constexpr uint32_t RECONNECT_WINDOW_MS = 120000;  // from the latest break
constexpr uint32_t RECONNECT_PAUSE_MS = 2000;
constexpr DWORD CLOSE_WAIT_MS = 10000;            // for the old PC's close after DONE
static_assert(LAN_NONCE_SIZE == V2_RANDOM_SIZE, "Nc comes from the nonce source");

// The pair's ledger lives for the wizard run, so that Connect pressed
// again after items could not be saved goes on from the first item not
// yet placed, and DONE counts every connection. Only the new PC worker
// touches it, one worker at a time.
struct PairLedger {
  char pair_code[sizeof g_wizard.pair_code];
  V2Ledger ledger;
  V2PairTally tally;  // what "Moved N Files" and the completion report count
};
PairLedger g_pair_ledger;

V2Ledger* ledger_for_this_pair() {
  if (strcmp(g_pair_ledger.pair_code, g_wizard.pair_code) != 0) {
    v2_ledger_free(&g_pair_ledger.ledger);
    g_pair_ledger.tally = {};
    ascii_copy_bounded(g_pair_ledger.pair_code, sizeof g_pair_ledger.pair_code, g_wizard.pair_code);
  }
  return &g_pair_ledger.ledger;
}

// What one connection came to.
enum V2Attempt : int {
  ATTEMPT_DONE,         // END read and DONE sent
  ATTEMPT_UNREACHABLE,  // no connection
  ATTEMPT_REJECTED,     // the handshake failed
  ATTEMPT_BROKEN,       // the stream broke after a good handshake
  ATTEMPT_STOPPED,      // a stop was asked for, or the disk is full
  ATTEMPT_NO_CIPHER,    // the cipher or memory could not be had: trying again will not help
};

struct V2Run {
  ReceiverSession* session;
  V2PlacementLink* link;
  V2Ledger* ledger;
  ReceiverStream pacing;  // progress and broker reports over every connection
  uint8_t* frame;         // V2_FRAME_CAPACITY bytes
};

int v2_should_stop(void* context) {
  auto* run = static_cast<V2Run*>(context);
  return flag_load(&g_wizard.stop_requested) != 0 || placement_halted(&run->session->placement);
}

V2Attempt attempt_of(V2ConnectionResult result) {
  switch (result) {
    case V2_CONNECTION_DONE: return ATTEMPT_DONE;
    case V2_CONNECTION_HANDSHAKE_FAILED: return ATTEMPT_REJECTED;
    case V2_CONNECTION_STOPPED: return ATTEMPT_STOPPED;
    case V2_CONNECTION_NO_CIPHER:
    case V2_CONNECTION_NO_MEMORY: return ATTEMPT_NO_CIPHER;
    default: return ATTEMPT_BROKEN;
  }
}

// One connection from M1 to DONE, asking for `ask`. The socket is left in
// session->socket for the caller to close.
V2Attempt connect_once(V2Run* run, V2ResumePoint ask) {
  ReceiverSession* session = run->session;
  if (!connect_to_old_pc(session)) return ATTEMPT_UNREACHABLE;
  Connection connection = {static_cast<SOCKET>(session->socket)};
  V2Source source = {socket_read, &connection};
  V2Sink sink = {socket_write, &connection};
  uint8_t nc[V2_RANDOM_SIZE];
  lan_make_nonce(nc);
  V2CngCiphers ciphers;
  V2AeadMaker maker = v2_cng_maker(&ciphers);
  V2Placement placement = v2_link_placement(run->link);
  V2NewPcConnection c = {&source, &sink,       session->key, nc, ask, &placement, run->ledger, &maker,
                         {socket_stream_timeouts, &connection}, v2_should_stop, run, run->frame};
  V2HandshakeResult handshake;
  V2ConnectionResult result = v2_new_pc_receive(&c, &handshake, &run->pacing.old_pc_total);
  secure_zero(nc, sizeof nc);
  return attempt_of(result);
}

// After DONE: whether the old PC closes the connection in order within
// 10 s, as it does once it has checked DONE.
bool closed_in_order(ReceiverSession* session) {
  auto s = static_cast<SOCKET>(session->socket);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval wait = {static_cast<long>(CLOSE_WAIT_MS / 1000), 0};
  if (select(0, &readable, nullptr, nullptr, &wait) != 1) return false;
  char byte;
  return recv(s, &byte, 1, 0) == 0;
}

// A DONE that may not have arrived is sent once more on a connection that
// asks only for the meta item and END. Whether that connection can be made
// or not (the old PC may have completed and closed its listener), the
// session is complete.
void confirm_done(V2Run* run) {
  bool orderly = closed_in_order(run->session);
  close_connection(run->session);
  if (orderly) return;
  connect_once(run, {run->ledger->item_count, 0});
  close_connection(run->session);
}

void show_reconnecting() {
  set_status_headline(RECEIVE_RECONNECTING_HEADLINE);
  set_status_detail(RECEIVE_RECONNECTING_DETAIL);
  post_to_main_window(WM_APP_REFRESH, 0);
}

// Waits `ms` in short slices; false when a stop was asked for meanwhile.
bool pause_unless_stopped(uint32_t ms) {
  for (uint32_t waited = 0; waited < ms; waited += 100) {
    if (flag_load(&g_wizard.stop_requested)) return false;
    Sleep(100);
  }
  return !flag_load(&g_wizard.stop_requested);
}

// Connections until one ends with DONE, or a failure that another attempt
// cannot mend. A failure before any stream has run ends at once, as with
// the first protocol; after a break every failure is followed by another
// attempt 2 s later, until 2 minutes have passed since the latest break.
V2Attempt run_connections(V2Run* run) {
  bool streamed = false;
  uint32_t break_tick = 0;
  for (;;) {
    V2Attempt attempt = connect_once(run, v2_link_resume_point(run->link));
    if (attempt == ATTEMPT_DONE) {
      confirm_done(run);
      return attempt;
    }
    close_connection(run->session);
    if (attempt == ATTEMPT_BROKEN) {
      streamed = true;
      break_tick = GetTickCount();
    }
    if (attempt == ATTEMPT_STOPPED || attempt == ATTEMPT_NO_CIPHER || !streamed) return attempt;
    if (GetTickCount() - break_tick >= RECONNECT_WINDOW_MS) return attempt;
    show_reconnecting();
    if (!pause_unless_stopped(RECONNECT_PAUSE_MS)) return ATTEMPT_STOPPED;
  }
}

// Items 1..n not on this PC (neither placed nor refused) by the ledger.
uint32_t items_missing(const V2Ledger* ledger) {
  if (ledger->item_count == 0) return 0;
  V2DoneCounts counts = v2_ledger_counts(ledger);
  uint32_t placed = counts.saved + counts.already_there + counts.renamed + counts.refused;
  uint32_t entries = ledger->item_count - 1;
  return placed < entries ? entries - placed : 0;
}

ReceiveOutcome second_protocol_outcome(ReceiverSession* session, V2Attempt attempt, uint32_t missing) {
  char text[STATUS_DETAIL_CAPACITY];
  session->files_moved = g_pair_ledger.tally.files_moved;
  bool complete = attempt == ATTEMPT_DONE && missing == 0;
  leave_receipt(session, complete);
  if ((attempt == ATTEMPT_DONE && !complete) || placement_halted(&session->placement)) {
    show_not_all_placed(session, missing);
    return finish(session, RECEIVE_FAILED);
  }
  switch (attempt) {
    case ATTEMPT_DONE:
      return finish(session, RECEIVE_COMPLETE);
    case ATTEMPT_STOPPED:
      return finish(session, RECEIVE_STOPPED);
    case ATTEMPT_UNREACHABLE:
      format_with_address(text, sizeof text, RECEIVE_UNREACHABLE_DETAIL);
      fail_to_code_screen(RECEIVE_UNREACHABLE_HEADLINE, text);
      return finish(session, RECEIVE_FAILED);
    case ATTEMPT_REJECTED:
      fail_to_code_screen(RECEIVE_REJECTED_HEADLINE, nullptr);
      return finish(session, RECEIVE_FAILED);
    default:
      fail_to_code_screen(RECEIVE_INTERRUPTED_HEADLINE, RECEIVE_INTERRUPTED_DETAIL);
      return finish(session, RECEIVE_FAILED);
  }
}

ReceiveOutcome run_second_protocol(ReceiverSession* session) {
  placement_init(&session->placement);
  V2Run run = {};
  run.session = session;
  run.ledger = ledger_for_this_pair();
  run.link = static_cast<V2PlacementLink*>(malloc(sizeof(V2PlacementLink)));
  run.frame = static_cast<uint8_t*>(malloc(V2_FRAME_CAPACITY));
  if (run.link == nullptr || run.frame == nullptr) {
    free(run.link);
    free(run.frame);
    fail_to_code_screen(RECEIVE_INTERRUPTED_HEADLINE, RECEIVE_INTERRUPTED_DETAIL);
    return finish(session, RECEIVE_FAILED);
  }
  v2_link_init(run.link, &session->placement, run.ledger, &run.pacing, &g_pair_ledger.tally);
  run.pacing.hooks = {tick_now, stop_now, show_progress, report_progress, nullptr};
  run.pacing.files_received = &session->placement.files_received;
  receiver_stream_start(&run.pacing);
  show_connecting();

  V2Attempt attempt = run_connections(&run);
  session->old_pc_total = run.pacing.old_pc_total;
  session->bytes_received = g_pair_ledger.tally.bytes_moved;
  v2_link_release(run.link);
  free(run.link);
  secure_zero(run.frame, V2_FRAME_CAPACITY);  // it held plaintext
  free(run.frame);
  return second_protocol_outcome(session, attempt, items_missing(run.ledger));
}

}  // namespace

ReceiveOutcome run_receiver_session(ReceiverSession* session) {
  keep_awake_request();  // given back by finish, on every way out
  session->socket = NO_SOCKET;
  session->buffer = nullptr;
  session->bytes_received = 0;
  if (g_wizard.old_pc_lan_protocol >= 2) return run_second_protocol(session);
  return run_first_protocol(session);
}
