// broker_load_client: drives a running lumbro-broker with many keep-alive
// HTTPS clients and prints the throughput it got.
//
//   broker_load_client --port N --ca CERT [--clients 128] [--seconds 20] [--timeout 20]
//                      [--first-source 127.0.20.1]
//
// Each client connects from its own loopback address (127.0.20.1,
// 127.0.20.2, ... so that per-address limits see 128 different users),
// registers one pair, then, once every client has registered or given up,
// alternates a claim of its pair and a progress report with the pair's LAN
// proof, one request at a time on its kept-alive connection, for the given
// number of seconds. A request that fails (connection error, time-out, a
// status other than 200) counts as an error; after a connection error or a
// time-out the client reconnects. A connection the service closes after an
// answer (Connection: close) is reopened without counting an error.
//
// One line of JSON goes to stdout: the clients that got at least one
// answer 200 in the window, the requests so answered, errors, requests/s
// (answered and failed), latency p50/p99 in ms, and the CPU seconds this
// program used, so it can be seen not to be the bottleneck.
//
// Written on Asio coroutines: one thread drives every client (so nothing
// here needs a lock), and the generator costs far less CPU than the service
// it measures.
#include <sys/resource.h>

#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without it

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "broker_crypto.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr char API_PATH[] = "/pc_lumbro_api.php";

// The wizard's registration, as the Python bench sends it.
constexpr char REGISTRATION[] =
    R"({"action": "create_old_pc_pair", "old_pc_name": "OLD-PC", "lan_ip": "10.77.0.1", "lan_port": 50123,)"
    R"( "specs": {"cpu": "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", "manufacturer": "Dell Inc.",)"
    R"( "model": "OptiPlex 7010", "gpu": "Intel(R) UHD Graphics 620", "ram_gb": 8, "disk_gb": 256,)"
    R"( "is_laptop": 0}, "scan_summary": {"files_total": 1234, "bytes_total": 5678901234, "wifi_count": 3,)"
    R"( "chrome_bookmarks": 1, "edge_bookmarks": 0, "apps_mask": 4101}})";

struct Options {
  int port = 0;
  std::string ca;
  int clients = 128;
  double seconds = 20;
  int timeout_seconds = 20;
  std::string first_source = "127.0.20.1";
};

struct Totals {
  int registered = 0;         // clients that registered or gave up
  Clock::time_point began{};  // the window, set when the last client is ready
  Clock::time_point ends{};
  bool open = false;
};

struct Shared {
  Options options;
  ssl::context tls{ssl::context::tls_client};
  asio::io_context io;
  asio::steady_timer gate{io};  // clients wait on it until the window opens
  Totals totals;
};

struct Tally {
  long ok = 0;
  long errors = 0;
  std::vector<double> latencies_ms;
};

using Stream = beast::ssl_stream<beast::tcp_stream>;

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--port") {
      o.port = std::atoi(value);
    } else if (name == "--ca") {
      o.ca = value;
    } else if (name == "--clients") {
      o.clients = std::atoi(value);
    } else if (name == "--seconds") {
      o.seconds = std::atof(value);
    } else if (name == "--timeout") {
      o.timeout_seconds = std::atoi(value);
    } else if (name == "--first-source") {
      o.first_source = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && o.port > 0 && !o.ca.empty() && o.clients > 0 && o.clients <= 60000 && o.seconds > 0 &&
         o.timeout_seconds > 0;
}

// The n-th source address counting up from `first` (127.0.20.1 + 300 =
// 127.0.21.45), so that every client is a different address.
asio::ip::address_v4 source_address(const std::string& first, int n) {
  return asio::ip::address_v4(asio::ip::make_address_v4(first).to_uint() + unsigned(n));
}

asio::awaitable<std::unique_ptr<Stream>> open_connection(Shared& shared, int index, error_code& ec) {
  auto stream = std::make_unique<Stream>(shared.io, shared.tls);
  tcp::socket& socket = beast::get_lowest_layer(*stream).socket();
  tcp::endpoint source(source_address(shared.options.first_source, index), 0);
  socket.open(tcp::v4(), ec);
  if (!ec) socket.bind(source, ec);
  if (!ec) socket.set_option(tcp::no_delay(true), ec);
  if (ec) co_return nullptr;
  beast::get_lowest_layer(*stream).expires_after(std::chrono::seconds(shared.options.timeout_seconds));
  co_await beast::get_lowest_layer(*stream).async_connect(
      tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(shared.options.port)),
      asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return nullptr;
  co_await stream->async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return nullptr;
  co_return stream;
}

// One request and its answer. `status` is 0 when the exchange failed;
// `keep` false when the connection cannot be used again.
asio::awaitable<void> ask(Shared& shared, Stream& stream, beast::flat_buffer& buffer, std::string body,
                               int& status, std::string& answer, bool& keep) {
  http::request<http::string_body> request{http::verb::post, API_PATH, 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::content_type, "application/json");
  request.keep_alive(true);
  request.body() = std::move(body);
  request.prepare_payload();
  error_code ec;
  status = 0;
  keep = false;
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(shared.options.timeout_seconds));
  co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  http::response<http::string_body> response;
  co_await http::async_read(stream, buffer, response, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  status = int(response.result_int());
  answer = std::move(response.body());
  keep = response.keep_alive();
}

