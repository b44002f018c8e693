// Test support for the broker service (see broker_test_support.h).
#include "broker_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Passed to execve so the service inherits the test process's environment.
extern char** environ;

namespace {

// Each wait loop in this file polls every 5 ms until its limit: START_TIMEOUT bounds
// wait_listening, and STOP_TIMEOUT bounds the SIGTERM grace period in stop_broker before SIGKILL.
constexpr auto START_TIMEOUT = std::chrono::seconds(20);
constexpr auto STOP_TIMEOUT = std::chrono::seconds(20);
// wait_listening takes the log text after this prefix, up to the newline, as the address. The part
// after the last colon of that address is the port.
constexpr char LISTENING[] = "lumbro-broker: listening on ";

// Each step's success is folded into `made`, so a step runs only when all earlier ones succeeded.
// The key file is written before the certificate file, and both objects are freed on every path.
bool write_certificate(const std::string& cert_path, const std::string& key_path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool made = key != nullptr && cert != nullptr;
  if (made) {
    // Version value 2 means X.509 v3, which is required for the subjectAltName extension added
    // below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Validity runs from an hour before now to a day after, so the certificate is already valid
    // when a client checks it.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    // Issuer equals subject because the certificate signs itself. Clients trust it by loading this
    // same file as their only CA.
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    // Host-name verification matches these SAN entries, so every address a test connects to must
    // be listed here.
    X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name,
                                                "IP:127.0.0.1,IP:198.18.0.1,IP:2001:db8::1,DNS:localhost");
    made = names != nullptr && X509_add_ext(cert, names, -1) == 1;
    // X509_add_ext stores its own copy of the extension, so it is freed here whether or not adding
    // succeeded.
    X509_EXTENSION_free(names);
    made = made && X509_sign(cert, key, EVP_sha256()) > 0;
  }
  if (made) {
    FILE* file = std::fopen(key_path.c_str(), "wb");
    made = file != nullptr && PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (file != nullptr) std::fclose(file);
  }
  if (made) {
    FILE* file = std::fopen(cert_path.c_str(), "wb");
    made = file != nullptr && PEM_write_X509(file, cert) == 1;
    if (file != nullptr) std::fclose(file);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return made;
}

// A missing file gives an empty string. spawn_listening relies on this for a log that the first
// run has not created yet.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Single quotes keep each path one word for the shell that popen runs in list_pairs.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

// mkdtemp replaces the XXXXXX of `pattern` in place, hence pattern.data(). files.folder is set
// before the certificate is made, so remove_broker_folder can still clean up after a certificate
// failure.
bool make_broker_folder(BrokerFiles& files, std::string& error) {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumbro-broker-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "mkdtemp failed";
    return false;
  }
  files.folder = pattern;
  files.cert = files.folder + "/cert.pem";
  files.key = files.folder + "/key.pem";
  files.db = files.folder + "/pairs.db";
  files.clock = files.folder + "/clock";
  files.log = files.folder + "/broker.log";
  if (!write_certificate(files.cert, files.key)) {
    error = "cannot make the test certificate";
    return false;
  }
  // The service reads its time from this file. Tests therefore start at TEST_START_TIME and move
  // time on with set_clock.
  set_clock(files, TEST_START_TIME);
  return true;
}

// Errors are ignored. The folder name is empty only when mkdtemp never succeeded, so there is then
// nothing to remove.
void remove_broker_folder(const BrokerFiles& files) {
  std::error_code ignored;
  if (!files.folder.empty()) std::filesystem::remove_all(files.folder, ignored);
}

