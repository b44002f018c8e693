// The HTTPS transport to the broker: one POST of a JSON text, the answer body
// back as a heap text. The constants of the connection live here; the
// WinHTTP calls are in broker_transport_win.cpp, and the growth of the answer
// buffer, which decides what counts as an answer, is portable and tested.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr const char16_t BROKER_USER_AGENT[] = u"TalvoPCLumbro/1.0.0 (Windows NT; x64)";
constexpr const char16_t BROKER_HOST[] = u"api.talvo.co.uk";
constexpr uint16_t BROKER_PORT = 443;
constexpr const char16_t BROKER_METHOD[] = u"POST";
constexpr const char16_t BROKER_PATH[] = u"/pc_lumbro_api.php";
constexpr const char16_t BROKER_HEADERS[] =
    u"Content-Type: application/json; charset=utf-8\r\nAccept: application/json\r\n";
constexpr int BROKER_RESOLVE_TIMEOUT_MS = 8000;
constexpr int BROKER_CONNECT_TIMEOUT_MS = 8000;
constexpr int BROKER_SEND_TIMEOUT_MS = 15000;
constexpr int BROKER_RECEIVE_TIMEOUT_MS = 20000;

// Longest answer body kept. A body that would grow past it is no answer at
// all: a cut JSON text could still hold an "ok" member and be taken for a
// whole one.
constexpr size_t BROKER_ANSWER_LIMIT = 1048576;

// Posts `request` (zero-terminated UTF-8 JSON) to the broker over HTTPS and
// returns the answer body, whatever the HTTP status, as a zero-terminated
// heap text that the caller frees with free(). None when nothing could be
// sent or received, when the body is empty, or when it exceeds
// BROKER_ANSWER_LIMIT. A body cut short by a failed read is returned as far
// as it got. Each call opens and closes its own session; no retry.
char* broker_post(const char* request);

// The growing buffer of the read loop. Start from a zeroed record.
struct AnswerBuffer {
  char* data;       // heap, none until the first piece
  size_t length;    // bytes received; data[length] is always 0
  size_t capacity;  // bytes allocated
  size_t reserved;  // room promised by the last answer_buffer_reserve
  int too_long;     // 1 once the body went past BROKER_ANSWER_LIMIT
};

enum AnswerRoom : int {
  ANSWER_ROOM_READY = 0,     // `available` bytes fit after data + length
  ANSWER_ROOM_NO_MEMORY = 1, // growing failed; what was read stays
  ANSWER_ROOM_TOO_LONG = 2,  // the body would pass the limit; too_long is set
};

// Makes room for `available` more bytes and a terminator. The buffer grows
// to capacity * 2 + available, or to available + 2048 when it is still
// empty, never beyond BROKER_ANSWER_LIMIT + 1 bytes.
AnswerRoom answer_buffer_reserve(AnswerBuffer* buffer, size_t available);

// Counts `received` bytes written at data + length (at most the reserved
// room) and terminates the text after them.
void answer_buffer_commit(AnswerBuffer* buffer, size_t received);

// Hands the text over (the buffer becomes empty): none when nothing was
// read or the body was too long, in which case the memory is freed.
char* answer_buffer_finish(AnswerBuffer* buffer);
