// new_pc_test_sender.exe ADDRESS [--pace-ms N]: an old PC made of the core's
// functions for the new PC's tests in the test LAN. Listens on ADDRESS,
// registers a pair at the broker with that address and port, and prints
//   code DDDDDD              the pairing code the broker issued
//   file NAME SIZE SHA256    one line per user file it will send
//   bytes N                  the data bytes of the whole stream, meta item included
// then serves one connection: checks the key proof, sends the hello and the
// stream (the meta item with Chrome and Discord, four files) spread over N
// milliseconds (default 0), and prints "reply TEXT" with what the receiver
// answered after the end marker. Exits 0 when the stream went out whole and
// the answer was "DONE".
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "broker/broker_api.h"
#include "broker/broker_transport.h"
#include "broker/json_flat.h"
#include "crypto/hex.h"
#include "lan/lan_protocol.h"
#include "paced_sender_win.h"
#include "test_sender.h"

namespace {

constexpr uint32_t APPS_MASK = (1u << 0) | (1u << 12);  // Google Chrome, Discord

// Bytes that neither repeat nor compress, the same on every run.
std::string noise(size_t size, uint32_t seed) {
  std::string data(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = static_cast<char>(x);
  }
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: new_pc_test_sender.exe ADDRESS [--pace-ms N]\n");
    return 2;
  }
  const char* address = argv[1];
  DWORD pace_ms = 0;
  for (int i = 2; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "--pace-ms") == 0) pace_ms = static_cast<DWORD>(strtoul(argv[++i], nullptr, 10));
  }
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  int port = 0;
  SOCKET listener = listen_any_port(address, &port);
  if (listener == INVALID_SOCKET) {
    fprintf(stderr, "cannot listen on %s\n", address);
    return 1;
  }

  const std::vector<TestItem> items = {
      {"Documents/Reports/Quarterly report.txt", noise(150000, 1)},
      {"Pictures/Holiday/beach.jpg", noise(3000000, 2)},
      {"Desktop/notes.txt", noise(1234, 3)},
      {"Music/track 01.mp3", noise(800000, 4)},
  };
  uint64_t files_bytes = 0;
  for (const TestItem& item : items) files_bytes += item.data.size();

  RegistrationValues values = {"test sender", address, port, "Test CPU", "Test Maker", "Test Model", "Test GPU",
                               8, 256, 0, items.size(), files_bytes, 0, 0, 0, APPS_MASK};
  char request[REGISTRATION_REQUEST_CAPACITY];
  if (!build_registration_request(&values, request)) return 1;
  // This old PC speaks only the first LAN protocol: it registers as one
  // that predates the second, without "lan_protocol".
  char* member = strstr(request, ",\"lan_protocol\":");
  if (member != nullptr) strcpy(member, "}");
  char* answer = broker_post(request);
  if (answer == nullptr || json_get_bool(answer, "ok") != 1) {
    fprintf(stderr, "registration failed: %s\n", answer != nullptr ? answer : "no answer");
    free(answer);
    return 1;
  }
  char code[16];
  char key_hex[80];
  json_get_string(answer, "pair_code", code, sizeof code);
  json_get_string(answer, "lan_key_hex", key_hex, sizeof key_hex);
  free(answer);
  uint8_t key[LAN_KEY_SIZE];
  if (!decode_hex_key(key_hex, key)) return 1;

  printf("code %s\n", code);
  for (const TestItem& item : items) {
    printf("file %s %zu %s\n", item.name.c_str(), item.data.size(), sha256_hex(item.data).c_str());
  }
  char meta[LAN_META_TEXT_CAPACITY];
  printf("bytes %llu\n", static_cast<unsigned long long>(files_bytes + lan_meta_text(APPS_MASK, meta)));
  fflush(stdout);

  uint8_t nonce[LAN_NONCE_SIZE];
  lan_make_nonce(nonce);
  PacedServe serve;
  serve.hello = build_test_hello(nonce, files_bytes);
  serve.wire = build_test_stream(key, nonce, APPS_MASK, items).wire;
  serve.pace_ms = pace_ms;
  bool whole = serve_paced_stream(listener, key, &serve);
  closesocket(listener);
  printf("reply %s\n", serve.reply.c_str());
  fflush(stdout);
  WSACleanup();
  return whole && serve.reply == "DONE" ? 0 : 1;
}
