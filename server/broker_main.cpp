// lumbro-broker: the pairing service that introduces an old PC to a new PC.
//
//   lumbro-broker --listen ADDR:PORT --cert FILE --key FILE [--db FILE|postgresql://...] [--max-live-pairs N]
//                 [--proxy-from CIDR]... [--clock-file FILE]
//   lumbro-broker pairs [--db FILE|postgresql://...] [--clock-file FILE]
//
// The first form serves POST /pc_lumbro_api.php over HTTPS until SIGTERM or
// SIGINT; once it accepts connections it writes "lumbro-broker: listening on
// ADDR:PORT" to stderr (with the real port when PORT is 0), then one line per
// request. The second form prints the live pairs, one per line:
// "CODE STATE BYTES". The database defaults to lumbro-broker.db in the
// working folder; a postgresql:// connection string puts the service on a
// PostgreSQL database that several instances share.
#include <signal.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "broker_api.h"
#include "broker_crypto.h"
#include "broker_http.h"

namespace {

constexpr char DEFAULT_DB[] = "lumbro-broker.db";
constexpr int EXIT_RUNTIME = 1;
constexpr int EXIT_USAGE = 2;

constexpr char USAGE[] =
    "usage: lumbro-broker --listen ADDR:PORT --cert FILE --key FILE [--db FILE|postgresql://...]\n"
    "                     [--max-live-pairs N] [--proxy-from CIDR]... [--clock-file FILE]\n"
    "       lumbro-broker pairs [--db FILE|postgresql://...] [--clock-file FILE]\n";

struct Options {
  bool list_pairs = false;
  std::string listen;
  std::string cert;
  std::string key;
  std::string db = DEFAULT_DB;
  std::string clock_file;
  int64_t max_live_pairs = DEFAULT_MAX_LIVE_PAIRS;
  std::vector<Cidr> proxy_from;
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
    } else if (!options.list_pairs && name == "--proxy-from") {
      Cidr network;
      if (!parse_cidr(value, network)) return false;
      options.proxy_from.push_back(network);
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

int list_pairs(const Options& options) {
  BrokerStore store;
  std::string error;
  const std::string shown = redacted_url(options.db);
  if (!store_open(store, options.db, true, error)) {
    std::fprintf(stderr, "lumbro-broker: cannot open %s: %s\n", shown.c_str(), error.c_str());
    return EXIT_RUNTIME;
  }
  BrokerClock clock{options.clock_file};
  std::vector<PairSummary> pairs;
  bool listed = store_list_pairs(store, clock_now(clock), pairs);
  store_close(store);
  if (!listed) {
    std::fprintf(stderr, "lumbro-broker: cannot read the pairs from %s\n", shown.c_str());
    return EXIT_RUNTIME;
  }
  for (const PairSummary& pair : pairs) {
    std::printf("%s %s %" PRIu64 "\n", pair.code.c_str(), pair.state.c_str(), pair.bytes_transferred);
  }
  return 0;
}

int serve(const Options& options) {
  std::string host;
  int port = 0;
  if (!split_listen(options.listen, host, port)) {
    std::fprintf(stderr, "lumbro-broker: --listen wants ADDR:PORT, not %s\n", options.listen.c_str());
    return EXIT_USAGE;
  }
  // A peer that goes away mid-write must not kill the process.
  signal(SIGPIPE, SIG_IGN);
  // The database and its side files hold every secret: nobody else may read them.
  umask(077);

  Broker broker;
  broker.clock.clock_file = options.clock_file;
  broker.max_live_pairs = options.max_live_pairs;
  broker.counters = memory_counters(broker.memory_counters);
  if (!random_secret_hex(broker.stand_in_secret)) {
    std::fprintf(stderr, "lumbro-broker: the random source failed\n");
    return EXIT_RUNTIME;
  }
  std::string error;
  broker.shared = is_postgres_url(options.db);
  bool opened = broker.shared ? pg_pool_open(broker.pool, options.db, error)
                              : store_open(broker.store, options.db, false, error);
  if (!opened) {
    std::fprintf(stderr, "lumbro-broker: cannot open %s: %s\n", redacted_url(options.db).c_str(), error.c_str());
    return EXIT_RUNTIME;
  }
  if (!broker.shared) store_delete_expired(broker.store, clock_now(broker.clock));
  int status = serve_https(broker, host, port, options.cert, options.key, options.listen, options.proxy_from);
  if (broker.shared) {
    pg_pool_close(broker.pool);
  } else {
    store_close(broker.store);
  }
  if (status == 0) std::fprintf(stderr, "lumbro-broker: stopped\n");
  return status == 0 ? 0 : EXIT_RUNTIME;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
  }
  // Taken into `options`; the process list need not show it from here on.
  for (int i = 1; i < argc; ++i) hide_password_in_place(argv[i]);
  return options.list_pairs ? list_pairs(options) : serve(options);
}
