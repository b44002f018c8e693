// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104), the system's own.
// Contexts are plain records owned by the caller; nothing is allocated.
#pragma once
#include <cstddef>
#include <cstdint>

struct Sha256Context {
  uint32_t state[8];   // working hash value H0..H7
  uint64_t bit_count;  // message bits absorbed so far
  uint8_t block[64];   // pending partial block; fill = (bit_count / 8) mod 64
};

// state = the initial value, bit_count = 0, block zeroed.
void sha256_init(Sha256Context* ctx);
// Absorbs `length` bytes; whole blocks are compressed from the caller's memory.
void sha256_update(Sha256Context* ctx, const void* data, uint64_t length);
// Pads and writes the digest (H0..H7 big-endian). Does not reset the context.
void sha256_final(Sha256Context* ctx, uint8_t out[32]);
// One application of the compression function to one 64-byte block.
void sha256_compress(uint32_t state[8], const uint8_t block[64]);

// HMAC-SHA256 with a 64-byte block. Keys longer than 64 bytes are hashed
// first. The key block and the hashed key are wiped before returning.
void hmac_sha256(const void* key, size_t key_length, const void* message, size_t message_length,
                 uint8_t out[32]);
