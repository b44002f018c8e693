// Tests of the broker service: the real lumbro-broker program, started per
// test with its own database, clock file and certificate, spoken to over
// HTTPS on loopback the way the wizard speaks to it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <latch>
#include <set>
#include <thread>

#include "broker_fixture.h"

namespace {

// Each row registers one old PC with the given memory, disk, laptop flag and model. It then checks
// the price range and booking link the broker answers with. The 512 GB memory and 20000 GB disk
// row still gets only 305 to 505, so large specs do not raise the estimate without end. The model
// in each expected link is percent-escaped byte by byte: a space becomes %20 and '&' becomes %26,
// and each byte of a UTF-8 character gets its own escape, as in %C3%BC.
TEST_F(BrokerService, RegistrationIssuesCodeSecretsEstimateAndBookingLink) {
  struct Row {
    const char* name;
    int64_t ram_gb, disk_gb, is_laptop;
    std::string model;
    int64_t low, high;
    std::string url;
  };
  // Every expected link starts with this booking page. The device type, Desktop or Laptop, follows
  // from is_laptop, and the escaped model comes after "&model=".
  const std::string page = "https://www.talvo.co.uk/book_buyback.php?device_type=";
  const std::vector<Row> rows = {
      {"desktop 8 GB 256 GB", 8, 256, 0, "OptiPlex 7010", 50, 90, page + "Desktop&model=OptiPlex%207010"},
      {"laptop 16 GB 512 GB", 16, 512, 1, "XPS 13 9310", 95, 160, page + "Laptop&model=XPS%2013%209310"},
      {"laptop with nothing counted", 0, 0, 1, "", 35, 60, page + "Laptop&model="},
      {"memory and disk beyond the caps", 512, 20000, 0, "Z8", 305, 505, page + "Desktop&model=Z8"},
      {"query characters in the model", 4, 128, 0, "A&B=C?D#E/F+G%", 35, 65,
       page + "Desktop&model=A%26B%3DC%3FD%23E%2FF%2BG%25"},
      {"non-ASCII model", 8, 1000, 1, "Surface Pro \xC3\xBC", 80, 135, page + "Laptop&model=Surface%20Pro%20%C3%BC"},
  };
  // Collects every pair secret and LAN key from all rows. The size check after the loop then
  // catches a value repeated across registrations or shared between a secret and a key.
  std::set<std::string> secrets;
  for (const Row& row : rows) {
    // Each registration makes a separate pair and nothing is claimed, so the rows do not affect
    // one another.
    Reply reply = post(*client, registration(row.ram_gb, row.disk_gb, row.is_laptop, row.model));
    expect_success(reply, row.name);
    EXPECT_TRUE(is_six_digits(reply.json.value("pair_code", ""))) << row.name << ": " << reply.body;
    std::string pair_secret = reply.json.value("pair_secret", "");
    std::string lan_key_hex = reply.json.value("lan_key_hex", "");
    EXPECT_TRUE(is_lower_hex(pair_secret, 64)) << row.name << ": " << reply.body;
    EXPECT_TRUE(is_lower_hex(lan_key_hex, 64)) << row.name << ": " << reply.body;
    secrets.insert(pair_secret);
    secrets.insert(lan_key_hex);
    EXPECT_EQ(reply.json.value("buyback_min_gbp", -1), row.low) << row.name;
    EXPECT_EQ(reply.json.value("buyback_max_gbp", -1), row.high) << row.name;
    EXPECT_EQ(reply.json.value("full_buyback_url", ""), row.url) << row.name;
  }
  // Six rows give two values each, so twelve distinct entries are expected.
  EXPECT_EQ(secrets.size(), rows.size() * 2) << "a secret or key was issued twice";
  // Exactly one stored pair is expected per successful registration, as listed by the fixture's
  // pairs command.
  EXPECT_EQ(pairs().size(), rows.size());
}

// The model is 300 copies of a two-byte UTF-8 character, and each copy escapes to six characters,
// 1800 in all. That is far more than fits within 511 characters after the fixed start. The broker
// has to drop whole characters, so the link ends within six characters of the limit and never
// inside an escape.
TEST_F(BrokerService, LongModelIsCutAtACharacterSoTheLinkFitsTheWizardBuffer) {
  std::string model;
  for (int i = 0; i < 300; ++i) model += "\xC3\xA9";  // 300 x e-acute, 6 bytes each once escaped
  Reply reply = post(*client, registration(8, 256, 1, model));
  expect_success(reply, "long model");
  std::string url = reply.json.value("full_buyback_url", "");
  const std::string start = "https://www.talvo.co.uk/book_buyback.php?device_type=Laptop&model=";
  // rfind with position 0 can only match at the start, so this asserts that the link begins with
  // the laptop page and the model parameter.
  ASSERT_EQ(url.rfind(start, 0), 0u) << url;
  EXPECT_LE(url.size(), 511u);
  // With the check above, the length must lie between 506 and 511. A cut one whole character
  // earlier would leave room for another six-character escape and fail here.
  EXPECT_GT(url.size(), 511u - 6u) << "cut more than one character too early";
  std::string escaped = url.substr(start.size());
  // A length that is a multiple of six means no escape was split. The loop then checks that every
  // six-character block is the full escape of the character.
  ASSERT_EQ(escaped.size() % 6, 0u) << "cut inside a character: " << escaped;
  for (size_t at = 0; at < escaped.size(); at += 6) ASSERT_EQ(escaped.substr(at, 6), "%C3%A9") << at;
}

// Every row must be refused with 400 and leave nothing stored. Afterwards the service must still
// accept valid requests, including one exactly at the size limit and one carrying a deeply nested
// unknown member.
TEST_F(BrokerService, MalformedRequestsGet400AndTheServiceCarriesOn) {
  // Takes the request by value, so each row edits its own copy and good stays unchanged for the
  // next row.
  auto edit = [](Json request, const std::function<void(Json&)>& change) {
    change(request);
    return request.dump();
  };
  const Json good = registration();
  // The nested arrays take 60000 bytes. deep_objects below takes 10000 × 5 + 1 + 10000 = 60001
  // bytes. Both are under the 64 KiB limit, so neither row is refused for its size alone.
  const std::string deep = std::string(30000, '[') + std::string(30000, ']');
  std::string deep_objects;
  for (int i = 0; i < 10000; ++i) deep_objects += "{\"a\":";
  deep_objects += "1" + std::string(10000, '}');
  std::string padded_over = good.dump();
  // Pads the valid registration with spaces to 65537 bytes, one byte over the limit. This relies
  // on the compact dump being shorter than that.
  padded_over.append(64 * 1024 + 1 - padded_over.size(), ' ');
  const std::string proof(64, 'a');
  struct Row {
    const char* name;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"empty body", ""},
      {"not JSON", "{action:create_old_pc_pair}"},
      {"cut short", "{\"action\":\"create_old_pc_pair\",\"old_pc_name\":\"OLD"},
      {"trailing text", "{\"action\":\"claim_pair_on_new_pc\",\"pair_code\":\"123456\",\"new_pc_name\":\"N\"} x"},
      {"invalid UTF-8", "{\"action\":\"claim_pair_on_new_pc\",\"pair_code\":\"123456\",\"new_pc_name\":\"\xFF\"}"},
      {"array", "[1,2,3]"},
      {"30000 nested arrays", deep},
      {"10000 nested objects", deep_objects},
      {"string", "\"create_old_pc_pair\""},
      {"no action", "{}"},
      {"action a number", "{\"action\":1}"},
      {"unknown action", "{\"action\":\"delete_everything\"}"},
      {"body of 64 KiB + 1", padded_over},
      {"lan_port missing", edit(good, [](Json& r) { r.erase("lan_port"); })},
      {"lan_port a text", edit(good, [](Json& r) { r["lan_port"] = "50123"; })},
      {"lan_port 0", edit(good, [](Json& r) { r["lan_port"] = 0; })},
      {"lan_port 65536", edit(good, [](Json& r) { r["lan_port"] = 65536; })},
      {"lan_port negative", edit(good, [](Json& r) { r["lan_port"] = -80; })},
      {"lan_port with a fraction", edit(good, [](Json& r) { r["lan_port"] = 50123.5; })},
      {"lan_ip a host name", edit(good, [](Json& r) { r["lan_ip"] = "oldpc.home"; })},
      {"lan_ip three parts", edit(good, [](Json& r) { r["lan_ip"] = "10.77.0"; })},
      {"lan_ip a number", edit(good, [](Json& r) { r["lan_ip"] = 167706625; })},
      {"lan_ip with an escaped NUL and more",
       edit(good, [](Json& r) { r["lan_ip"] = std::string("10.77.0.1\0\",\"x", 14); })},
      {"lan_ip with an escaped NUL at the end", edit(good, [](Json& r) { r["lan_ip"] = std::string("10.77.0.1\0", 10); })},
      {"lan_ip with a space after", edit(good, [](Json& r) { r["lan_ip"] = "10.77.0.1 "; })},
      {"lan_ip with a newline after", edit(good, [](Json& r) { r["lan_ip"] = "10.77.0.1\n"; })},
      {"old_pc_name with an escaped NUL", edit(good, [](Json& r) { r["old_pc_name"] = std::string("OLD\0PC", 6); })},
      {"a raw NUL after the object", good.dump() + std::string(1, '\0')},
      {"a raw NUL and text after the object", good.dump() + std::string(1, '\0') + "{\"x\":1}"},
      {"old_pc_name null", edit(good, [](Json& r) { r["old_pc_name"] = nullptr; })},
      {"specs a text", edit(good, [](Json& r) { r["specs"] = "fast"; })},
      {"specs without model", edit(good, [](Json& r) { r["specs"].erase("model"); })},
      {"cpu a number", edit(good, [](Json& r) { r["specs"]["cpu"] = 8; })},
      {"ram_gb negative", edit(good, [](Json& r) { r["specs"]["ram_gb"] = -8; })},
      {"disk_gb a text", edit(good, [](Json& r) { r["specs"]["disk_gb"] = "512"; })},
      {"is_laptop 2", edit(good, [](Json& r) { r["specs"]["is_laptop"] = 2; })},
      {"is_laptop true", edit(good, [](Json& r) { r["specs"]["is_laptop"] = true; })},
      {"scan_summary missing", edit(good, [](Json& r) { r.erase("scan_summary"); })},
      {"files_total a text", edit(good, [](Json& r) { r["scan_summary"]["files_total"] = "1"; })},
      {"bytes_total negative", edit(good, [](Json& r) { r["scan_summary"]["bytes_total"] = -1; })},
      {"wifi_count a fraction", edit(good, [](Json& r) { r["scan_summary"]["wifi_count"] = 1.5; })},
      {"edge_bookmarks 2", edit(good, [](Json& r) { r["scan_summary"]["edge_bookmarks"] = 2; })},
      {"apps_mask beyond 32 bits", edit(good, [](Json& r) { r["scan_summary"]["apps_mask"] = 4294967296ull; })},
      {"claim with a numeric code", edit(claim_request("123456"), [](Json& r) { r["pair_code"] = 123456; })},
      {"claim without new_pc_name", edit(claim_request("123456"), [](Json& r) { r.erase("new_pc_name"); })},
      {"progress without proof", edit(progress_request("123456", proof, 1), [](Json& r) { r.erase("lan_proof"); })},
      {"progress with a pair secret",
       edit(progress_request("123456", proof, 1), [&](Json& r) { r["pair_secret"] = proof; })},
      {"progress bytes negative",
       edit(progress_request("123456", proof, 1), [](Json& r) { r["bytes_transferred"] = -5; })},
      {"progress bytes a text",
       edit(progress_request("123456", proof, 1), [](Json& r) { r["bytes_transferred"] = "5"; })},
      {"completion with both credentials",
       edit(complete_by_new_pc("123456", proof, 1), [&](Json& r) { r["pair_secret"] = proof; })},
      {"completion with neither credential",
       edit(complete_by_new_pc("123456", proof, 1), [](Json& r) { r.erase("lan_proof"); })},
      {"completion with bytes in exponent form",
       edit(complete_by_old_pc("123456", proof, 1), [](Json& r) { r["bytes_transferred"] = 1e3; })},
  };
  // Each row's body is a string built here, including texts no JSON library would write, such as a
  // raw NUL after the object. Every one must get status 400.
  for (const Row& row : rows) expect_failure(post(*client, row.body), 400, row.name);

