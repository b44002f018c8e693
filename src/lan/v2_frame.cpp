// Sealing and opening frames in the caller's buffer. The length is checked
// before any further byte is read, so a peer cannot make the reader wait
// for, or hold, more than one frame's worth. When the tag fails the cipher
// may already have written the plaintext area; it is cleared so that no
// caller can pick up unauthenticated bytes by mistake.
#include "lan/v2_frame.h"

#include <cstring>

void v2_frame_nonce(uint64_t number, uint8_t nonce[AEAD_NONCE_SIZE]) {
  memset(nonce, 0, 4);
  wire_store64(nonce + 4, number);
}

size_t v2_frame_seal(V2FrameCounter* counter, uint8_t* frame, size_t capacity, size_t plaintext_length) {
  if (plaintext_length < 1 || plaintext_length > V2_PLAINTEXT_MAX) return 0;
  size_t total = V2_FRAME_HEADER + plaintext_length + V2_FRAME_TAG;
  if (capacity < total) return 0;
  wire_store32(frame, static_cast<uint32_t>(plaintext_length));
  uint8_t nonce[AEAD_NONCE_SIZE];
  v2_frame_nonce(counter->next_number, nonce);
  if (!aead_seal(counter->aead, nonce, frame, V2_FRAME_HEADER, frame + V2_FRAME_HEADER, plaintext_length,
                 frame + V2_FRAME_HEADER + plaintext_length)) {
    return 0;
  }
  ++counter->next_number;
  return total;
}

int v2_frame_send(V2FrameCounter* counter, const V2Sink* sink, uint8_t* frame, size_t capacity,
                  size_t plaintext_length) {
  size_t total = v2_frame_seal(counter, frame, capacity, plaintext_length);
  return total != 0 && v2_write_all(sink, frame, total);
}

V2FrameResult v2_frame_read(V2FrameCounter* counter, const V2Source* source, uint8_t* frame,
                            uint8_t** plaintext, size_t* length) {
  if (!v2_read_all(source, frame, V2_FRAME_HEADER)) return V2_FRAME_BROKEN;
  uint32_t announced = wire_load32(frame);
  if (announced < 1 || announced > V2_PLAINTEXT_MAX) return V2_FRAME_BROKEN;
  uint8_t* body = frame + V2_FRAME_HEADER;
  if (!v2_read_all(source, body, announced + V2_FRAME_TAG)) return V2_FRAME_BROKEN;
  uint8_t nonce[AEAD_NONCE_SIZE];
  v2_frame_nonce(counter->next_number, nonce);
  if (!aead_open(counter->aead, nonce, frame, V2_FRAME_HEADER, body, announced, body + announced)) {
    memset(body, 0, announced);
    return V2_FRAME_BROKEN;
  }
  ++counter->next_number;
  *plaintext = body;
  *length = announced;
  return V2_FRAME_OK;
}
