// lan_peer: the hostile or hand-made peers the LAN attack tests put beside
// the real exe, as one native Linux program made of the portable core (and
// OpenSSL's AES-GCM for the second protocol's frames, OpenSSL's TLS to
// reach the broker). Every line it prints is flushed at once, so a test can
// wait on it.
//
//   lan_peer proxy LISTEN_PORT TARGET_HOST TARGET_PORT [--flip-frame N] [--flip-done]
//                  [--record FILE] [--key HEX64]
//       A relay from the new PC to the old PC that follows the second
//       protocol's framing (see lan_peer_relay.h for its lines).
//       --flip-frame N flips one bit in the ciphertext of old -> new frame N
//       of the first connection only, so the new PC's reconnection passes
//       untouched; --flip-done flips a bit in the tag of every DONE frame;
//       --record keeps M1 · M3 · M2 of the first connection in FILE; --key
//       (K) names the item and bytes a flipped frame carried and the
//       counts of every DONE. Prints
//       "listening PORT", then "connection C" per connection. Runs until
//       killed.
//   lan_peer replay TARGET_HOST TARGET_PORT FILE
//       Replays a recorded M1 and M3 on a connection of its own. Exit status:
//       0 when the old PC answered a fresh M2 and closed without a byte
//       more; 1 bytes came after M3; 2 no M2; 3 the same Ns as recorded;
//       4 the old PC kept the connection open; 5 a usage or file error.
//   lan_peer fake-old-v1 LISTEN_PORT [--key HEX64] [NAME=PATH...]
//       An "old PC" that answers any first message with a first-protocol
//       hello (a downgrade attempt); with K it then streams the files as a
//       first-protocol old PC does and waits for "DONE". Lines per
//       connection: "connection C", "first v2" or "first other", "hello
//       sent", "stream sent", then "ack DONE" or "no ack". Runs until killed.
//   lan_peer crafted-old-v1 --ip LAN_IP --port PORT --ca CA_FILE [--lan-protocol N] NAME=PATH...
//       An old PC of the first protocol with names of our choosing: listens
//       on PORT, registers at the broker (api.talvo.co.uk over HTTPS,
//       trusting CA_FILE) as the exe does but without "lan_protocol"
//       (or with N), prints "code DDDDDD", then serves the first protocol
//       (proof, hello, the stream, "DONE") until one session completes
//       ("reply DONE", exit 0) or 5 minutes pass (exit 1).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "broker/broker_api.h"
#include "broker/json_flat.h"
#include "crypto/hex.h"
#include "crypto/session_cipher.h"
#include "crypto/wipe.h"
#include "lan/sender_stream.h"
#include "lan_peer_relay.h"
#include "posix_session.h"

namespace {

constexpr int USAGE = 5;
constexpr size_t ANSWER_MAX = 65536;  // the most of the broker's answer read
constexpr int CRAFTED_SERVE_SECONDS = 300;
constexpr const char BROKER_HOST[] = "api.talvo.co.uk";
constexpr const char BROKER_PORT[] = "443";

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vprintf(format, arguments);
  va_end(arguments);
  putchar('\n');
  fflush(stdout);
}

int usage() {
  fprintf(stderr,
          "usage: lan_peer proxy LISTEN_PORT TARGET_HOST TARGET_PORT [--flip-frame N] [--flip-done] [--record FILE] "
          "[--key HEX64]\n"
          "       lan_peer replay TARGET_HOST TARGET_PORT FILE\n"
          "       lan_peer fake-old-v1 LISTEN_PORT [--key HEX64] [NAME=PATH...]\n"
          "       lan_peer crafted-old-v1 --ip LAN_IP --port PORT --ca CA_FILE [--lan-protocol N] NAME=PATH...\n");
  return USAGE;
}

// A port number from text; 0 when it is not one.
int parse_port(const char* text) {
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  return end != text && *end == 0 && value > 0 && value < 65536 ? static_cast<int>(value) : 0;
}

