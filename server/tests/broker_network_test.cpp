// Tests of who may pair with whom, and of the limits that hold against an
// attacker with many addresses. The test process moves into a network
// namespace of its own where 198.18.0.0/15 and 2001:db8::/32 are local (so
// clients can come from any address in them), and starts the real broker
// there on [::], the broker at 198.18.0.1 and 2001:db8::1. Needs root for
// the namespace; nothing outside the namespace is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "broker_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char BROKER_V4[] = "198.18.0.1";
constexpr char BROKER_V6[] = "2001:db8::1";

bool enter_test_network(std::string& error) {
  if (unshare(CLONE_NEWNET) != 0) {
    error = "unshare(CLONE_NEWNET) failed";
    return false;
  }
  int made = std::system(
      "ip link set lo up && ip route add local 198.18.0.0/15 dev lo && ip -6 route add local 2001:db8::/32 dev lo");
  std::ofstream("/proc/sys/net/ipv6/ip_nonlocal_bind") << "1\n";
  if (made != 0) error = "cannot set up the test network (ip)";
  return made == 0;
}

// An IPv6 address in 2001:db8:SITE::/48 whose /64 is number `n`, spread so
// that consecutive numbers fall in different /56s.
std::string spread_address(const char* site, int n) {
  char text[64];
  std::snprintf(text, sizeof text, "2001:db8:%s:%x::1", site, ((n % 256) << 8) | (n / 256 % 256));
  return text;
}

class BrokerOnTestNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
    std::string error;
    ASSERT_TRUE(enter_test_network(error)) << error;
    ASSERT_TRUE(make_broker_folder(files, error)) << error;
    ASSERT_TRUE(start_broker(files, broker, error, {}, "[::]:0")) << error;
  }

  void TearDown() override {
    if (broker.pid > 0) {
      EXPECT_EQ(stop_broker(broker), 0) << read_log(files);
    }
    remove_broker_folder(files);
  }

 public:
  // A fresh connection from `source`, kept open for several requests.
  bool connect_from(const std::string& source, RawConnection& out) {
    bool v6 = source.find(':') != std::string::npos;
    return raw_connect_to(files, v6 ? BROKER_V6 : BROKER_V4, broker.port, source, true, out);
  }

  // One request on a fresh connection from `source`.
  Reply ask(const std::string& source, const Json& request) {
    RawConnection connection;
    if (!connect_from(source, connection)) return Reply{};
    Reply reply = raw_exchange(connection, http_request(request.dump(), "Connection: close\r\n"));
    raw_close(connection);
    return reply;
  }

  IssuedPair register_from(const std::string& source) {
    Reply reply = ask(source, registration());
    EXPECT_EQ(reply.status, 200) << source << ": " << reply.body;
    return IssuedPair{reply.json.value("pair_code", ""), reply.json.value("pair_secret", ""),
                      reply.json.value("lan_key_hex", "")};
  }

  std::string state_of(const std::string& code) {
    bool ok = false;
    std::optional<PairLine> line = find_pair(list_pairs(files, ok), code);
    return line ? line->state : "gone";
  }

  BrokerFiles files;
  BrokerProcess broker;
};

