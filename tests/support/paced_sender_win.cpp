#include "paced_sender_win.h"

#include <ws2tcpip.h>

namespace {

constexpr size_t PACE_CHUNK = 16384;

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
  size_t chunks = (serve->wire.size() + PACE_CHUNK - 1) / PACE_CHUNK;
  DWORD start = GetTickCount();
  for (size_t i = 0; ok && i < chunks; ++i) {
    // Chunk i leaves at start + pace * i / chunks.
    DWORD due = static_cast<DWORD>(static_cast<uint64_t>(serve->pace_ms) * i / chunks);
    DWORD elapsed = GetTickCount() - start;
    if (due > elapsed) Sleep(due - elapsed);
    size_t offset = i * PACE_CHUNK;
    size_t length = serve->wire.size() - offset < PACE_CHUNK ? serve->wire.size() - offset : PACE_CHUNK;
    ok = send_all(s, serve->wire.data() + offset, length);
  }
  serve->sent_all = ok;
  if (ok) {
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
