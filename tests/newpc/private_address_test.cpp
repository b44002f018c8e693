// The private-address rule: every range's first and last address and the
// neighbours just outside it, public and special addresses, and the text
// forms that other parsers read as some other address.
#include <gtest/gtest.h>

#include "newpc/private_address.h"

TEST(PrivateAddress, RangeEdges) {
  struct Case {
    const char* address;
    bool is_private;
  };
  const Case cases[] = {
      {"9.255.255.255", false},   {"10.0.0.0", true},         {"10.255.255.255", true},
      {"11.0.0.0", false},        {"172.15.255.255", false},  {"172.16.0.0", true},
      {"172.31.255.255", true},   {"172.32.0.0", false},      {"192.167.255.255", false},
      {"192.168.0.0", true},      {"192.168.255.255", true},  {"192.169.0.0", false},
      {"100.63.255.255", false},  {"100.64.0.0", true},       {"100.127.255.255", true},
      {"100.128.0.0", false},     {"169.253.255.255", false}, {"169.254.0.0", true},
      {"169.254.255.255", true},  {"169.255.0.0", false},     {"192.168.77.1", true},
      {"8.8.8.8", false},         {"198.18.0.10", false},     {"127.0.0.1", false},
      {"0.0.0.0", false},         {"255.255.255.255", false}, {"224.0.0.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.is_private, is_private_ipv4(c.address)) << c.address;
  }
}

// Each of these names a private address to a lenient parser (inet_addr
// reads "10.1" as 10.0.0.1 and "012.0.0.1" as 10.0.0.1, octal), or is no
// address at all; the rule takes only the one plain form.
TEST(PrivateAddress, OnlyPlainDottedDecimal) {
  const char* const refused[] = {
      "",           "10",          "10.1",         "10.0.1",        "10.0.0.1.1",  "10.0.0.",
      ".10.0.0.1",  "10..0.1",     "012.0.0.1",    "10.0.0.01",     "0x0a.0.0.1",  "10.0.0.0x1",
      "10.0.0.256", "10.0.0.1000", "10.0.0.0001",  "10.0.0.-1",     "+10.0.0.1",   " 10.0.0.1",
      "10.0.0.1 ",  "10.0.0.1\n",  "10.0.0.1:80",  "10.0.0.1/8",    "10,0,0,1",    "::ffff:10.0.0.1",
      "fd00::1",    "localhost",   "10.0.0.1x",    "4294967295",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(is_private_ipv4(text)) << "\"" << text << "\"";
  }
  EXPECT_FALSE(is_private_ipv4(nullptr));
  // The same digits in the plain form pass, so the refusals above are the form's.
  EXPECT_TRUE(is_private_ipv4("10.0.0.1"));
  EXPECT_TRUE(is_private_ipv4("10.0.0.255"));
}