int listen_on(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 16) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// A TCP connection to HOST:PORT (a name or an address); -1 when none.
int connect_to(const char* host, const char* port) {
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, port, &hints, &found) != 0) return -1;
  int s = -1;
  for (addrinfo* a = found; a != nullptr && s < 0; a = a->ai_next) {
    s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s >= 0 && connect(s, a->ai_addr, a->ai_addrlen) != 0) {
      close(s);
      s = -1;
    }
  }
  freeaddrinfo(found);
  return s;
}

// ---- proxy

int run_proxy(int argc, char** argv) {
  if (argc < 3) return usage();
  int listen_port = parse_port(argv[0]);
  const char* target_host = argv[1];
  const char* target_port = argv[2];
  if (listen_port == 0 || parse_port(target_port) == 0) return usage();
  RelayOptions options = {-1, 0, nullptr, nullptr, stdout};
  uint8_t key[LAN_KEY_SIZE];
  for (int i = 3; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--flip-done") {
      options.flip_done = 1;
    } else if (option == "--flip-frame" && i + 1 < argc) {
      options.flip_frame = strtoll(argv[++i], nullptr, 10);
    } else if (option == "--record" && i + 1 < argc) {
      options.record_path = argv[++i];
    } else if (option == "--key" && i + 1 < argc && decode_hex_key(argv[++i], key)) {
      options.key = key;
    } else {
      return usage();
    }
  }
  int listener = listen_on(listen_port);
  if (listener < 0) {
    fprintf(stderr, "lan_peer: cannot listen on port %d: %s\n", listen_port, strerror(errno));
    return 1;
  }
  say("listening %d", listen_port);
  for (uint32_t number = 0;; ++number) {
    int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return 1;
    }
    say("connection %u", number);
    int server = connect_to(target_host, target_port);
    if (server < 0) {
      say("target-unreachable %u", number);
      close(client);
      continue;
    }
    std::thread(relay_connection, client, server, number, &options).detach();
  }
}

// ---- replay

int run_replay(int argc, char** argv) {
  if (argc != 3 || parse_port(argv[1]) == 0) return usage();
  uint8_t recorded[REPLAY_RECORD_MAX + 1];
  FILE* file = fopen(argv[2], "rb");
  if (file == nullptr) return usage();
  size_t size = fread(recorded, 1, sizeof recorded, file);
  fclose(file);
  if (size != REPLAY_RECORD_MIN && size != REPLAY_RECORD_MAX) {
    fprintf(stderr, "lan_peer: %s holds %zu bytes, not M1 · M3 [· M2]\n", argv[2], size);
    return USAGE;
  }
  int s = connect_to(argv[0], argv[1]);
  if (s < 0) {
    say("no-connection");
    return REPLAY_NO_M2;
  }
  ReplayOutcome outcome = replay_session(s, recorded, size, 20000, stdout);
  close(s);
  return outcome;
}

// ---- the first protocol's old PC, as the fake and the crafted peer serve it

// NAME=PATH arguments as the send list's entries (pointing into argv).
struct SendList {
  std::vector<std::string> names;
  std::vector<std::string> paths;
  std::vector<PosixSendEntry> entries;
  uint64_t bytes_total = 0;
};

int add_entry(SendList* list, const char* argument) {
  const char* equals = strchr(argument, '=');
  if (equals == nullptr || equals == argument) return 0;
  list->names.emplace_back(argument, equals);
  list->paths.emplace_back(equals + 1);
  FILE* file = fopen(equals + 1, "rb");
  if (file == nullptr) return 0;
  fseek(file, 0, SEEK_END);
  list->bytes_total += static_cast<uint64_t>(ftell(file));
  fclose(file);
  return 1;
}

void finish_entries(SendList* list) {
  list->entries.clear();
  for (size_t i = 0; i < list->names.size(); ++i) list->entries.push_back({list->paths[i].c_str(), list->names[i].c_str()});
}

void fresh_nonce(uint8_t nonce[LAN_NONCE_SIZE]) {
  if (getrandom(nonce, LAN_NONCE_SIZE, 0) != static_cast<ssize_t>(LAN_NONCE_SIZE)) abort();
}

