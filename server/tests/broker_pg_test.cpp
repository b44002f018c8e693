// Tests of several broker instances on one PostgreSQL database: a private
// cluster made for each test (initdb in a temporary folder, as the
// unprivileged user "nobody" when run as root, on a free loopback port),
// and real lumbro-broker programs on it. The cluster's server is started as
// a child that the kernel kills when this test process ends, however it
// ends, and its folder is removed on the way out; no system cluster is
// touched.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "broker_fixture.h"
#include "broker_pg.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char DB_USER[] = "lumbro";
constexpr char DB_PASSWORD[] = "pw-Zq8-never-shown";
constexpr char DB_NAME[] = "pairs";

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  close(fd);
  return port;
}

// Runs `argv` as `uid` (when root), its output appended to `log`, and
// waits; its exit status. With
// `server`, does not wait: the child is killed when this process dies, and
// its pid is returned.
pid_t run_as(uid_t uid, gid_t gid, const std::vector<std::string>& argv, bool server, const std::string& log) {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(output, 1);
    dup2(output, 2);
    if (geteuid() == 0 && (setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    if (server) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // after setuid, which would clear it
      if (getppid() != parent) _exit(1);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (server || pid < 0) return pid;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct PrivateCluster {
  std::string folder;
  int port = 0;
  pid_t server = -1;
  uid_t uid = 65534;
  gid_t gid = 65534;

  std::string bin(const char* name) const { return std::string(POSTGRES_BIN_DIR) + "/" + name; }

  std::string url(bool with_password = true) const {
    return std::string("postgresql://") + DB_USER + (with_password ? std::string(":") + DB_PASSWORD : "") +
           "@127.0.0.1:" + std::to_string(port) + "/" + DB_NAME;
  }

  bool make(std::string& error) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumbro-pg-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return (error = "mkdtemp failed", false);
    folder = pattern;
    if (passwd* nobody = getpwnam("nobody")) {
      uid = nobody->pw_uid;
      gid = nobody->pw_gid;
    }
    std::ofstream(folder + "/pw") << DB_PASSWORD << "\n";
    if (geteuid() == 0 && (chown(folder.c_str(), uid, gid) != 0 || chown((folder + "/pw").c_str(), uid, gid) != 0)) {
      return (error = "chown failed", false);
    }
    int made = run_as(uid, gid,
                      {bin("initdb"), "-D", folder + "/data", "-U", DB_USER, "--pwfile=" + folder + "/pw",
                       "--auth=scram-sha-256", "-E", "UTF8", "--no-sync"},
                      false, folder + "/initdb.log");
    if (made != 0) return (error = "initdb failed: " + std::to_string(made), false);
    return start(error);
  }

  bool start(std::string& error) {
    if (port == 0) port = free_port();
    server = run_as(uid, gid,
                    {bin("postgres"), "-D", folder + "/data", "-p", std::to_string(port), "-k", folder, "-c",
                     "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "max_connections=60"},
                    true, folder + "/postgres.log");
    auto give_up = Clock::now() + seconds(30);
    while (Clock::now() < give_up) {
      PGconn* conn = PQconnectdb(url().substr(0, url().rfind('/')).append("/postgres").c_str());
      bool up = PQstatus(conn) == CONNECTION_OK;
      if (up) {
        PGresult* r = PQexec(conn, ("CREATE DATABASE " + std::string(DB_NAME)).c_str());
        PQclear(r);
      }
      PQfinish(conn);
      if (up) return true;
      std::this_thread::sleep_for(milliseconds(100));
    }
    error = "the private PostgreSQL did not come up";
    return false;
  }

  // Fast shutdown, as a database going away.
  void stop() {
    if (server <= 0) return;
    kill(server, SIGINT);
    int status = 0;
    waitpid(server, &status, 0);
    server = -1;
  }

  void remove() {
    stop();
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }

  // Runs one statement as the database's owner; false when it fails.
  bool execute(const std::string& sql) {
    PGconn* conn = PQconnectdb(url().c_str());
    PGresult* r = PQexec(conn, sql.c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    PQfinish(conn);
    return ok;
  }
};

class BrokersOnPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // clients of an instance killed under them write to closed sockets
    std::string error;
    ASSERT_TRUE(cluster.make(error)) << error;
    ASSERT_TRUE(make_broker_folder(files, error)) << error;
    files.db = cluster.url();
    instance_files[0] = files;
    instance_files[1] = files;
    instance_files[1].log = files.folder + "/broker-b.log";
  }

  // Both instances' logs (each has its own, so each start finds its own
  // "listening on" line).
  std::string both_logs() { return read_log(instance_files[0]) + read_log(instance_files[1]); }

  void TearDown() override {
    for (BrokerProcess& broker : brokers) {
      if (broker.pid > 0) stop_broker(broker);
    }
    std::string log = both_logs();
    EXPECT_EQ(log.find(DB_PASSWORD), std::string::npos) << "the log shows the database password";
    if (haproxy > 0) {
      kill(haproxy, SIGTERM);
      waitpid(haproxy, nullptr, 0);
    }
    remove_broker_folder(files);
    cluster.remove();
  }

  // HAProxy in TCP mode on a free loopback port before both instances,
  // passing each client's address in a PROXY v2 header; false when it does
  // not accept connections within 10 s.
  bool start_haproxy() {
    haproxy_port = free_port();
    std::string config = files.folder + "/haproxy.cfg";
    std::ofstream(config) << "global\n    maxconn 1000\n"
                          << "defaults\n    mode tcp\n    timeout connect 5s\n    timeout client 30s\n"
                          << "    timeout server 30s\n"
                          << "frontend broker\n    bind 127.0.0.1:" << haproxy_port << "\n    default_backend brokers\n"
                          << "backend brokers\n    balance roundrobin\n"
                          << "    default-server send-proxy-v2 check check-send-proxy inter 1s\n"
                          << "    server a 127.0.0.1:" << brokers[0].port << "\n"
                          << "    server b 127.0.0.1:" << brokers[1].port << "\n";
    haproxy = run_as(geteuid(), getegid(), {HAPROXY_PROGRAM, "-db", "-f", config}, true, files.folder + "/haproxy.log");
    auto give_up = Clock::now() + seconds(10);
    while (Clock::now() < give_up) {
      RawConnection probe;
      BrokerProcess front{0, haproxy_port};
      if (raw_connect(files, front, "127.0.0.1", true, probe)) {
        raw_close(probe);
        return true;
      }
      std::this_thread::sleep_for(milliseconds(100));
    }
    return false;
  }

  pid_t haproxy = -1;
  int haproxy_port = 0;

  // Starts both instances at once and waits for both.
  void start_both(const std::vector<std::string>& extra = {}) {
    std::string errors[2];
    size_t log_starts[2] = {};
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(spawn_listening(instance_files[i], brokers[i], errors[i], extra, "127.0.0.1:0", log_starts[i]))
          << errors[i];
    }
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(wait_listening(instance_files[i], brokers[i], errors[i], log_starts[i])) << errors[i];
    }
    ASSERT_NE(brokers[0].port, brokers[1].port);
  }

  std::unique_ptr<httplib::SSLClient> client_of(int instance, const std::string& source = "127.0.0.1") {
    return make_client(files, brokers[instance], source);
  }

  PrivateCluster cluster;
  BrokerFiles files;
  BrokerFiles instance_files[2];
  BrokerProcess brokers[2];
};

