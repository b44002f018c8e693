// The answer buffer of broker_post's read loop: how it grows with each piece
// the server delivers, where it stops, and what the caller finally gets.
#include <cstdlib>

#include "broker/broker_transport.h"

AnswerRoom answer_buffer_reserve(AnswerBuffer* buffer, size_t available) {
  buffer->reserved = 0;
  // length never exceeds the limit, so the subtraction cannot wrap.
  if (available > BROKER_ANSWER_LIMIT - buffer->length) {
    buffer->too_long = 1;
    return ANSWER_ROOM_TOO_LONG;
  }
  size_t needed = buffer->length + available + 1;  // at most limit + 1
  if (buffer->capacity < needed) {
    size_t grown = buffer->data == nullptr ? available + 2048 : buffer->capacity * 2 + available;
    if (grown > BROKER_ANSWER_LIMIT + 1) grown = BROKER_ANSWER_LIMIT + 1;
    char* data = static_cast<char*>(realloc(buffer->data, grown));
    if (data == nullptr) return ANSWER_ROOM_NO_MEMORY;
    buffer->data = data;
    buffer->capacity = grown;
  }
  buffer->reserved = available;
  return ANSWER_ROOM_READY;
}

void answer_buffer_commit(AnswerBuffer* buffer, size_t received) {
  if (received > buffer->reserved) received = buffer->reserved;
  buffer->reserved = 0;
  if (buffer->data == nullptr) return;
  buffer->length += received;
  buffer->data[buffer->length] = '\0';
}

char* answer_buffer_finish(AnswerBuffer* buffer) {
  char* text = buffer->data;
  bool usable = text != nullptr && buffer->length > 0 && !buffer->too_long;
  buffer->data = nullptr;
  buffer->length = 0;
  buffer->capacity = 0;
  buffer->reserved = 0;
  buffer->too_long = 0;
  if (!usable) {
    free(text);
    return nullptr;
  }
  return text;
}
