// The frames of the second LAN protocol: `length` (4) · ciphertext
// (`length` bytes) · tag (16), AES-256-GCM through the Aead record. The
// nonce is 4 zero bytes and the frame number (8), counting from 0 in each
// direction of each connection; the additional authenticated data is the 4
// `length` bytes. 1 <= `length` <= V2_PLAINTEXT_MAX.
//
// Both ends work in one caller-owned buffer of V2_FRAME_CAPACITY bytes: the
// plaintext lives at V2_FRAME_HEADER and is sealed or opened in place.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/aead.h"
#include "lan/v2_io.h"
#include "lan/v2_protocol.h"

constexpr size_t V2_FRAME_HEADER = 4;
constexpr size_t V2_FRAME_TAG = AEAD_TAG_SIZE;
constexpr size_t V2_FRAME_CAPACITY = V2_FRAME_HEADER + V2_PLAINTEXT_MAX + V2_FRAME_TAG;

// One direction of one connection: its key and the number of the next frame.
struct V2FrameCounter {
  const Aead* aead;
  uint64_t next_number;
};

// The 12-byte nonce of frame `number`.
void v2_frame_nonce(uint64_t number, uint8_t nonce[AEAD_NONCE_SIZE]);

// Seals the `plaintext_length` bytes the caller put at
// `frame + V2_FRAME_HEADER`: writes the length in front and the tag behind
// and takes the next frame number. Returns the frame's whole size
// (plaintext_length + 20), or 0 when the length is out of range, the frame
// does not fit `capacity`, or the cipher failed (the number is then not taken).
size_t v2_frame_seal(V2FrameCounter* counter, uint8_t* frame, size_t capacity, size_t plaintext_length);

// Seals and sends one frame. Returns 1 when all of it went out.
int v2_frame_send(V2FrameCounter* counter, const V2Sink* sink, uint8_t* frame, size_t capacity,
                  size_t plaintext_length);

enum V2FrameResult : int {
  V2_FRAME_OK = 0,
  V2_FRAME_BROKEN = 1,  // short read, closed, error, a length out of range, or a tag that fails
};

// Reads one whole frame into `frame` (V2_FRAME_CAPACITY bytes): the length
// first, checked before anything more is read; then ciphertext and tag;
// opens it and takes the next frame number. On V2_FRAME_OK `*plaintext`
// points into `frame` and `*length` is the plaintext's length. On
// V2_FRAME_BROKEN nothing of the frame may be used; the plaintext area has
// been cleared.
V2FrameResult v2_frame_read(V2FrameCounter* counter, const V2Source* source, uint8_t* frame,
                            uint8_t** plaintext, size_t* length);
