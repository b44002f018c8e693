// The progress and completion reports: built from the wizard state, posted
// once, answer dropped unread. A lost report changes nothing on either PC,
// so there is no failure path and no retry.
#include <cstdlib>

#include "broker/broker_api.h"
#include "broker/broker_transport.h"

namespace {

void post_and_forget(const char* request) {
  char* answer = broker_post(request);
  free(answer);
}

}  // namespace

void send_progress_report(uint64_t bytes_received) {
  char request[REPORT_REQUEST_CAPACITY];
  if (build_progress_request_from_state(bytes_received, request)) post_and_forget(request);
}

void send_completion_report(uint64_t bytes_received) {
  char request[REPORT_REQUEST_CAPACITY];
  if (build_new_pc_completion_request_from_state(bytes_received, request)) post_and_forget(request);
}

void send_old_pc_completion_report(uint64_t bytes_sent) {
  char request[REPORT_REQUEST_CAPACITY];
  if (build_old_pc_completion_request_from_state(bytes_sent, request)) post_and_forget(request);
}
