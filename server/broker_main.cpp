// lumbro-broker: the pairing service that introduces an old PC to a new PC.
//
//   lumbro-broker --listen ADDR:PORT --cert FILE --key FILE [--db FILE] [--clock-file FILE]
//   lumbro-broker pairs [--db FILE] [--clock-file FILE]
//
// The first form serves POST /pc_lumbro_api.php over HTTPS until SIGTERM or
// SIGINT; once it accepts connections it writes "lumbro-broker: listening on
// ADDR:PORT" to stderr (with the real port when PORT is 0), then one line per
// request. The second form prints the live pairs, one per line:
// "CODE STATE BYTES". The database defaults to lumbro-broker.db in the
// working folder.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "broker_api.h"
#include "broker_crypto.h"

namespace {

constexpr char API_PATH[] = "/pc_lumbro_api.php";
constexpr char DEFAULT_DB[] = "lumbro-broker.db";
constexpr char JSON_TYPE[] = "application/json";
constexpr int WORKER_THREADS = 32;
constexpr size_t KEEP_ALIVE_REQUESTS = 1000;
constexpr time_t READ_TIMEOUT_SECONDS = 10;
constexpr time_t WRITE_TIMEOUT_SECONDS = 10;
constexpr int EXIT_RUNTIME = 1;
constexpr int EXIT_USAGE = 2;

constexpr char USAGE[] =
    "usage: lumbro-broker --listen ADDR:PORT --cert FILE --key FILE [--db FILE] [--max-live-pairs N]\n"
    "                     [--clock-file FILE]\n"
    "       lumbro-broker pairs [--db FILE] [--clock-file FILE]\n";

struct Options {
  bool list_pairs = false;
  std::string listen;
  std::string cert;
  std::string key;
  std::string db = DEFAULT_DB;
  std::string clock_file;
  int64_t max_live_pairs = DEFAULT_MAX_LIVE_PAIRS;
};

// A whole number from 1 to 10^9, digits only.
bool parse_count(const std::string& text, int64_t& out) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoll(text);
  return out >= 1 && out <= 1000000000;
}

bool parse_options(int argc, char** argv, Options& options) {
  int at = 1;
  if (argc > 1 && std::strcmp(argv[1], "pairs") == 0) {
    options.list_pairs = true;
    at = 2;
  }
  for (; at < argc; at += 2) {
    std::string name = argv[at];
    if (at + 1 >= argc) return false;
    std::string value = argv[at + 1];
    if (name == "--db") {
      options.db = value;
    } else if (name == "--clock-file") {
      options.clock_file = value;
    } else if (!options.list_pairs && name == "--listen") {
      options.listen = value;
    } else if (!options.list_pairs && name == "--cert") {
      options.cert = value;
    } else if (!options.list_pairs && name == "--key") {
      options.key = value;
    } else if (!options.list_pairs && name == "--max-live-pairs") {
      if (!parse_count(value, options.max_live_pairs)) return false;
    } else {
      return false;
    }
  }
  return options.list_pairs || (!options.listen.empty() && !options.cert.empty() && !options.key.empty());
}

// "ADDR:PORT" or "[IPV6]:PORT"; PORT 0 asks for any free port.
bool split_listen(const std::string& text, std::string& host, int& port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  long value = 0;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
    if (value > 65535) return false;
  }
  port = int(value);
  return true;
}

// One line per request: action, result, status, client address. Never a
// code, secret, key, token or proof.
void log_request(const std::string& action, const std::string& result, int status, const std::string& client) {
  std::fprintf(stderr, "lumbro-broker: request action=%s result=%s status=%d client=%s\n", action.c_str(),
               result.c_str(), status, client.c_str());
}

int list_pairs(const Options& options) {
  BrokerStore store;
  std::string error;
  if (!store_open(store, options.db, true, error)) {
    std::fprintf(stderr, "lumbro-broker: cannot open %s: %s\n", options.db.c_str(), error.c_str());
    return EXIT_RUNTIME;
  }
  BrokerClock clock{options.clock_file};
  std::vector<PairSummary> pairs;
  bool listed = store_list_pairs(store, clock_now(clock), pairs);
  store_close(store);
  if (!listed) {
    std::fprintf(stderr, "lumbro-broker: cannot read the pairs from %s\n", options.db.c_str());
    return EXIT_RUNTIME;
  }
  for (const PairSummary& pair : pairs) {
    std::printf("%s %s %" PRIu64 "\n", pair.code.c_str(), pair.state.c_str(), pair.bytes_transferred);
  }
  return 0;
}

