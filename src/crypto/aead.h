// The authenticated cipher of the second LAN protocol, seen through one
// small record: AES-256-GCM with a 12-byte nonce, additional authenticated
// data and a 16-byte tag, sealing and opening in place. The record is made
// by an implementation keyed once per session key: the system's CNG on
// Windows (aead_cng_win.h), OpenSSL natively for the tests, fuzzers and
// benchmarks (aead_openssl.h). The portable core only calls through it.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t AEAD_KEY_SIZE = 32;
constexpr size_t AEAD_NONCE_SIZE = 12;
constexpr size_t AEAD_TAG_SIZE = 16;

struct Aead {
  // Encrypts `length` bytes of `data` in place and writes the tag over
  // them and the `aad_length` bytes of `aad`. Returns 1, or 0 when the
  // cipher failed (then neither `data` nor `tag` may be used).
  int (*seal)(void* context, const uint8_t nonce[AEAD_NONCE_SIZE], const uint8_t* aad, size_t aad_length,
              uint8_t* data, size_t length, uint8_t tag[AEAD_TAG_SIZE]);
  // Checks `tag` and decrypts `length` bytes of `data` in place. Returns 1
  // when the tag holds. On 0 the implementation may already have written
  // `data`: the caller must not use any of it.
  int (*open)(void* context, const uint8_t nonce[AEAD_NONCE_SIZE], const uint8_t* aad, size_t aad_length,
              uint8_t* data, size_t length, const uint8_t tag[AEAD_TAG_SIZE]);
  void* context;
};

inline int aead_seal(const Aead* aead, const uint8_t nonce[AEAD_NONCE_SIZE], const uint8_t* aad, size_t aad_length,
                     uint8_t* data, size_t length, uint8_t tag[AEAD_TAG_SIZE]) {
  return aead->seal(aead->context, nonce, aad, aad_length, data, length, tag);
}

inline int aead_open(const Aead* aead, const uint8_t nonce[AEAD_NONCE_SIZE], const uint8_t* aad, size_t aad_length,
                     uint8_t* data, size_t length, const uint8_t tag[AEAD_TAG_SIZE]) {
  return aead->open(aead->context, nonce, aad, aad_length, data, length, tag);
}