std::string claim_body(const std::string& code) {
  return R"({"action": "claim_pair_on_new_pc", "pair_code": ")" + code + R"(", "new_pc_name": "NEW-PC"})";
}

std::string progress_body(const std::string& code, const std::string& proof, long n) {
  return R"({"action": "report_progress", "pair_code": ")" + code + R"(", "lan_proof": ")" + proof +
         R"(", "bytes_transferred": )" + std::to_string(n) + "}";
}

void client_ready(Shared& shared) {
  Totals& t = shared.totals;
  if (++t.registered < shared.options.clients) return;
  t.began = Clock::now();
  t.ends = t.began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(shared.options.seconds));
  t.open = true;
  shared.gate.cancel();
}

asio::awaitable<void> run_client(Shared& shared, int index, Tally& tally) {
  error_code ec;
  beast::flat_buffer buffer;
  std::unique_ptr<Stream> stream = co_await open_connection(shared, index, ec);
  std::string code = "000000";
  std::string proof(64, '0');
  if (stream) {
    int status = 0;
    std::string answer;
    bool keep = false;
    co_await ask(shared, *stream, buffer, std::string(REGISTRATION), status, answer, keep);
    nlohmann::json pair = nlohmann::json::parse(answer, nullptr, false);
    if (status == 200 && pair.is_object() && pair.contains("pair_code") && pair.contains("lan_key_hex")) {
      code = pair["pair_code"].get<std::string>();
      lan_proof_for(pair["lan_key_hex"].get<std::string>(), code, proof);
    }
    if (!keep) stream.reset();
  }
  client_ready(shared);
  if (!shared.totals.open) co_await shared.gate.async_wait(asio::redirect_error(asio::use_awaitable, ec));

  const std::string claim = claim_body(code);
  long n = 0;
  while (Clock::now() < shared.totals.ends) {
    if (!stream) {
      buffer.clear();
      stream = co_await open_connection(shared, index, ec);
      if (!stream) {
        if (Clock::now() < shared.totals.ends) tally.errors += 1;
        continue;
      }
    }
    int status = 0;
    std::string answer;
    bool keep = false;
    Clock::time_point asked = Clock::now();
    std::string body = n % 2 == 0 ? claim : progress_body(code, proof, n);
    co_await ask(shared, *stream, buffer, std::move(body), status, answer, keep);
    Clock::time_point answered = Clock::now();
    if (answered <= shared.totals.ends) {
      if (status == 200) {
        tally.ok += 1;
      } else {
        tally.errors += 1;
      }
      tally.latencies_ms.push_back(std::chrono::duration<double, std::milli>(answered - asked).count());
    }
    if (!keep || status == 0) stream.reset();
    n += 1;
  }
}

double cpu_seconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  auto shared = std::make_unique<Shared>();
  if (!parse_options(argc, argv, shared->options)) {
    std::fputs("usage: broker_load_client --port N --ca CERT [--clients 128] [--seconds 20]\n"
               "                          [--timeout 20] [--first-source 127.0.20.1]\n",
               stderr);
    return 2;
  }
  error_code ec;
  shared->tls.load_verify_file(shared->options.ca, ec);
  if (ec) {
    std::fprintf(stderr, "broker_load_client: cannot read %s\n", shared->options.ca.c_str());
    return 1;
  }
  shared->tls.set_verify_mode(ssl::verify_peer);
  shared->gate.expires_at(Clock::time_point::max());

  std::vector<Tally> tallies(size_t(shared->options.clients));
  for (int i = 0; i < shared->options.clients; ++i) {
    asio::co_spawn(shared->io, run_client(*shared, i, tallies[size_t(i)]), asio::detached);
  }
  double cpu_before = cpu_seconds();
  shared->io.run();
  double cpu = cpu_seconds() - cpu_before;

  long ok = 0;
  long errors = 0;
  int served = 0;
  std::vector<double> latencies;
  for (Tally& t : tallies) {
    served += t.ok > 0 ? 1 : 0;
    ok += t.ok;
    errors += t.errors;
    latencies.insert(latencies.end(), t.latencies_ms.begin(), t.latencies_ms.end());
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies.empty() ? 0.0 : latencies[size_t(double(latencies.size() - 1) * q)]; };
  double window = std::chrono::duration<double>(shared->totals.ends - shared->totals.began).count();
  std::printf("{\"clients\": %d, \"clients_served\": %d, \"seconds\": %.1f, \"ok\": %ld, \"errors\": %ld,"
              " \"requests_per_second\": %.0f, \"p50_ms\": %.1f, \"p99_ms\": %.1f, \"client_cpu_seconds\": %.2f}\n",
              shared->options.clients, served, window, ok, errors, double(ok + errors) / window, at(0.5), at(0.99),
              cpu);
  return 0;
}
