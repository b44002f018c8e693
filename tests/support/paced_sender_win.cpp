/*
 * Plays the sending end of one LAN transfer for tests. listen_any_port opens a listener on a port
 * the system picks. serve_paced_stream then accepts one connection and reads the fixed-size key
 * proof; only when it matches does it send the hello and then the wire bytes in evenly paused
 * chunks. After a complete send it half-closes and gathers the receiver's reply into the same
 * PacedServe that supplied the inputs.
 */
#include "paced_sender_win.h"

#include <ws2tcpip.h>

namespace {

// The stream goes out in about this many chunks (of 16 KiB at least), so the
// pauses stay well above the timer's resolution.
constexpr size_t PACE_CHUNKS = 200;
constexpr size_t PACE_CHUNK_MIN = 16384;

// send may accept fewer bytes than offered, so this loops, offering at most 64 KiB at a time. An
// error or a zero return gives false.
bool send_all(SOCKET s, const uint8_t* data, size_t length) {
  while (length > 0) {
    int n = send(s, reinterpret_cast<const char*>(data), static_cast<int>(length > 65536 ? 65536 : length), 0);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

SOCKET listen_any_port(const char* address, int* port) {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return listener;
  sockaddr_in where = {};
  where.sin_family = AF_INET;
  inet_pton(AF_INET, address, &where.sin_addr);
  int length = sizeof where;
  // A zero port in `where` lets bind choose one, and getsockname reads back the port it chose.
  if (bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
    closesocket(listener);
    return INVALID_SOCKET;
  }
  *port = ntohs(where.sin_port);
  return listener;
}

bool serve_paced_stream(SOCKET listener, const uint8_t key[LAN_KEY_SIZE], PacedServe* serve) {
  SOCKET s = accept(listener, nullptr, nullptr);
  if (s == INVALID_SOCKET) return false;
  uint8_t proof[LAN_PROOF_SIZE];
  int got = 0;
  // A peer that closes before sending the whole proof leaves `got` short, so the proof fails.
  while (got < static_cast<int>(sizeof proof)) {
    int n = recv(s, reinterpret_cast<char*>(proof) + got, static_cast<int>(sizeof proof) - got, 0);
    if (n <= 0) break;
    got += n;
  }
  uint8_t expected[LAN_PROOF_SIZE];
  lan_pairing_proof(key, expected);
  serve->proof_ok = got == static_cast<int>(sizeof proof) && lan_proof_matches(expected, proof);
  if (!serve->proof_ok) {
    closesocket(s);
    return false;
  }
  bool ok = send_all(s, serve->hello.data(), serve->hello.size());
  // A small send buffer so that a receiver that stops reading soon holds
  // the sender up: the pauses between chunks then stay after it resumes.
  int buffer = 65536;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
  // For example, 10,000,000 wire bytes give 200 chunks of 50,000, and pace_ms 2000 then gives 10
  // ms pauses. For 100,000 bytes the chunk rises to 16,384, giving 7 chunks with pauses of
  // pace_ms/6.
  size_t chunk = (serve->wire.size() + PACE_CHUNKS - 1) / PACE_CHUNKS;
  if (chunk < PACE_CHUNK_MIN) chunk = PACE_CHUNK_MIN;
  size_t chunks = (serve->wire.size() + chunk - 1) / chunk;
  // Pauses fall only between chunks, so there are chunks − 1 of them. Empty wire bytes give zero
  // chunks, and nothing is sent after the hello.
  DWORD pause = chunks > 1 ? static_cast<DWORD>(serve->pace_ms / (chunks - 1)) : 0;
  for (size_t i = 0; ok && i < chunks; ++i) {
    if (i > 0 && pause > 0) Sleep(pause);
    size_t offset = i * chunk;
    size_t length = serve->wire.size() - offset < chunk ? serve->wire.size() - offset : chunk;
    ok = send_all(s, serve->wire.data() + offset, length);
  }
  serve->sent_all = ok;
  if (ok) {
    // Shutting down only the send side marks the end of the stream while the reply is still read
    // until the receiver closes.
    shutdown(s, SD_SEND);
    char reply[16];
    for (;;) {
      int n = recv(s, reply, sizeof reply, 0);
      if (n <= 0) break;
      serve->reply.append(reply, static_cast<size_t>(n));
    }
  }
  closesocket(s);
  return serve->proof_ok && serve->sent_all;
}