namespace {

// Starts the program with stderr appended to the log. The kernel kills it
// when the thread that started it ends, so a test that dies (a crash, a
// signal) leaves no service running; call it from the test's own thread.
bool spawn_broker(const BrokerFiles& files, const std::string& listen, const std::vector<std::string>& extra,
                  pid_t& pid) {
  // The argument vector is built before fork because the child may only make async-signal-safe
  // calls, so it cannot allocate.
  std::vector<std::string> words = {LUMBRO_BROKER_PROGRAM, "--listen", listen, "--cert", files.cert,
                                    "--key", files.key, "--db", files.db, "--clock-file", files.clock};
  words.insert(words.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // The pointers point into `words`, which stays alive in the child until execve.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The parent's pid is recorded before fork so that the child can check, after prctl, that its
  // parent is still alive.
  pid_t parent = getpid();
  pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    int quiet = ::open("/dev/null", O_WRONLY);
    // The log is opened in append mode, so every run in the same folder adds to one log.
    // spawn_listening notes its size first to tell runs apart.
    int log = ::open(files.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (quiet < 0 || log < 0 || dup2(quiet, 1) < 0 || dup2(log, 2) < 0) _exit(127);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork and prctl, the death signal would never come, so the child
    // exits instead.
    if (getppid() != parent) _exit(127);
    // A failed exec ends the child with status 127, which run_broker_to_exit returns as if the
    // service had exited with 127.
    execve(LUMBRO_BROKER_PROGRAM, argv.data(), environ);
    _exit(127);
  }
  return pid > 0;
}

// This is a prefix test on each line, and atoll skips the spaces and stops at " kB". For example,
// "VmHWM:    12345 kB" gives 12345. A process that is gone or a field that is absent gives 0.
int64_t status_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field));
  }
  return 0;
}

}  // namespace

int64_t peak_rss_kib(pid_t pid) { return status_kib(pid, "VmHWM:"); }
int64_t current_rss_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }

// The pid is held in a local BrokerProcess, so stop_broker can end a service that outlives
// `seconds`. A death by signal and a time-out both return -1.
int run_broker_to_exit(const BrokerFiles& files, const std::string& listen, int seconds) {
  BrokerProcess process;
  if (!spawn_broker(files, listen, {}, process.pid)) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(process.pid, &status, WNOHANG) == process.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop_broker(process);
  return -1;
}

// Both steps share `log_start`, so the wait looks only at log lines written after this spawn.
bool start_broker(const BrokerFiles& files, BrokerProcess& process, std::string& error,
                  const std::vector<std::string>& extra, const std::string& listen) {
  size_t log_start = 0;
  return spawn_listening(files, process, error, extra, listen, log_start) &&
         wait_listening(files, process, error, log_start);
}

bool spawn_listening(const BrokerFiles& files, BrokerProcess& process, std::string& error,
                     const std::vector<std::string>& extra, const std::string& listen, size_t& log_start) {
  // Measuring the log before the spawn stops a "listening on" line from an earlier run in the same
  // folder from being taken as this one's.
  log_start = read_file(files.log).size();
  if (!spawn_broker(files, listen, extra, process.pid)) {
    error = "cannot start " LUMBRO_BROKER_PROGRAM;
    // Clearing pid makes a later stop_broker on this process return -1 without sending any signal.
    process.pid = -1;
    return false;
  }
  return true;
}

