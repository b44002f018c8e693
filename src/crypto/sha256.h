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

// How whole blocks are compressed. Both give the same state; the choice is
// made once, from what the CPU offers, unless a test or benchmark forces one.
enum Sha256Compression : uint32_t {
  SHA256_COMPRESSION_AUTO = 0,      // the fastest this CPU offers
  SHA256_COMPRESSION_PORTABLE = 1,  // plain C++
  SHA256_COMPRESSION_SHA_NI = 2,    // x86 SHA extensions
};
constexpr uint32_t SHA256_COMPRESSION_COUNT = 3;

// Whether this build and this CPU can run it (AUTO and PORTABLE always).
bool sha256_compression_available(Sha256Compression compression);
// Makes every later compression go through `compression`; AUTO returns to
// choosing the fastest. Returns false, changing nothing, when it is not
// available. For tests and benchmarks: switching while another thread hashes
// is harmless (both give the same state) but not meant to happen.
bool sha256_force_compression(Sha256Compression compression);
// The compression in use now; never AUTO.
Sha256Compression sha256_current_compression();
// "auto", "portable", "sha-ni"; "unknown" otherwise.
const char* sha256_compression_name(Sha256Compression compression);

// HMAC-SHA256 with a 64-byte block. Keys longer than 64 bytes are hashed
// first. The key block and the hashed key are wiped before returning.
void hmac_sha256(const void* key, size_t key_length, const void* message, size_t message_length,
                 uint8_t out[32]);