// One connection of the fake: a first-protocol hello whatever came first,
// then with a key the stream and the wait for "DONE".
void fake_v1_connection(int s, const uint8_t* key, SendList* list) {
  ByteSource source = {posix_socket_read, &s};
  ByteSink sink = {posix_socket_write, &s};
  posix_socket_timeout(s, SO_RCVTIMEO, LAN_HANDSHAKE_TIMEOUT_MS);
  posix_socket_timeout(s, SO_SNDTIMEO, LAN_HANDSHAKE_TIMEOUT_MS);
  uint8_t first[V2_M1_SIZE];
  if (!byte_read_all(&source, first, sizeof first)) {
    say("no first message");
    return;
  }
  say(memcmp(first, V2_M1_MAGIC, V2_MAGIC_SIZE) == 0 ? "first v2" : "first other");
  uint8_t nonce[LAN_NONCE_SIZE];
  fresh_nonce(nonce);
  uint8_t hello[LAN_HELLO_SIZE];
  lan_hello_encode(nonce, lan_hello_item_count(list->entries.size()), list->bytes_total, hello);
  if (!byte_write_all(&sink, hello, sizeof hello)) return;
  say("hello sent");
  if (key == nullptr) return;
  PosixSendFiles files = {};
  files.entries = list->entries.data();
  files.count = list->entries.size();
  SendItems items = posix_send_items(&files);
  SessionCipher cipher;
  session_cipher_init(&cipher, key, nonce);
  std::vector<uint8_t> chunk(LAN_CHUNK_SIZE);
  uint64_t sent = 0;
  posix_socket_timeout(s, SO_SNDTIMEO, LAN_STREAM_TIMEOUT_MS);
  SendResult result = lan_send_stream(&sink, &cipher, 0, &items, chunk.data(), &sent);
  session_cipher_wipe(&cipher);
  if (result != SEND_COMPLETE) {
    say("stream broken");
    return;
  }
  say("stream sent");
  say(lan_read_ack(&source) ? "ack DONE" : "no ack");
}

int run_fake_old_v1(int argc, char** argv) {
  if (argc < 1 || parse_port(argv[0]) == 0) return usage();
  uint8_t key_bytes[LAN_KEY_SIZE];
  const uint8_t* key = nullptr;
  SendList list;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--key") == 0 && i + 1 < argc && decode_hex_key(argv[i + 1], key_bytes)) {
      key = key_bytes;
      ++i;
    } else if (!add_entry(&list, argv[i])) {
      return usage();
    }
  }
  finish_entries(&list);
  int listener = listen_on(parse_port(argv[0]));
  if (listener < 0) return 1;
  say("listening %s", argv[0]);
  for (uint32_t number = 0;; ++number) {
    int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) continue;
    say("connection %u", number);
    fake_v1_connection(s, key, &list);
    close(s);
  }
}

// ---- the crafted first-protocol old PC

// POSTs `body` to the broker over HTTPS, trusting only `ca_file`, and keeps
// up to ANSWER_MAX bytes of the answer (headers included) in `answer`.
// Returns 1 when the answer's status is 200.
int broker_post(const char* ca_file, const std::string& body, std::string* answer) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return 0;
  int ok = 0;
  SSL* ssl = nullptr;
  int s = -1;
  if (SSL_CTX_load_verify_locations(context, ca_file, nullptr) == 1) {
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    s = connect_to(BROKER_HOST, BROKER_PORT);
    ssl = s >= 0 ? SSL_new(context) : nullptr;
  }
  if (ssl != nullptr && SSL_set_tlsext_host_name(ssl, BROKER_HOST) == 1 && SSL_set1_host(ssl, BROKER_HOST) == 1 &&
      SSL_set_fd(ssl, s) == 1 && SSL_connect(ssl) == 1) {
    std::string request = "POST /pc_lumbro_api.php HTTP/1.1\r\nHost: " + std::string(BROKER_HOST) +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body;
    if (SSL_write(ssl, request.data(), static_cast<int>(request.size())) == static_cast<int>(request.size())) {
      char piece[4096];
      int got;
      while (answer->size() < ANSWER_MAX && (got = SSL_read(ssl, piece, sizeof piece)) > 0) {
        answer->append(piece, static_cast<size_t>(got) < ANSWER_MAX - answer->size() ? static_cast<size_t>(got)
                                                                                      : ANSWER_MAX - answer->size());
      }
      ok = answer->compare(0, 13, "HTTP/1.1 200 ") == 0;
    }
  } else {
    ERR_print_errors_fp(stderr);
  }
  if (ssl != nullptr) SSL_free(ssl);
  if (s >= 0) close(s);
  SSL_CTX_free(context);
  return ok;
}

