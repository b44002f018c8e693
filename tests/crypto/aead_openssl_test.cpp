// OpenSSL's AES-256-GCM behind the Aead record: the GCM paper's known
// answers in place, every flipped bit refused, large frames with one key
// object kept across calls.
#include <gtest/gtest.h>

#include "aead_checks.h"
#include "crypto/aead_openssl.h"

namespace {

int init(void* state, const uint8_t key[AEAD_KEY_SIZE], Aead* out) {
  return aead_openssl_init(static_cast<AeadOpenssl*>(state), key, out);
}
void release(void* state) { aead_openssl_free(static_cast<AeadOpenssl*>(state)); }

class AeadOpensslTest : public ::testing::Test {
 protected:
  AeadOpenssl state_ = {};
  AeadMaker maker_ = {init, release, &state_};
};

TEST_F(AeadOpensslTest, KnownAnswersInPlace) { expect_gcm_vectors(maker_); }
TEST_F(AeadOpensslTest, EveryFlippedBitIsRefused) { expect_every_flipped_bit_refused(maker_); }
TEST_F(AeadOpensslTest, LargeFramesInPlace) { expect_large_in_place_round_trip(maker_); }

}  // namespace
