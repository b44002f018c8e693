// The fixture of the broker service tests: a fresh folder and a running
// lumbro-broker per test, a client of it, and checks of the answer form.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "broker_test_support.h"

using Json = nlohmann::ordered_json;

inline constexpr char API_PATH[] = "/pc_lumbro_api.php";

struct IssuedPair {
  std::string code;
  std::string pair_secret;
  std::string lan_key_hex;
};

class BrokerService : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(make_broker_folder(files, error)) << error;
    ASSERT_TRUE(start_broker(files, broker, error)) << error;
    client = make_client(files, broker);
  }

  void TearDown() override {
    client.reset();
    if (broker.pid > 0) {
      EXPECT_EQ(stop_broker(broker), 0) << read_log(files);
    }
    remove_broker_folder(files);
  }

  IssuedPair create(const Json& request) {
    Reply reply = post(*client, request);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json.value("ok", false), true) << reply.body;
    return IssuedPair{reply.json.value("pair_code", ""), reply.json.value("pair_secret", ""),
                      reply.json.value("lan_key_hex", "")};
  }

  IssuedPair create() { return create(registration()); }

  // A registration from the client `from` (its own address and network).
  IssuedPair create_from(httplib::SSLClient& from, const Json& request = registration()) {
    Reply reply = post(from, request);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return IssuedPair{reply.json.value("pair_code", ""), reply.json.value("pair_secret", ""),
                      reply.json.value("lan_key_hex", "")};
  }

  void set_time(int64_t seconds_after_start) { set_clock(files, TEST_START_TIME + seconds_after_start); }

  std::vector<PairLine> pairs() {
    bool ok = false;
    std::vector<PairLine> lines = list_pairs(files, ok);
    EXPECT_TRUE(ok) << "lumbro-broker pairs failed or printed a malformed line";
    return lines;
  }

  int64_t stored_rows_with_code(const std::string& code) {
    sqlite3* db = nullptr;
    int64_t count = -1;
    if (sqlite3_open_v2(files.db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db, "SELECT count(*) FROM pairs WHERE code = ?1;", -1, &statement, nullptr);
      sqlite3_bind_text(statement, 1, code.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int64(statement, 0);
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
  }

  BrokerFiles files;
  BrokerProcess broker;
  std::unique_ptr<httplib::SSLClient> client;
};

// Every answer is JSON whose "ok" is a JSON true or false (the wizard reads it
// with a flat text search), and failures carry an error text.
inline void expect_failure(const Reply& reply, int status, const std::string& row) {
  EXPECT_EQ(reply.status, status) << row << ": " << reply.body;
  EXPECT_EQ(reply.content_type, "application/json") << row;
  EXPECT_EQ(reply.body.rfind("{\"ok\":false,", 0), 0u) << row << ": " << reply.body;
  ASSERT_TRUE(reply.json.is_object()) << row;
  EXPECT_FALSE(reply.json.value("error", "").empty()) << row << ": " << reply.body;
}

inline void expect_success(const Reply& reply, const std::string& row) {
  EXPECT_EQ(reply.status, 200) << row << ": " << reply.body;
  EXPECT_EQ(reply.content_type, "application/json") << row;
  EXPECT_EQ(reply.body.rfind("{\"ok\":true", 0), 0u) << row << ": " << reply.body;
}

