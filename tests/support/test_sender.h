// A test sender built from the core's protocol functions: the encrypted
// item stream exactly as an old PC puts it on the wire, for the receiver's
// tests. Portable; the Windows tests also serve it over loopback sockets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lan/lan_protocol.h"

struct TestItem {
  std::string name;  // bytes as they go on the wire (any bytes)
  std::string data;
};

struct TestStream {
  std::vector<uint8_t> wire;           // encrypted records and end marker
  std::vector<size_t> record_starts;   // offset of every record and of the end marker
  std::vector<size_t> data_starts;     // offset of every record's data
};

// The meta item (with `apps_mask`), then the items, then the end marker,
// all encrypted in one keystream with key and nonce.
TestStream build_test_stream(const uint8_t key[LAN_KEY_SIZE], const uint8_t nonce[LAN_NONCE_SIZE],
                             uint32_t apps_mask, const std::vector<TestItem>& items, bool with_meta = true);

// The hello reply for a nonce and a byte total.
std::vector<uint8_t> build_test_hello(const uint8_t nonce[LAN_NONCE_SIZE], uint64_t bytes_total);

// Encrypts `length` bytes that start at stream offset `offset` (the
// keystream position), in place.
void encrypt_at(const uint8_t key[LAN_KEY_SIZE], const uint8_t nonce[LAN_NONCE_SIZE], uint64_t offset,
                uint8_t* data, size_t length);

// The SHA-256 of `data` as 64 lowercase hex characters.
std::string sha256_hex(const std::string& data);
