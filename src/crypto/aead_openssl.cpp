// The Aead record over OpenSSL's EVP AES-256-GCM. The key schedule is set
// once in each context; a call passes a null key so that only the nonce
// changes, which is how EVP reuses an expanded key.
#include "crypto/aead_openssl.h"

#include <openssl/evp.h>

#include <climits>

namespace {

// EVP update calls take an int length, so any length above INT_MAX is refused here before it is
// cast.
int fits(size_t length) { return length <= static_cast<size_t>(INT_MAX); }

int openssl_seal(void* context, const uint8_t nonce[AEAD_NONCE_SIZE], const uint8_t* aad, size_t aad_length,
                 uint8_t* data, size_t length, uint8_t tag[AEAD_TAG_SIZE]) {
  EVP_CIPHER_CTX* ctx = static_cast<AeadOpenssl*>(context)->seal_context;
  int written = 0;
  if (!fits(length) || !fits(aad_length)) return 0;
  // A null cipher and key keep the key schedule that key_context set, so only the 12-byte nonce is
  // reset for this frame.
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1) return 0;
  if (aad_length > 0 && EVP_EncryptUpdate(ctx, nullptr, &written, aad, static_cast<int>(aad_length)) != 1) return 0;
  if (length > 0 && EVP_EncryptUpdate(ctx, data, &written, data, static_cast<int>(length)) != 1) return 0;
  // GCM writes no bytes at the final step, so data + length is only a valid end position; the tag
  // can be read only after this call.
  if (EVP_EncryptFinal_ex(ctx, data + length, &written) != 1) return 0;
  return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, AEAD_TAG_SIZE, tag) == 1;
}

int openssl_open(void* context, const uint8_t nonce[AEAD_NONCE_SIZE], const uint8_t* aad, size_t aad_length,
                 uint8_t* data, size_t length, const uint8_t tag[AEAD_TAG_SIZE]) {
  EVP_CIPHER_CTX* ctx = static_cast<AeadOpenssl*>(context)->open_context;
  int written = 0;
  if (!fits(length) || !fits(aad_length)) return 0;
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1) return 0;
  if (aad_length > 0 && EVP_DecryptUpdate(ctx, nullptr, &written, aad, static_cast<int>(aad_length)) != 1) return 0;
  // The ciphertext is decrypted into `data` here, before the tag is checked.
  if (length > 0 && EVP_DecryptUpdate(ctx, data, &written, data, static_cast<int>(length)) != 1) return 0;
  // EVP takes the expected tag through a non-const pointer but only reads it.
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, AEAD_TAG_SIZE, const_cast<uint8_t*>(tag)) != 1) return 0;
  // The final step compares the computed tag with the one set just above, so SET_TAG must come
  // first; a mismatch returns 0 here.
  return EVP_DecryptFinal_ex(ctx, data + length, &written) == 1;
}

// `encrypt` is 1 for the seal context and 0 for the open context; the cipher must be chosen before
// the nonce length can be set.
int key_context(EVP_CIPHER_CTX* ctx, const uint8_t key[AEAD_KEY_SIZE], int encrypt) {
  if (EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) != 1) return 0;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, AEAD_NONCE_SIZE, nullptr) != 1) return 0;
  // The key is given only after the IV length, so later calls can pass just a nonce.
  return EVP_CipherInit_ex(ctx, nullptr, nullptr, key, nullptr, encrypt) == 1;
}

}  // namespace

int aead_openssl_init(AeadOpenssl* state, const uint8_t key[AEAD_KEY_SIZE], Aead* out) {
  state->seal_context = EVP_CIPHER_CTX_new();
  state->open_context = EVP_CIPHER_CTX_new();
  // Both contexts are allocated before any check, so the free path releases whichever one exists.
  if (state->seal_context == nullptr || state->open_context == nullptr || !key_context(state->seal_context, key, 1) ||
      !key_context(state->open_context, key, 0)) {
    aead_openssl_free(state);
    return 0;
  }
  *out = {openssl_seal, openssl_open, state};
  return 1;
}

void aead_openssl_free(AeadOpenssl* state) {
  EVP_CIPHER_CTX_free(state->seal_context);
  EVP_CIPHER_CTX_free(state->open_context);
  // Nulling the pointers makes a second free harmless, since EVP_CIPHER_CTX_free ignores null.
  state->seal_context = nullptr;
  state->open_context = nullptr;
}