  // This is checked before the two valid posts below, so any stored pair at this point came from a
  // refused row.
  EXPECT_TRUE(pairs().empty()) << "a refused request stored a pair";
  // Still serving; and a body of exactly 64 KiB is within the limit.
  std::string padded_limit = good.dump();
  // Pads to 65536 bytes exactly. The limit is inclusive, unlike the 65537-byte row above.
  padded_limit.append(64 * 1024 - padded_limit.size(), ' ');
  expect_success(post(*client, padded_limit), "body of exactly 64 KiB");
  Json with_extra = good;
  // The 10000-deep object chain is nested inside specs under an unknown member. The whole body
  // stays below 64 KiB, and the broker must accept it.
  with_extra["specs"]["extra"] = nlohmann::ordered_json::parse(deep_objects);
  expect_success(post(*client, with_extra), "registration with an unknown, deeply nested member");
}

// Anything other than a POST to the API path gets 404 with a JSON error body. Both a POST to
// another path and a GET to the API path are checked.
TEST_F(BrokerService, OtherPagesAndMethodsAnswerJson) {
  // The third argument names another path than the API's. The registration body itself is valid,
  // so the 404 comes from the path.
  expect_failure(post(*client, registration().dump(), "/api.php"), 404, "POST to another page");
  httplib::Result got = client->Get(API_PATH);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 404);
  EXPECT_EQ(got->get_header_value("Content-Type"), "application/json");
  // Checks the raw text rather than parsed JSON. The ok member must come first and be written with
  // no space after the colon.
  EXPECT_EQ(got->body.rfind("{\"ok\":false,", 0), 0u) << got->body;
}