bool wait_listening(const BrokerFiles& files, BrokerProcess& process, std::string& error, size_t log_start) {
  auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string log = read_file(files.log).substr(log_start);
    size_t at = log.find(LISTENING);
    // The parser waits for the newline too, so a line that is still being written is never parsed.
    size_t end = at == std::string::npos ? std::string::npos : log.find('\n', at);
    if (end != std::string::npos) {
      std::string address = log.substr(at + sizeof LISTENING - 1, end - at - (sizeof LISTENING - 1));
      process.port = std::atoi(address.substr(address.rfind(':') + 1).c_str());
      return process.port > 0;
    }
    int status = 0;
    // waitpid reaps a service that exited early. The error then carries the log written since
    // log_start.
    if (waitpid(process.pid, &status, WNOHANG) == process.pid) {
      error = "lumbro-broker ended before listening: " + log;
      process.pid = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  error = "lumbro-broker did not report listening";
  stop_broker(process);
  return false;
}

// A pid that is already cleared (never started, or already stopped or reaped) returns -1 at once.
int stop_broker(BrokerProcess& process) {
  if (process.pid <= 0) return -1;
  kill(process.pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + STOP_TIMEOUT;
  int status = 0;
  int result = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(process.pid, &status, WNOHANG) == process.pid) {
      // Only a normal exit gives a status; ending by a signal gives -1.
      result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      process.pid = -1;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // After the grace period the service is sent SIGKILL. The blocking waitpid then reaps it, and
  // `result` stays -1.
  kill(process.pid, SIGKILL);
  waitpid(process.pid, &status, 0);
  process.pid = -1;
  return result;
}

void set_clock(const BrokerFiles& files, int64_t seconds) {
  // Written to a side file and renamed, so the service never reads half a number.
  std::string side = files.clock + ".new";
  // The temporary ofstream is flushed and closed at the end of this statement, before the rename
  // below.
  std::ofstream(side, std::ios::trunc) << seconds << "\n";
  std::error_code ignored;
  std::filesystem::rename(side, files.clock, ignored);
}

std::unique_ptr<httplib::SSLClient> make_client(const BrokerFiles& files, const BrokerProcess& process,
                                                const std::string& source_address) {
  auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", process.port);
  client->set_ca_cert_path(files.cert.c_str());
  client->enable_server_certificate_verification(true);
  client->set_connection_timeout(10, 0);
  client->set_read_timeout(30, 0);
  client->set_keep_alive(true);
  client->set_tcp_nodelay(true);
  if (!source_address.empty()) client->set_interface(source_address);
  return client;
}

Reply post(httplib::SSLClient& client, const std::string& body, const std::string& path) {
  Reply reply;
  httplib::Result result = client.Post(path.c_str(), body, "application/json; charset=utf-8");
  // With no HTTP answer at all, status stays 0.
  if (!result) return reply;
  reply.status = result->status;
  reply.content_type = result->get_header_value("Content-Type");
  reply.body = result->body;
  // Parsing without exceptions leaves a discarded value when the body is not JSON.
  reply.json = nlohmann::json::parse(reply.body, nullptr, false);
  return reply;
}

// dump() keeps the insertion order of ordered_json, so the keys are sent in the order the builders
// below list them.
Reply post(httplib::SSLClient& client, const nlohmann::ordered_json& body) { return post(client, body.dump()); }

std::vector<PairLine> list_pairs(const BrokerFiles& files, bool& ok) {
  std::vector<PairLine> pairs;
  std::string command = quoted(LUMBRO_BROKER_PROGRAM) + " pairs --db " + quoted(files.db) + " --clock-file " +
                        quoted(files.clock);
  FILE* output = popen(command.c_str(), "r");
  ok = output != nullptr;
  if (!ok) return pairs;
  char line[256];
  // A line longer than 255 characters is read in pieces, and each piece is parsed as its own line.
  while (std::fgets(line, sizeof line, output) != nullptr) {
    char code[32] = {};
    char state[32] = {};
    unsigned long long bytes = 0;
    char rest = 0;
    // The trailing %c catches extra text. "123456 claimed 42" yields 3 fields, but "123456 claimed
    // 42 x" yields 4 and clears ok. Each word is cut at 31 characters.
    if (std::sscanf(line, "%31s %31s %llu %c", code, state, &bytes, &rest) != 3) ok = false;
    // Every line is kept whether or not it parsed; `ok` tells the caller.
    pairs.push_back(PairLine{code, state, bytes});
  }
  // A nonzero status from pclose (the command failed or could not run) clears ok as well.
  ok = pclose(output) == 0 && ok;
  return pairs;
}

std::optional<PairLine> find_pair(const std::vector<PairLine>& pairs, const std::string& code) {
  for (const PairLine& pair : pairs) {
    if (pair.code == code) return pair;
  }
  return std::nullopt;
}

std::string read_log(const BrokerFiles& files) { return read_file(files.log); }

nlohmann::ordered_json registration(int64_t ram_gb, int64_t disk_gb, int64_t is_laptop, const std::string& model) {
  nlohmann::ordered_json request = {
      {"action", "create_old_pc_pair"},
      {"old_pc_name", "OLD-PC"},
      {"lan_ip", "10.77.0.1"},
      {"lan_port", 50123},
      {"specs",
       {{"cpu", "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz"},
        {"manufacturer", "Dell Inc."},
        {"model", model},
        {"gpu", "Intel(R) UHD Graphics 620"},
        {"ram_gb", ram_gb},
        {"disk_gb", disk_gb},
        {"is_laptop", is_laptop}}},
      {"scan_summary",
       {{"files_total", 1234},
        {"bytes_total", 5678901234},
        {"wifi_count", 3},
        {"chrome_bookmarks", 1},
        {"edge_bookmarks", 0},
        {"apps_mask", 4101}}}};
  return request;
}

nlohmann::ordered_json claim_request(const std::string& code, const std::string& new_pc_name) {
  return {{"action", "claim_pair_on_new_pc"}, {"pair_code", code}, {"new_pc_name", new_pc_name}};
}

nlohmann::ordered_json progress_request(const std::string& code, const std::string& lan_proof, uint64_t bytes) {
  return {{"action", "report_progress"}, {"pair_code", code}, {"lan_proof", lan_proof}, {"bytes_transferred", bytes}};
}

// Both completion reports use the same action. The new PC proves itself with lan_proof, while the
// old PC (below) sends pair_secret.
nlohmann::ordered_json complete_by_new_pc(const std::string& code, const std::string& lan_proof, uint64_t bytes) {
  return {{"action", "report_complete"}, {"pair_code", code}, {"lan_proof", lan_proof}, {"bytes_transferred", bytes}};
}

nlohmann::ordered_json complete_by_old_pc(const std::string& code, const std::string& pair_secret, uint64_t bytes) {
  return {{"action", "report_complete"},
          {"pair_code", code},
          {"pair_secret", pair_secret},
          {"bytes_transferred", bytes}};
}

// SHA-256 yields 32 bytes, or 64 hex characters. If HMAC fails, length stays 0 and the result is
// an empty string.
std::string hmac_sha256_hex(const std::string& key, const std::string& message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &length);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high nibble is written first, so the byte 0xA7 becomes "a7".
    hex += HEX[mac[i] >> 4];
    hex += HEX[mac[i] & 0x0F];
  }
  return hex;
}

