// The broker's HTTPS front (see broker_http.h).
//
// Each connection is one Connection object kept alive by the handlers of its
// pending operation; when the chain ends (error, deadline, refusal) the last
// handler lets it go and its socket closes. Every operation of a connection
// runs on its own strand, so a connection is never touched by two threads at
// once, while different connections run on all the threads.
#include "broker_http.h"

#include <openssl/ssl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "broker_limits.h"
#include "broker_proxy.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char API_PATH[] = "/pc_lumbro_api.php";
constexpr char JSON_TYPE[] = "application/json";
constexpr int MIN_THREADS = 4;
// After a refusal the service stops sending and reads (and drops) what the
// client still sends, for a while, before closing: closing a socket with
// unread data resets the connection, and the client could lose the answer.
constexpr size_t LINGER_MAX_BYTES = 1024 * 1024;
constexpr int LINGER_SECONDS = 2;
// On SIGTERM requests already read get this long to be answered.
constexpr int STOP_GRACE_MILLISECONDS = 2000;
constexpr size_t BUFFER_LIMIT = MAX_HEADER_BYTES + MAX_BODY_BYTES + 16 * 1024;

// One line per request: action, result, status, client address. Never a
// code, secret, key, token or proof.
void log_request(const BrokerAnswer& answer, const std::string& client) {
  std::fprintf(stderr, "lumbro-broker: request action=%s result=%s status=%d client=%s\n", answer.action.c_str(),
               answer.result.c_str(), answer.status, client.c_str());
}

// Connections held per client and in all.
struct ConnectionCounts {
  std::mutex lock;
  std::unordered_map<std::string, int> by_client;
  int total = 0;
  int limit = MAX_CONNECTIONS;
};

// Admits a connection when every network of the client holds fewer than
// its width's share and the service fewer than its limit.
bool admit_connection(ConnectionCounts& counts, const ClientNetworks& client) {
  std::lock_guard<std::mutex> hold(counts.lock);
  if (counts.total >= counts.limit) return false;
  for (int i = 0; i < client.count; ++i) {
    auto found = counts.by_client.find(client.keys[i]);
    int held = found == counts.by_client.end() ? 0 : found->second;
    if (held >= CONNECTIONS_PER_WIDTH[i]) return false;
  }
  for (int i = 0; i < client.count; ++i) counts.by_client[client.keys[i]] += 1;
  counts.total += 1;
  return true;
}

void release_connection(ConnectionCounts& counts, const ClientNetworks& client) {
  std::lock_guard<std::mutex> hold(counts.lock);
  for (int i = 0; i < client.count; ++i) {
    auto found = counts.by_client.find(client.keys[i]);
    if (found != counts.by_client.end() && --found->second <= 0) counts.by_client.erase(found);
  }
  counts.total -= 1;
}

struct Service {
  explicit Service(Broker& served) : broker(served) {}
  Broker& broker;
  asio::thread_pool* database_workers = nullptr;  // shared database: where API requests run
  std::vector<Cidr> proxy_from;                   // balancers whose PROXY headers are believed
  ConnectionCounts counts;
  std::atomic<int> in_hand{0};  // requests read (headers at least) and not answered yet
  std::atomic<bool> stopping{false};
};