// A claim returns the LAN address and port the old PC registered, the LAN key its registration
// issued, a fresh 64-character cloud token and a quota of 1. A second pair claimed afterwards gets
// its own key and a different token.
TEST_F(BrokerService, ClaimGivesTheOldPcsAddressKeyAndCloudToken) {
  Json request = registration();
  request["lan_ip"] = "192.168.1.23";
  request["lan_port"] = 61234;
  IssuedPair pair = create(request);
  // A second pair exists so the claim must find the pair by its code, not simply answer with the
  // latest registration.
  IssuedPair other = create();

  Reply reply = post(*client, claim_request(pair.code));
  expect_success(reply, "claim");
  EXPECT_EQ(reply.json.value("old_pc_lan_ip", ""), "192.168.1.23");
  EXPECT_EQ(reply.json.value("old_pc_lan_port", 0), 61234);
  EXPECT_EQ(reply.json.value("lan_key_hex", ""), pair.lan_key_hex);
  std::string token = reply.json.value("cloud_token", "");
  EXPECT_TRUE(is_lower_hex(token, 64)) << reply.body;
  // The token must be a new value, not a reuse of either credential the old PC already holds.
  EXPECT_NE(token, pair.lan_key_hex);
  EXPECT_NE(token, pair.pair_secret);
  EXPECT_EQ(reply.json.value("cloud_quota_gb", 0), 1);

  Reply other_reply = post(*client, claim_request(other.code));
  expect_success(other_reply, "claim of the other pair");
  EXPECT_EQ(other_reply.json.value("lan_key_hex", ""), other.lan_key_hex);
  EXPECT_NE(other_reply.json.value("cloud_token", ""), token) << "two pairs share a cloud token";

  // After a successful claim, the pair's state in the listing moves from waiting to claimed.
  std::optional<PairLine> line = find_pair(pairs(), pair.code);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->state, "claimed");
}

// The new PC connects to the registered LAN address, so it must be one no
// stranger on the internet can hold: the private ranges, carrier-grade
// NAT's shared range and link-local, up to each range's edges and no further.
TEST_F(BrokerService, TheOldPcsLanAddressMustBePrivate) {
  // Each row's address is registered on its own. An accepted address must come back unchanged from
  // a claim, and a refused one must get 400. The rows go in fours around each range: the address
  // just below, the first, the last and the one just above.
  struct Row {
    const char* lan_ip;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"9.255.255.255", false},   {"10.0.0.0", true},        {"10.255.255.255", true},  {"11.0.0.0", false},
      {"172.15.255.255", false},  {"172.16.0.0", true},      {"172.31.255.255", true},  {"172.32.0.0", false},
      {"192.167.255.255", false}, {"192.168.0.0", true},     {"192.168.255.255", true}, {"192.169.0.0", false},
      {"100.63.255.255", false},  {"100.64.0.0", true},      {"100.127.255.255", true}, {"100.128.0.0", false},
      {"169.253.255.255", false}, {"169.254.0.0", true},     {"169.254.255.255", true}, {"169.255.0.0", false},
      {"8.8.8.8", false},         {"127.0.0.1", false},      {"0.0.0.0", false},        {"255.255.255.255", false},
      {"198.18.0.1", false},      {"224.0.0.1", false},
  };
  size_t accepted = 0;
  for (const Row& row : rows) {
    Json request = registration();
    request["lan_ip"] = row.lan_ip;
    Reply reply = post(*client, request);
    if (row.accepted) {
      expect_success(reply, row.lan_ip);
      accepted += 1;
      Reply claim = post(*client, claim_request(reply.json.value("pair_code", "")));
      EXPECT_EQ(claim.json.value("old_pc_lan_ip", ""), row.lan_ip);
    } else {
      expect_failure(reply, 400, row.lan_ip);
      // The error text must mention a private address, which tells this refusal apart from the
      // other 400 answers.
      EXPECT_NE(reply.json.value("error", "").find("private address"), std::string::npos) << reply.body;
    }
  }
  // Only accepted rows store a pair; a refused registration must leave nothing behind.
  EXPECT_EQ(pairs().size(), accepted);
}

