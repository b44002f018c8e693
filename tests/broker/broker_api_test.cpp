// The broker requests byte for byte, the bound that keeps the registration
// inside its buffer, the answer readers with their defaults and limits, and
// the report proof against vectors computed with `openssl dgst -hmac`.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/wizard_state.h"
#include "broker/broker_api.h"
#include "broker/json_flat.h"
#include "util/text.h"

namespace {

const char KEY_HEX[] = "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210";

// printf 'TALVO-PCL-REPORT:123456' | openssl dgst -sha256 -hmac <KEY_HEX>
const char PROOF_123456[] = "d12e0850da00c6587bd3d7ff5736a0e503863de985fbfde5198d15adc48c97cb";

// The caller owns the converted text and releases it with free. The test builds the expected UTF-8
// with the same converter the request builder is checked against.
std::string utf8_of(const char16_t* text) {
  char* converted = wide_to_utf8(text);
  std::string result(converted);
  free(converted);
  return result;
}

// Every test starts and ends with a reset of the global wizard state, so values written by one
// test cannot reach another.
class BrokerApi : public ::testing::Test {
 protected:
  void SetUp() override { wizard_state_reset(); }
  void TearDown() override {
    g_wizard.transfer_list.count = 0;  // the list was only pretended to hold entries
    wizard_state_reset();
  }
};

// The expected text shows the rules. BEL and the trailing tab are left out, CR and LF become
// escapes, quotes and backslashes are escaped, and non-ASCII text goes out as UTF-8. The
// transfer-list count is sent as files_total, apps_mask is printed unsigned (0x80000005 is
// 2147483653), and lan_protocol is always 2.
TEST_F(BrokerApi, RegistrationBytesFromState) {
  strcpy(g_wizard.lan_ip, "192.168.1.23");
  g_wizard.lan_port = 50123;
  g_wizard.transfer_list.count = 1234;
  g_wizard.bytes_total = 9876543210ULL;
  g_wizard.wifi_count = 3;
  g_wizard.chrome_bookmarks = 1;
  g_wizard.edge_bookmarks = 5;  // any non-zero value goes out as 1
  g_wizard.apps_mask = 0x80000005u;
  RegistrationProfile profile = {};
  profile.old_pc_name = u"Zo\u00eb's \"Big\" PC\\2\u0007\u4e2d";
  profile.cpu = u"Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz";
  profile.manufacturer = u"LENOVO";
  profile.model = u"20L8S2N800\r\n";
  profile.gpu = u"Intel(R) UHD Graphics 620\t";
  profile.ram_gb = 8;
  profile.disk_gb = 256;
  profile.is_laptop = 1;
  char out[REGISTRATION_REQUEST_CAPACITY];
  ASSERT_EQ(1, build_registration_request_from_state(&profile, out));
  EXPECT_STREQ(
      "{\"action\":\"create_old_pc_pair\",\"old_pc_name\":\"Zo\xc3\xab's \\\"Big\\\" PC\\\\2\xe4\xb8\xad\","
      "\"lan_ip\":\"192.168.1.23\",\"lan_port\":50123,\"specs\":{\"cpu\":\"Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz\","
      "\"manufacturer\":\"LENOVO\",\"model\":\"20L8S2N800\\r\\n\",\"gpu\":\"Intel(R) UHD Graphics 620\","
      "\"ram_gb\":8,\"disk_gb\":256,\"is_laptop\":1},\"scan_summary\":{\"files_total\":1234,"
      "\"bytes_total\":9876543210,\"wifi_count\":3,\"chrome_bookmarks\":1,\"edge_bookmarks\":1,"
      "\"apps_mask\":2147483653},\"lan_protocol\":2}",
      out);
}

TEST_F(BrokerApi, RegistrationOfEmptyValues) {
  // Zero-initialised text pointers are null, and they go out as empty strings. Signed members keep
  // their sign, and files_total prints the full unsigned 64-bit value.
  RegistrationValues values = {};
  values.lan_port = -1;
  values.ram_gb = INT32_MIN;
  values.files_total = UINT64_MAX;
  char out[REGISTRATION_REQUEST_CAPACITY];
  ASSERT_EQ(1, build_registration_request(&values, out));
  EXPECT_STREQ(
      "{\"action\":\"create_old_pc_pair\",\"old_pc_name\":\"\",\"lan_ip\":\"\",\"lan_port\":-1,\"specs\":{\"cpu\":\"\","
      "\"manufacturer\":\"\",\"model\":\"\",\"gpu\":\"\",\"ram_gb\":-2147483648,\"disk_gb\":0,\"is_laptop\":0},"
      "\"scan_summary\":{\"files_total\":18446744073709551615,\"bytes_total\":0,\"wifi_count\":0,"
      "\"chrome_bookmarks\":0,\"edge_bookmarks\":0,\"apps_mask\":0},\"lan_protocol\":2}",
      out);
}

// The longest texts the machine profile holds (126, 254, 158, 158 and 190
// characters), each made of three-byte UTF-8 characters, go out whole.
TEST_F(BrokerApi, RegistrationKeepsTheLongestProfileTextsWhole) {
  // 126 + 254 + 158 + 158 + 190 = 886 characters, each three bytes in UTF-8, give 2658 bytes of
  // text. That must all fit without cutting.
  std::u16string name(126, u'\u4e2d'), cpu(254, u'\u4e2d'), maker(158, u'\u4e2d'), model(158, u'\u4e2d'),
      gpu(190, u'\u4e2d');
  strcpy(g_wizard.lan_ip, "255.255.255.255");
  g_wizard.lan_port = 65535;
  RegistrationProfile profile = {name.c_str(), cpu.c_str(), maker.c_str(), model.c_str(), gpu.c_str(), 1, 1, 1};
  char out[REGISTRATION_REQUEST_CAPACITY];
  ASSERT_EQ(1, build_registration_request_from_state(&profile, out));
  std::string request(out);
  for (const std::u16string* text : {&name, &cpu, &maker, &model, &gpu}) {
    std::string value(1, '"');
    value += utf8_of(text->c_str());
    value += '"';
    // The failure message names the text by its length, because all five texts are made of the
    // same character.
    EXPECT_NE(std::string::npos, request.find(value)) << text->size();
  }
}

// Extreme values: each escaped value alone, and all together, far longer
// than the buffer. The request still ends with its complete summary and
// never passes 4089 bytes.
TEST_F(BrokerApi, RegistrationStaysInsideItsBuffer) {
  // Each quote escapes to two bytes, so 5000 quotes need 10000 bytes, far past the whole buffer.
  const std::string quotes(5000, '"');
  const std::string letters(5000, 'a');
  struct Case {
    const char* name;
    int long_field;  // 0..4 one field, 5 all of them
    const std::string* text;
  };
  const Case cases[] = {
      {"long name", 0, &quotes},   {"long cpu", 1, &letters}, {"long maker", 2, &quotes},
      {"long model", 3, &letters}, {"long gpu", 4, &quotes},  {"all long", 5, &quotes},
  };
  for (const Case& c : cases) {
    RegistrationValues values = {};
    const char** fields[] = {&values.old_pc_name, &values.cpu, &values.manufacturer, &values.model, &values.gpu};
    // Only the chosen field, or all five when long_field is 5, gets the long text; the rest get
    // "v".
    for (int i = 0; i < 5; ++i) *fields[i] = (c.long_field == 5 || c.long_field == i) ? c.text->c_str() : "v";
    values.lan_ip = "255.255.255.255";
    // INT32_MIN and the unsigned maxima have the longest decimal forms, so the fixed members take
    // as much room as they can.
    values.lan_port = INT32_MIN;
    values.ram_gb = INT32_MIN;
    values.disk_gb = INT32_MIN;
    values.is_laptop = INT32_MIN;
    values.files_total = UINT64_MAX;
    values.bytes_total = UINT64_MAX;
    values.wifi_count = INT32_MIN;
    values.chrome_bookmarks = INT32_MIN;
    values.edge_bookmarks = INT32_MIN;
    values.apps_mask = UINT32_MAX;
    // Sixteen spare bytes are filled with 'Z' beforehand. The byte at the capacity must still be
    // 'Z' afterwards, which proves nothing was written past the buffer.
    static char out[REGISTRATION_REQUEST_CAPACITY + 16];
    memset(out, 'Z', sizeof out);
    // Cutting long profile text still counts as success. Contrast the claim with an absurd code
    // below, which reports 0.
    EXPECT_EQ(1, build_registration_request(&values, out)) << c.name;
    std::string request(out);
    EXPECT_LE(request.size(), 4089u) << c.name;
    EXPECT_EQ('Z', out[REGISTRATION_REQUEST_CAPACITY]) << c.name;
    const std::string tail = "\"apps_mask\":4294967295},\"lan_protocol\":2}";
    ASSERT_GE(request.size(), tail.size()) << c.name;
    // Only the text values are shortened: the numeric summary and the closing braces always arrive
    // whole.
    EXPECT_EQ(tail, request.substr(request.size() - tail.size())) << c.name;
    EXPECT_EQ(0u, request.find("{\"action\":\"create_old_pc_pair\",\"old_pc_name\":\"")) << c.name;
    // Whatever was cut, every member is still there, in order.
    size_t at = 0;
    for (const char* member : {"\"lan_ip\":", "\"cpu\":", "\"manufacturer\":", "\"model\":", "\"gpu\":",
                               "\"ram_gb\":", "\"scan_summary\":"}) {
      // Each search starts where the previous member was found, so the members must appear in this
      // order.
      size_t found = request.find(member, at);
      ASSERT_NE(std::string::npos, found) << c.name << " " << member;
      at = found;
    }
  }
}

TEST_F(BrokerApi, ClaimBytes) {
  strcpy(g_wizard.pair_code, "042917");
  char out[CLAIM_REQUEST_CAPACITY];
  // The ESC character is left out, the line feed is escaped, and é and the CJK character go out as
  // UTF-8.
  ASSERT_EQ(1, build_claim_request_from_state(u"Ann \"Work\" PC\\\u001b\u00e9\u4e2d\n", out));
  EXPECT_STREQ(
      "{\"action\":\"claim_pair_on_new_pc\",\"pair_code\":\"042917\","
      "\"new_pc_name\":\"Ann \\\"Work\\\" PC\\\\\xc3\xa9\xe4\xb8\xad\\n\"}",
      out);
}

TEST_F(BrokerApi, ClaimWithAnOverlongNameStaysInside) {
  // 3000 backslashes escape to 6000 bytes. The name is cut, but the request is still closed with a
  // quote and brace, and the build reports success.
  std::string name(3000, '\\');
  char out[CLAIM_REQUEST_CAPACITY + 8];
  memset(out, 'Z', sizeof out);
  ASSERT_EQ(1, build_claim_request("123456", name.c_str(), out));
  std::string request(out);
  EXPECT_LE(request.size(), CLAIM_REQUEST_CAPACITY - 1);
  EXPECT_EQ("\"}", request.substr(request.size() - 2));
  EXPECT_EQ('Z', out[CLAIM_REQUEST_CAPACITY]);
}

TEST_F(BrokerApi, ClaimWithAnAbsurdCodeIsReportedCut) {
  std::string code(2100, '7');
  char out[CLAIM_REQUEST_CAPACITY + 8];
  memset(out, 'Z', sizeof out);
  // A pair code too long to fit is reported as cut with 0. The output is still filled to capacity
  // minus one and terminated, and the byte after it stays untouched.
  EXPECT_EQ(0, build_claim_request(code.c_str(), "pc", out));
  EXPECT_EQ(CLAIM_REQUEST_CAPACITY - 1, strlen(out));
  EXPECT_EQ('Z', out[CLAIM_REQUEST_CAPACITY]);
}

TEST_F(BrokerApi, ReportBytes) {
  strcpy(g_wizard.pair_code, "123456");
  strcpy(g_wizard.lan_key_hex, KEY_HEX);
  strcpy(g_wizard.pair_secret, "s3cr3t-0f-th3-pa1r");
  char out[REPORT_REQUEST_CAPACITY];
  struct Case {
    const char* name;
    int (*build)(uint64_t, char*);
    uint64_t bytes;
    std::string expected;
  };
  // Progress and new-PC completion both carry the same lan_proof, because the proof depends only
  // on the pair code and the key. Old-PC completion sends pair_secret in its place. Byte counts
  // print as unsigned 64-bit values.
  const Case cases[] = {
      {"progress", build_progress_request_from_state, 1048576,
       std::string("{\"action\":\"report_progress\",\"pair_code\":\"123456\",\"lan_proof\":\"") + PROOF_123456 +
           "\",\"bytes_transferred\":1048576}"},
      {"new pc completion", build_new_pc_completion_request_from_state, UINT64_MAX,
       std::string("{\"action\":\"report_complete\",\"pair_code\":\"123456\",\"lan_proof\":\"") + PROOF_123456 +
           "\",\"bytes_transferred\":18446744073709551615}"},
      {"old pc completion", build_old_pc_completion_request_from_state, 0,
       "{\"action\":\"report_complete\",\"pair_code\":\"123456\",\"pair_secret\":\"s3cr3t-0f-th3-pa1r\","
       "\"bytes_transferred\":0}"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(1, c.build(c.bytes, out)) << c.name;
    EXPECT_EQ(c.expected, std::string(out)) << c.name;
  }
}

TEST_F(BrokerApi, ReportCutAt511IsFlagged) {
  std::string proof(600, 'f');
  char out[REPORT_REQUEST_CAPACITY];
  // A 600-byte proof overflows the report buffer. The request is cut to 511 characters plus the
  // terminator and flagged with 0.
  EXPECT_EQ(0, build_progress_request("123456", proof.c_str(), 1, out));
  EXPECT_EQ(511u, strlen(out));
}

struct ProofCase {
  const char* name;
  const char* pair_code;
  const char* key;
  const char* expected;  // printf '<message>' | openssl dgst -sha256 -hmac '<key>'
};

// Changing only the letter case of the key text changes the proof, so the proof uses the key
// characters exactly as given. With the 17-byte "TALVO-PCL-REPORT:" prefix, the 60-digit code
// makes a 77-byte message, and the cut to 63 bytes keeps 46 of its nines.
const ProofCase PROOF_CASES[] = {
    {"known vector", "123456", KEY_HEX, PROOF_123456},
    {"other code", "654321", KEY_HEX, "c3d9d560c97c687896faeb4cb08d66b29407fb61b2127c9f2947a7b8793f48e2"},
    {"key text is used as it is, case included", "123456",
     "00112233445566778899AABBCCDDEEFF0123456789abcdeffedcba9876543210",
     "443b36f8d0f8c2245cdad9ef238506af14cd287e6a92fdc667216695cff50303"},
    {"empty code", "", KEY_HEX, "0fce990e61b3865f9c75fb78b631afeb704aac954a5e903c7fd5ba7e162e81c3"},
    {"message cut at 63 bytes",
     "999999999999999999999999999999999999999999999999999999999999", KEY_HEX,
     "a6569aa8ccdcb1ed39a04848604e7efa56b026cd04673ee9036931a08b64b996"},
};

TEST(LanProof, Vectors) {
  for (const ProofCase& c : PROOF_CASES) {
    char out[LAN_PROOF_TEXT_CAPACITY];
    // Filling with 'Z' makes a missing terminator or a short write fail the comparison.
    memset(out, 'Z', sizeof out);
    lan_proof_for(c.pair_code, c.key, out);
    EXPECT_STREQ(c.expected, out) << c.name;
  }
}

TEST_F(BrokerApi, MakeLanProofReadsTheState) {
  strcpy(g_wizard.pair_code, "123456");
  strcpy(g_wizard.lan_key_hex, KEY_HEX);
  char out[LAN_PROOF_TEXT_CAPACITY];
  make_lan_proof(out);
  EXPECT_STREQ(PROOF_123456, out);
  ASSERT_EQ(64u, strlen(out));
  // The proof is exactly 64 lowercase hex digits, with no upper-case letters.
  for (int i = 0; i < 64; ++i) EXPECT_TRUE((out[i] >= '0' && out[i] <= '9') || (out[i] >= 'a' && out[i] <= 'f'));
}

TEST_F(BrokerApi, RegistrationAnswer) {
  const char* answer =
      "{\"ok\":true,\"pair_code\":\"482913\",\"pair_secret\":\"ps-1\",\"lan_key_hex\":\"abcd\","
      "\"buyback_min_gbp\":120.6,\"buyback_max_gbp\":240,\"full_buyback_url\":\"https://x.example/b?id=7\\/8\"}";
  RegistrationAnswer read = {};
  ASSERT_EQ(1, read_registration_answer(answer, &read));
  EXPECT_STREQ("482913", g_wizard.pair_code);
  EXPECT_STREQ("ps-1", g_wizard.pair_secret);
  EXPECT_STREQ("abcd", g_wizard.lan_key_hex);
  EXPECT_DOUBLE_EQ(120.6, read.buyback_min_gbp);
  EXPECT_DOUBLE_EQ(240, read.buyback_max_gbp);
  EXPECT_EQ(u"https://x.example/b?id=7/8", std::u16string(g_wizard.full_buyback_url));
  EXPECT_STREQ("", read.error);
}

TEST_F(BrokerApi, RegistrationAnswerDefaultsAndLimits) {
  struct Case {
    const char* name;
    std::string answer;
    const char* pair_code;
    size_t key_length;
    double min, max;
    std::u16string url;
  };
  const std::u16string page = u"https://www.talvo.co.uk/book_buyback.php?device_type=Laptop";
  // Prices default to 35 and 75 when they are missing or quoted. The URL falls back to the booking
  // page when it is missing, empty or not a string. ok may be true or 1. The pair code is cut to
  // 15 characters, the key to 79 and the URL to 511 bytes, and invalid UTF-8 in the URL becomes
  // U+FFFD.
  const Case cases[] = {
      {"only ok", "{\"ok\":true}", "", 0, 35, 75, page},
      {"ok as the number 1", "{\"ok\":1,\"pair_code\":\"1\"}", "1", 0, 35, 75, page},
      {"empty url", "{\"ok\":true,\"full_buyback_url\":\"\"}", "", 0, 35, 75, page},
      {"url not a string", "{\"ok\":true,\"full_buyback_url\":7}", "", 0, 35, 75, page},
      {"long code and key are cut",
       "{\"ok\":true,\"pair_code\":\"12345678901234567890\",\"lan_key_hex\":\"" + std::string(100, 'e') + "\"}",
       "123456789012345", 79, 35, 75, page},
      {"prices in quotes are absent", "{\"ok\":true,\"buyback_min_gbp\":\"10\",\"buyback_max_gbp\":\"20\"}", "", 0, 35,
       75, page},
      {"negative price", "{\"ok\":true,\"buyback_min_gbp\":-5}", "", 0, -5, 75, page},
      {"url of 600 bytes is read up to 511",
       "{\"ok\":true,\"full_buyback_url\":\"" + std::string(600, 'u') + "\"}", "", 0, 35, 75,
       std::u16string(511, u'u')},
      {"invalid UTF-8 in the url", "{\"ok\":true,\"full_buyback_url\":\"a\xff\"}", "", 0, 35, 75, u"a\ufffd"},
  };
  for (const Case& c : cases) {
    wizard_state_reset();
    RegistrationAnswer read = {};
    ASSERT_EQ(1, read_registration_answer(c.answer.c_str(), &read)) << c.name;
    EXPECT_STREQ(c.pair_code, g_wizard.pair_code) << c.name;
    EXPECT_EQ(c.key_length, strlen(g_wizard.lan_key_hex)) << c.name;
    EXPECT_DOUBLE_EQ(c.min, read.buyback_min_gbp) << c.name;
    EXPECT_DOUBLE_EQ(c.max, read.buyback_max_gbp) << c.name;
    EXPECT_EQ(c.url, std::u16string(g_wizard.full_buyback_url)) << c.name;
    // Whatever arrives, the URL stays within 589 UTF-16 units, and the last slot of its array is
    // always zero.
    EXPECT_LE(std::u16string(g_wizard.full_buyback_url).size(), 589u) << c.name;
    EXPECT_EQ(0, g_wizard.full_buyback_url[FULL_BUYBACK_URL_CAPACITY - 1]) << c.name;
  }
}

TEST_F(BrokerApi, RefusedAnswersTouchNoState) {
  struct Case {
    const char* name;
    const char* answer;
    const char* error;
  };
  // A null answer, ok false, ok as a string, a missing ok and non-JSON text are all refused by
  // both readers, and neither changes any wizard state. When the word error first appears as a
  // value, no error text is read, even though a later error member has one.
  const Case cases[] = {
      {"no answer", nullptr, ""},
      {"ok false with error", "{\"ok\":false,\"error\":\"Code expired\"}", "Code expired"},
      {"ok as the string true", "{\"ok\":\"true\",\"pair_code\":\"111111\",\"error\":\"x\"}", "x"},
      {"ok missing", "{\"pair_code\":\"111111\"}", ""},
      {"html error page", "<html><body>500 Internal Server Error</body></html>", ""},
      {"error word first as a value", "{\"ok\":false,\"kind\":\"error\",\"error\":\"Later\"}", ""},
  };
  for (const Case& c : cases) {
    wizard_state_reset();
    strcpy(g_wizard.pair_code, "keep");
    strcpy(g_wizard.old_pc_lan_ip, "keep");
    g_wizard.cloud_quota_gb = 77;
    RegistrationAnswer registration = {};
    EXPECT_EQ(0, read_registration_answer(c.answer, &registration)) << c.name;
    EXPECT_STREQ(c.error, registration.error) << c.name;
    ClaimAnswer claim = {};
    EXPECT_EQ(0, read_claim_answer(c.answer, &claim)) << c.name;
    EXPECT_STREQ(c.error, claim.error) << c.name;
    EXPECT_STREQ("keep", g_wizard.pair_code) << c.name;
    EXPECT_STREQ("keep", g_wizard.old_pc_lan_ip) << c.name;
    EXPECT_EQ(77, g_wizard.cloud_quota_gb) << c.name;
  }
}

TEST_F(BrokerApi, ErrorTextIsCutAt255Bytes) {
  std::string answer = "{\"ok\":false,\"error\":\"" + std::string(300, 'E') + "\"}";
  RegistrationAnswer read = {};
  read_registration_answer(answer.c_str(), &read);
  // The error text is cut to 255 bytes, with room left for the terminator.
  EXPECT_EQ(std::string(255, 'E'), std::string(read.error));
}

TEST_F(BrokerApi, ClaimAnswer) {
  struct Case {
    const char* name;
    std::string answer;
    const char* ip;
    int32_t port;
    size_t key_length;
    size_t token_length;
    int32_t quota;
    // Cases that leave this member out expect protocol 1, the value the reader gives when
    // lan_protocol is absent.
    int32_t lan_protocol = 1;
  };
  // The quota defaults to 1 and the port to 0. A 70000 port is kept whole in 32 bits. A value
  // after a line feed, or a quoted number, counts as absent. The IP is cut to 63 characters, the
  // key to 79 and the token to 255.
  const Case cases[] = {
      {"all members",
       "{\"ok\":true,\"old_pc_lan_ip\":\"192.168.1.64\",\"old_pc_lan_port\":50123,\"lan_key_hex\":\"" +
           std::string(64, 'a') + "\",\"cloud_token\":\"tok\",\"cloud_quota_gb\":200,\"lan_protocol\":2}",
       "192.168.1.64", 50123, 64, 3, 200, 2},
      {"quota missing gives 1", "{\"ok\":true,\"old_pc_lan_port\":1}", "", 1, 0, 0, 1},
      {"port missing gives 0", "{\"ok\":true}", "", 0, 0, 0, 1},
      {"port kept in 32 bits", "{\"ok\":true,\"old_pc_lan_port\":70000}", "", 70000, 0, 0, 1},
      {"port after a line feed is absent", "{\"ok\":true,\"old_pc_lan_port\":\n9}", "", 0, 0, 0, 1},
      {"quota as a string is absent", "{\"ok\":true,\"cloud_quota_gb\":\"5\"}", "", 0, 0, 0, 1},
      {"long values are cut",
       "{\"ok\":true,\"old_pc_lan_ip\":\"" + std::string(100, '1') + "\",\"lan_key_hex\":\"" + std::string(100, 'b') +
           "\",\"cloud_token\":\"" + std::string(400, 't') + "\"}",
       "111111111111111111111111111111111111111111111111111111111111111", 0, 79, 255, 1},
  };
  for (const Case& c : cases) {
    wizard_state_reset();
    ClaimAnswer read = {};
    ASSERT_EQ(1, read_claim_answer(c.answer.c_str(), &read)) << c.name;
    EXPECT_STREQ(c.ip, g_wizard.old_pc_lan_ip) << c.name;
    EXPECT_EQ(c.port, g_wizard.old_pc_lan_port) << c.name;
    EXPECT_EQ(c.key_length, strlen(g_wizard.lan_key_hex)) << c.name;
    EXPECT_EQ(c.token_length, strlen(g_wizard.cloud_token)) << c.name;
    EXPECT_EQ(c.quota, g_wizard.cloud_quota_gb) << c.name;
    EXPECT_EQ(c.lan_protocol, g_wizard.old_pc_lan_protocol) << c.name;
  }
}

}  // namespace
