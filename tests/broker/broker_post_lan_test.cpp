// broker_post over real HTTPS under Wine, run inside the test LAN by
// scripts/testlan (see CMakeLists.txt). Each suite needs its own network:
//   FixtureAnswers  the fixture server stands in for the broker
//   RealBroker      the broker service itself
//   NoServer        nothing listens on the broker's address (refused)
//   Unreachable     the broker's name points at an address nobody holds
//   UntrustedCert   the fixture presents a certificate from an unknown CA
// They are not discovered by ctest; each is started with --gtest_filter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../support/testlan_env.h"
#include "app/wizard_state.h"
#include "broker/broker_api.h"
#include "broker/broker_transport.h"
#include "broker/json_flat.h"
#include "util/text.h"

namespace {

struct Posted {
  bool none;
  std::string body;
  double seconds;
};

Posted post(const char* request) {
  auto start = std::chrono::steady_clock::now();
  char* answer = broker_post(request);
  auto stop = std::chrono::steady_clock::now();
  Posted result = {answer == nullptr, answer == nullptr ? std::string() : std::string(answer),
                   std::chrono::duration<double>(stop - start).count()};
  free(answer);
  return result;
}

std::string member(const std::string& answer, const char* key) {
  static char out[8192];
  json_get_string(answer.c_str(), key, out, sizeof out);
  return out;
}

// The resolve and connect timeouts bound how long a failed post may take.
constexpr double FAILURE_BOUND_SECONDS = (BROKER_RESOLVE_TIMEOUT_MS + BROKER_CONNECT_TIMEOUT_MS) / 1000.0 + 2;

TEST(FixtureAnswers, WholeAnswerWithTheFixedSettings) {
  const char request[] = "{\"fixture\":\"echo\",\"name\":\"caf\xc3\xa9 \\\"q\\\"\"}";
  Posted answer = post(request);
  ASSERT_FALSE(answer.none);
  EXPECT_EQ(1, json_get_bool(answer.body.c_str(), "ok"));
  EXPECT_EQ("POST", member(answer.body, "method"));
  EXPECT_EQ("/pc_lumbro_api.php", member(answer.body, "path"));
  EXPECT_EQ("api.talvo.co.uk", member(answer.body, "host"));
  EXPECT_EQ("TalvoPCLumbro/1.0.0 (Windows NT; x64)", member(answer.body, "user_agent"));
  EXPECT_EQ("application/json; charset=utf-8", member(answer.body, "content_type"));
  EXPECT_EQ("application/json", member(answer.body, "accept"));
  EXPECT_EQ(std::to_string(strlen(request)), member(answer.body, "content_length"));
  EXPECT_EQ(request, member(answer.body, "body"));
}

TEST(FixtureAnswers, SeveralPiecesAreJoinedInOrder) {
  // The fixture sends five pieces 150 ms apart: "[i]" and a run of one
  // letter of 11, 4000, 1, 70000 and 300 bytes.
  const size_t sizes[] = {11, 4000, 1, 70000, 300};
  std::string expected;
  for (size_t i = 0; i < 5; ++i) {
    expected += '[';
    expected += std::to_string(i);
    expected += ']';
    expected.append(sizes[i], static_cast<char>('a' + i));
  }
  Posted answer = post("{\"fixture\":\"pieces\"}");
  ASSERT_FALSE(answer.none);
  EXPECT_EQ(expected.size(), answer.body.size());
  EXPECT_TRUE(expected == answer.body);
  EXPECT_GE(answer.seconds, 0.5);  // it really came in pieces, with pauses
}

TEST(FixtureAnswers, HtmlErrorPageIsTheAnswer) {
  Posted answer = post("{\"fixture\":\"html500\"}");
  ASSERT_FALSE(answer.none);
  EXPECT_EQ(
      "<html><head><title>500 Internal Server Error</title></head>"
      "<body><h1>Internal Server Error</h1></body></html>\n",
      answer.body);
  EXPECT_EQ(0, json_get_bool(answer.body.c_str(), "ok"));
}

TEST(FixtureAnswers, EmptyBodyIsNone) {
  Posted answer = post("{\"fixture\":\"empty\"}");
  EXPECT_TRUE(answer.none);
}

TEST(FixtureAnswers, AnswersUpToOneMebibyte) {
  struct Case {
    const char* request;
    bool none;
    size_t length;
  };
  const Case cases[] = {
      {"{\"fixture\":\"size:1\"}", false, 1},
      {"{\"fixture\":\"size:1048576\"}", false, BROKER_ANSWER_LIMIT},
      {"{\"fixture\":\"size:1048577\"}", true, 0},
      {"{\"fixture\":\"size:3000000\"}", true, 0},
  };
  for (const Case& c : cases) {
    Posted answer = post(c.request);
    EXPECT_EQ(c.none, answer.none) << c.request;
    EXPECT_EQ(c.length, answer.body.size()) << c.request;
    if (!answer.none) {
      EXPECT_EQ('A', answer.body[0]) << c.request;
    }
  }
}

TEST(FixtureAnswers, ReportsArriveAsBuilt) {
  wizard_state_reset();
  strcpy(g_wizard.pair_code, "123456");
  strcpy(g_wizard.lan_key_hex, "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210");
  strcpy(g_wizard.pair_secret, "secret-1");
  struct Case {
    const char* name;
    void (*send)(uint64_t);
    int (*build)(uint64_t, char*);
  };
  const Case cases[] = {
      {"progress", send_progress_report, build_progress_request_from_state},
      {"new pc completion", send_completion_report, build_new_pc_completion_request_from_state},
      {"old pc completion", send_old_pc_completion_report, build_old_pc_completion_request_from_state},
  };
  for (const Case& c : cases) {
    c.send(987654321);
    char expected[REPORT_REQUEST_CAPACITY];
    ASSERT_EQ(1, c.build(987654321, expected));
    Posted last = post("{\"fixture\":\"last\"}");
    ASSERT_FALSE(last.none) << c.name;
    EXPECT_EQ(std::string(expected), last.body) << c.name;
  }
  wizard_state_reset();
}

// The whole exchange against the broker service: register as the old PC,
// claim as the new PC, report as both.
TEST(RealBroker, RegisterClaimAndReport) {
  const std::string old_ip = testlan_env("TESTLAN_OLD_IP");
  ASSERT_FALSE(old_ip.empty()) << "TESTLAN_OLD_IP is not set";
  wizard_state_reset();
  ascii_copy_bounded(g_wizard.lan_ip, sizeof g_wizard.lan_ip, old_ip.c_str());
  g_wizard.lan_port = 50123;
  g_wizard.bytes_total = 5000;
  g_wizard.wifi_count = 1;
  g_wizard.apps_mask = 5;
  RegistrationProfile profile = {u"Old \"Study\" PC\\\u00e9", u"Test CPU", u"Maker", u"Model 1", u"GPU", 16, 512, 1};
  char registration[REGISTRATION_REQUEST_CAPACITY];
  ASSERT_EQ(1, build_registration_request_from_state(&profile, registration));
  Posted registered = post(registration);
  ASSERT_FALSE(registered.none);
  RegistrationAnswer old_pc = {};
  ASSERT_EQ(1, read_registration_answer(registered.body.c_str(), &old_pc)) << registered.body;
  ASSERT_EQ(6u, strlen(g_wizard.pair_code));
  ASSERT_EQ(64u, strlen(g_wizard.lan_key_hex));
  EXPECT_LT(old_pc.buyback_min_gbp, old_pc.buyback_max_gbp);
  const std::string code = g_wizard.pair_code;
  const std::string key = g_wizard.lan_key_hex;
  const std::string secret = g_wizard.pair_secret;

  // The new PC knows only the code until its claim succeeds.
  wizard_state_reset();
  strcpy(g_wizard.pair_code, code.c_str());
  char claim[CLAIM_REQUEST_CAPACITY];
  ASSERT_EQ(1, build_claim_request_from_state(u"New PC \u4e2d", claim));
  Posted claimed = post(claim);
  ASSERT_FALSE(claimed.none);
  ClaimAnswer new_pc = {};
  ASSERT_EQ(1, read_claim_answer(claimed.body.c_str(), &new_pc)) << claimed.body;
  EXPECT_EQ(old_ip, g_wizard.old_pc_lan_ip);
  EXPECT_EQ(50123, g_wizard.old_pc_lan_port);
  EXPECT_EQ(key, std::string(g_wizard.lan_key_hex));
  EXPECT_EQ(64u, strlen(g_wizard.cloud_token));

  char report[REPORT_REQUEST_CAPACITY];
  ASSERT_EQ(1, build_progress_request_from_state(4096, report));
  Posted progress = post(report);
  EXPECT_EQ(1, json_get_bool(progress.body.c_str(), "ok")) << progress.body;
  ASSERT_EQ(1, build_new_pc_completion_request_from_state(5012, report));
  Posted complete = post(report);
  EXPECT_EQ(1, json_get_bool(complete.body.c_str(), "ok")) << complete.body;

  // The old PC's completion, with the secret only the old PC holds.
  strcpy(g_wizard.pair_secret, secret.c_str());
  ASSERT_EQ(1, build_old_pc_completion_request_from_state(5000, report));
  Posted old_complete = post(report);
  EXPECT_EQ(1, json_get_bool(old_complete.body.c_str(), "ok")) << old_complete.body;

  // A proof made with another key is refused, and the refusal is read.
  strcpy(g_wizard.lan_key_hex, "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
  ASSERT_EQ(1, build_progress_request_from_state(1, report));
  Posted forged = post(report);
  ASSERT_FALSE(forged.none);
  EXPECT_EQ(0, json_get_bool(forged.body.c_str(), "ok"));
  wizard_state_reset();
}

TEST(RealBroker, RefusedClaimCarriesAnError) {
  char claim[CLAIM_REQUEST_CAPACITY];
  ASSERT_EQ(1, build_claim_request("000000", "pc", claim));
  Posted claimed = post(claim);
  ASSERT_FALSE(claimed.none);
  ClaimAnswer read = {};
  EXPECT_EQ(0, read_claim_answer(claimed.body.c_str(), &read));
  EXPECT_NE('\0', read.error[0]) << claimed.body;
}

TEST(NoServer, RefusedConnectionIsNone) {
  Posted answer = post("{\"action\":\"report_progress\"}");
  EXPECT_TRUE(answer.none);
  EXPECT_LT(answer.seconds, FAILURE_BOUND_SECONDS);
}

TEST(Unreachable, HostIsNoneWithinTheTimeouts) {
  Posted answer = post("{\"action\":\"report_progress\"}");
  EXPECT_TRUE(answer.none);
  EXPECT_LT(answer.seconds, FAILURE_BOUND_SECONDS);
}

TEST(UntrustedCert, IsNone) {
  Posted answer = post("{\"fixture\":\"echo\"}");
  EXPECT_TRUE(answer.none) << answer.body;
  EXPECT_LT(answer.seconds, FAILURE_BOUND_SECONDS);
}

}  // namespace
