// The old PC and the new PC as two native programs, for runs of the LAN
// transfer between two network namespaces without Wine. Both run the
// product's own code: the old PC scans its profile with the product's scan
// rules into the product's transfer list (a POSIX directory walk as the
// shell) and streams it with the product's sender; the new PC runs the
// product's receiver and places every item with the product's placement
// (src/newpc/placement.cpp, as the exe does) on POSIX files. Both speak the
// second protocol (v2: v2_old_pc_serve, v2_new_pc_receive, AES-256-GCM
// from OpenSSL where the exe has CNG) unless told `--protocol 1`. What
// differs from the exe is the shell: POSIX sockets and files, no window,
// no broker.
// The old PC knows no installed applications here, so its meta item
// carries a mask of 0; the new PC places the meta item as the product does.
// Placement's POSIX shell has no browser folder and no temporary path, so
// bookmark files and Wi-Fi profiles (which a POSIX old PC never lists)
// would be discarded, and nothing is imported.
//
//   lan_pair send --listen IP:PORT --key HEX64 --profile DIR [--protocol 1|2]
//       the old PC: lists DIR's Desktop, Documents, Pictures, Music and
//       Videos, listens, serves one connection (the handshake, the stream,
//       the wait for DONE), prints "sent files N bytes B" and exits 0;
//       non-zero when that session did not complete.
//   lan_pair receive --connect IP:PORT --key HEX64 --profile DIR [--protocol 1|2]
//       the new PC: connects (retrying for up to 10 s, so it may start
//       first), receives and places everything into DIR's five folders,
//       sends DONE, prints "received files N bytes B seconds S" and exits
//       0 only when the stream completed.
//
// N counts files (sent: v1 opened and streamed, v2 the list's entries;
// received: placed whole, or found already there with the same bytes); B
// counts their data bytes, the meta item not included.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/wizard_state.h"
#include "crypto/hex.h"
#include "newpc/placement_files_posix.h"
#include "oldpc/content_scan.h"
#include "oldpc/transfer_list.h"
#include "crypto/wipe.h"
#include "posix_session.h"
#include "posix_v2_session.h"

namespace {

constexpr int CONNECT_RETRY_MS = 10000;
constexpr int CONNECT_PAUSE_MS = 100;
constexpr uint32_t NO_INSTALLED_APPS = 0;

struct Options {
  const char* role;
  const char* address;  // IP:PORT
  const char* key_hex;
  const char* profile;
  int protocol;  // 1 or 2
};

int usage() {
  fprintf(stderr,
          "usage: lan_pair send --listen IP:PORT --key HEX64 --profile DIR [--protocol 1|2]\n"
          "       lan_pair receive --connect IP:PORT --key HEX64 --profile DIR [--protocol 1|2]\n");
  return 2;
}

bool parse_options(int argc, char** argv, Options* options) {
  if (argc != 8 && argc != 10) return false;
  options->role = argv[1];
  options->protocol = 2;
  const char* address_flag = strcmp(options->role, "send") == 0 ? "--listen" : "--connect";
  for (int i = 2; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], address_flag) == 0) options->address = argv[i + 1];
    else if (strcmp(argv[i], "--key") == 0) options->key_hex = argv[i + 1];
    else if (strcmp(argv[i], "--profile") == 0) options->profile = argv[i + 1];
    else if (strcmp(argv[i], "--protocol") == 0) options->protocol = atoi(argv[i + 1]);
    else return false;
  }
  return options->address != nullptr && options->key_hex != nullptr && options->profile != nullptr &&
         (options->protocol == 1 || options->protocol == 2);
}

bool parse_address(const char* text, sockaddr_in* address) {
  const char* colon = strrchr(text, ':');
  if (colon == nullptr || colon - text >= 64) return false;
  char ip[64];
  memcpy(ip, text, static_cast<size_t>(colon - text));
  ip[colon - text] = 0;
  char* end = nullptr;
  unsigned long port = strtoul(colon + 1, &end, 10);
  if (end == colon + 1 || *end != 0 || port == 0 || port > 65535) return false;
  memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  address->sin_port = htons(static_cast<uint16_t>(port));
  return inet_pton(AF_INET, ip, &address->sin_addr) == 1;
}

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The transfer list's entries as POSIX paths and wire names. `paths` holds
// the converted paths the entries point into.
bool list_entries(std::vector<std::string>* paths, std::vector<PosixSendEntry>* entries) {
  const TransferList& list = g_wizard.transfer_list;
  paths->reserve(list.count);
  for (uint64_t i = 0; i < list.count; ++i) {
    char local[PLACEMENT_PATH_CAPACITY * 3 + 1];
    if (!placement_posix_path(list.entries[i].source_path, local, sizeof local)) return false;
    paths->push_back(local);
  }
  for (uint64_t i = 0; i < list.count; ++i) entries->push_back({(*paths)[i].c_str(), list.entries[i].relative_name});
  return true;
}

