// The session keystream cipher: block j of the keystream is
// SHA-256(key[32] || nonce[16] || j as 64-bit little-endian), XORed onto the
// data. The same call encrypts and decrypts; the keystream runs on across
// calls, so how the traffic is cut into calls makes no difference.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/keystream.h"

struct SessionCipher {
  uint8_t key[32];
  uint8_t nonce[16];
  uint64_t counter;   // number of the next keystream block to generate
  uint8_t block[32];  // the current keystream block
  uint64_t position;  // next byte of `block` to use; 32 or more = used up
  KeystreamPrefix prefix;  // derived from key and nonce by session_cipher_init
  // The aligned group of SESSION_CIPHER_GROUP_BLOCKS keystream blocks that
  // holds the current block, computed whole in one go (when `group_valid`):
  // the keystream paths compute that many blocks at once anyway, so the
  // short calls of the record headers and the ends of the data chunks take
  // their keystream from here rather than each paying for a whole batch.
  // It depends only on how many bytes have passed, not on how they were cut
  // into calls.
  uint64_t group_first;  // number of the group's first block
  uint64_t group_valid;
  uint8_t group[16 * 32];
};

constexpr uint64_t SESSION_CIPHER_GROUP_BLOCKS = 16;

// Copies key and nonce; counter = 0, position = 32.
void session_cipher_init(SessionCipher* cipher, const uint8_t key[32], const uint8_t nonce[16]);
// XORs the keystream onto `length` bytes of `data` in place and advances.
void session_cipher_apply(SessionCipher* cipher, void* data, uint64_t length);
// Overwrites the whole cipher (key, nonce, current block and the key-derived
// prefix) with zeros, in a way the compiler cannot drop. Every session ends
// with this.
void session_cipher_wipe(SessionCipher* cipher);
