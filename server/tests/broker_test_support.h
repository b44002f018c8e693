// Test support for the broker service: a throw-away certificate, the real
// lumbro-broker program started on a free loopback port with its own folder
// (database, clock file, log), HTTPS clients that trust only that
// certificate, and readers for the `pairs` command and the log.
#pragma once
#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

constexpr int64_t TEST_START_TIME = 1700000000;  // the clock file's first value

struct BrokerFiles {
  std::string folder;  // made by make_broker_folder, removed by remove_broker_folder
  std::string cert;
  std::string key;
  std::string db;
  std::string clock;
  std::string log;
};

struct BrokerProcess {
  pid_t pid = -1;
  int port = 0;
};

struct Reply {
  int status = 0;              // 0: no HTTP answer at all
  std::string content_type;
  std::string body;
  nlohmann::json json;         // discarded when the body is not JSON
};

struct PairLine {
  std::string code;
  std::string state;
  uint64_t bytes = 0;
};

// A fresh folder with a self-signed certificate for 127.0.0.1, 198.18.0.1
// and 2001:db8::1 (the test network's broker addresses) and a clock
// file set to TEST_START_TIME. False (with `error`) when any step fails.
bool make_broker_folder(BrokerFiles& files, std::string& error);
void remove_broker_folder(const BrokerFiles& files);

// Starts lumbro-broker on `listen` (127.0.0.1 port 0 unless told) with the
// folder's files and `extra` arguments, stderr appended to the log, and waits
// for its "listening on" line.
bool start_broker(const BrokerFiles& files, BrokerProcess& process, std::string& error,
                  const std::vector<std::string>& extra = {}, const std::string& listen = "127.0.0.1:0");

// start_broker in two steps, so that several can be started at once:
// spawn_listening starts it and notes where its log stood (`log_start`),
// wait_listening waits for its "listening on" line after that point.
bool spawn_listening(const BrokerFiles& files, BrokerProcess& process, std::string& error,
                     const std::vector<std::string>& extra, const std::string& listen, size_t& log_start);
bool wait_listening(const BrokerFiles& files, BrokerProcess& process, std::string& error, size_t log_start);

// Runs lumbro-broker with the folder's files on `listen` and waits (at most
// `seconds`) for it to end by itself; its exit status, or -1 when it did not
// end in time (it is then stopped).
int run_broker_to_exit(const BrokerFiles& files, const std::string& listen, int seconds);

// The peak and the current resident size of a process, in KiB, from
// /proc/PID/status; 0 when unknown.
int64_t peak_rss_kib(pid_t pid);
int64_t current_rss_kib(pid_t pid);

// Sends SIGTERM and waits (at most 20 s) for the program to end; returns its
// exit status, or -1 when it did not end normally in time (it is then killed).
int stop_broker(BrokerProcess& process);

void set_clock(const BrokerFiles& files, int64_t seconds);

// An HTTPS client of the broker that verifies its certificate; with
// `source_address` its connections come from that loopback address.
std::unique_ptr<httplib::SSLClient> make_client(const BrokerFiles& files, const BrokerProcess& process,
                                                const std::string& source_address = std::string());

Reply post(httplib::SSLClient& client, const std::string& body, const std::string& path = "/pc_lumbro_api.php");
Reply post(httplib::SSLClient& client, const nlohmann::ordered_json& body);

// Runs `lumbro-broker pairs` on the folder's database and clock; `ok` is
// false when it fails or prints a line that is not "CODE STATE BYTES".
std::vector<PairLine> list_pairs(const BrokerFiles& files, bool& ok);
// The line of `code`, or none.
std::optional<PairLine> find_pair(const std::vector<PairLine>& pairs, const std::string& code);

std::string read_log(const BrokerFiles& files);

// A registration as the wizard sends it, with these specs.
nlohmann::ordered_json registration(int64_t ram_gb = 8, int64_t disk_gb = 256, int64_t is_laptop = 0,
                            const std::string& model = "OptiPlex 7010");
nlohmann::ordered_json claim_request(const std::string& code, const std::string& new_pc_name = "NEW-PC");
nlohmann::ordered_json progress_request(const std::string& code, const std::string& lan_proof, uint64_t bytes);
nlohmann::ordered_json complete_by_new_pc(const std::string& code, const std::string& lan_proof, uint64_t bytes);
nlohmann::ordered_json complete_by_old_pc(const std::string& code, const std::string& pair_secret, uint64_t bytes);

// HMAC-SHA256 as lowercase hex, computed with OpenSSL independently of the
// service's code.
std::string hmac_sha256_hex(const std::string& key, const std::string& message);

// The proof the wizard sends: key = the LAN key's hex text.
std::string wizard_lan_proof(const std::string& lan_key_hex, const std::string& code);

// A raw connection to the broker, for requests no HTTP client would send:
// plain TCP, or TLS (trusting only the test certificate) on top of it.
struct RawConnection {
  int fd = -1;
  SSL_CTX* context = nullptr;
  SSL* tls = nullptr;
};

// Connects from `source_address` (any loopback address) and, with
// `handshake`, completes the TLS handshake. Reads wait at most
// `read_timeout_ms`.
bool raw_connect(const BrokerFiles& files, const BrokerProcess& process, const std::string& source_address,
                 bool handshake, RawConnection& out, int read_timeout_ms = 10000);
// The same to `destination` (IPv4 or IPv6, of the same family as
// `source_address`) and `port`; the source need not be an address of this
// host, only routed to it (IP_FREEBIND).
bool raw_connect_to(const BrokerFiles& files, const std::string& destination, int port,
                    const std::string& source_address, bool handshake, RawConnection& out,
                    int read_timeout_ms = 10000);
bool raw_send(RawConnection& connection, const std::string& bytes);
// Sends one request and reads its one answer (Content-Length framing),
// leaving the connection open for the next; status 0 when none came.
Reply raw_exchange(RawConnection& connection, const std::string& request);
// Reads until the server closes the connection, an error or the read time-out.
std::string raw_read_all(RawConnection& connection);
// True when the server has closed the connection (waits at most `wait_ms`).
bool raw_closed_by_server(RawConnection& connection, int wait_ms);
void raw_close(RawConnection& connection);

// An HTTP/1.1 request to the API path; `headers` are extra header lines,
// each ending in CRLF.
std::string http_request(const std::string& body, const std::string& headers = std::string(),
                         const std::string& method = "POST", const std::string& path = "/pc_lumbro_api.php");

// The answers in a stream of HTTP/1.1 responses with Content-Length, in order.
std::vector<Reply> parse_responses(const std::string& stream);

bool is_lower_hex(const std::string& text, size_t length);
bool is_six_digits(const std::string& text);