// The LAN protocol the old PC speaks is stored and handed to the new PC;
// a registration without it speaks the first.
TEST_F(BrokerService, TheLanProtocolIsStoredAndReturnedByTheClaim) {
  // Each row adds one lan_protocol member as text and gives the status and the protocol the claim
  // must return. Whole numbers from 1 to 255 are accepted, and anything else gets 400.
  struct Row {
    const char* name;
    std::string member;  // put before the closing brace, as the old PC does
    int status;
    int64_t answered;
  };
  const std::vector<Row> rows = {
      {"absent", "", 200, 1},
      {"2", ",\"lan_protocol\":2", 200, 2},
      {"1", ",\"lan_protocol\":1", 200, 1},
      {"255", ",\"lan_protocol\":255", 200, 255},
      {"0", ",\"lan_protocol\":0", 400, 0},
      {"256", ",\"lan_protocol\":256", 400, 0},
      {"negative", ",\"lan_protocol\":-2", 400, 0},
      {"a text", ",\"lan_protocol\":\"2\"", 400, 0},
      {"a fraction", ",\"lan_protocol\":2.5", 400, 0},
      {"null", ",\"lan_protocol\":null", 400, 0},
  };
  for (const Row& row : rows) {
    std::string body = registration().dump();
    // Inserts just before the final closing brace of the compact dump, so the member, such as
    // ",\"lan_protocol\":2", becomes the last one. For "absent" the member is empty and the body
    // stays unchanged.
    body.insert(body.size() - 1, row.member);
    Reply reply = post(*client, body);
    if (row.status != 200) {
      expect_failure(reply, row.status, row.name);
      continue;
    }
    expect_success(reply, row.name);
    Reply claim = post(*client, claim_request(reply.json.value("pair_code", "")));
    expect_success(claim, row.name);
    // The default of -1 fails the check if the claim has no lan_protocol member. The "absent" row
    // expects 1.
    EXPECT_EQ(claim.json.value("lan_protocol", int64_t(-1)), row.answered) << row.name << ": " << claim.body;
    // The text search needs exactly "lan_protocol": followed by the digits, with no space after
    // the colon, e.g. "\"lan_protocol\":255".
    EXPECT_NE(claim.body.find("\"lan_protocol\":" + std::to_string(row.answered)), std::string::npos)
        << "the wizard reads the member by searching the text: " << claim.body;
  }
}

// Until the new PC has claimed the pair, no report counts, whatever its
// credential, and each gets the unknown code's answer and counts as a
// failure; after the claim the same reports count.
TEST_F(BrokerService, ReportsOnAPairNobodyClaimedGetTheUnknownCodeAnswer) {
  IssuedPair pair = create();
  // Picks a code different from the one issued, so the first report goes to a code nobody
  // registered.
  std::string unknown = pair.code == "000000" ? "000001" : "000000";
  const std::string proof = wizard_lan_proof(pair.lan_key_hex, pair.code);
  // A separate address keeps these failures apart from the fixture's client, which makes the claim
  // below.
  auto reporter = make_client(files, broker, "127.0.7.1");
  // The proof is correctly formed for the unknown code, so the 403 comes from the code alone. Its
  // status and body become the reference every row is compared with.
  Reply unknown_answer = post(*reporter, progress_request(unknown, wizard_lan_proof(pair.lan_key_hex, unknown), 1));
  expect_failure(unknown_answer, 403, "progress on an unknown code");
  struct Row {
    const char* name;
    Json request;
  };
  const std::vector<Row> rows = {
      {"progress with the right proof", progress_request(pair.code, proof, 10)},
      {"completion by the new PC with the right proof", complete_by_new_pc(pair.code, proof, 10)},
      {"completion by the old PC with the right secret", complete_by_old_pc(pair.code, pair.pair_secret, 10)},
  };
  for (const Row& row : rows) {
    Reply reply = post(*reporter, row.request);
    // Both the status and the whole body must match. Nothing in the answer may show that the code
    // exists before it is claimed.
    EXPECT_EQ(reply.status, unknown_answer.status) << row.name;
    EXPECT_EQ(reply.body, unknown_answer.body) << row.name;
  }
  std::optional<PairLine> line = find_pair(pairs(), pair.code);
  ASSERT_TRUE(line.has_value());
  // None of the three reports changed the pair: it is still waiting, with zero bytes.
  EXPECT_EQ(line->state, "waiting");
  EXPECT_EQ(line->bytes, 0u);
  // 4 failures so far; 6 more reach the address's limit of 10.
  for (int i = 0; i < 6; ++i) expect_failure(post(*reporter, progress_request(pair.code, proof, 10)), 403, "failure");
  expect_failure(post(*reporter, progress_request(pair.code, proof, 10)), 429, "after 10 failures");

  expect_success(post(*client, claim_request(pair.code)), "claim");
  auto second = make_client(files, broker, "127.0.7.2");
  for (const Row& row : rows) expect_success(post(*second, row.request), row.name);
  line = find_pair(pairs(), pair.code);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->state, "complete");
}

