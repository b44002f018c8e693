// Windows' own AES-256-GCM (CNG) behind the Aead record, run under Wine:
// the same known answers, flipped bits and large in-place frames that the
// OpenSSL implementation passes natively, so the two agree through the
// vectors; and the second LAN protocol's known-answer frames sealed and
// opened through the portable frame layer with CNG underneath.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "../lan/v2_known_answers.h"
#include "aead_checks.h"
#include "crypto/aead_cng_win.h"
#include "lan/v2_frame.h"

namespace {

// Adapts the CNG init to the AeadMaker callback shape: the maker carries its state as void*, so it
// is cast back to AeadCng here, and aead_cng_init's result is passed through, which these tests
// treat as success when it is 1.
int init(void* state, const uint8_t key[AEAD_KEY_SIZE], Aead* out) {
  return aead_cng_init(static_cast<AeadCng*>(state), key, out);
}
void release(void* state) { aead_cng_free(static_cast<AeadCng*>(state)); }

class AeadCngTest : public ::testing::Test {
 protected:
  // Starts zeroed, so every handle is null before init and a release before any init has nothing
  // set to free.
  AeadCng state_ = {};
  // Points at this fixture's own state_, so the shared checks in aead_checks.h init and release
  // the CNG state of this test only.
  AeadMaker maker_ = {init, release, &state_};
};

TEST_F(AeadCngTest, KnownAnswersInPlace) { expect_gcm_vectors(maker_); }
TEST_F(AeadCngTest, EveryFlippedBitIsRefused) { expect_every_flipped_bit_refused(maker_); }
TEST_F(AeadCngTest, LargeFramesInPlace) { expect_large_in_place_round_trip(maker_); }

// A second aead_cng_free on the same state must go through and must leave the key and algorithm
// handles null, as the first one did.
TEST_F(AeadCngTest, FreeIsSafeTwice) {
  Aead aead;
  ASSERT_EQ(1, aead_cng_init(&state_, std::vector<uint8_t>(AEAD_KEY_SIZE, 1).data(), &aead));
  aead_cng_free(&state_);
  aead_cng_free(&state_);
  EXPECT_EQ(nullptr, state_.key);
  EXPECT_EQ(nullptr, state_.algorithm);
}

// In-memory byte source for the frame reader; position counts the bytes already handed out and
// never passes bytes.size().
struct Wire {
  std::vector<uint8_t> bytes;
  size_t position = 0;
};

// Hands out at most what is left, so a short read signals the end. Example: 10 bytes at position 8
// and a request for 5 gives take 2 and position 10; the next call returns 0.
int64_t wire_read(void* context, uint8_t* buffer, size_t length) {
  Wire* w = static_cast<Wire*>(context);
  size_t take = std::min(length, w->bytes.size() - w->position);
  if (take > 0) memcpy(buffer, w->bytes.data() + w->position, take);
  w->position += take;
  return static_cast<int64_t>(take);
}

TEST(AeadCngFrames, KnownAnswerFrames) {
  AeadCng data_state = {};
  AeadCng ack_state = {};
  Aead data;
  Aead ack;
  // One key per direction: data frames are sealed under KAT_K_DATA and the done frame is opened
  // under KAT_K_ACK.
  ASSERT_EQ(1, aead_cng_init(&data_state, bytes_from_hex(KAT_K_DATA).data(), &data));
  ASSERT_EQ(1, aead_cng_init(&ack_state, bytes_from_hex(KAT_K_ACK).data(), &ack));
  std::vector<uint8_t> frame(V2_FRAME_CAPACITY);
  // The writer starts at the known-answer frame number so the sealed bytes can match KAT_END_FRAME
  // exactly.
  V2FrameCounter writer = {&data, KAT_END_FRAME_NUMBER};
  // The payload is encoded just past the header space, where v2_frame_seal expects it.
  size_t length = v2_end_encode(3, frame.data() + V2_FRAME_HEADER);
  size_t total = v2_frame_seal(&writer, frame.data(), frame.size(), length);
  EXPECT_EQ(KAT_END_FRAME, hex_of(frame.data(), total));
  // The second pass flips the lowest bit of the frame's last byte and must get V2_FRAME_BROKEN.
  // Each pass builds a fresh reader at counter 0 and a fresh wire, so the refused frame is read in
  // the same state as the accepted one.
  for (int flip = 0; flip < 2; ++flip) {
    Wire wire = {bytes_from_hex(KAT_DONE_FRAME)};
    if (flip) wire.bytes.back() ^= 1;
    V2Source source = {wire_read, &wire};
    V2FrameCounter reader = {&ack, 0};
    uint8_t* plaintext = nullptr;
    V2DoneCounts counts = {};
    V2FrameResult result = v2_frame_read(&reader, &source, frame.data(), &plaintext, &length);
    if (flip) {
      EXPECT_EQ(V2_FRAME_BROKEN, result);
      continue;
    }
    ASSERT_EQ(V2_FRAME_OK, result);
    ASSERT_EQ(1, v2_done_decode(plaintext, length, &counts));
    EXPECT_EQ(10u, counts.saved);
    EXPECT_EQ(2u, counts.already_there);
    EXPECT_EQ(1u, counts.renamed);
    EXPECT_EQ(0u, counts.not_saved);
    EXPECT_EQ(3u, counts.refused);
  }
  aead_cng_free(&data_state);
  aead_cng_free(&ack_state);
}

}  // namespace