// The exe's registration request for this list, its "lan_protocol" member
// taken out, or set to `lan_protocol` when that is not 0.
std::string registration_body(const char* lan_ip, int port, const SendList* list, int lan_protocol) {
  RegistrationValues values = {"CRAFTED-OLD-PC", lan_ip, port, "Test CPU", "Test Maker", "Test Model", "Test GPU",
                               8, 256, 0, list->entries.size(), list->bytes_total, 0, 0, 0, 0};
  static char request[REGISTRATION_REQUEST_CAPACITY];
  if (!build_registration_request(&values, request)) return "";
  std::string body = request;
  size_t member = body.rfind(",\"lan_protocol\":");
  if (member != std::string::npos) body = body.substr(0, member) + "}";
  if (lan_protocol != 0) body = body.substr(0, body.size() - 1) + ",\"lan_protocol\":" + std::to_string(lan_protocol) + "}";
  return body;
}

int run_crafted_old_v1(int argc, char** argv) {
  const char* lan_ip = nullptr;
  const char* ca_file = nullptr;
  int port = 0;
  int lan_protocol = 0;
  SendList list;
  for (int i = 0; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--ip" && i + 1 < argc) {
      lan_ip = argv[++i];
    } else if (option == "--port" && i + 1 < argc) {
      port = parse_port(argv[++i]);
    } else if (option == "--ca" && i + 1 < argc) {
      ca_file = argv[++i];
    } else if (option == "--lan-protocol" && i + 1 < argc) {
      lan_protocol = atoi(argv[++i]);
    } else if (!add_entry(&list, argv[i])) {
      return usage();
    }
  }
  if (lan_ip == nullptr || ca_file == nullptr || port == 0 || list.names.empty()) return usage();
  finish_entries(&list);
  int listener = listen_on(port);
  if (listener < 0) return 1;
  std::string answer;
  if (!broker_post(ca_file, registration_body(lan_ip, port, &list, lan_protocol), &answer)) {
    fprintf(stderr, "lan_peer: the broker refused the registration: %s\n", answer.c_str());
    return 1;
  }
  char code[16];
  char key_hex[80];
  json_get_string(answer.c_str(), "pair_code", code, sizeof code);
  json_get_string(answer.c_str(), "lan_key_hex", key_hex, sizeof key_hex);
  uint8_t key[LAN_KEY_SIZE];
  if (!decode_hex_key(key_hex, key)) {
    fprintf(stderr, "lan_peer: no LAN key in the answer\n");
    return 1;
  }
  secure_zero(key_hex, sizeof key_hex);
  say("code %s", code);
  time_t end = time(nullptr) + CRAFTED_SERVE_SECONDS;
  int status = 1;
  while (status != 0 && time(nullptr) < end) {
    posix_socket_timeout(listener, SO_RCVTIMEO, 1000);
    int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) continue;
    PosixSendFiles files = {};
    files.entries = list.entries.data();
    files.count = list.entries.size();
    SendItems items = posix_send_items(&files);
    uint8_t nonce[LAN_NONCE_SIZE];
    fresh_nonce(nonce);
    uint64_t sent = 0;
    if (posix_serve_session(s, key, nonce, list.bytes_total, 0, &items, &sent)) {
      say("reply DONE");
      status = 0;
    } else {
      say("session broken");
    }
    close(s);
  }
  secure_zero(key, sizeof key);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  if (command == "proxy") return run_proxy(argc - 2, argv + 2);
  if (command == "replay") return run_replay(argc - 2, argv + 2);
  if (command == "fake-old-v1") return run_fake_old_v1(argc - 2, argv + 2);
  if (command == "crafted-old-v1") return run_crafted_old_v1(argc - 2, argv + 2);
  return usage();
}