// A claim gets 404 for any code that is not exactly a live six-digit code, including the code
// spaced as the screen shows it. A pair whose transfer completed gets 409 instead.
TEST_F(BrokerService, ClaimOfAnUnknownMalformedOrFinishedCodeIsRefused) {
  IssuedPair live = create();
  IssuedPair finished = create();
  expect_success(post(*client, claim_request(finished.code)), "claim");
  expect_success(post(*client, complete_by_old_pc(finished.code, finished.pair_secret, 10)), "completion");
  std::string unknown = live.code == "000000" ? "000001" : "000000";
  // The unknown code must also differ from the finished pair's code, which would answer 409.
  if (unknown == finished.code) unknown = "000002";
  struct Row {
    const char* name;
    std::string code;
    int status;
  };
  const std::vector<Row> rows = {
      {"unknown code", unknown, 404},
      {"five digits", live.code.substr(0, 5), 404},
      {"seven digits", live.code + "0", 404},
      {"letters", "12a456", 404},
      {"empty", "", 404},
      {"spaced as shown on screen", live.code.substr(0, 3) + " - " + live.code.substr(3), 404},
      {"finished transfer", finished.code, 409},
  };
  std::set<std::string> texts;
  for (const Row& row : rows) {
    Reply reply = post(*client, claim_request(row.code));
    expect_failure(reply, row.status, row.name);
    texts.insert(reply.json.value("error", ""));
  }
  // All the 404 rows share one error text and the 409 row has another, so the set holds exactly
  // two.
  EXPECT_EQ(texts.size(), 2u) << "an unknown code and a finished one should be explained differently";
  // The seven failures from this address stay below the ten that lock an address out, so the live
  // code still gets through.
  expect_success(post(*client, claim_request(live.code)), "the live code still works");
}

// A claim after progress returns the same address, port, key and token as the first claim. Only
// completion closes the pair, after which a claim gets 409.
TEST_F(BrokerService, ACodeCanBeClaimedAgainUntilItsTransferCompletes) {
  IssuedPair pair = create();
  Reply first = post(*client, claim_request(pair.code, "NEW-PC"));
  expect_success(first, "first claim");
  expect_success(post(*client, progress_request(pair.code, wizard_lan_proof(pair.lan_key_hex, pair.code), 4096)),
                 "progress");
  Reply again = post(*client, claim_request(pair.code, "NEW-PC"));
  expect_success(again, "claim after an interrupted transfer");
  for (const char* member : {"old_pc_lan_ip", "lan_key_hex", "cloud_token"}) {
    EXPECT_EQ(again.json.value(member, ""), first.json.value(member, "")) << member;
  }
  // The defaults differ, 0 against -1, so a port missing from both replies still fails the check.
  EXPECT_EQ(again.json.value("old_pc_lan_port", 0), first.json.value("old_pc_lan_port", -1));

  expect_success(post(*client, complete_by_new_pc(pair.code, wizard_lan_proof(pair.lan_key_hex, pair.code), 9000)),
                 "completion");
  expect_failure(post(*client, claim_request(pair.code)), 409, "claim after completion");
}

TEST_F(BrokerService, ReportsCountOnlyWithTheRightProofOrSecret) {
  IssuedPair pair = create();
  IssuedPair other = create();
  expect_success(post(*client, claim_request(pair.code)), "claim");
  const std::string proof = wizard_lan_proof(pair.lan_key_hex, pair.code);
  // Turns the 64 hex characters into 32 raw bytes. The row that uses them shows that a proof keyed
  // with the bytes, instead of the hex text, is refused.
  std::string decoded_key;
  for (size_t i = 0; i < pair.lan_key_hex.size(); i += 2) {
    decoded_key += char(std::stoi(pair.lan_key_hex.substr(i, 2), nullptr, 16));
  }
  std::string upper_proof = proof;
  // An upper-case copy of the right proof. Its row must fail, so the proof comparison is
  // case-sensitive.
  std::transform(upper_proof.begin(), upper_proof.end(), upper_proof.begin(), ::toupper);
  // A code that belongs to neither pair.
  std::string unknown = (pair.code == "999999" || other.code == "999999") ? "999998" : "999999";

  struct Row {
    const char* name;
    Json request;
    int status;
    const char* state_after;  // of `pair`, from the pairs command
  };
  // In order: a counted report sets the bytes every later row is checked against.
  const std::vector<Row> rows = {
      {"progress, right proof", progress_request(pair.code, proof, 1000), 200, "transferring"},
      {"progress, proof keyed with the decoded key bytes",
       progress_request(pair.code, hmac_sha256_hex(decoded_key, "TALVO-PCL-REPORT:" + pair.code), 1001), 403,
       "transferring"},
      {"progress, proof of the other pair's key",
       progress_request(pair.code, wizard_lan_proof(other.lan_key_hex, pair.code), 1002), 403, "transferring"},
      {"progress, proof without the message prefix",
       progress_request(pair.code, hmac_sha256_hex(pair.lan_key_hex, pair.code), 1003), 403, "transferring"},
      {"progress, proof for another code", progress_request(pair.code, wizard_lan_proof(pair.lan_key_hex, other.code), 1004),
       403, "transferring"},
      {"progress, proof cut to 63 characters", progress_request(pair.code, proof.substr(0, 63), 1005), 403,
       "transferring"},
      {"progress, proof in capitals", progress_request(pair.code, upper_proof, 1006), 403, "transferring"},
      {"progress, empty proof", progress_request(pair.code, "", 1007), 403, "transferring"},
      {"progress, the LAN key as proof", progress_request(pair.code, pair.lan_key_hex, 1008), 403, "transferring"},
      {"progress, unknown code", progress_request(unknown, wizard_lan_proof(pair.lan_key_hex, unknown), 1009), 403,
       "transferring"},
      {"progress, right proof again", progress_request(pair.code, proof, 2000), 200, "transferring"},
      {"completion, the other pair's secret", complete_by_old_pc(pair.code, other.pair_secret, 2001), 403,
       "transferring"},
      {"completion, the LAN key as secret", complete_by_old_pc(pair.code, pair.lan_key_hex, 2002), 403,
       "transferring"},
      {"completion, the secret cut short", complete_by_old_pc(pair.code, pair.pair_secret.substr(1), 2003), 403,
       "transferring"},
      {"completion, the proof given as secret", complete_by_old_pc(pair.code, proof, 2004), 403, "transferring"},
      {"completion, wrong proof", complete_by_new_pc(pair.code, wizard_lan_proof(other.lan_key_hex, pair.code), 2005),
       403, "transferring"},
      {"completion by the new PC", complete_by_new_pc(pair.code, proof, 3000), 200, "complete"},
      {"progress after completion", progress_request(pair.code, proof, 3001), 409, "complete"},
      {"completion by the old PC", complete_by_old_pc(pair.code, pair.pair_secret, 2999), 200, "complete"},
  };
  // Holds the bytes of the last row that got 200, and every refused row must leave the stored
  // count at that value. For example, after the 2000 row, rows 2001 to 2005 fail and the count
  // stays 2000. The old PC's completion with 2999, after the new PC's 3000, then sets the count to
  // 2999. So a counted completion replaces the count even when it is lower.
  uint64_t counted_bytes = 0;
  int row_number = 0;
  for (const Row& row : rows) {
    // Each from its own address: failed reports count against the address.
    auto reporter = make_client(files, broker, "127.0.6." + std::to_string(++row_number));
    Reply reply = post(*reporter, row.request);
    if (row.status == 200) {
      expect_success(reply, row.name);
      counted_bytes = row.request["bytes_transferred"].get<uint64_t>();
    } else {
      expect_failure(reply, row.status, row.name);
    }
    std::optional<PairLine> line = find_pair(pairs(), pair.code);
    ASSERT_TRUE(line.has_value()) << row.name;
    EXPECT_EQ(line->bytes, counted_bytes) << row.name;
    EXPECT_EQ(line->state, row.state_after) << row.name;
  }
  // This pair's key and secret were used in refused rows, yet it stays waiting with no bytes.
  std::optional<PairLine> untouched = find_pair(pairs(), other.code);
  ASSERT_TRUE(untouched.has_value());
  EXPECT_EQ(untouched->state, "waiting");
  EXPECT_EQ(untouched->bytes, 0u);
}