std::string wizard_lan_proof(const std::string& lan_key_hex, const std::string& code) {
  // The key is the bytes of the hex text itself, not the decoded key. For example, code "123456"
  // gives the message "TALVO-PCL-REPORT:123456".
  return hmac_sha256_hex(lan_key_hex, "TALVO-PCL-REPORT:" + code);
}

namespace {

constexpr int IPV6_FREEBIND_OPTION = 78;  // IPV6_FREEBIND of <linux/in6.h>, which glibc's headers lack

// An IPv4 or IPv6 socket address for `address` and `port`; false when the
// text is neither.
bool socket_address(const std::string& address, int port, sockaddr_storage& out, socklen_t& length) {
  // Zeroing first leaves the unused fields (padding, flow info, scope id) at 0.
  out = sockaddr_storage{};
  // Both views alias `out`. inet_pton writes the address straight into place, and the family is
  // set only after it succeeds.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(uint16_t(port));
    length = sizeof *v4;
    return true;
  }
  if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(uint16_t(port));
    length = sizeof *v6;
    return true;
  }
  return false;
}

}  // namespace

bool raw_connect(const BrokerFiles& files, const BrokerProcess& process, const std::string& source_address,
                 bool handshake, RawConnection& out, int read_timeout_ms) {
  return raw_connect_to(files, "127.0.0.1", process.port, source_address, handshake, out, read_timeout_ms);
}

