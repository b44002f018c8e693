// The relay's view of a second-protocol direction: see v2_tap.h.
#include "v2_tap.h"

#include <cstring>

namespace {

// Clamps a 64-bit remainder to `a`, so the result always fits in size_t and never exceeds the
// bytes on offer.
size_t smaller(size_t a, uint64_t b) { return b < a ? static_cast<size_t>(b) : a; }

// Whether the handshake bytes seen so far can still be the second
// protocol's: the magic in front, and M1's last 8 bytes zero.
int prefix_looks_v2(const V2Tap* tap) {
  // Compares only as much of the magic as has arrived, so a prefix cut short in a matching byte is
  // not yet refused.
  const uint8_t* magic = tap->side == V2_TAP_NEW_TO_OLD ? V2_M1_MAGIC : V2_M2_MAGIC;
  size_t magic_seen = smaller(V2_MAGIC_SIZE, tap->prefix_seen);
  if (memcmp(tap->prefix, magic, magic_seen) != 0) return 0;
  // M1's last 8 bytes are checked only once all of M1 is in; M3's bytes are not checked.
  if (tap->side == V2_TAP_NEW_TO_OLD && tap->prefix_seen >= V2_M1_SIZE) {
    for (size_t i = V2_M1_SIZE - 8; i < V2_M1_SIZE; ++i) {
      if (tap->prefix[i] != 0) return 0;
    }
  }
  return 1;
}

// Takes handshake bytes; returns how many of `length` it took.
size_t feed_prefix(V2Tap* tap, const uint8_t* data, size_t length) {
  // Takes no more than the prefix still lacks; the rest of the piece goes to the first frame
  // header on the loop's next pass in v2_tap_feed.
  size_t take = smaller(length, tap->prefix_size - tap->prefix_seen);
  memcpy(tap->prefix + tap->prefix_seen, data, take);
  tap->prefix_seen += take;
  // Checked after every piece, so not_v2 is set as soon as a wrong byte arrives and v2_tap_feed
  // stops following.
  if (!prefix_looks_v2(tap)) tap->not_v2 = 1;
  return take;
}

size_t feed_header(V2Tap* tap, const uint8_t* data, size_t length) {
  size_t take = smaller(length, V2_FRAME_HEADER - tap->header_seen);
  memcpy(tap->header + tap->header_seen, data, take);
  tap->header_seen += take;
  if (tap->header_seen == V2_FRAME_HEADER) {
    tap->length = wire_load32(tap->header);
    tap->body_seen = 0;
    // Set before any body byte is taken, so the loop in v2_tap_feed leaves this frame's body and
    // everything after it untouched.
    if (tap->length == 0 || tap->length > V2_PLAINTEXT_MAX) tap->out_of_range = 1;
    if (tap->observer.frame != nullptr) memcpy(tap->observer.buffer, tap->header, V2_FRAME_HEADER);
  }
  return take;
}

// The offset within ciphertext and tag of the bit to flip in this frame, or
// -1 when this frame keeps its bytes.
int64_t flip_offset(const V2Tap* tap) {
  if (tap->flipped || tap->flip_part == V2_TAP_FLIP_NONE || tap->frames != tap->flip_frame) return -1;
  // The offset counts from the first ciphertext byte. Length 262145 with the tag flips body byte
  // 262145, the tag's first byte; with the ciphertext it flips byte 131072.
  return tap->flip_part == V2_TAP_FLIP_TAG ? static_cast<int64_t>(tap->length) : tap->length / 2;
}

size_t feed_body(V2Tap* tap, uint8_t* data, size_t length) {
  uint64_t body_size = static_cast<uint64_t>(tap->length) + V2_FRAME_TAG;
  size_t take = smaller(length, body_size - tap->body_seen);
  // Copied before the flip, so the observer gets the frame as it arrived.
  if (tap->observer.frame != nullptr) memcpy(tap->observer.buffer + V2_FRAME_HEADER + tap->body_seen, data, take);
  int64_t flip = flip_offset(tap);
  // The flip lands only in the piece that holds its offset; `data` starts at body byte body_seen.
  if (flip >= 0 && static_cast<uint64_t>(flip) >= tap->body_seen &&
      static_cast<uint64_t>(flip) < tap->body_seen + take) {
    data[flip - static_cast<int64_t>(tap->body_seen)] ^= 0x01;
    tap->flipped = 1;
    tap->flipped_length = tap->length;
  }
  tap->body_seen += take;
  if (tap->body_seen == body_size) {
    if (tap->observer.frame != nullptr) {
      tap->observer.frame(tap->observer.context, tap->frames, tap->observer.buffer,
                          V2_FRAME_HEADER + static_cast<size_t>(body_size));
    }
    // Frames are numbered from 0 in order, the numbers flip_frame is compared with.
    ++tap->frames;
    tap->header_seen = 0;
  }
  return take;
}

}  // namespace

void v2_tap_init(V2Tap* tap, V2TapSide side, V2TapFlipPart flip_part, uint64_t flip_frame,
                 const V2TapObserver* observer) {
  memset(tap, 0, sizeof *tap);
  tap->side = side;
  tap->flip_part = flip_part;
  tap->flip_frame = flip_frame;
  if (observer != nullptr) tap->observer = *observer;
  // The prefix is M1 and M3 toward the old PC and M2 toward the new PC.
  tap->prefix_size = side == V2_TAP_NEW_TO_OLD ? V2_M1_SIZE + V2_M3_SIZE : V2_M2_SIZE;
}

void v2_tap_feed(V2Tap* tap, uint8_t* data, size_t length) {
  size_t done = 0;
  // Each branch takes at least one byte while bytes are left, so the loop ends.
  while (done < length && !tap->not_v2 && !tap->out_of_range) {
    uint8_t* rest = data + done;
    size_t left = length - done;
    if (tap->prefix_seen < tap->prefix_size) {
      done += feed_prefix(tap, rest, left);
    } else if (tap->header_seen < V2_FRAME_HEADER) {
      done += feed_header(tap, rest, left);
    } else {
      done += feed_body(tap, rest, left);
    }
  }
}

int v2_tap_prefix_done(const V2Tap* tap) { return tap->prefix_seen == tap->prefix_size && !tap->not_v2; }

V2ResumePoint v2_tap_resume_point(const V2Tap* tap) {
  // M3 holds a 32-bit item, then a 64-bit offset.
  const uint8_t* m3 = tap->prefix + V2_M1_SIZE;
  return {wire_load32(m3), wire_load64(m3 + 4)};
}