// Two instances started together on an empty database both come up; any
// instance answers any request, and `pairs` lists the database's pairs.
TEST_F(BrokersOnPostgres, AnyInstanceAnswersAnyRequest) {
  start_both();
  auto a = client_of(0);
  auto b = client_of(1);
  Reply registered = post(*a, registration());
  expect_success(registered, "registration through the first");
  std::string code = registered.json.value("pair_code", "");
  std::string key = registered.json.value("lan_key_hex", "");
  Reply claimed = post(*b, claim_request(code));
  expect_success(claimed, "claim through the second");
  EXPECT_EQ(claimed.json.value("lan_key_hex", ""), key);
  const std::string proof = wizard_lan_proof(key, code);
  expect_success(post(*a, progress_request(code, proof, 100)), "progress through the first");
  expect_success(post(*b, progress_request(code, proof, 200)), "progress through the second");
  expect_success(post(*a, claim_request(code)), "a second claim through the first");

  bool ok = false;
  std::vector<PairLine> lines = list_pairs(files, ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, code);
  EXPECT_EQ(lines[0].state, "transferring");
  EXPECT_EQ(lines[0].bytes, 200u);
  std::ifstream command_line("/proc/" + std::to_string(brokers[0].pid) + "/cmdline");
  std::string shown((std::istreambuf_iterator<char>(command_line)), std::istreambuf_iterator<char>());
  EXPECT_EQ(shown.find(DB_PASSWORD), std::string::npos) << "the process list shows the database password";
  EXPECT_NE(shown.find("postgresql://lumbro:"), std::string::npos) << shown;
  expect_success(post(*b, complete_by_old_pc(code, registered.json.value("pair_secret", ""), 300)), "completion");
  expect_failure(post(*a, claim_request(code)), 409, "claim after completion, through the other");
}

