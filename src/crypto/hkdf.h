// HKDF with HMAC-SHA256 (RFC 5869): one extract step that turns input key
// material and a salt into a pseudorandom key, and an expand step that
// draws any number of output bytes (up to 255 blocks) from it under a
// label. Built on the system's own HMAC-SHA256; nothing is allocated.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t HKDF_SHA256_PRK_SIZE = 32;
constexpr size_t HKDF_SHA256_OUTPUT_MAX = 255 * 32;

// PRK = HMAC(salt, ikm). An empty salt (none or length 0) stands for 32
// zero bytes, as the RFC says.
void hkdf_sha256_extract(const void* salt, size_t salt_length, const void* ikm, size_t ikm_length,
                         uint8_t prk[HKDF_SHA256_PRK_SIZE]);

// Writes `out_length` bytes of T(1) · T(2) · ... where T(i) = HMAC(prk,
// T(i-1) · info · i). Returns 1, or 0 writing nothing when `out_length`
// is above HKDF_SHA256_OUTPUT_MAX or `info_length` above
// HKDF_SHA256_INFO_MAX. Every intermediate block is wiped.
constexpr size_t HKDF_SHA256_INFO_MAX = 256;
int hkdf_sha256_expand(const uint8_t prk[HKDF_SHA256_PRK_SIZE], const void* info, size_t info_length, uint8_t* out,
                       size_t out_length);