// A pair lives 30 minutes from its registration or its latest claim,
// whichever ends later; reports never extend it.
TEST_F(BrokerService, CodesExpireHalfAnHourAfterRegistrationOrTheLatestClaim) {
  // The three pairs are registered before the clock moves, and the boundaries below treat that
  // moment as 0 s. idle is never claimed. claimed is claimed once at 600 s. moving is claimed at
  // 600 s and again at 1500 s, and also reports progress.
  IssuedPair idle = create();
  IssuedPair claimed = create();
  IssuedPair moving = create();
  set_time(600);
  expect_success(post(*client, claim_request(claimed.code)), "claim at 10 min");
  expect_success(post(*client, claim_request(moving.code)), "claim at 10 min");

  // The idle pair ends exactly at 1800 s: it is still listed at 1799 s and gone at 1800 s.
  set_time(30 * 60 - 1);
  EXPECT_TRUE(find_pair(pairs(), idle.code)) << "gone before 30 minutes";
  set_time(30 * 60);
  EXPECT_FALSE(find_pair(pairs(), idle.code)) << "listed at 30 minutes";
  expect_failure(post(*client, claim_request(idle.code)), 404, "claim of the idle code at 30 min");
  // Expiry deletes the stored row, not only the entry in the listing and the claim.
  EXPECT_EQ(stored_rows_with_code(idle.code), 0) << "the expired pair is still stored";
  // The claim at 600 s moved this pair's end to 2400 s, so it outlives the idle pair.
  EXPECT_TRUE(find_pair(pairs(), claimed.code)) << "a claimed pair expired with the idle one";

  // The second claim moves moving's end to 1500 + 1800 = 3300 s. The progress report at 2300 s
  // must not move it further.
  set_time(1500);
  expect_success(post(*client, claim_request(moving.code)), "second claim at 1500 s");
  set_time(2300);
  expect_success(
      post(*client, progress_request(moving.code, wizard_lan_proof(moving.lan_key_hex, moving.code), 123)),
      "progress at 2300 s");
  set_time(600 + 30 * 60 - 1);
  EXPECT_TRUE(find_pair(pairs(), claimed.code)) << "the claim did not keep the pair for 30 minutes";
  set_time(600 + 30 * 60);
  EXPECT_FALSE(find_pair(pairs(), claimed.code)) << "a pair idle for 30 minutes after its claim lives on";
  // An expired code gets 404, the same answer as a code never issued.
  expect_failure(post(*client, claim_request(claimed.code)), 404, "claim 30 min after the last activity");

  set_time(1500 + 30 * 60 - 1);
  EXPECT_TRUE(find_pair(pairs(), moving.code)) << "the second claim did not keep the pair alive";
  set_time(1500 + 30 * 60);
  // If the report at 2300 s had extended the pair, it would live until 4100 s and still be listed
  // here.
  EXPECT_FALSE(find_pair(pairs(), moving.code)) << "the progress report extended the pair's life";
  // A report on an expired pair gets 403, the unknown-code answer.
  expect_failure(
      post(*client, progress_request(moving.code, wizard_lan_proof(moving.lan_key_hex, moving.code), 456)), 403,
      "progress after expiry");
}