struct Connection {
  Connection(Service& owner, tcp::socket socket, ssl::context& context, std::string peer, ClientNetworks networks)
      : service(owner), stream(std::move(socket), context), address(std::move(peer)), client(std::move(networks)) {}
  ~Connection() {
    if (in_hand) service.in_hand.fetch_sub(1);
    if (admitted) release_connection(service.counts, client);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Service& service;
  beast::ssl_stream<beast::tcp_stream> stream;
  beast::flat_buffer buffer{BUFFER_LIMIT};
  std::optional<http::request_parser<http::string_body>> parser;
  http::response<http::string_body> response;
  std::string address;  // the peer, for the log and the API's limits
  ClientNetworks client;  // the peer's networks, for the connection limits
  bool admitted = true;   // counted in the connection limits (a balancer's connection: once its header is read)
  unsigned char proxy_header[PROXY_MAX_BYTES];
  int served = 0;
  bool in_hand = false;
  size_t lingered = 0;
  char discard[4096];
};

using ConnectionPtr = std::shared_ptr<Connection>;

beast::tcp_stream& tcp_of(const ConnectionPtr& c) { return beast::get_lowest_layer(c->stream); }

void read_next(ConnectionPtr c);

void set_in_hand(const ConnectionPtr& c, bool value) {
  if (c->in_hand == value) return;
  c->in_hand = value;
  if (value) {
    c->service.in_hand.fetch_add(1);
  } else {
    c->service.in_hand.fetch_sub(1);
  }
}

void drain(ConnectionPtr c) {
  tcp_of(c).async_read_some(asio::buffer(c->discard), [c](error_code ec, size_t n) {
    c->lingered += n;
    if (!ec && c->lingered < LINGER_MAX_BYTES) drain(c);
  });
}

// Ends the connection after its last answer: no more writes, then reads
// dropped until the client closes, 1 MiB or 2 s, whichever comes first.
void close_after_answer(const ConnectionPtr& c) {
  error_code ignored;
  tcp_of(c).socket().shutdown(tcp::socket::shutdown_send, ignored);
  tcp_of(c).expires_after(seconds(LINGER_SECONDS));
  drain(c);
}

void send_answer(const ConnectionPtr& c, const BrokerAnswer& answer, bool keep_alive) {
  log_request(answer, c->address);
  c->response = {};
  c->response.version(11);
  c->response.result(static_cast<unsigned>(answer.status));
  c->response.set(http::field::content_type, JSON_TYPE);
  c->response.body() = answer.body;
  c->response.keep_alive(keep_alive);
  c->response.prepare_payload();
  c->served += 1;
  tcp_of(c).expires_after(seconds(WRITE_DEADLINE_SECONDS));
  http::async_write(c->stream, c->response, [c, keep_alive](error_code ec, size_t) {
    set_in_hand(c, false);
    if (ec) return;
    if (keep_alive) {
      read_next(c);
    } else {
      close_after_answer(c);
    }
  });
}

// Refuses what could not be read as a request, and closes the connection.
void refuse(const ConnectionPtr& c, int status, const char* result, const char* text) {
  set_in_hand(c, true);
  send_answer(c, failure_answer(status, "-", result, text), false);
}

bool is_http_error(const error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::bad_method).category();
}

