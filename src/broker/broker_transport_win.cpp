// broker_post over WinHTTP: one synchronous HTTPS POST per call with fixed
// settings, the body read piece by piece as the server delivers it. The
// status code is not looked at: an error page is an answer like any other,
// and the answer readers then simply find no "ok" member.
#include <windows.h>
#include <winhttp.h>

#include <cstring>

#include "broker/broker_transport.h"
#include "util/win_text.h"

namespace {

// Sends the request and receives the response headers. WinHTTP counts the
// length of the extra headers itself when given -1.
bool send_and_receive(HINTERNET request, const char* body) {
  size_t length = strlen(body);
  if (length > 0xFFFFFFFFu) return false;
  DWORD body_length = static_cast<DWORD>(length);
  if (!WinHttpSendRequest(request, as_wchar(BROKER_HEADERS), static_cast<DWORD>(-1),
                          const_cast<char*>(body), body_length, body_length, 0)) {
    return false;
  }
  return WinHttpReceiveResponse(request, nullptr) != FALSE;
}

// Reads the body as long as data keeps arriving. Whatever stops the loop,
// the text read so far stays; answer_buffer_finish decides what is returned.
char* read_body(HINTERNET request) {
  AnswerBuffer answer = {};
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available) || available == 0) break;
    if (answer_buffer_reserve(&answer, available) != ANSWER_ROOM_READY) break;
    DWORD received = 0;
    if (!WinHttpReadData(request, answer.data + answer.length, available, &received) || received == 0) break;
    answer_buffer_commit(&answer, received);
  }
  return answer_buffer_finish(&answer);
}

}  // namespace

char* broker_post(const char* request_text) {
  if (request_text == nullptr) return nullptr;
  HINTERNET session = WinHttpOpen(as_wchar(BROKER_USER_AGENT), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return nullptr;
  WinHttpSetTimeouts(session, BROKER_RESOLVE_TIMEOUT_MS, BROKER_CONNECT_TIMEOUT_MS, BROKER_SEND_TIMEOUT_MS,
                     BROKER_RECEIVE_TIMEOUT_MS);

  char* answer = nullptr;
  HINTERNET connection = WinHttpConnect(session, as_wchar(BROKER_HOST), BROKER_PORT, 0);
  HINTERNET request = nullptr;
  if (connection != nullptr) {
    request = WinHttpOpenRequest(connection, as_wchar(BROKER_METHOD), as_wchar(BROKER_PATH), nullptr,
                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  }
  if (request != nullptr) {
    // The wait for the response headers has a time-out of its own, which
    // WinHttpSetTimeouts leaves alone (Wine keeps it unbounded): without it
    // a server that takes the request and never answers holds the caller
    // for good.
    DWORD receive_ms = BROKER_RECEIVE_TIMEOUT_MS;
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive_ms, sizeof receive_ms);
  }
  if (request != nullptr && send_and_receive(request, request_text)) answer = read_body(request);

  if (request != nullptr) WinHttpCloseHandle(request);
  if (connection != nullptr) WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  return answer;
}