bool raw_connect_to(const BrokerFiles& files, const std::string& destination, int port,
                    const std::string& source_address, bool handshake, RawConnection& out, int read_timeout_ms) {
  // Resetting first means that on any failure `out` holds fd -1 and null pointers, so raw_close on
  // it does nothing.
  out = RawConnection{};
  // This is process-wide. SSL_write has no MSG_NOSIGNAL, so without it a write to a socket the
  // peer closed would end the test.
  signal(SIGPIPE, SIG_IGN);  // TLS writes to a socket the service closed
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t local_length = 0;
  socklen_t remote_length = 0;
  // The families must match, because a socket of one family cannot bind to an address of the
  // other. The local port is 0, so the kernel chooses it.
  if (!socket_address(source_address, 0, local, local_length) ||
      !socket_address(destination, port, remote, remote_length) || local.ss_family != remote.ss_family) {
    return false;
  }
  out.fd = socket(remote.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (out.fd < 0) return false;
  // For example, 2500 ms becomes {2, 500000}. recv and SSL_read then fail after that long, which
  // the readers below treat as the end.
  timeval timeout{read_timeout_ms / 1000, (read_timeout_ms % 1000) * 1000};
  setsockopt(out.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  int one = 1;
  setsockopt(out.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Sources the test network makes local by route rather than by address.
  setsockopt(out.fd, SOL_IP, IP_FREEBIND, &one, sizeof one);
  if (remote.ss_family == AF_INET6) setsockopt(out.fd, SOL_IPV6, IPV6_FREEBIND_OPTION, &one, sizeof one);
  // Binding before connect makes the connection leave from the source address.
  if (bind(out.fd, reinterpret_cast<sockaddr*>(&local), local_length) != 0 ||
      connect(out.fd, reinterpret_cast<sockaddr*>(&remote), remote_length) != 0) {
    raw_close(out);
    return false;
  }
  if (!handshake) return true;
  // Each connection owns its context, and raw_close frees it.
  out.context = SSL_CTX_new(TLS_client_method());
  bool ready = out.context != nullptr && SSL_CTX_load_verify_locations(out.context, files.cert.c_str(), nullptr) == 1;
  if (ready) {
    SSL_CTX_set_verify(out.context, SSL_VERIFY_PEER, nullptr);
    out.tls = SSL_new(out.context);
    ready = out.tls != nullptr && SSL_set_fd(out.tls, out.fd) == 1 && SSL_connect(out.tls) == 1;
  }
  // raw_close frees whatever was made so far and closes the socket.
  if (!ready) raw_close(out);
  return ready;
}

// Each pass checks whether the buffered bytes hold a complete first response and otherwise reads
// more. Bytes past that response are discarded with `stream`.
Reply raw_exchange(RawConnection& connection, const std::string& request) {
  if (!raw_send(connection, request)) return Reply{};
  std::string stream;
  char chunk[16384];
  for (;;) {
    size_t head_end = stream.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::vector<Reply> replies = parse_responses(stream);
      if (!replies.empty()) {
        std::string lower = stream.substr(0, head_end);
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        size_t length_at = lower.find("\r\ncontent-length: ");
        // 18 is the length of "\r\ncontent-length: ". A non-empty result from parse_responses
        // means the header was present.
        size_t length = length_at == std::string::npos ? 0 : size_t(std::atoll(lower.c_str() + length_at + 18));
        // For example, head_end 100 and length 20 need at least 124 bytes: the head, the four CRLF
        // bytes and the body.
        if (stream.size() >= head_end + 4 + length) return replies[0];
      }
    }
    int n = connection.tls != nullptr ? SSL_read(connection.tls, chunk, sizeof chunk)
                                      : int(::recv(connection.fd, chunk, sizeof chunk, 0));
    // A close, an error or the read time-out all give status 0.
    if (n <= 0) return Reply{};
    stream.append(chunk, size_t(n));
  }
}

// Both calls may write only part of the bytes, so the loop continues from `sent`. It returns false
// on the first failure.
bool raw_send(RawConnection& connection, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    int n = 0;
    if (connection.tls != nullptr) {
      n = SSL_write(connection.tls, bytes.data() + sent, int(bytes.size() - sent));
    } else {
      n = int(::send(connection.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL));
    }
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

// Returns what arrived before a close, an error or the time-out, and cannot tell which of these
// ended it.
std::string raw_read_all(RawConnection& connection) {
  std::string text;
  char chunk[16384];
  for (;;) {
    int n = connection.tls != nullptr ? SSL_read(connection.tls, chunk, sizeof chunk)
                                      : int(::recv(connection.fd, chunk, sizeof chunk, 0));
    if (n <= 0) return text;
    text.append(chunk, size_t(n));
  }
}

// This reads the socket directly, beneath any TLS layer, so the records are consumed undecrypted.
bool raw_closed_by_server(RawConnection& connection, int wait_ms) {
  // Drops whatever arrives (TLS records included) while it waits for the end.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watched{connection.fd, POLLIN, 0};
    // A poll that times out or fails returns false. `left` is clamped at 0, so a past deadline
    // polls once without waiting.
    if (poll(&watched, 1, int(std::max<int64_t>(0, left.count()))) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    // 0 is an orderly close, and an error such as a reset also counts as closed. Data that arrives
    // is dropped and the wait goes on.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
}

// The SSL object is freed before its context and then the socket is closed. The reset makes a
// second raw_close harmless.
void raw_close(RawConnection& connection) {
  if (connection.tls != nullptr) SSL_free(connection.tls);
  if (connection.context != nullptr) SSL_CTX_free(connection.context);
  if (connection.fd >= 0) ::close(connection.fd);
  connection = RawConnection{};
}

std::string http_request(const std::string& body, const std::string& headers, const std::string& method,
                         const std::string& path) {
  // Content-Length comes from the body's size; for example, body "{}" ends the request with
  // "Content-Length: 2\r\n\r\n{}". Extra headers go before it, so a caller's own Content-Length is
  // sent in addition.
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Stops at the first response without a full head, without a "HTTP/1.1 " start or without
// Content-Length. A body that has not fully arrived is cut short, which is why raw_exchange checks
// the length itself.
std::vector<Reply> parse_responses(const std::string& stream) {
  std::vector<Reply> replies;
  size_t at = 0;
  while (at < stream.size()) {
    size_t head_end = stream.find("\r\n\r\n", at);
    if (head_end == std::string::npos || stream.compare(at, 9, "HTTP/1.1 ") != 0) break;
    std::string head = stream.substr(at, head_end - at);
    std::string lower = head;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    size_t length_at = lower.find("\r\ncontent-length: ");
    if (length_at == std::string::npos) break;
    size_t length = size_t(std::atoll(head.c_str() + length_at + 18));
    size_t type_at = lower.find("\r\ncontent-type: ");
    Reply reply;
    // The status follows the 9-character "HTTP/1.1 ", so "HTTP/1.1 429 Too Many Requests" gives
    // 429.
    reply.status = std::atoi(head.c_str() + 9);
    if (type_at != std::string::npos) {
      // 16 is the length of "\r\ncontent-type: ". The value is taken from `head`, keeping its
      // case. If it is the last header line, find returns npos and the value runs to the end of
      // the head.
      reply.content_type = head.substr(type_at + 16, head.find("\r\n", type_at + 2) - type_at - 16);
    }
    reply.body = stream.substr(head_end + 4, length);
    reply.json = nlohmann::json::parse(reply.body, nullptr, false);
    replies.push_back(reply);
    // The next response starts right after this one's body.
    at = head_end + 4 + length;
  }
  return replies;
}

// Requires the exact length and only the characters 0-9 and a-f, so uppercase hex is rejected. An
// hmac_sha256_hex result passes with length 64.
bool is_lower_hex(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Exactly six ASCII digits; leading zeros are accepted.
bool is_six_digits(const std::string& text) {
  if (text.size() != 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}