// Refuses a failed read when the client sent something wrong; a timeout or a
// dropped connection just ends it.
void refuse_bad_read(const ConnectionPtr& c, const error_code& ec) {
  if (ec == http::error::body_limit || ec == http::error::buffer_overflow) {
    refuse(c, 400, "too_large", "The request is larger than 64 KiB.");
  } else if (ec == http::error::header_limit) {
    refuse(c, 400, "bad_http", "The request headers are larger than 8 KiB.");
  } else if (is_http_error(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
    refuse(c, 400, "bad_http", "The request could not be read.");
  }
}

BrokerAnswer api_answer(const ConnectionPtr& c) {
  try {
    return handle_api_request(c->service.broker, c->parser->get().body(), c->address);
  } catch (const std::exception&) {
    return failure_answer(500, "-", "internal_error", "The pairing service has a problem.");
  }
}

// On a shared database a request waits on the network for its answers, so
// it runs on the database workers, and a slow database holds up only the
// requests that need it; the answer goes back on the connection's strand.
void answer_request(const ConnectionPtr& c) {
  http::request<http::string_body>& request = c->parser->get();
  std::string target(request.target());
  target = target.substr(0, target.find('?'));
  bool keep_alive = request.keep_alive() && c->served + 1 < MAX_REQUESTS_PER_CONNECTION && !c->service.stopping;
  if (request.method() != http::verb::post || target != API_PATH) {
    return send_answer(c, failure_answer(404, "-", "no_such_page", "There is nothing at this address."), keep_alive);
  }
  if (c->service.database_workers == nullptr) return send_answer(c, api_answer(c), keep_alive);
  asio::post(*c->service.database_workers, [c, keep_alive] {
    BrokerAnswer answer = api_answer(c);
    asio::post(c->stream.get_executor(), [c, answer, keep_alive] { send_answer(c, answer, keep_alive); });
  });
}

void on_header(const ConnectionPtr& c, const error_code& ec) {
  if (ec) return refuse_bad_read(c, ec);
  set_in_hand(c, true);
  http::request<http::string_body>& request = c->parser->get();
  beast::string_view encoding = request[http::field::content_encoding];
  if (!encoding.empty() && !beast::iequals(encoding, "identity")) {
    return refuse(c, 400, "encoded", "The request must not be compressed.");
  }
  http::async_read(c->stream, c->buffer, *c->parser, [c](error_code read_ec, size_t) {
    if (read_ec) return refuse_bad_read(c, read_ec);
    answer_request(c);
  });
}

// Reads one request: headers first (so that the length and the encoding are
// checked before any of the body is taken), then the body, all within one
// deadline: a new one of REQUEST_DEADLINE_SECONDS with `new_deadline`, else
// the one already running (the first request shares the handshake's).
void read_request(const ConnectionPtr& c, bool new_deadline) {
  c->parser.emplace();
  c->parser->header_limit(MAX_HEADER_BYTES);
  c->parser->body_limit(MAX_BODY_BYTES);
  if (new_deadline) tcp_of(c).expires_after(seconds(REQUEST_DEADLINE_SECONDS));
  http::async_read_header(c->stream, c->buffer, *c->parser, [c](error_code ec, size_t) { on_header(c, ec); });
}

// Waits (idle deadline) for the first bytes of the next request unless a
// pipelined one is already buffered.
void read_next(ConnectionPtr c) {
  if (c->service.stopping || c->served >= MAX_REQUESTS_PER_CONNECTION) return close_after_answer(c);
  if (c->buffer.size() > 0) return read_request(c, true);
  tcp_of(c).expires_after(seconds(IDLE_DEADLINE_SECONDS));
  c->stream.async_read_some(c->buffer.prepare(MAX_HEADER_BYTES), [c](error_code ec, size_t n) {
    if (ec) return;
    c->buffer.commit(n);
    read_request(c, true);
  });
}

// The TLS handshake and the first request share one deadline, so a client
// that trickles both is closed at FIRST_REQUEST_DEADLINE_SECONDS, not at the
// sum of two.
void start_connection(const ConnectionPtr& c) {
  tcp_of(c).expires_after(seconds(FIRST_REQUEST_DEADLINE_SECONDS));
  c->stream.async_handshake(ssl::stream_base::server, [c](error_code ec) {
    if (ec) return;
    read_request(c, false);
  });
}

// Takes the client's address from the rest of a PROXY header, counts the
// connection as that client's, and goes on to the handshake within the same
// deadline. A malformed header, or a client over its limits, ends it.
void on_proxy_header(const ConnectionPtr& c, size_t length) {
  std::string address;
  ProxySource source = proxy_header_source(c->proxy_header, length, address);
  if (source == ProxySource::INVALID) return;
  if (source == ProxySource::CLIENT) {
    c->address = address;
    c->client = client_networks(address);
  }
  if (!admit_connection(c->service.counts, c->client)) return;
  c->admitted = true;
  c->stream.async_handshake(ssl::stream_base::server, [c](error_code ec) {
    if (ec) return;
    read_request(c, false);
  });
}

// A connection from a --proxy-from balancer: its PROXY header first, within
// the deadline of the handshake and the first request.
void start_proxied_connection(const ConnectionPtr& c) {
  tcp_of(c).expires_after(seconds(FIRST_REQUEST_DEADLINE_SECONDS));
  asio::async_read(tcp_of(c), asio::buffer(c->proxy_header, PROXY_FIXED_BYTES), [c](error_code ec, size_t) {
    size_t length = ec ? 0 : proxy_header_length(c->proxy_header);
    if (length == 0) return;
    asio::async_read(tcp_of(c), asio::buffer(c->proxy_header + PROXY_FIXED_BYTES, length - PROXY_FIXED_BYTES),
                     [c, length](error_code rest_ec, size_t) {
                       if (!rest_ec) on_proxy_header(c, length);
                     });
  });
}

struct Listener {
  Service& service;
  asio::io_context& io;
  ssl::context& context;
  tcp::acceptor acceptor;
  asio::steady_timer pause;
};

void accept_next(Listener& listener) {
  listener.acceptor.async_accept(asio::make_strand(listener.io), [&listener](error_code ec, tcp::socket socket) {
    if (!listener.acceptor.is_open() || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of file descriptors or memory: let the connections in hand end.
      listener.pause.expires_after(milliseconds(100));
      listener.pause.async_wait([&listener](error_code) { accept_next(listener); });
      return;
    }
    error_code peer_ec;
    tcp::endpoint peer = socket.remote_endpoint(peer_ec);
    if (!peer_ec) {
      std::string address = peer.address().to_string();
      ClientNetworks client = client_networks(address);
      if (address_in(address, listener.service.proxy_from)) {
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto c = std::make_shared<Connection>(listener.service, std::move(socket), listener.context, address,
                                              std::move(client));
        c->admitted = false;
        start_proxied_connection(c);
      } else if (admit_connection(listener.service.counts, client)) {
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        start_connection(std::make_shared<Connection>(listener.service, std::move(socket), listener.context,
                                                      address, std::move(client)));
      }
    }
    accept_next(listener);  // a refused socket closes as it goes out of scope
  });
}

void wait_for_requests_in_hand(Service& service, asio::io_context& io, std::shared_ptr<asio::steady_timer> timer,
                               std::chrono::steady_clock::time_point give_up) {
  if (service.in_hand.load() <= 0 || std::chrono::steady_clock::now() >= give_up) {
    io.stop();
    return;
  }
  timer->expires_after(milliseconds(10));
  timer->async_wait([&service, &io, timer, give_up](error_code) {
    wait_for_requests_in_hand(service, io, timer, give_up);
  });
}

// Lets the service hold as many connections as it admits, and a few more
// descriptors for the database and the log.
int raise_file_limit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  rlim_t wanted = rlim_t(MAX_CONNECTIONS) + 256;
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur == RLIM_INFINITY ? int(wanted) : int(std::min<rlim_t>(limit.rlim_cur, wanted));
}

