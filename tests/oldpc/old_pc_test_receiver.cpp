// old_pc_test_receiver.exe CODE: a new PC made of the core's functions for
// the old PC's tests. Claims CODE at the broker, connects to the address and
// port of the claim answer, proves the key, reads the whole stream, answers
// "DONE". Prints "item NAME SIZE" per record and "complete N" at the end;
// exit status 0 only for a complete stream.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "broker/broker_api.h"
#include "broker/broker_transport.h"
#include "broker/json_flat.h"
#include "crypto/hex.h"
#include "crypto/session_cipher.h"
#include "lan/lan_protocol.h"
#include "lan/record_reader.h"

namespace {

struct Count {
  uint64_t items;
  uint64_t size;
};

void on_begin(void* context, const char* name, uint32_t, uint64_t size) {
  auto* count = static_cast<Count*>(context);
  count->items += 1;
  printf("item %s %llu\n", name, static_cast<unsigned long long>(size));
}

int64_t socket_read(void* context, uint8_t* buffer, size_t length) {
  int got = recv(*static_cast<SOCKET*>(context), reinterpret_cast<char*>(buffer), static_cast<int>(length), 0);
  return got == SOCKET_ERROR ? -1 : got;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  char request[CLAIM_REQUEST_CAPACITY];
  if (!build_claim_request(argv[1], "test receiver", request)) return 1;
  char* answer = broker_post(request);
  if (answer == nullptr || json_get_bool(answer, "ok") != 1) {
    printf("claim failed: %s\n", answer != nullptr ? answer : "no answer");
    return 1;
  }
  char ip[64];
  char key_hex[80];
  json_get_string(answer, "old_pc_lan_ip", ip, sizeof ip);
  json_get_string(answer, "lan_key_hex", key_hex, sizeof key_hex);
  int port = static_cast<int>(json_get_int(answer, "old_pc_lan_port", 0));
  free(answer);

  uint8_t key[32];
  if (!decode_hex_key(key_hex, key)) return 1;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(port));
  to.sin_addr.s_addr = inet_addr(ip);
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 1;
  uint8_t proof[32];
  lan_pairing_proof(key, proof);
  send(s, reinterpret_cast<const char*>(proof), sizeof proof, 0);
  ByteSource source = {socket_read, &s};
  uint8_t hello[LAN_HELLO_SIZE];
  uint8_t nonce[16];
  uint32_t items;
  uint64_t total;
  if (!byte_read_all(&source, hello, sizeof hello) || !lan_hello_decode(hello, nonce, &items, &total)) return 1;
  SessionCipher cipher;
  session_cipher_init(&cipher, key, nonce);
  std::vector<uint8_t> chunk(LAN_CHUNK_SIZE);
  Count count = {0, 0};
  ItemSink sink = {nullptr, on_begin, nullptr, nullptr, &count};
  CipherSource plain = {source, &cipher};
  ByteSource decrypted = {cipher_source_read, &plain};
  StreamResult result = lan_read_stream(&decrypted, chunk.data(), &sink, nullptr);
  session_cipher_wipe(&cipher);
  if (result != STREAM_COMPLETE) return 1;
  send(s, LAN_ACK, LAN_ACK_SIZE, 0);
  closesocket(s);
  printf("complete %llu\n", static_cast<unsigned long long>(count.items));
  fflush(stdout);
  return 0;
}
