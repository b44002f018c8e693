// The nonce under Wine: every source delivers, and no two connections get
// the same nonce from any of them.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <set>
#include <string>

#include "lan/lan_nonce_win.h"
#include "lan/lan_protocol.h"

namespace {

std::string bytes_of(const uint8_t nonce[LAN_NONCE_SIZE]) {
  return std::string(reinterpret_cast<const char*>(nonce), LAN_NONCE_SIZE);
}

TEST(LanNonce, EverySourceGivesFreshBytes) {
  struct Source {
    const char* name;
    int (*draw)(uint8_t out[LAN_NONCE_SIZE]);
  };
  const Source sources[] = {
      {"CryptoAPI", lan_nonce_from_cryptoapi},
      {"BCrypt", lan_nonce_from_bcrypt},
      {"lan_make_nonce", [](uint8_t out[LAN_NONCE_SIZE]) {
         lan_make_nonce(out);
         return 1;
       }},
      {"mixing", [](uint8_t out[LAN_NONCE_SIZE]) {
         // The tick count and the counter move between calls; the counter
         // is fine-grained enough that two calls never see the same value.
         lan_nonce_from_mixing(out);
         return 1;
       }},
  };
  for (const Source& source : sources) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
      uint8_t nonce[LAN_NONCE_SIZE];
      memset(nonce, 0, sizeof nonce);
      ASSERT_EQ(1, source.draw(nonce)) << source.name;
      EXPECT_TRUE(seen.insert(bytes_of(nonce)).second) << source.name << " repeated a nonce at draw " << i;
    }
  }
}

}  // namespace
