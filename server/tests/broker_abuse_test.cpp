// Tests of the broker service under attack: the real lumbro-broker program,
// attacked over HTTPS on loopback the way an outsider would attack it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "broker_fixture.h"
#include "broker_limits.h"

namespace {

std::string other_code(const std::vector<std::string>& taken) {
  std::string code = "000000";
  while (std::find(taken.begin(), taken.end(), code) != taken.end()) code[5] += 1;
  return code;
}

// A report cannot tell a live code from an unknown one: an unknown code, a
// malformed one and a wrong proof or secret for a live code all get the same
// status and body, and all count as failures of the address, as failed
// claims do; the same limit then stops reports and claims alike.
TEST_F(BrokerService, ReportsAnswerAlikeForUnknownCodesAndWrongCredentialsAndCountAsFailures) {
  auto pc = make_client(files, broker, "127.0.3.2");
  IssuedPair live = create_from(*pc);
  expect_success(post(*pc, claim_request(live.code)), "claim from the registering address");
  const std::string unknown = other_code({live.code});
  const std::string proof = wizard_lan_proof(live.lan_key_hex, live.code);
  const std::string wrong_secret(64, 'a');
  struct Row {
    const char* name;
    Json request;
  };
  const std::vector<Row> rows = {
      {"progress, unknown code", progress_request(unknown, wizard_lan_proof(live.lan_key_hex, unknown), 1)},
      {"progress, live code, wrong proof", progress_request(live.code, wizard_lan_proof(wrong_secret, live.code), 1)},
      {"progress, malformed code", progress_request("12345", proof, 1)},
      {"completion by the new PC, unknown code", complete_by_new_pc(unknown, proof, 1)},
      {"completion by the new PC, live code, wrong proof", complete_by_new_pc(live.code, wrong_secret, 1)},
      {"completion by the old PC, unknown code", complete_by_old_pc(unknown, live.pair_secret, 1)},
      {"completion by the old PC, live code, wrong secret", complete_by_old_pc(live.code, wrong_secret, 1)},
  };
  auto attacker = make_client(files, broker, "127.0.3.1");
  std::set<std::string> answers;
  for (const Row& row : rows) {
    Reply reply = post(*attacker, row.request);
    expect_failure(reply, 403, row.name);
    answers.insert(std::to_string(reply.status) + " " + reply.body);
  }
  EXPECT_EQ(answers.size(), 1u) << "the answers tell live codes from unknown ones";

  // 7 failures so far; 3 more reach the address's limit of 10.
  for (int i = 0; i < 3; ++i) expect_failure(post(*attacker, progress_request(unknown, proof, 1)), 403, "failure");
  expect_failure(post(*attacker, progress_request(live.code, proof, 5)), 429, "right proof after 10 failures");
  expect_failure(post(*attacker, claim_request(live.code)), 429, "claim after 10 failed reports");
  expect_success(post(*pc, claim_request(live.code)), "claim from another address");
  expect_success(post(*pc, progress_request(live.code, proof, 5)), "report from another address");
  set_time(600);
  expect_success(post(*attacker, progress_request(live.code, proof, 6)), "10 minutes after the failures");
}

TEST_F(BrokerService, RegistrationsAreLimitedTo20PerAddressIn10Minutes) {
  auto busy = make_client(files, broker, "127.0.4.1");
  for (int i = 0; i < 20; ++i) expect_success(post(*busy, registration()), "registration " + std::to_string(i + 1));
  set_time(599);
  Reply refused = post(*busy, registration());
  expect_failure(refused, 429, "registration 21");
  EXPECT_NE(refused.json.value("error", "").find("wait 10 minutes"), std::string::npos) << refused.body;
  auto other = make_client(files, broker, "127.0.4.2");
  expect_success(post(*other, registration()), "another address");
  set_time(600);
  expect_success(post(*busy, registration()), "10 minutes after the first registrations");
  EXPECT_EQ(pairs().size(), 22u);
}

// The wizard's registration fits in 4,096 bytes and its claim in 2,048, so
// longer texts come from something else and are refused before anything is
// stored.
TEST_F(BrokerService, TextsLongerThanTheWizardCanSendAreRefused) {
  auto with_texts = [](size_t model_bytes, const std::string& name) {
    Json request = registration(8, 256, 0, std::string(model_bytes, 'M'));
    request["old_pc_name"] = name;
    return request;
  };
  const Json base = registration(8, 256, 0, "");
  size_t fixed = base["old_pc_name"].get<std::string>().size() + base["specs"]["cpu"].get<std::string>().size() +
                 base["specs"]["manufacturer"].get<std::string>().size() + base["specs"]["gpu"].get<std::string>().size();
  expect_success(post(*client, with_texts(4096 - fixed, "OLD-PC")), "texts of 4096 bytes together");
  expect_failure(post(*client, with_texts(4097 - fixed, "OLD-PC")), 400, "texts of 4097 bytes together");
  expect_failure(post(*client, with_texts(10, std::string(5000, 'N'))), 400, "a name of 5000 bytes");
  expect_failure(post(*client, with_texts(60000, "OLD-PC")), 400, "a model of 60000 bytes");
  EXPECT_EQ(pairs().size(), 1u);

  IssuedPair pair = create();
  expect_failure(post(*client, claim_request(pair.code, std::string(2049, 'n'))), 400, "a claim name of 2049 bytes");
  expect_success(post(*client, claim_request(pair.code, std::string(2048, 'n'))), "a claim name of 2048 bytes");
}

TEST_F(BrokerService, RegistrationsPastTheLivePairCeilingAnswer503) {
  client.reset();
  ASSERT_EQ(stop_broker(broker), 0);
  std::string error;
  ASSERT_TRUE(start_broker(files, broker, error, {"--max-live-pairs", "3"})) << error;
  client = make_client(files, broker);
  std::vector<IssuedPair> issued;
  for (int i = 0; i < 3; ++i) issued.push_back(create());
  set_time(60);
  Reply full = post(*client, registration());
  expect_failure(full, 503, "a fourth live pair");
  EXPECT_NE(full.json.value("error", "").find("try again"), std::string::npos) << full.body;
  expect_success(post(*client, claim_request(issued[0].code)), "claims go on while full");
  set_time(30 * 60);  // the two unclaimed pairs have expired
  expect_success(post(*client, registration()), "after pairs expired");
  expect_success(post(*client, registration()), "after pairs expired");
  expect_failure(post(*client, registration()), 503, "full again");
  EXPECT_EQ(pairs().size(), 3u);

}

// IPv6 clients are counted per /64, /56 and /48, IPv4-mapped ones as their
// IPv4 address; a pair's home network is the IPv4 address or the IPv6 /56.
TEST(BrokerLimits, ClientsAreKeyedByIpv4AddressOrIpv6Networks) {
  struct Row {
    const char* address;
    std::vector<std::string> keys;
    const char* home;
  };
  const std::vector<Row> rows = {
      {"10.77.0.2", {"10.77.0.2"}, "10.77.0.2"},
      {"2001:db8:1:2::5", {"2001:db8:1:2::/64", "2001:db8:1::/56", "2001:db8:1::/48"}, "2001:db8:1::/56"},
      {"2001:db8:1:2:ffff:eeee:dddd:cccc", {"2001:db8:1:2::/64", "2001:db8:1::/56", "2001:db8:1::/48"},
       "2001:db8:1::/56"},
      {"2001:db8:1:1ff::5", {"2001:db8:1:1ff::/64", "2001:db8:1:100::/56", "2001:db8:1::/48"},
       "2001:db8:1:100::/56"},
      {"2001:db8:ffff:ffff::1", {"2001:db8:ffff:ffff::/64", "2001:db8:ffff:ff00::/56", "2001:db8:ffff::/48"},
       "2001:db8:ffff:ff00::/56"},
      {"::1", {"::/64", "::/56", "::/48"}, "::/56"},
      {"::ffff:192.0.2.7", {"192.0.2.7"}, "192.0.2.7"},
  };
  for (const Row& row : rows) {
    ClientNetworks networks = client_networks(row.address);
    std::vector<std::string> keys(networks.keys, networks.keys + networks.count);
    EXPECT_EQ(keys, row.keys) << row.address;
    EXPECT_EQ(client_key(row.address), row.keys[0]) << row.address;
    EXPECT_EQ(home_network(row.address), row.home) << row.address;
  }
}

// Each width has its own budget: failures spread over many /64s run into
// the /56's and then the /48's budget, and a neighbouring /48 is untouched.
TEST(BrokerLimits, FailuresFromManyNetworksOfOneSiteRunIntoTheWiderBudgets) {
  MemoryCounters memory;
  LimitCounters counters = memory_counters(memory);
  auto address_in = [](int net56, int net64) {
    char text[64];
    std::snprintf(text, sizeof text, "2001:db8:1:%02x%02x::1", net56, net64);
    return std::string(text);
  };
  int64_t now = 1000;
  // 3 failures in each of ten /64s of one /56: 30, the /56's budget.
  for (int net64 = 0; net64 < 10; ++net64) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(record_failure(counters, client_networks(address_in(1, net64)), now));
  }
  EXPECT_EQ(credential_verdict(counters, client_networks(address_in(1, 99)), false, now),
            LimitVerdict::NETWORK_LIMITED) << "a fresh /64 of a /56 that used its budget";
  EXPECT_EQ(credential_verdict(counters, client_networks(address_in(2, 0)), false, now), LimitVerdict::ALLOWED);
  // 70 more from other /56s of the same /48 reach its budget of 100.
  for (int i = 0; i < 70; ++i) {
    ASSERT_TRUE(record_failure(counters, client_networks(address_in(2 + i / 25, i % 25)), now));
  }
  EXPECT_EQ(credential_verdict(counters, client_networks(address_in(200, 1)), false, now),
            LimitVerdict::NETWORK_LIMITED) << "a fresh /56 of a /48 that used its budget";
  // 100 failures in a minute make a flood; a client without failures of its own still passes.
  EXPECT_EQ(credential_verdict(counters, client_networks("2001:db8:2::1"), false, now), LimitVerdict::ALLOWED);
  EXPECT_EQ(credential_verdict(counters, client_networks("2001:db8:1:200::1"), false, now + 600),
            LimitVerdict::ALLOWED) << "the failures left the 10-minute window";
}