// The limits are counted in the database: failures and registrations
// through either instance add up.
TEST_F(BrokersOnPostgres, LimitsHoldAcrossInstances) {
  start_both();
  auto a = client_of(0, "127.0.30.1");
  auto b = client_of(1, "127.0.30.1");
  IssuedPair own;
  {
    Reply reply = post(*a, registration());
    own.code = reply.json.value("pair_code", "");
  }
  std::string wrong = own.code == "000000" ? "000001" : "000000";
  for (int i = 0; i < 10; ++i) {
    expect_failure(post(i % 2 == 0 ? *a : *b, claim_request(wrong)), 404, "guess " + std::to_string(i));
  }
  expect_failure(post(*a, claim_request(own.code)), 429, "through the first after 10 failures");
  expect_failure(post(*b, claim_request(own.code)), 429, "through the second after 10 failures");

  auto c = client_of(0, "127.0.31.1");
  auto d = client_of(1, "127.0.31.1");
  for (int i = 0; i < 20; ++i) {
    expect_success(post(i % 2 == 0 ? *c : *d, registration()), "registration " + std::to_string(i + 1));
  }
  expect_failure(post(*c, registration()), 429, "the 21st through the first");
  expect_failure(post(*d, registration()), 429, "the 21st through the second");
}

// The database stopped under load: requests get 503 with a text, within 20 s
// and never hang; once it is back they are served within 10 s, without a
// restart of the instances.
TEST_F(BrokersOnPostgres, ADatabaseOutageAnswers503AndServiceResumesWhenItReturns) {
  start_both();
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::atomic<int> unavailable{0};
  std::atomic<int> other{0};
  std::atomic<int64_t> slowest_ms{0};
  std::vector<std::thread> load;
  for (int t = 0; t < 4; ++t) {
    load.emplace_back([&, t] {
      auto own = client_of(t % 2, "127.0.32." + std::to_string(t + 1));
      while (!stop) {
        auto asked = Clock::now();
        Reply reply = post(*own, claim_request("123456"));
        int64_t ms = std::chrono::duration_cast<milliseconds>(Clock::now() - asked).count();
        if (ms > slowest_ms) slowest_ms = ms;
        if (reply.status == 404 || reply.status == 429) {
          answered += 1;
        } else if (reply.status == 503 && reply.json.value("ok", true) == false &&
                   !reply.json.value("error", "").empty()) {
          unavailable += 1;
        } else {
          other += 1;
        }
        std::this_thread::sleep_for(milliseconds(50));
      }
    });
  }
  std::this_thread::sleep_for(seconds(2));
  cluster.stop();
  std::this_thread::sleep_for(seconds(4));
  int down_503 = unavailable.load();
  std::string error;
  ASSERT_TRUE(cluster.start(error)) << error;
  auto back = Clock::now();
  auto a = client_of(0, "127.0.33.1");
  auto b = client_of(1, "127.0.33.1");
  bool served[2] = {};
  while (Clock::now() - back < seconds(10) && !(served[0] && served[1])) {
    for (int i = 0; i < 2; ++i) {
      if (!served[i]) served[i] = post(i == 0 ? *a : *b, registration()).status == 200;
    }
    std::this_thread::sleep_for(milliseconds(200));
  }
  stop = true;
  for (std::thread& thread : load) thread.join();
  EXPECT_GT(down_503, 0) << "no 503 while the database was down";
  EXPECT_TRUE(served[0] && served[1]) << "not served again within 10 s of the database's return";
  EXPECT_LT(slowest_ms.load(), 20000) << "a request hung";
  EXPECT_EQ(other.load(), 0);
}

// An instance killed outright under load loses no registration it answered
// 200: every code it gave out is in the database; the other instance keeps
// answering, and the killed one comes back on the same database.
TEST_F(BrokersOnPostgres, KillingOneInstanceLosesNoAcknowledgedRegistration) {
  start_both();
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<std::string> acknowledged;
  std::atomic<int> failed_on_survivor{0};
  std::string first_failure;
  std::vector<std::thread> load;
  for (int t = 0; t < 6; ++t) {
    load.emplace_back([&, t] {
      int instance = t % 2;
      for (int n = 0; !stop; ++n) {
        // A fresh address now and then keeps within the registration budget.
        auto own = client_of(instance, "127.0." + std::to_string(40 + t) + "." + std::to_string(n / 15 % 250 + 1));
        Reply reply = post(*own, registration());
        if (reply.status == 200) {
          std::lock_guard<std::mutex> hold(lock);
          acknowledged.push_back(reply.json.value("pair_code", ""));
        } else if (instance == 1 && failed_on_survivor++ == 0) {
          std::lock_guard<std::mutex> hold(lock);
          first_failure = std::to_string(reply.status) + " " + reply.body;
        }
      }
    });
  }
  std::this_thread::sleep_for(seconds(2));
  kill(brokers[0].pid, SIGKILL);
  waitpid(brokers[0].pid, nullptr, 0);
  brokers[0].pid = -1;
  std::this_thread::sleep_for(seconds(2));
  std::string error;
  ASSERT_TRUE(start_broker(instance_files[0], brokers[0], error)) << error;
  std::this_thread::sleep_for(seconds(1));
  stop = true;
  for (std::thread& thread : load) thread.join();

  EXPECT_EQ(failed_on_survivor.load(), 0) << "the surviving instance failed requests, first: " << first_failure;
  bool ok = false;
  std::vector<PairLine> lines = list_pairs(files, ok);
  ASSERT_TRUE(ok);
  std::set<std::string> stored;
  for (const PairLine& line : lines) stored.insert(line.code);
  EXPECT_GT(acknowledged.size(), 20u);
  for (const std::string& code : acknowledged) EXPECT_TRUE(stored.count(code)) << "lost " << code;
  expect_success(post(*client_of(0, "127.0.41.1"), registration()), "the restarted instance");
}

