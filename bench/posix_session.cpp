// POSIX sockets and files around the product's sender and receiver.
#include "posix_session.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "crypto/session_cipher.h"

// A time-out set by SO_RCVTIMEO shows as -1 with EAGAIN, and 0 means the peer closed; both pass
// through unchanged.
int64_t posix_socket_read(void* context, uint8_t* buffer, size_t length) {
  int s = *static_cast<int*>(context);
  // Longer requests are cut to one LAN_SOCKET_IO_MAX call; the count returned shows how much
  // moved.
  size_t ask = length > LAN_SOCKET_IO_MAX ? LAN_SOCKET_IO_MAX : length;
  ssize_t got;
  do {
    got = recv(s, buffer, ask, 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

int64_t posix_socket_write(void* context, const uint8_t* data, size_t length) {
  int s = *static_cast<int*>(context);
  size_t ask = length > LAN_SOCKET_IO_MAX ? LAN_SOCKET_IO_MAX : length;
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process.
    sent = send(s, data, ask, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

void posix_socket_timeout(int socket, int option, int ms) {
  // For example, 1500 ms gives 1 s and 500000 us; the setsockopt result is not checked.
  timeval limit = {ms / 1000, (ms % 1000) * 1000};
  setsockopt(socket, SOL_SOCKET, option, &limit, sizeof limit);
}

uint32_t posix_now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // The sum is made in 64 bits and then cut; an unsigned subtraction of two ticks still gives the
  // right span across the wrap.
  return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u);
}

int posix_open_for_sending(const char* path, struct stat* info) {
  int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return -1;
  // The size comes from the open file, so it is the size of what will be read; anything other than
  // a regular file is refused.
  if (fstat(file, info) != 0 || !S_ISREG(info->st_mode)) {
    close(file);
    return -1;
  }
  // The sequential-scan hint. Windows takes it as a flag of the open; here
  // it is a call of its own, made only where it can matter: a file that
  // one read takes whole has nothing to read ahead.
  if (static_cast<uint64_t>(info->st_size) > LAN_CHUNK_SIZE) posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

namespace {

int64_t sender_read(void* context, uint8_t* buffer, size_t length) {
  return read(static_cast<PosixSendFiles*>(context)->file, buffer, length);
}

int sender_open(void* context, uint64_t index, const char** name, uint32_t* name_len, uint64_t* size,
                ByteSource* data) {
  auto* files = static_cast<PosixSendFiles*>(context);
  // index is 0-based here; the progress step shows index + 1.
  const PosixSendEntry& entry = files->entries[index];
  struct stat info;
  int file = posix_open_for_sending(entry.path, &info);
  if (file < 0) return 0;
  // The one open descriptor that sender_read and sender_close use.
  files->file = file;
  ++files->opened;
  *name = entry.name;
  size_t length = 0;
  while (entry.name[length] != 0) ++length;
  *name_len = static_cast<uint32_t>(length);
  *size = static_cast<uint64_t>(info.st_size);
  *data = {sender_read, files};
  return 1;
}

void sender_close(void* context) {
  auto* files = static_cast<PosixSendFiles*>(context);
  close(files->file);
  files->file = -1;
}

// The sender session's progress step.
void sender_chunk_sent(void* context, uint64_t index, uint64_t bytes_sent) {
  auto* files = static_cast<PosixSendFiles*>(context);
  uint32_t now = posix_now_ms();
  // Throttled by sender_progress_due; the rate covers all bytes since posix_send_items.
  if (!sender_progress_due(now, files->last_progress_tick)) return;
  double rate = sender_rate(bytes_sent, now - files->start_tick);
  sender_progress_detail(index + 1, files->count, rate, files->detail);
  files->last_progress_tick = now;
}

uint32_t hook_now(void*) { return posix_now_ms(); }

void stream_timeouts(void* context) {
  // Only the receive time-out moves to the stream value; the send time-out keeps the handshake
  // one.
  posix_socket_timeout(*static_cast<int*>(context), SO_RCVTIMEO, LAN_STREAM_TIMEOUT_MS);
}

// 600000 ms, ten minutes.
constexpr int ACK_WAIT_MS = 600000;

// The receiver session's progress hook: the detail text and nothing else.
void hook_progress(void* context, uint32_t, uint32_t file_number, double rate) {
  // The context is the detail buffer; the first value is not used.
  snprintf(static_cast<char*>(context), SENDER_DETAIL_CAPACITY, "Received %u files (%.1f MB/s)...", file_number,
           rate);
}

}  // namespace

SendItems posix_send_items(PosixSendFiles* files) {
  files->file = -1;
  files->opened = 0;
  files->start_tick = posix_now_ms();
  files->last_progress_tick = files->start_tick;
  // Resets the open state and the progress clock, so each session times its own rate.
  return {files->count, sender_open, sender_close, nullptr, sender_chunk_sent, files, nullptr, nullptr};
}

bool posix_serve_session(int socket, const uint8_t key[LAN_KEY_SIZE], const uint8_t nonce[LAN_NONCE_SIZE],
                         uint64_t bytes_total, uint32_t apps_mask, const SendItems* items, uint64_t* bytes_sent) {
  ByteSource source = {posix_socket_read, &socket};
  ByteSink sink = {posix_socket_write, &socket};
  uint8_t expected[LAN_PROOF_SIZE];
  lan_pairing_proof(key, expected);
  uint8_t proof[LAN_PROOF_SIZE];
  *bytes_sent = 0;
  posix_socket_timeout(socket, SO_RCVTIMEO, LAN_HANDSHAKE_TIMEOUT_MS);
  posix_socket_timeout(socket, SO_SNDTIMEO, LAN_HANDSHAKE_TIMEOUT_MS);
  // The proof is checked against one derived from key before anything is sent.
  if (!byte_read_all(&source, proof, sizeof proof) || !lan_proof_matches(expected, proof)) return false;
  uint8_t hello[LAN_HELLO_SIZE];
  lan_hello_encode(nonce, lan_hello_item_count(items->count), bytes_total, hello);
  if (!byte_write_all(&sink, hello, sizeof hello)) return false;
  // After the hello, the next read is the acknowledgement at the stream's end, so the receive
  // time-out becomes ten minutes.
  posix_socket_timeout(socket, SO_SNDTIMEO, LAN_STREAM_TIMEOUT_MS);
  posix_socket_timeout(socket, SO_RCVTIMEO, ACK_WAIT_MS);
  SessionCipher cipher;
  session_cipher_init(&cipher, key, nonce);
  auto* chunk = static_cast<uint8_t*>(malloc(LAN_CHUNK_SIZE));
  SendResult result = chunk != nullptr ? lan_send_stream(&sink, &cipher, apps_mask, items, chunk, bytes_sent)
                                       : SEND_BROKEN;
  free(chunk);
  session_cipher_wipe(&cipher);
  // The cipher is wiped before the acknowledgement is read.
  return result == SEND_COMPLETE && lan_read_ack(&source);
}

StreamResult posix_receive_session(int socket, const uint8_t key[LAN_KEY_SIZE], const ItemSink* items,
                                   const uint32_t* files_received, uint64_t* bytes_received) {
  ReceiverIo io = {{posix_socket_read, &socket}, {posix_socket_write, &socket}, stream_timeouts, &socket};
  posix_socket_timeout(socket, SO_RCVTIMEO, LAN_HANDSHAKE_TIMEOUT_MS);
  posix_socket_timeout(socket, SO_SNDTIMEO, LAN_HANDSHAKE_TIMEOUT_MS);
  uint8_t nonce[LAN_NONCE_SIZE];
  uint64_t total = 0;
  *bytes_received = 0;
  // The handshake yields the nonce and the old PC's total.
  if (receiver_handshake(&io, key, nonce, &total) != HANDSHAKE_OK) return STREAM_BROKEN;
  SessionCipher cipher;
  session_cipher_init(&cipher, key, nonce);
  auto* chunk = static_cast<uint8_t*>(malloc(LAN_CHUNK_SIZE));
  if (chunk == nullptr) return STREAM_BROKEN;
  char detail[SENDER_DETAIL_CAPACITY];
  ReceiverStream stream = {};
  stream.io = &io;
  stream.cipher = &cipher;
  stream.chunk = chunk;
  stream.items = *items;
  stream.files_received = files_received;
  // detail is the progress hook's context.
  stream.hooks = {hook_now, nullptr, hook_progress, nullptr, detail};
  stream.old_pc_total = total;
  receiver_stream_start(&stream);
  StreamResult result = receiver_run_stream(&stream);
  *bytes_received = stream.bytes_received;
  free(chunk);
  session_cipher_wipe(&cipher);
  return result;
}