TEST_F(BrokerService, TenFailedClaimsFromOneAddressLockItOutForTenMinutes) {
  auto guesser = make_client(files, broker, "127.0.0.2");
  auto neighbour = make_client(files, broker, "127.0.0.3");
  // The guesser's registrations come before its failures and are not counted as failures
  // themselves.
  IssuedPair pair = create_from(*guesser);
  IssuedPair neighbours = create_from(*neighbour);
  // A code other than the guesser's own, so each claim of it is a 404 failure.
  std::string wrong = pair.code == "000000" ? "000001" : "000000";
  for (int i = 0; i < 10; ++i) expect_failure(post(*guesser, claim_request(wrong)), 404, "guess " + std::to_string(i));

  set_time(599);
  Reply refused = post(*guesser, claim_request(pair.code));
  expect_failure(refused, 429, "the right code after 10 failures");
  EXPECT_NE(refused.json.value("error", "").find("try again"), std::string::npos) << refused.body;
  // Refusals are not failures: these must not stretch the lock-out.
  for (int i = 0; i < 10; ++i) expect_failure(post(*guesser, claim_request(wrong)), 429, "guess while locked out");
  expect_success(post(*neighbour, claim_request(neighbours.code)), "another address");
  // At 600 s, ten minutes after the failures at 0 s, the lock ends. The refusals at 599 s did not
  // push it back.
  set_time(600);
  expect_success(post(*guesser, claim_request(pair.code)), "10 minutes after the failures");
}

// A flood of wrong codes (100 failures a minute from everyone together)
// cuts every failing address's budget to one failure, but never stops an
// address that has not failed.
TEST_F(BrokerService, AFloodOfWrongCodesStopsOnlyTheAddressesThatFailed) {
  auto bystander = make_client(files, broker, "127.0.1.100");
  IssuedPair pair = create_from(*bystander);
  IssuedPair second = create_from(*bystander);
  auto guesser = make_client(files, broker, "127.0.1.1");
  IssuedPair guessers_own = create_from(*guesser);
  // Starts at 000000 and raises the last digit until the value matches none of the three issued
  // codes, so every guess is a 404.
  std::string wrong = "000000";
  while (wrong == pair.code || wrong == second.code || wrong == guessers_own.code) wrong[5] += 1;
  // 50 addresses with 2 failures each make 100 failures at 0 s, while each address alone stays
  // well below its own ten.
  for (int address = 1; address <= 50; ++address) {
    // The client made for address 1 shares its address with the outer guesser, so the outer
    // guesser's address also has two failures.
    auto guesser = make_client(files, broker, "127.0.1." + std::to_string(address));
    for (int i = 0; i < 2; ++i) expect_failure(post(*guesser, claim_request(wrong)), 404, "guess");
  }
  // 30 s is still inside the flood's minute.
  set_time(30);
  expect_success(post(*bystander, claim_request(pair.code)), "a fresh address during the flood");
  Reply after_one = post(*bystander, claim_request(wrong));
  expect_failure(after_one, 404, "one wrong code of its own is still looked at");
  // After its one failure, the bystander's next claim is refused with 429, even though the code is
  // its own valid one.
  Reply refused = post(*bystander, claim_request(second.code));
  expect_failure(refused, 429, "one failure of its own during the flood");
  EXPECT_NE(refused.json.value("error", "").find("try again"), std::string::npos) << refused.body;
  expect_failure(post(*guesser, claim_request(guessers_own.code)), 429, "a guessing address during the flood");

  set_time(60);  // the flood's minute has passed: 10 failures each again
  // Two failures are within the ten allowed again.
  expect_success(post(*guesser, claim_request(guessers_own.code)), "a guessing address after the flood");
}

// A broker stopped and started again on the same files still lists a pair's state and bytes. It
// also answers a claim with the same token and key, and accepts completion with the secret issued
// before.
TEST_F(BrokerService, PairsSurviveARestart) {
  IssuedPair pair = create();
  Reply claim = post(*client, claim_request(pair.code));
  expect_success(claim, "claim");
  const std::string proof = wizard_lan_proof(pair.lan_key_hex, pair.code);
  expect_success(post(*client, progress_request(pair.code, proof, 777)), "progress");

  client.reset();
  // stop_broker must return 0, and the log must contain the stop line. The log is printed if
  // either check fails.
  EXPECT_EQ(stop_broker(broker), 0) << read_log(files);
  EXPECT_NE(read_log(files).find("lumbro-broker: stopped"), std::string::npos);
  std::string error;
  // Starts on the same files, so the earlier database is reopened.
  ASSERT_TRUE(start_broker(files, broker, error)) << error;
  client = make_client(files, broker);

  std::optional<PairLine> line = find_pair(pairs(), pair.code);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->state, "transferring");
  EXPECT_EQ(line->bytes, 777u);
  Reply again = post(*client, claim_request(pair.code));
  expect_success(again, "claim after the restart");
  // The defaults differ, "" against "x", so a token missing from both replies still fails the
  // check.
  EXPECT_EQ(again.json.value("cloud_token", ""), claim.json.value("cloud_token", "x"));
  EXPECT_EQ(again.json.value("lan_key_hex", ""), pair.lan_key_hex);
  expect_success(post(*client, complete_by_old_pc(pair.code, pair.pair_secret, 800)), "completion after the restart");
}

// 2000 registrations must yield 2000 distinct six-digit codes and 4000 distinct 64-character
// secrets and keys. Their leading digits must spread over 0 to 9.
TEST_F(BrokerService, TwoThousandRegistrationsGetDistinctWellFormedCodes) {
  constexpr int COUNT = 2000;
  std::set<std::string> codes;
  std::set<std::string> secrets;
  std::array<int, 10> first_digits{};
  std::unique_ptr<httplib::SSLClient> registrar;
  for (int i = 0; i < COUNT; ++i) {
    // 20 registrations per address in 10 minutes.
    if (i % 20 == 0) registrar = make_client(files, broker, "127.0.2." + std::to_string(i / 20 + 1));
    Reply reply = post(*registrar, registration());
    ASSERT_EQ(reply.status, 200) << "registration " << i << ": " << reply.body;
    std::string code = reply.json.value("pair_code", "");
    ASSERT_TRUE(is_six_digits(code)) << code;
    ASSERT_TRUE(codes.insert(code).second) << "code issued twice: " << code;
    // Counts codes by leading digit. Spread evenly, each of the ten digits gets about 200 of the
    // 2000.
    first_digits[size_t(code[0] - '0')] += 1;
    for (const char* member : {"pair_secret", "lan_key_hex"}) {
      std::string secret = reply.json.value(member, "");
      ASSERT_TRUE(is_lower_hex(secret, 64)) << member << ": " << secret;
      ASSERT_TRUE(secrets.insert(secret).second) << member << " issued twice";
    }
  }
  // 200 expected per leading digit; fewer than 100 means the codes do not
  // cover 000000..999999 evenly.
  for (int digit = 0; digit < 10; ++digit) EXPECT_GE(first_digits[size_t(digit)], 100) << "leading " << digit;
  std::vector<PairLine> listed = pairs();
  std::set<std::string> listed_codes;
  for (const PairLine& line : listed) listed_codes.insert(line.code);
  EXPECT_EQ(listed.size(), size_t(COUNT));
  // The listing must hold exactly the issued codes, with none lost and none extra.
  EXPECT_EQ(listed_codes, codes);
}

