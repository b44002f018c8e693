// AES-256-GCM from Windows' own CNG (bcrypt) behind the Aead record: the
// algorithm provider and the key object are made once per session key and
// kept for every frame. No Windows header here: the handles are kept as
// the plain pointers that BCRYPT_ALG_HANDLE and BCRYPT_KEY_HANDLE are.
#pragma once
#include <cstdint>

#include "crypto/aead.h"

struct AeadCng {
  void* algorithm;  // BCRYPT_ALG_HANDLE, AES in GCM chaining mode
  void* key;        // BCRYPT_KEY_HANDLE of the session key
};

// Opens the AES provider, sets GCM and makes the key object. Returns 1 and
// fills `out` (whose context is `state`), or 0 with nothing held.
int aead_cng_init(AeadCng* state, const uint8_t key[AEAD_KEY_SIZE], Aead* out);
// Destroys the key object (CNG wipes it) and closes the provider. Safe
// after a failed init and when called twice.
void aead_cng_free(AeadCng* state);
