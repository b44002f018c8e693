// AES-256-GCM from OpenSSL's EVP interface behind the Aead record, for the
// native tests, fuzzers and benchmarks (never part of the exe). One cipher
// context per direction, keyed once; each call only sets the nonce.
#pragma once
#include <cstdint>

#include "crypto/aead.h"

struct evp_cipher_ctx_st;

struct AeadOpenssl {
  evp_cipher_ctx_st* seal_context;
  evp_cipher_ctx_st* open_context;
};

// Keys both contexts with `key`. Returns 1 and fills `out` (whose context is
// `state`), or 0 with nothing held when OpenSSL fails.
int aead_openssl_init(AeadOpenssl* state, const uint8_t key[AEAD_KEY_SIZE], Aead* out);
// Frees both contexts (OpenSSL clears the key schedule). Safe after a failed init.
void aead_openssl_free(AeadOpenssl* state);