// Eight threads send 25 requests each at the same time. Even-numbered requests register, and odd
// ones claim that thread's latest code and must get back that registration's key.
TEST_F(BrokerService, TwoHundredConcurrentRequestsFromEightClients) {
  constexpr int CLIENTS = 8;
  constexpr int REQUESTS_EACH = 25;
  struct Outcome {
    std::vector<std::string> codes;
    std::vector<std::string> faults;
  };
  std::vector<Outcome> outcomes(CLIENTS);
  // Each thread makes its client first and then waits here, so all eight start sending together.
  std::latch start(CLIENTS);
  std::vector<std::thread> threads;
  for (int c = 0; c < CLIENTS; ++c) {
    threads.emplace_back([&, c] {
      auto own = make_client(files, broker, "127.0.8." + std::to_string(c + 1));
      // Each thread writes only its own Outcome. The vector is sized before the threads start and
      // never resized, so no lock is needed.
      Outcome& outcome = outcomes[size_t(c)];
      std::string key;
      start.arrive_and_wait();
      for (int r = 0; r < REQUESTS_EACH; ++r) {
        bool registering = r % 2 == 0;
        // When r is odd, the request claims outcome.codes.back(), the code registered in the step
        // before.
        Reply reply = post(*own, registering ? registration() : claim_request(outcome.codes.back()));
        if (reply.status != 200 || !reply.json.is_object() || reply.json.value("ok", false) != true) {
          outcome.faults.push_back(std::to_string(reply.status) + " " + reply.body);
        } else if (registering) {
          outcome.codes.push_back(reply.json.value("pair_code", ""));
          key = reply.json.value("lan_key_hex", "");
        } else if (reply.json.value("lan_key_hex", "") != key) {
          outcome.faults.push_back("claim answered with another pair's key");
        }
        // If the first registration failed, codes is empty and the next claim would read back() of
        // an empty vector, so the thread stops here.
        if (registering && outcome.codes.empty()) return;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> codes;
  size_t issued = 0;
  for (const Outcome& outcome : outcomes) {
    // Faults are reported here on the main thread, after every thread has joined.
    for (const std::string& fault : outcome.faults) ADD_FAILURE() << fault;
    issued += outcome.codes.size();
    codes.insert(outcome.codes.begin(), outcome.codes.end());
  }
  // r = 0, 2, ..., 24 gives (25 + 1) / 2 = 13 registrations per thread, 104 in all.
  EXPECT_EQ(issued, size_t(CLIENTS * ((REQUESTS_EACH + 1) / 2)));
  EXPECT_EQ(codes.size(), issued) << "a code was issued twice";
  EXPECT_EQ(pairs().size(), issued);
}

// Six requests must leave six request lines, in order, each with action, result, status and client
// address. None of the pair's code, secret, key, proof or token may appear anywhere in the log.
TEST_F(BrokerService, LogHasOneLinePerRequestAndNoSecret) {
  IssuedPair pair = create();
  Reply claim = post(*client, claim_request(pair.code));
  const std::string proof = wizard_lan_proof(pair.lan_key_hex, pair.code);
  // These replies are not checked here. The log lines below show ok_new_pc for the progress report
  // carrying the proof and ok_old_pc for the completion carrying the secret.
  post(*client, progress_request(pair.code, proof, 5));
  post(*client, complete_by_old_pc(pair.code, pair.pair_secret, 6));
  // A bare "{" is bad JSON and is logged with action "-".
  post(*client, std::string("{"));
  post(*client, registration().dump(), "/elsewhere");
  const std::string log = read_log(files);

  const std::vector<std::string> expected = {
      "action=create_old_pc_pair result=ok status=200 client=127.0.0.1",
      "action=claim_pair_on_new_pc result=ok status=200 client=127.0.0.1",
      "action=report_progress result=ok_new_pc status=200 client=127.0.0.1",
      "action=report_complete result=ok_old_pc status=200 client=127.0.0.1",
      "action=- result=bad_json status=400 client=127.0.0.1",
      "action=- result=no_such_page status=404 client=127.0.0.1",
  };
  std::vector<std::string> request_lines;
  size_t at = 0;
  // The searched prefix is 23 characters, so each line's text starts at at + 23 and runs to the
  // newline.
  while ((at = log.find("lumbro-broker: request ", at)) != std::string::npos) {
    size_t end = log.find('\n', at);
    request_lines.push_back(log.substr(at + 23, end - at - 23));
    // Continues from the newline. If the last line has none, end is npos, substr takes the rest,
    // and the next find from npos ends the loop.
    at = end;
  }
  // The list must match exactly: one line per request, in the order sent, and no other request
  // lines.
  EXPECT_EQ(request_lines, expected);
  // Searches the whole log, not only the request lines, for each credential and for the code.
  for (const std::string& secret : {pair.code, pair.pair_secret, pair.lan_key_hex, proof,
                                    claim.json.value("cloud_token", "missing token")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log shows " << secret;
  }
}

}  // namespace
