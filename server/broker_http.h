// The broker's HTTPS front: Boost.Beast over Asio and OpenSSL.
//
// All connections are served by a few threads that never wait on a client:
// every connection is a chain of asynchronous operations, each under a
// deadline, so idle or slow clients cost memory but hold up nobody.
//
// - A connection has 10 s for the TLS handshake and its first request
//   together, and each later request on it 10 s from its first byte; a kept-alive
//   connection may sit idle between requests for at most 10 s. Writing an
//   answer has 10 s. A connection past its deadline is closed.
// - A client (an IPv4 address, an IPv6 /64) may hold 32 connections, an
//   IPv6 /56 64 and a /48 128 together; more are closed as soon as they are
//   accepted. All clients together may hold
//   MAX_CONNECTIONS (fewer when the file limit is lower).
// - Headers: at most 8 KiB. Body: at most 64 KiB, counted as sent, whether
//   by Content-Length or chunked, and refused from the header on when the
//   length says it is larger. A Content-Encoding other than identity is
//   refused without reading the body: nothing is ever decompressed.
//   Refusals close the connection after the answer.
// - Pipelined requests are answered in order.
// - The listening socket is bound without SO_REUSEPORT, so a second service
//   on the same address and port fails to start.
// - A connection from a `proxy_from` network (a load balancer) begins with a
//   PROXY protocol v2 header, and is the header's client from then on, for
//   the log and every limit; the header counts against the first deadline.
#pragma once
#include <string>
#include <vector>

#include "broker_api.h"
#include "broker_proxy.h"
#include "broker_limits.h"

constexpr int FIRST_REQUEST_DEADLINE_SECONDS = 10;  // TLS handshake and first request together
constexpr int REQUEST_DEADLINE_SECONDS = 10;
constexpr int IDLE_DEADLINE_SECONDS = 10;
constexpr int WRITE_DEADLINE_SECONDS = 10;
constexpr int MAX_CONNECTIONS_PER_CLIENT = 32;
// Per width of a client's networks, narrowest first (see client_networks):
// an IPv4 address or IPv6 /64, then the /56 and the /48.
constexpr int CONNECTIONS_PER_WIDTH[IPV6_WIDTHS] = {MAX_CONNECTIONS_PER_CLIENT, 64, 128};
constexpr int MAX_CONNECTIONS = 16384;
constexpr int MAX_REQUESTS_PER_CONNECTION = 1000;
constexpr size_t MAX_HEADER_BYTES = 8 * 1024;

// Opens the listening socket on `host` (a numeric address or a name) and
// `port` (0: any free port), writes "lumbro-broker: listening on HOST:PORT"
// and serves until SIGTERM or SIGINT. Returns the exit status: 0 after a
// stop by signal, 1 when the certificate, key or address cannot be used.
int serve_https(Broker& broker, const std::string& host, int port, const std::string& cert, const std::string& key,
                const std::string& listen_text, const std::vector<Cidr>& proxy_from);
