// What a relay between the two PCs sees of one direction of a second-
// protocol connection, for the attack tests: the clear handshake bytes in
// front (M1 and M3 new -> old, M2 old -> new), then frames of length (4) ·
// ciphertext · tag (16). The tap follows that framing over the bytes as
// they pass, in pieces of any size, keeps the handshake bytes, counts the
// frames, and can flip one bit of one frame in place: in its ciphertext (a
// tampered frame) or in its tag (a forged acknowledgement). A length out of
// range, or a first message that is not the second protocol's, ends the
// following: everything after it passes untouched.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lan/v2_frame.h"
#include "lan/v2_protocol.h"

enum V2TapSide : int {
  V2_TAP_NEW_TO_OLD = 0,  // M1 (32) and M3 (44) in front, then the DONE frame
  V2_TAP_OLD_TO_NEW = 1,  // M2 (68) in front, then the stream's frames
};

enum V2TapFlipPart : int {
  V2_TAP_FLIP_NONE = 0,
  V2_TAP_FLIP_CIPHERTEXT = 1,  // the byte in the middle of the ciphertext
  V2_TAP_FLIP_TAG = 2,         // the tag's first byte
};

constexpr size_t V2_TAP_PREFIX_MAX = V2_M1_SIZE + V2_M3_SIZE;

// Called with each whole frame as it arrived (before any flip of the tap's
// own): its number, and its bytes (length, ciphertext, tag).
struct V2TapObserver {
  void (*frame)(void* context, uint64_t number, const uint8_t* bytes, size_t size);
  void* context;
  uint8_t* buffer;  // V2_FRAME_CAPACITY bytes that hold the frame while it arrives
};

struct V2Tap {
  // Set by v2_tap_init.
  V2TapSide side;
  V2TapFlipPart flip_part;
  uint64_t flip_frame;
  V2TapObserver observer;  // none when its function is none
  // The handshake bytes seen: M1 and M3, or M2.
  uint8_t prefix[V2_TAP_PREFIX_MAX];
  size_t prefix_size;
  size_t prefix_seen;
  // The frame under way.
  uint8_t header[V2_FRAME_HEADER];
  size_t header_seen;
  uint32_t length;      // its ciphertext length
  uint64_t body_seen;   // of length + tag
  // What the tap found.
  uint64_t frames;      // whole frames passed
  int not_v2;           // the handshake's magic was not the second protocol's
  int out_of_range;     // a frame length of 0 or over V2_PLAINTEXT_MAX
  int flipped;          // the bit has been flipped
  uint32_t flipped_length;  // the flipped frame's ciphertext length
};

void v2_tap_init(V2Tap* tap, V2TapSide side, V2TapFlipPart flip_part, uint64_t flip_frame,
                 const V2TapObserver* observer);

// Follows `length` more bytes of the direction and flips the chosen bit
// when it is among them.
void v2_tap_feed(V2Tap* tap, uint8_t* data, size_t length);

// Whether the whole handshake prefix has been seen.
int v2_tap_prefix_done(const V2Tap* tap);

// The resume point of M3 (new -> old, once the prefix is done).
V2ResumePoint v2_tap_resume_point(const V2Tap* tap);
