// Windows' own AES-256-GCM (CNG) behind the Aead record, run under Wine:
// the same known answers, flipped bits and large in-place frames that the
// OpenSSL implementation passes natively, so the two agree through the
// vectors.
#include <gtest/gtest.h>

#include "aead_checks.h"
#include "crypto/aead_cng_win.h"

namespace {

int init(void* state, const uint8_t key[AEAD_KEY_SIZE], Aead* out) {
  return aead_cng_init(static_cast<AeadCng*>(state), key, out);
}
void release(void* state) { aead_cng_free(static_cast<AeadCng*>(state)); }

class AeadCngTest : public ::testing::Test {
 protected:
  AeadCng state_ = {};
  AeadMaker maker_ = {init, release, &state_};
};

TEST_F(AeadCngTest, KnownAnswersInPlace) { expect_gcm_vectors(maker_); }
TEST_F(AeadCngTest, EveryFlippedBitIsRefused) { expect_every_flipped_bit_refused(maker_); }
TEST_F(AeadCngTest, LargeFramesInPlace) { expect_large_in_place_round_trip(maker_); }

TEST_F(AeadCngTest, FreeIsSafeTwice) {
  Aead aead;
  ASSERT_EQ(1, aead_cng_init(&state_, std::vector<uint8_t>(AEAD_KEY_SIZE, 1).data(), &aead));
  aead_cng_free(&state_);
  aead_cng_free(&state_);
  EXPECT_EQ(nullptr, state_.key);
  EXPECT_EQ(nullptr, state_.algorithm);
}

}  // namespace