// A transparent proxy in front: HAProxy in TCP mode connecting to the
// broker from each client's own address ("source 0.0.0.0 usesrc
// clientip"), which works here without any routing rule since every address
// of the test network is local. The broker needs no option for it.
TEST_F(BrokerOnTestNetwork, BehindATransparentProxyEachClientKeepsItsOwnAddress) {
  const int front = 8443;
  const std::string config = files.folder + "/haproxy.cfg";
  std::ofstream(config) << "global\n    maxconn 100\n"
                        << "defaults\n    mode tcp\n    timeout connect 5s\n    timeout client 30s\n"
                        << "    timeout server 30s\n"
                        << "frontend broker\n    bind 198.18.0.2:" << front << "\n    default_backend brokers\n"
                        << "backend brokers\n    source 0.0.0.0 usesrc clientip\n"
                        << "    server a 198.18.0.1:" << broker.port << "\n";
  pid_t parent = getpid();
  pid_t haproxy = fork();
  if (haproxy == 0) {
    int log = ::open((files.folder + "/haproxy.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(log, 1);
    dup2(log, 2);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    execl(HAPROXY_PROGRAM, HAPROXY_PROGRAM, "-db", "-f", config.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(haproxy, 0);
  // One request through the balancer from `source`.
  auto through = [&](const std::string& source, const Json& request) {
    RawConnection connection;
    Reply reply;
    for (int attempt = 0; attempt < 50 && !raw_connect_to(files, "198.18.0.2", front, source, true, connection);
         ++attempt) {
      std::this_thread::sleep_for(milliseconds(100));
    }
    if (connection.tls != nullptr) reply = raw_exchange(connection, http_request(request.dump(), "Connection: close\r\n"));
    raw_close(connection);
    return reply;
  };
  Reply registered = through("198.18.20.1", registration());
  expect_success(registered, "registration through the proxy");
  std::string code = registered.json.value("pair_code", "");
  expect_failure(through("198.18.20.2", claim_request(code)), 404, "claim through the proxy from another address");
  expect_success(through("198.18.20.1", claim_request(code)), "claim through the proxy from home");
  kill(haproxy, SIGTERM);
  waitpid(haproxy, nullptr, 0);
  std::string log = read_log(files);
  EXPECT_NE(log.find("action=create_old_pc_pair result=ok status=200 client=::ffff:198.18.20.1"), std::string::npos)
      << log;
  EXPECT_NE(log.find("result=other_network status=404 client=::ffff:198.18.20.2"), std::string::npos) << log;
}

// Strangers cannot claim: only the registering IPv4 address, or any address
// of the registering IPv6 /56, gets the pair. Everyone else gets exactly the
// unknown code's answer, a failure of their own network, and the pair is left
// waiting with its life unchanged.
TEST_F(BrokerOnTestNetwork, ACodeIsClaimableOnlyFromTheNetworkItWasRegisteredFrom) {
  IssuedPair v4 = register_from("198.18.1.1");
  IssuedPair v6 = register_from("2001:db8:1:100::1");
  IssuedPair finished = register_from("2001:db8:1:100::1");
  ASSERT_EQ(ask("2001:db8:1:100::1", claim_request(finished.code)).status, 200);
  ASSERT_EQ(ask("2001:db8:1:100::1", complete_by_old_pc(finished.code, finished.pair_secret, 1)).status, 200);
  std::string unknown = "000000";
  while (unknown == v4.code || unknown == v6.code || unknown == finished.code) unknown[5] += 1;
  Reply unknown_answer = ask("198.18.9.9", claim_request(unknown));
  expect_failure(unknown_answer, 404, "unknown code");
  EXPECT_NE(unknown_answer.json.value("error", "").find("same home network"), std::string::npos)
      << unknown_answer.body;

  struct Row {
    const char* name;
    const char* source;
    std::string code;
  };
  const std::vector<Row> strangers = {
      {"the next IPv4 address", "198.18.1.2", v4.code},
      {"another IPv4 network", "198.19.1.1", v4.code},
      {"IPv6, for an IPv4 registration", "2001:db8:1:100::1", v4.code},
      {"another /56 of the same /48", "2001:db8:1:200::1", v6.code},
      {"the /56 just below", "2001:db8:1:ff::1", v6.code},
      {"another /48", "2001:db8:2:100::1", v6.code},
      {"IPv4, for an IPv6 registration", "198.18.1.1", v6.code},
      {"another /56, a finished transfer", "2001:db8:1:200::2", finished.code},
  };
  for (const Row& row : strangers) {
    Reply reply = ask(row.source, claim_request(row.code));
    EXPECT_EQ(reply.status, unknown_answer.status) << row.name;
    EXPECT_EQ(reply.body, unknown_answer.body) << row.name;
  }
  EXPECT_EQ(state_of(v4.code), "waiting");
  EXPECT_EQ(state_of(v6.code), "waiting");

  const std::vector<Row> home = {
      {"the registering IPv4 address", "198.18.1.1", v4.code},
      {"the registering IPv6 address", "2001:db8:1:100::1", v6.code},
      {"another /64 of the same /56", "2001:db8:1:1ff::2", v6.code},
  };
  for (const Row& row : home) {
    Reply reply = ask(row.source, claim_request(row.code));
    expect_success(reply, row.name);
  }
  EXPECT_EQ(ask("2001:db8:1:100::1", claim_request(finished.code)).status, 409) << "finished, from its own network";
  EXPECT_EQ(state_of(v4.code), "claimed");
}

TEST_F(BrokerOnTestNetwork, ClaimsFromAnotherNetworkCountAsItsFailuresAndDoNotExtendThePair) {
  IssuedPair idle = register_from("198.18.3.3");
  IssuedPair own = register_from("198.18.4.4");
  set_clock(files, TEST_START_TIME + 1000);
  for (int i = 0; i < 10; ++i) expect_failure(ask("198.18.4.4", claim_request(idle.code)), 404, "foreign claim");
  expect_failure(ask("198.18.4.4", claim_request(own.code)), 429, "its own code after 10 foreign claims");
  set_clock(files, TEST_START_TIME + 1799);
  EXPECT_EQ(state_of(idle.code), "waiting");
  set_clock(files, TEST_START_TIME + 1800);
  EXPECT_EQ(state_of(idle.code), "gone") << "claims from another network extended the pair's life";
}

// Answer times of the requests of honest clients during a flood.
struct Honest {
  std::mutex lock;
  std::vector<std::string> faults;
  Clock::duration slowest_claim{};
  Clock::duration slowest_registration{};
  int answered = 0;
};

// Until `stop`: every 250 ms a claim of `pair` from `claim_source` (within
// 1 s) and a registration (within 2 s) from the next address of
// `registration_network` (a /24 given as "A.B.C."), each on a fresh
// connection.
void run_honest_client(BrokerOnTestNetwork* test, Reply (BrokerOnTestNetwork::*ask)(const std::string&, const Json&),
                       const std::string& claim_source, const std::string& code,
                       const std::string& registration_network, std::atomic<bool>& stop, Honest& honest) {
  for (int n = 1; !stop; ++n) {
    auto started = Clock::now();
    Reply claim = (test->*ask)(claim_source, claim_request(code));
    auto claimed = Clock::now();
    Reply registered = (test->*ask)(registration_network + std::to_string(n % 250 + 1), registration());
    auto done = Clock::now();
    {
      std::lock_guard<std::mutex> hold(honest.lock);
      if (claim.status != 200) honest.faults.push_back("claim: " + std::to_string(claim.status) + " " + claim.body);
      if (registered.status != 200) {
        honest.faults.push_back("registration: " + std::to_string(registered.status) + " " + registered.body);
      }
      honest.slowest_claim = std::max(honest.slowest_claim, claimed - started);
      honest.slowest_registration = std::max(honest.slowest_registration, done - claimed);
      honest.answered += 1;
    }
    std::this_thread::sleep_for(milliseconds(250));
  }
}

struct FloodCount {
  std::atomic<int> statuses[600] = {};
  std::atomic<int> next_network{0};
};

// One flooding thread: takes the next /64 of `site`, sends `request` on one
// kept-alive connection from it until refused (429) or 30 answers, then the
// next /64, until `until`.
void flood(BrokerOnTestNetwork* test, bool (BrokerOnTestNetwork::*connect)(const std::string&, RawConnection&),
           const char* site, const std::string& request, Clock::time_point until, FloodCount& count) {
  while (Clock::now() < until) {
    std::string source = spread_address(site, count.next_network.fetch_add(1));
    RawConnection connection;
    if (!(test->*connect)(source, connection)) {
      count.statuses[0] += 1;
      continue;
    }
    for (int i = 0; i < 30 && Clock::now() < until; ++i) {
      Reply reply = raw_exchange(connection, request);
      count.statuses[reply.status >= 0 && reply.status < 600 ? reply.status : 0] += 1;
      if (reply.status != 200 && reply.status != 404) break;
    }
    raw_close(connection);
  }
}

constexpr int FLOOD_THREADS = 4;
constexpr auto FLOOD_TIME = std::chrono::seconds(8);

// FLOOD_THREADS threads send `request` from fresh /64s of 2001:db8:SITE::/48
// for FLOOD_TIME, while from half a second in an honest client claims
// `code` from `claim_source` and registers from `registration_network`.
void flood_beside_honest_client(BrokerOnTestNetwork* test, const char* site, const std::string& request,
                                const std::string& claim_source, const std::string& code,
                                const std::string& registration_network, FloodCount& count, Honest& honest) {
  std::atomic<bool> stop{false};
  auto until = Clock::now() + FLOOD_TIME;
  std::vector<std::thread> flooders;
  for (int i = 0; i < FLOOD_THREADS; ++i) {
    flooders.emplace_back(flood, test, &BrokerOnTestNetwork::connect_from, site, request, until, std::ref(count));
  }
  std::this_thread::sleep_for(milliseconds(500));
  std::thread bystander(run_honest_client, test, &BrokerOnTestNetwork::ask, claim_source, code,
                        registration_network, std::ref(stop), std::ref(honest));
  for (std::thread& thread : flooders) thread.join();
  stop = true;
  bystander.join();
}

// The honest client was answered, every claim within 1 s and every
// registration within 2 s.
void expect_served_on_time(const Honest& honest) {
  for (const std::string& fault : honest.faults) ADD_FAILURE() << fault;
  EXPECT_GE(honest.answered, 4);
  EXPECT_LT(honest.slowest_claim, std::chrono::seconds(1));
  EXPECT_LT(honest.slowest_registration, std::chrono::seconds(2));
}

// A guessing flood from many /64s of one /48: at most the /48's budget of
// 100 failures reaches the lookup, the rest are refused 429 with a text, and
// an honest client on another network is answered meanwhile, claims within
// 1 s and registrations within 2 s.
TEST_F(BrokerOnTestNetwork, AGuessingFloodFromOneSlash48StopsAtItsBudgetAndSlowsNobodyElse) {
  IssuedPair honest_pair = register_from("198.18.5.5");
  std::string wrong = honest_pair.code == "000000" ? "000001" : "000000";
  FloodCount count;
  Honest honest;
  flood_beside_honest_client(this, "bad0", http_request(claim_request(wrong).dump()), "198.18.5.5", honest_pair.code,
                             "198.18.6.", count, honest);
  EXPECT_LE(count.statuses[404].load(), 100) << "guesses that reached the lookup";
  EXPECT_GT(count.statuses[429].load(), 0) << "the flood was never refused";
  EXPECT_EQ(count.statuses[200].load(), 0);
  expect_served_on_time(honest);
  Reply refused = ask(spread_address("bad0", 9999), claim_request(honest_pair.code));
  expect_failure(refused, 429, "the right code from the flooding /48");
  EXPECT_NE(refused.json.value("error", "").find("try again"), std::string::npos) << refused.body;
}

// A registration flood from many /64s of one /48: exactly the /48's budget
// of 200 is accepted in 10 minutes, the rest refused 429 with a text, while
// an honest client elsewhere is served on time.
TEST_F(BrokerOnTestNetwork, ARegistrationFloodFromOneSlash48StopsAt200AndSlowsNobodyElse) {
  IssuedPair honest_pair = register_from("198.18.7.7");
  FloodCount count;
  Honest honest;
  flood_beside_honest_client(this, "bad1", http_request(registration().dump()), "198.18.7.7", honest_pair.code,
                             "198.18.8.", count, honest);
  EXPECT_EQ(count.statuses[200].load(), 200) << "registrations accepted from one /48";
  EXPECT_GT(count.statuses[429].load(), 0);
  expect_served_on_time(honest);
  Reply refused = ask(spread_address("bad1", 9999), registration());
  expect_failure(refused, 429, "a registration from a fresh /64 of the flooding /48");
  EXPECT_NE(refused.json.value("error", "").find("wait 10 minutes"), std::string::npos) << refused.body;
  set_clock(files, TEST_START_TIME + 600);
  expect_success(ask(spread_address("bad1", 9999), registration()), "10 minutes later");
}

}  // namespace
