// Tests of the broker's HTTPS front under attack: bodies that grow when
// decoded, pipelined requests, idle and slow connections, many connections
// from one address. They speak raw TLS (or plain TCP) to the real program.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "broker_fixture.h"
#include "broker_proxy.h"

namespace {

using Clock = std::chrono::steady_clock;

// `size` zero bytes, gzip-compressed (about 1,000 to 1).
std::string gzip_of_zeros(size_t size) {
  z_stream stream{};
  // Writes a gzip stream rather than raw deflate, because windowBits 15 + 16 asks zlib for the
  // gzip wrapper; it uses level 9 and memLevel 9 for the highest compression.
  deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  // One 1 MiB block of zeros is fed again on every round, so building 60 MB of input costs 1 MiB
  // of memory.
  std::string zeros(1 << 20, '\0');
  std::string out;
  char chunk[65536];
  size_t left = size;
  int flush = Z_NO_FLUSH;
  // Each round feeds min(left, 1 MiB) bytes; for 60 << 20 that is 60 rounds, and only the 60th
  // uses Z_FINISH. With size 0 the single round feeds nothing and finishes, giving an empty gzip
  // stream.
  do {
    size_t take = std::min(left, zeros.size());
    left -= take;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = reinterpret_cast<Bytef*>(zeros.data());
    stream.avail_in = uInt(take);
    // Drains deflate into 64 KiB pieces until one piece is not filled, which is when zlib has no
    // more output pending for this input.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(chunk);
      stream.avail_out = sizeof chunk;
      deflate(&stream, flush);
      out.append(chunk, sizeof chunk - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);
  // Frees zlib's internal state; the compressed bytes are already in out.
  deflateEnd(&stream);
  return out;
}

// Lets this test process hold a few thousand sockets.
void raise_own_file_limit() {
  // Sets the soft limit to 8192 or the hard limit, whichever is smaller. This can also lower a
  // soft limit that was above 8192.
  rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Sends one whole request on a fresh TLS connection and reads every answer.
std::vector<Reply> exchange(const BrokerFiles& files, const BrokerProcess& broker, const std::string& source,
                            const std::string& request) {
  // An empty vector on a failed connect makes each caller's reply-count assertion fail rather than
  // index an empty result.
  RawConnection connection;
  if (!raw_connect(files, broker, source, true, connection)) return {};
  raw_send(connection, request);
  std::string stream = raw_read_all(connection);
  raw_close(connection);
  // Splits the byte stream into one Reply per answer, so pipelined answers can be counted and
  // checked in order.
  return parse_responses(stream);
}

// Nothing is ever decompressed, and no body is taken past 64 KiB, however
// it is sent: the service's memory stays put.
TEST_F(BrokerService, EncodedAndOversizedBodiesAreRefusedBeforeTheyAreRead) {
  // One registration is served before the baseline is taken, and the memory measured afterwards is
  // compared with that baseline.
  create();
  int64_t idle_kib = current_rss_kib(broker.pid);
  ASSERT_GT(idle_kib, 0);

  // 60 << 20 is 62,914,560 bytes. At about 1,000 to 1 it shrinks to roughly 60 KiB, which is why
  // the next line insists it stays under 64 KiB and only the encoding can be the reason for
  // refusal.
  const std::string bomb = gzip_of_zeros(60u << 20);  // 60 MB of zeros
  ASSERT_LT(bomb.size(), 64u * 1024) << "the bomb must pass the plain size limit";
  struct Row {
    const char* name;
    std::string request;
    const char* result;
  };
  const std::vector<Row> rows = {
      {"gzip bomb", http_request(bomb, "Content-Encoding: gzip\r\nConnection: close\r\n"), "encoded"},
      {"gzip bomb labelled in capitals", http_request(bomb, "Content-Encoding: GZIP\r\n"), "encoded"},
      {"brotli", http_request(bomb, "Content-Encoding: br\r\n"), "encoded"},
      {"deflate", http_request(bomb, "Content-Encoding: deflate\r\n"), "encoded"},
      {"gzip after identity", http_request(bomb, "Content-Encoding: identity, gzip\r\n"), "encoded"},
      {"length over 64 KiB, no body sent",
       "POST /pc_lumbro_api.php HTTP/1.1\r\nHost: x\r\nContent-Length: 200000000\r\n\r\n", "too_large"},
      {"headers over 8 KiB", http_request("{}", "X-Pad: " + std::string(9000, 'p') + "\r\n"), "bad_http"},
      {"chunk size over 64 KiB",
       "POST /pc_lumbro_api.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nBEBC200\r\n", "too_large"},
  };
  for (const Row& row : rows) {
    std::vector<Reply> replies = exchange(files, broker, "127.0.0.1", row.request);
    ASSERT_EQ(replies.size(), 1u) << row.name;
    expect_failure(replies[0], 400, row.name);
  }
  std::string log = read_log(files);
  // The refusal reason must reach the log too, not just the client.
  EXPECT_NE(log.find("result=encoded status=400"), std::string::npos);

  // 200 MB in chunks of 64 KiB: refused at the second chunk, and the
  // connection ends soon after, however long the client goes on sending.
  RawConnection chunked;
  // The headers announce a chunked body, then the loop sends complete chunks. "10000" is hex for
  // 65,536, the size of each chunk's data.
  ASSERT_TRUE(raw_connect(files, broker, "127.0.0.1", true, chunked));
  ASSERT_TRUE(raw_send(chunked, "POST /pc_lumbro_api.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk = "10000\r\n" + std::string(65536, ' ') + "\r\n";
  size_t sent = 0;
  auto started = Clock::now();
  while (sent < (200u << 20) && raw_send(chunked, chunk)) sent += 65536;
  // 16 MiB is 256 chunks, far fewer than 3,200.
  EXPECT_LT(sent, 16u << 20) << "the service kept reading a chunked body";
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(8));
  raw_close(chunked);

  // The service's peak memory stayed well under 64 MB above idle.
  int64_t peak_kib = peak_rss_kib(broker.pid);
  // The difference is in KiB, so the bound is 65,536 KiB above the idle figure.
  EXPECT_LT(peak_kib - idle_kib, 64 * 1024) << "idle " << idle_kib << " KiB, peak " << peak_kib << " KiB";
  expect_success(post(*client, registration()), "still serving");
}

// Requests sent together on one connection are all answered, in order.
TEST_F(BrokerService, PipelinedRequestsAreAnsweredInOrder) {
  // The unknown code only has to differ from the one live pair, so 000000 serves unless that was
  // the code issued.
  IssuedPair pair = create();
  std::string unknown = pair.code == "000000" ? "000001" : "000000";
  // Five requests go out in one write. Only the last carries Connection: close, so the connection
  // stays open through the first four. The GET to another path has an empty body.
  std::string burst = http_request(registration().dump()) + http_request(claim_request(pair.code).dump()) +
                      http_request(claim_request(unknown).dump()) + http_request("", "", "GET", "/elsewhere") +
                      http_request(progress_request(pair.code, wizard_lan_proof(pair.lan_key_hex, pair.code), 77).dump(),
                                   "Connection: close\r\n");
  std::vector<Reply> replies = exchange(files, broker, "127.0.0.1", burst);
  ASSERT_EQ(replies.size(), 5u);
  expect_success(replies[0], "registration");
  EXPECT_TRUE(is_six_digits(replies[0].json.value("pair_code", "")));
  expect_success(replies[1], "claim");
  // The claim's answer must carry the key of the pair created above, not one from the registration
  // in the same burst.
  EXPECT_EQ(replies[1].json.value("lan_key_hex", ""), pair.lan_key_hex);
  expect_failure(replies[2], 404, "claim of an unknown code");
  expect_failure(replies[3], 404, "another page");
  expect_success(replies[4], "progress");
  // The stored byte count 77 shows the fifth request was processed, not merely answered.
  std::optional<PairLine> line = find_pair(pairs(), pair.code);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->bytes, 77u);
}

// 1,000 idle connections and 100 clients sending a byte every half second
// hold up nobody; each is cut off at its deadline (10 s).
TEST_F(BrokerService, IdleAndSlowConnectionsHoldUpNobodyAndAreCutOffAtTheirDeadline) {
  // The test holds 1,100 sockets at once, plus the newcomers' connections.
  raise_own_file_limit();
  auto opened = Clock::now();
  std::vector<RawConnection> idle(1000);
  for (size_t i = 0; i < idle.size(); ++i) {
    std::string source = "127.0.10." + std::to_string(i / 25 + 1);  // 25 per address
    ASSERT_TRUE(raw_connect(files, broker, source, false, idle[i])) << i;
  }
  std::vector<RawConnection> slow(100);
  for (size_t i = 0; i < slow.size(); ++i) {
    std::string source = "127.0.11." + std::to_string(i / 10 + 1);  // 10 per address
    ASSERT_TRUE(raw_connect(files, broker, source, true, slow[i])) << i;
  }
  std::atomic<bool> trickling{true};
  // Sends one byte of a registration to every slow connection each 500 ms. A request of a few
  // hundred bytes would take minutes, so the server's deadline ends it; the loop also stops when
  // trickling is cleared.
  std::thread trickler([&] {
    const std::string request = http_request(registration().dump());
    for (size_t at = 0; trickling && at < request.size(); ++at) {
      for (RawConnection& connection : slow) raw_send(connection, request.substr(at, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });

  std::vector<double> seconds;
  // Twenty registrations from one address exactly fill that address's 10-minute registration
  // budget of 20, so none is refused with 429.
  for (int i = 0; i < 20; ++i) {
    auto newcomer = make_client(files, broker, "127.0.12.1");
    auto asked = Clock::now();
    Reply reply = post(*newcomer, registration());
    seconds.push_back(std::chrono::duration<double>(Clock::now() - asked).count());
    expect_success(reply, "registration " + std::to_string(i + 1));
  }
  EXPECT_LT(*std::max_element(seconds.begin(), seconds.end()), 5.0) << "a newcomer waited behind the others";

  // All of them still open well before the deadline...
  size_t closed_early = 0;
  // A wait of 0 only checks whether the server has already closed the connection.
  for (RawConnection& connection : idle) closed_early += raw_closed_by_server(connection, 0) ? 1 : 0;
  EXPECT_EQ(closed_early, 0u);
  // ...and all closed soon after it, the trickling ones too.
  std::this_thread::sleep_until(opened + std::chrono::seconds(12));
  size_t idle_open = 0;
  size_t slow_open = 0;
  for (RawConnection& connection : idle) idle_open += raw_closed_by_server(connection, 100) ? 0 : 1;
  for (RawConnection& connection : slow) slow_open += raw_closed_by_server(connection, 100) ? 0 : 1;
  // The trickler keeps sending until after the count, so the slow connections are cut off while
  // still active.
  trickling = false;
  trickler.join();
  EXPECT_EQ(idle_open, 0u) << "idle connections outlived their deadline";
  EXPECT_EQ(slow_open, 0u) << "slow requests outlived their deadline";
  for (RawConnection& connection : idle) raw_close(connection);
  for (RawConnection& connection : slow) raw_close(connection);
  expect_success(post(*client, registration()), "still serving");
}

TEST_F(BrokerService, OneAddressHoldsAtMost32Connections) {
  // Forty connections from one address: with a cap of 32, exactly 8 must be closed within 300 ms.
  std::vector<RawConnection> held(40);
  for (RawConnection& connection : held) ASSERT_TRUE(raw_connect(files, broker, "127.0.13.1", false, connection));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  size_t refused = 0;
  for (RawConnection& connection : held) refused += raw_closed_by_server(connection, 0) ? 1 : 0;
  EXPECT_EQ(refused, 8u);
  RawConnection one_more;
  // The extra connection may be refused outright or accepted and then closed within 2 s; either
  // outcome passes.
  if (raw_connect(files, broker, "127.0.13.1", true, one_more)) {
    EXPECT_TRUE(raw_closed_by_server(one_more, 2000)) << "a 33rd connection was served";
  }
  raw_close(one_more);
  expect_success(post(*make_client(files, broker, "127.0.13.2"), registration()), "another address");
  for (RawConnection& connection : held) raw_close(connection);
  // Gives the server 200 ms to see the closes and free the address's slots.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  expect_success(post(*make_client(files, broker, "127.0.13.1"), registration()), "the address after it let go");
}

// A client that trickles its TLS handshake (over about 5 s) and then its
// first request is closed 10 s after it connected: the handshake and the
// first request share one deadline, not one each.
TEST_F(BrokerService, TheHandshakeAndTheFirstRequestShareOneTenSecondDeadline) {
  // Plain TCP with TLS driven through memory BIOs, so the test decides when and how fast each
  // handshake byte reaches the socket.
  RawConnection tcp;
  ASSERT_TRUE(raw_connect(files, broker, "127.0.14.1", false, tcp, 200));
  auto connected = Clock::now();
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(context, nullptr);
  SSL* tls = SSL_new(context);
  BIO* from_server = BIO_new(BIO_s_mem());
  BIO* to_server = BIO_new(BIO_s_mem());
  // OpenSSL takes ownership of both BIOs here, so the SSL_free below releases them.
  SSL_set_bio(tls, from_server, to_server);
  SSL_set_connect_state(tls);

  // Hands what the server sent to the TLS engine; false once it has closed.
  auto take_in = [&]() {
    char chunk[4096];
    ssize_t n = ::recv(tcp.fd, chunk, sizeof chunk, 0);
    // A zero return is an orderly close. EAGAIN or EWOULDBLOCK only means nothing has arrived yet
    // and still counts as open.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    if (n > 0) BIO_write(from_server, chunk, int(n));
    return true;
  };
  // Sends what the TLS engine wrote, `pieces` pieces `gap` apart.
  auto trickle_out = [&](int pieces, std::chrono::milliseconds gap) {
    char pending[16384];
    int length = BIO_read(to_server, pending, sizeof pending);
    for (int i = 0; i < pieces && length > 0; ++i) {
      // Cuts the pending bytes at proportional boundaries: 300 bytes in 20 pieces gives 15 each.
      // With fewer bytes than pieces, empty pieces send nothing but still wait the gap.
      int from = length * i / pieces;
      int to = length * (i + 1) / pieces;
      if (to > from && ::send(tcp.fd, pending + from, size_t(to - from), MSG_NOSIGNAL) < 0) return false;
      std::this_thread::sleep_for(gap);
    }
    return true;
  };

  bool open = true;
  int step = 0;
  // Each outgoing flight goes out in 20 pieces 250 ms apart, about 5 s per flight. The loop gives
  // up at 9 s so the next assertion reports a handshake that never finished.
  while (open && (step = SSL_do_handshake(tls)) != 1 && Clock::now() - connected < std::chrono::seconds(9)) {
    open = trickle_out(20, std::chrono::milliseconds(250)) && take_in();
  }
  ASSERT_EQ(step, 1) << "the handshake did not complete";
  // Sends the client's last handshake bytes at once.
  open = trickle_out(1, std::chrono::milliseconds(0));
  EXPECT_GT(Clock::now() - connected, std::chrono::seconds(4)) << "the handshake was not slow";
  const std::string request = http_request(registration().dump());
  // SSL_write only encrypts into to_server; nothing reaches the socket until the loop below.
  ASSERT_GT(SSL_write(tls, request.data(), int(request.size())), 0);
  // The request, a few bytes every 250 ms, would take far longer than 10 s.
  char pending[16384];
  int length = BIO_read(to_server, pending, sizeof pending);
  // Four bytes every 250 ms is 16 bytes a second, far too slow for the request to arrive before
  // the deadline. The loop ends when the server closes or at 20 s.
  for (int at = 0; open && at < length && Clock::now() - connected < std::chrono::seconds(20); at += 4) {
    open = ::send(tcp.fd, pending + at, size_t(std::min(4, length - at)), MSG_NOSIGNAL) >= 0 && take_in();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  auto closed = Clock::now();
  EXPECT_FALSE(open) << "the connection outlived the deadline";
  // The window of 9.5 to 11.5 s after connecting shows one deadline counted from the connect;
  // separate deadlines for the handshake and the request would let the connection last about 15 s.
  EXPECT_GT(closed - connected, std::chrono::milliseconds(9500));
  EXPECT_LT(closed - connected, std::chrono::milliseconds(11500)) << "closed after "
      << std::chrono::duration<double>(closed - connected).count() << " s";
  SSL_free(tls);
  SSL_CTX_free(context);
  raw_close(tcp);
  expect_success(post(*client, registration()), "still serving");
}

// The PROXY v2 header: the client's address from TCP over IPv4 or IPv6, a
// balancer's own connection (LOCAL), and refusals of everything else.
TEST(BrokerProxyHeader, GivesTheClientsAddressAndRefusesAnythingElse) {
  // The length is given explicitly because the 12-byte signature contains a NUL.
  const std::string signature("\r\n\r\n\0\r\nQUIT\n", 12);
  // Builds the signature, the command byte, the family byte and a big-endian two-byte body length
  // ahead of the body.
  auto header = [&](unsigned char command, unsigned char family, const std::string& body) {
    std::string bytes = signature;
    bytes += char(command);
    bytes += char(family);
    bytes += char(body.size() >> 8);
    bytes += char(body.size() & 0xFF);
    return bytes + body;
  };
  // The first four bytes are the source address the rows expect; the remaining eight hold the
  // destination address and the two ports.
  const std::string v4 = std::string("\x0a\x01\x02\x03\xc6\x12\x00\x01\x30\x39\x01\xbb", 12);
  // Thirty-six bytes: a 16-byte source address set to 2001:db8::7, a zero destination and zero
  // ports.
  std::string v6(36, '\0');
  v6[0] = '\x20';
  v6[1] = '\x01';
  v6[2] = '\x0d';
  v6[3] = '\xb8';
  v6[15] = '\x07';
  struct Row {
    const char* name;
    std::string bytes;
    size_t length;  // from the first 16 bytes; 0: refused there
    ProxySource source;
    const char* address;
  };
  // Expected lengths are the 16 fixed bytes plus the body: 28, 52, 35 (12 + 7 extra), 16, 24 and
  // 232. Rows given 0 are refused from their first 16 bytes alone.
  const std::vector<Row> rows = {
      {"TCP over IPv4", header(0x21, 0x11, v4), 28, ProxySource::CLIENT, "10.1.2.3"},
      {"TCP over IPv6", header(0x21, 0x21, v6), 52, ProxySource::CLIENT, "2001:db8::7"},
      {"IPv4 with extra fields after the addresses", header(0x21, 0x11, v4 + std::string("\x03\x00\x04zzzz", 7)), 35,
       ProxySource::CLIENT, "10.1.2.3"},
      {"a balancer's health check", header(0x20, 0x00, ""), 16, ProxySource::LOCAL, ""},
      {"IPv4 addresses cut short", header(0x21, 0x11, v4.substr(0, 8)), 24, ProxySource::INVALID, ""},
      {"a UNIX socket family", header(0x21, 0x31, std::string(216, '\0')), 232, ProxySource::INVALID, ""},
      {"an unknown command", header(0x22, 0x11, v4), 28, ProxySource::INVALID, ""},
      {"version 1", header(0x11, 0x11, v4), 0, ProxySource::INVALID, ""},
      {"the text form", "PROXY TCP4 10.1.2.3 198.18.0.1 12345 443\r\n", 0, ProxySource::INVALID, ""},
      {"a TLS hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(20, 'r'), 0,
       ProxySource::INVALID, ""},
      {"longer than any balancer sends", header(0x21, 0x11, std::string(600, '\0')), 0, ProxySource::INVALID, ""},
  };
  for (const Row& row : rows) {
    // Guarantees proxy_header_length can read the fixed part of every row, even the short
    // non-PROXY inputs.
    ASSERT_GE(row.bytes.size(), PROXY_FIXED_BYTES) << row.name;
    const auto* bytes = reinterpret_cast<const unsigned char*>(row.bytes.data());
    EXPECT_EQ(proxy_header_length(bytes), row.length) << row.name;
    std::string address;
    // Only CLIENT rows fill the address; every other row expects it left empty.
    EXPECT_EQ(proxy_header_source(bytes, row.bytes.size(), address), row.source) << row.name;
    EXPECT_EQ(address, row.address) << row.name;
  }
}

TEST(BrokerProxyHeader, BalancerNetworksMatchByPrefix) {
  std::vector<Cidr> networks(3);
  ASSERT_TRUE(parse_cidr("10.0.0.0/30", networks[0]));
  ASSERT_TRUE(parse_cidr("2001:db8:5::/48", networks[1]));
  ASSERT_TRUE(parse_cidr("192.0.2.7", networks[2]));
  struct Row {
    const char* address;
    bool in;
  };
  const std::vector<Row> rows = {
      {"10.0.0.0", true},          {"10.0.0.3", true},    {"10.0.0.4", false},       {"9.255.255.255", false},
      {"::ffff:10.0.0.2", true},   {"2001:db8:5:ffff::1", true}, {"2001:db8:6::1", false}, {"192.0.2.7", true},
      {"192.0.2.8", false},        {"not an address", false},
  };
  for (const Row& row : rows) EXPECT_EQ(address_in(row.address, networks), row.in) << row.address;
  Cidr refused;
  // Refused: prefixes past 32 or 128, a three-part IPv4 address, an empty or non-numeric prefix,
  // and a host name.
  for (const char* text : {"10.0.0.0/33", "2001:db8::/129", "10.0.0/8", "10.0.0.0/", "10.0.0.0/x", "host/8"}) {
    EXPECT_FALSE(parse_cidr(text, refused)) << text;
  }
}

}  // namespace