// At most 500 claims a minute from one /48 reach the lookup, wherever in it
// they come from; an IPv4 address has no such budget.
TEST(BrokerLimits, ClaimsReachingTheLookupAreCappedPerSlash48) {
  MemoryCounters memory;
  LimitCounters counters = memory_counters(memory);
  for (int i = 0; i < 500; ++i) {
    std::string address = "2001:db8:7:" + std::to_string(i) + "::1";
    ASSERT_EQ(credential_verdict(counters, client_networks(address), true, 100), LimitVerdict::ALLOWED) << i;
  }
  EXPECT_EQ(credential_verdict(counters, client_networks("2001:db8:7:ffff::1"), true, 159),
            LimitVerdict::NETWORK_LIMITED);
  EXPECT_EQ(credential_verdict(counters, client_networks("2001:db8:7:ffff::1"), false, 159), LimitVerdict::ALLOWED)
      << "reports are not claims";
  EXPECT_EQ(credential_verdict(counters, client_networks("2001:db8:7:ffff::1"), true, 160), LimitVerdict::ALLOWED);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(credential_verdict(counters, client_networks("192.0.2.1"), true, 100), LimitVerdict::ALLOWED) << i;
  }
}

TEST_F(BrokerService, TheDatabaseAndItsSideFilesAreOwnerOnly) {
  create();  // the WAL and shared-memory files exist while the service runs
  for (const std::string& path : {files.db, files.db + "-wal", files.db + "-shm"}) {
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
    EXPECT_EQ(status.st_mode & 0777, 0600u) << path;
  }
  // A file left readable by others is made private at start.
  client.reset();
  ASSERT_EQ(stop_broker(broker), 0);
  chmod(files.db.c_str(), 0644);
  std::string error;
  ASSERT_TRUE(start_broker(files, broker, error)) << error;
  struct stat status;
  ASSERT_EQ(stat(files.db.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  client = make_client(files, broker);
}

// A file the service cannot write: for root, whom modes do not stop, the
// immutable attribute.
TEST_F(BrokerService, AReadOnlyDatabaseIsRefusedAtStart) {
  create();
  client.reset();
  ASSERT_EQ(stop_broker(broker), 0);
  bool immutable = geteuid() == 0;
  std::string chattr = "chattr " + std::string(immutable ? "+i '" : "-i '") + files.db + "'";
  if (immutable) {
    ASSERT_EQ(std::system(chattr.c_str()), 0) << "chattr +i is not available here";
  } else {
    chmod(files.db.c_str(), 0400);
  }
  size_t log_before = read_log(files).size();
  int status = run_broker_to_exit(files, "127.0.0.1:0", 20);
  if (immutable) std::system(("chattr -i '" + files.db + "'").c_str());
  chmod(files.db.c_str(), 0600);
  EXPECT_EQ(status, 1);
  std::string log = read_log(files).substr(log_before);
  EXPECT_NE(log.find("lumbro-broker: cannot open " + files.db), std::string::npos) << log;
  EXPECT_EQ(log.find("listening on"), std::string::npos) << log;
}

TEST_F(BrokerService, ASecondServiceOnTheSameAddressAndPortExits1) {
  size_t log_before = read_log(files).size();
  EXPECT_EQ(run_broker_to_exit(files, "127.0.0.1:" + std::to_string(broker.port), 20), 1);
  std::string log = read_log(files).substr(log_before);
  EXPECT_NE(log.find("lumbro-broker: cannot listen on 127.0.0.1:" + std::to_string(broker.port)), std::string::npos)
      << log;
  // The first one still serves every request.
  for (int i = 0; i < 10; ++i) expect_success(post(*make_client(files, broker), claim_request(create().code)), "claim");
}

}  // namespace