// Behind HAProxy each client keeps its own address: the same-network rule
// and the limits see the clients, whichever instance answers, and the log
// names them. A PROXY header from an address not given in --proxy-from is
// refused; a plain connection from there is served as usual.
TEST_F(BrokersOnPostgres, BehindHaproxyEachClientKeepsItsOwnAddress) {
  start_both({"--proxy-from", "127.0.0.1/32"});
  ASSERT_TRUE(start_haproxy()) << read_log(files);
  BrokerProcess front{0, haproxy_port};
  auto home = make_client(files, front, "127.0.50.1");
  Reply registered = post(*home, registration());
  expect_success(registered, "registration through the balancer");
  std::string code = registered.json.value("pair_code", "");
  for (int i = 0; i < 4; ++i) {
    expect_success(post(*make_client(files, front, "127.0.50.1"), claim_request(code)), "claim from home");
  }
  expect_failure(post(*make_client(files, front, "127.0.50.4"), claim_request(code)), 404, "claim from elsewhere");

  std::string wrong = code == "000000" ? "000001" : "000000";
  for (int i = 0; i < 10; ++i) {
    expect_failure(post(*make_client(files, front, "127.0.50.2"), claim_request(wrong)), 404, "guess");
  }
  expect_failure(post(*make_client(files, front, "127.0.50.2"), claim_request(wrong)), 429, "the guesser");
  expect_failure(post(*make_client(files, front, "127.0.50.3"), claim_request(wrong)), 404,
                 "another client is not limited by the guesser's failures");
  std::string log = both_logs();
  EXPECT_NE(log.find("result=ok status=200 client=127.0.50.1"), std::string::npos) << log;
  EXPECT_NE(log.find("result=limited_address status=429 client=127.0.50.2"), std::string::npos) << log;

  // From an address that is not a balancer: a PROXY header is refused...
  RawConnection forged;
  ASSERT_TRUE(raw_connect(files, brokers[0], "127.0.51.1", false, forged));
  const unsigned char header[28] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A, 0x21, 0x11,
                                    0x00, 0x0C, 10, 1, 2, 3, 10, 0, 0, 1, 0x30, 0x39, 0x01, 0xBB};
  raw_send(forged, std::string(reinterpret_cast<const char*>(header), sizeof header));
  EXPECT_TRUE(raw_closed_by_server(forged, 5000)) << "a PROXY header from elsewhere was taken";
  raw_close(forged);
  // ...and a plain connection is served as itself.
  expect_success(post(*make_client(files, brokers[1], "127.0.51.1"), registration()), "direct client");
  EXPECT_NE(both_logs().find("client=127.0.51.1"), std::string::npos);
  EXPECT_EQ(both_logs().find("client=10.1.2.3"), std::string::npos);
}

// An instance that finds a schema newer than it knows refuses to start and
// says why; one whose database cannot be reached says so without the
// password.
TEST_F(BrokersOnPostgres, ANewerSchemaOrAnUnreachableDatabaseStopsTheStart) {
  std::string error_text;
  ASSERT_TRUE(start_broker(files, brokers[0], error_text)) << error_text;
  ASSERT_EQ(stop_broker(brokers[0]), 0);
  ASSERT_TRUE(cluster.execute("INSERT INTO schema_migrations (version) VALUES (" +
                              std::to_string(PG_SCHEMA_VERSION + 1) + ")"));
  size_t before = read_log(files).size();
  EXPECT_EQ(run_broker_to_exit(files, "127.0.0.1:0", 20), 1);
  std::string log = read_log(files).substr(before);
  EXPECT_NE(log.find("newer than this lumbro-broker knows"), std::string::npos) << log;

  cluster.stop();
  before = read_log(files).size();
  EXPECT_EQ(run_broker_to_exit(files, "127.0.0.1:0", 20), 1);
  log = read_log(files).substr(before);
  EXPECT_NE(log.find("cannot open " + cluster.url(false)), std::string::npos) << log;
}

}  // namespace