bool make_tls_context(ssl::context& context, const std::string& cert, const std::string& key) {
  error_code ec;
  context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                          ssl::context::single_dh_use | ssl::context::no_compression,
                      ec);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  // An idle connection keeps no read or write buffer.
  SSL_CTX_set_mode(context.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  context.use_certificate_chain_file(cert, ec);
  if (ec) return false;
  context.use_private_key_file(key, ssl::context::pem, ec);
  if (ec) return false;
  return SSL_CTX_check_private_key(context.native_handle()) == 1;
}

bool open_listener(tcp::acceptor& acceptor, asio::io_context& io, const std::string& host, int port) {
  error_code ec;
  tcp::endpoint endpoint;
  asio::ip::address address = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoint = tcp::endpoint(address, static_cast<unsigned short>(port));
  } else {
    tcp::resolver resolver(io);
    auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
    if (ec || found.empty()) return false;
    endpoint = found.begin()->endpoint();
  }
  // SO_REUSEADDR only, for a quick restart; never SO_REUSEPORT, which would
  // let a second service share the port and half the traffic.
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return !ec;
}

void run_io(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "lumbro-broker: internal error: %s\n", failure.what());
    }
  }
}

}  // namespace

int serve_https(Broker& broker, const std::string& host, int port, const std::string& cert, const std::string& key,
                const std::string& listen_text, const std::vector<Cidr>& proxy_from) {
  Service service(broker);
  service.proxy_from = proxy_from;
  service.counts.limit = std::max(64, std::min(MAX_CONNECTIONS, raise_file_limit() - 128));
  ssl::context context(ssl::context::tls_server);
  if (!make_tls_context(context, cert, key)) {
    std::fprintf(stderr, "lumbro-broker: cannot use the certificate %s with the key %s\n", cert.c_str(), key.c_str());
    return 1;
  }
  asio::io_context io;
  Listener listener{service, io, context, tcp::acceptor(io), asio::steady_timer(io)};
  if (!open_listener(listener.acceptor, io, host, port)) {
    std::fprintf(stderr, "lumbro-broker: cannot listen on %s\n", listen_text.c_str());
    return 1;
  }
  // From here a stop signal is taken by the loop below, even one that comes
  // before the loop runs.
  asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](error_code ec, int number) {
    if (ec) return;
    std::fprintf(stderr, "lumbro-broker: stopping on signal %d\n", number);
    service.stopping = true;
    error_code ignored;
    listener.acceptor.close(ignored);
    listener.pause.cancel();
    wait_for_requests_in_hand(service, io, std::make_shared<asio::steady_timer>(io),
                              std::chrono::steady_clock::now() + milliseconds(STOP_GRACE_MILLISECONDS));
  });
  accept_next(listener);
  // Connections made from now on wait in the backlog until the loop takes them.
  std::fprintf(stderr, "lumbro-broker: listening on %s:%d\n", host.c_str(), int(listener.acceptor.local_endpoint().port()));

  std::optional<asio::thread_pool> database_workers;
  if (broker.shared) {
    database_workers.emplace(size_t(broker.pool.size));
    service.database_workers = &*database_workers;
  }
  unsigned threads = std::max(unsigned(MIN_THREADS), std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { run_io(io); });
  run_io(io);
  for (std::thread& worker : workers) worker.join();
  if (database_workers) database_workers->join();
  return 0;
}