int run_send(const Options& options, const uint8_t key[LAN_KEY_SIZE]) {
  sockaddr_in address;
  if (!parse_address(options.address, &address)) return usage();
  // The product's scan reads the profile from USERPROFILE.
  setenv("USERPROFILE", options.profile, 1);
  scan_user_folders();
  std::vector<std::string> paths;
  std::vector<PosixSendEntry> entries;
  if (!list_entries(&paths, &entries)) return 1;

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 4) != 0) {
    fprintf(stderr, "lan_pair: cannot listen on %s: %s\n", options.address, strerror(errno));
    return 1;
  }
  int s = accept(listener, nullptr, nullptr);
  close(listener);
  if (s < 0) return 1;
  uint64_t sent_files = entries.size();
  uint64_t bytes_sent = 0;
  bool complete = false;
  if (options.protocol == 2) {
    complete = posix_v2_serve(s, key, entries.data(), static_cast<uint32_t>(entries.size()), g_wizard.bytes_total,
                              NO_INSTALLED_APPS, &bytes_sent);
    char meta[LAN_META_TEXT_CAPACITY];
    uint64_t meta_bytes = lan_meta_text(NO_INSTALLED_APPS, meta);
    bytes_sent = bytes_sent >= meta_bytes ? bytes_sent - meta_bytes : 0;
  } else {
    uint8_t nonce[LAN_NONCE_SIZE];
    if (getrandom(nonce, sizeof nonce, 0) != static_cast<ssize_t>(sizeof nonce)) return 1;
    PosixSendFiles files = {};
    files.entries = entries.data();
    files.count = entries.size();
    SendItems items = posix_send_items(&files);
    complete = posix_serve_session(s, key, nonce, g_wizard.bytes_total, NO_INSTALLED_APPS, &items, &bytes_sent);
    sent_files = files.opened;
  }
  close(s);
  transfer_list_free();
  if (!complete) {
    fprintf(stderr, "lan_pair: the session did not complete\n");
    return 1;
  }
  printf("sent files %llu bytes %llu\n", static_cast<unsigned long long>(sent_files),
         static_cast<unsigned long long>(bytes_sent));
  return 0;
}

// Connects, trying again until CONNECT_RETRY_MS have passed.
int connect_with_retry(const sockaddr_in& address) {
  double give_up = now_seconds() + CONNECT_RETRY_MS / 1000.0;
  for (;;) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return s;
    close(s);
    if (now_seconds() >= give_up) return -1;
    usleep(CONNECT_PAUSE_MS * 1000);
  }
}

int run_receive(const Options& options, const uint8_t key[LAN_KEY_SIZE]) {
  sockaddr_in address;
  if (!parse_address(options.address, &address)) return usage();
  auto* placement = static_cast<PlacementContext*>(malloc(sizeof(PlacementContext)));
  if (placement == nullptr || !placement_posix_init(placement, options.profile)) return 1;
  int s = connect_with_retry(address);
  if (s < 0) {
    fprintf(stderr, "lan_pair: cannot connect to %s\n", options.address);
    free(placement);
    return 1;
  }
  double start = now_seconds();
  uint64_t received = 0;
  bool complete = false;
  if (options.protocol == 2) {
    complete = posix_v2_receive(s, key, placement, &received);
  } else {
    ItemSink items = placement_item_sink(placement);
    complete = posix_receive_session(s, key, &items, &placement->files_received, &received) == STREAM_COMPLETE;
  }
  double seconds = now_seconds() - start;
  close(s);
  placement_release(placement);
  char meta[LAN_META_TEXT_CAPACITY];
  uint64_t meta_bytes = lan_meta_text(placement->apps_mask_received, meta);
  uint32_t files = placement->files_received;
  free(placement);
  if (!complete) {
    fprintf(stderr, "lan_pair: the stream did not complete\n");
    return 1;
  }
  printf("received files %u bytes %llu seconds %.3f\n", files,
         static_cast<unsigned long long>(received >= meta_bytes ? received - meta_bytes : 0), seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = {};
  if (!parse_options(argc, argv, &options)) return usage();
  uint8_t key[LAN_KEY_SIZE];
  if (strlen(options.key_hex) != 64 || !decode_hex_key(options.key_hex, key)) return usage();
  int status = 2;
  if (strcmp(options.role, "send") == 0) status = run_send(options, key);
  else if (strcmp(options.role, "receive") == 0) status = run_receive(options, key);
  else return usage();
  secure_zero(key, sizeof key);
  return status;
}
