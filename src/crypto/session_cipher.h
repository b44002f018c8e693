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
};

// Copies key and nonce; counter = 0, position = 32.
void session_cipher_init(SessionCipher* cipher, const uint8_t key[32], const uint8_t nonce[16]);
// XORs the keystream onto `length` bytes of `data` in place and advances.
void session_cipher_apply(SessionCipher* cipher, void* data, uint64_t length);
// Overwrites the whole cipher (key, nonce, current block and the key-derived
// prefix) with zeros, in a way the compiler cannot drop. Every session ends
// with this.
void session_cipher_wipe(SessionCipher* cipher);
