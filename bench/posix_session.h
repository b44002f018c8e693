// The two ends of one LAN session on POSIX sockets and files, made of the
// product's own code: the old PC's proof check, hello reply, item stream
// and wait for "DONE" (lan_send_stream), and the new PC's handshake and
// stream reader (receiver_handshake, receiver_run_stream) into any item
// sink, placement's included. Shared by transfer_bench and lan_pair so that
// both measure and run the same steps.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "lan/lan_protocol.h"
#include "lan/receiver_core.h"
#include "lan/sender_stream.h"

// A connected socket as a byte source and sink; the context is an int*.
// EINTR is retried; no call moves more than LAN_SOCKET_IO_MAX bytes.
int64_t posix_socket_read(void* context, uint8_t* buffer, size_t length);
int64_t posix_socket_write(void* context, const uint8_t* data, size_t length);

// Sets the socket's receive (SO_RCVTIMEO) or send (SO_SNDTIMEO) time-out.
void posix_socket_timeout(int socket, int option, int ms);

// Milliseconds of the monotonic clock, cut to 32 bits as a tick count is.
uint32_t posix_now_ms();

// Opens a regular file for reading as the old PC sends it (with the
// sequential-scan hint when it is larger than a chunk) and fills `info`
// from the open file. The descriptor, or -1.
int posix_open_for_sending(const char* path, struct stat* info);

// One file to send: its POSIX path and its name on the wire.
struct PosixSendEntry {
  const char* path;
  const char* name;
};

// The old PC's files for lan_send_stream: each entry is opened when its
// turn comes and sized on the open file, as the product does.
struct PosixSendFiles {
  const PosixSendEntry* entries;
  uint64_t count;
  int file;
  uint64_t opened;  // entries opened and sent
  uint32_t start_tick;
  uint32_t last_progress_tick;
  char detail[SENDER_DETAIL_CAPACITY];  // the sender's progress text, made as the product makes it
};
SendItems posix_send_items(PosixSendFiles* files);

// The old PC's side of one connection: reads the proof and checks it
// against `key`, sends the hello reply (item count and `bytes_total` as
// the product announces them), streams `items` with `apps_mask` and waits
// for "DONE" (the product's time-outs: 15 s for the proof, 60 s per send,
// 10 minutes for the acknowledgement). True only when all of that
// happened; `bytes_sent` gets the data bytes sent.
bool posix_serve_session(int socket, const uint8_t key[LAN_KEY_SIZE], const uint8_t nonce[LAN_NONCE_SIZE],
                         uint64_t bytes_total, uint32_t apps_mask, const SendItems* items, uint64_t* bytes_sent);

// The new PC's side of one connection: the handshake, then the stream into
// `items` (the progress text made as the product makes it, every 350 ms),
// then "DONE"; 15 s for the handshake, then 60 s per receive. `bytes_received` gets the item data bytes read.
StreamResult posix_receive_session(int socket, const uint8_t key[LAN_KEY_SIZE], const ItemSink* items,
                                   const uint32_t* files_received, uint64_t* bytes_received);