// Statuses that cpp-httplib produces itself, before our handler runs.
BrokerAnswer answer_for_transport_error(int status) {
  if (status == 413) return failure_answer(400, "-", "too_large", "The request is larger than 64 KiB.");
  if (status == 404) return failure_answer(404, "-", "no_such_page", "There is nothing at this address.");
  return failure_answer(status, "-", "bad_http", "The request could not be read.");
}

int serve(const Options& options) {
  std::string host;
  int port = 0;
  if (!split_listen(options.listen, host, port)) {
    std::fprintf(stderr, "lumbro-broker: --listen wants ADDR:PORT, not %s\n", options.listen.c_str());
    return EXIT_USAGE;
  }

  // SIGTERM and SIGINT are taken by one thread with sigwait, so every other
  // thread (the server's workers included) starts with them blocked. A peer
  // that goes away mid-write must not kill the process with SIGPIPE.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The database and its side files hold every secret: nobody else may read them.
  umask(077);
  Broker broker;
  broker.clock.clock_file = options.clock_file;
  broker.max_live_pairs = options.max_live_pairs;
  if (!random_secret_hex(broker.stand_in_secret)) {
    std::fprintf(stderr, "lumbro-broker: the random source failed\n");
    return EXIT_RUNTIME;
  }
  std::string error;
  if (!store_open(broker.store, options.db, false, error)) {
    std::fprintf(stderr, "lumbro-broker: cannot open %s: %s\n", options.db.c_str(), error.c_str());
    return EXIT_RUNTIME;
  }
  store_delete_expired(broker.store, clock_now(broker.clock));

  httplib::SSLServer server(options.cert.c_str(), options.key.c_str());
  if (!server.is_valid()) {
    std::fprintf(stderr, "lumbro-broker: cannot use the certificate %s with the key %s\n", options.cert.c_str(),
                 options.key.c_str());
    store_close(broker.store);
    return EXIT_RUNTIME;
  }
  server.new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
  server.set_payload_max_length(MAX_BODY_BYTES);
  server.set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
  server.set_read_timeout(READ_TIMEOUT_SECONDS, 0);
  server.set_write_timeout(WRITE_TIMEOUT_SECONDS, 0);
  // Headers and body leave in separate writes; without this each answer
  // can wait for the client's delayed acknowledgement.
  server.set_tcp_nodelay(true);

  server.Post(API_PATH, [&broker](const httplib::Request& request, httplib::Response& response) {
    BrokerAnswer answer = handle_api_request(broker, request.body, request.remote_addr);
    response.status = answer.status;
    response.set_content(answer.body, JSON_TYPE);
    log_request(answer.action, answer.result, answer.status, request.remote_addr);
  });
  // Runs for every answer of status 400 and up; ours already have a body.
  httplib::Server::HandlerWithResponse on_error = [](const httplib::Request& request, httplib::Response& response) {
    if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    BrokerAnswer answer = answer_for_transport_error(response.status);
    response.status = answer.status;
    response.set_content(answer.body, JSON_TYPE);
    log_request(answer.action, answer.result, answer.status, request.remote_addr);
    return httplib::Server::HandlerResponse::Handled;
  };
  server.set_error_handler(on_error);
  server.set_exception_handler([](const httplib::Request& request, httplib::Response& response, std::exception_ptr) {
    BrokerAnswer answer = failure_answer(500, "-", "internal_error", "The pairing service has a problem.");
    response.status = answer.status;
    response.set_content(answer.body, JSON_TYPE);
    log_request(answer.action, answer.result, answer.status, request.remote_addr);
  });

  bool bound = false;
  if (port == 0) {
    port = server.bind_to_any_port(host);
    bound = port > 0;
  } else {
    bound = server.bind_to_port(host, port);
  }
  if (!bound) {
    std::fprintf(stderr, "lumbro-broker: cannot listen on %s\n", options.listen.c_str());
    store_close(broker.store);
    return EXIT_RUNTIME;
  }

  // The listening socket is open, so connections made from now on wait in
  // its backlog until the loop below takes them.
  std::fprintf(stderr, "lumbro-broker: listening on %s:%d\n", host.c_str(), port);

  std::atomic<bool> serving_done{false};
  std::thread stopper([&] {
    int received = 0;
    sigwait(&stop_signals, &received);
    if (serving_done.load()) return;
    std::fprintf(stderr, "lumbro-broker: stopping on signal %d\n", received);
    // stop() does nothing until the loop has started; repeat until it ends.
    while (!serving_done.load()) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  bool served = server.listen_after_bind();
  serving_done.store(true);
  pthread_kill(stopper.native_handle(), SIGTERM);  // wakes the stopper if no signal came
  stopper.join();
  store_close(broker.store);
  std::fprintf(stderr, "lumbro-broker: stopped\n");
  return served ? 0 : EXIT_RUNTIME;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
  }
  return options.list_pairs ? list_pairs(options) : serve(options);
}
