// The Aead record over CNG. BCryptEncrypt and BCryptDecrypt in GCM take the
// nonce, the additional data and the tag through
// BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO and work in place (input and output
// the same buffer). A failed tag check returns STATUS_AUTH_TAG_MISMATCH
// after the output has already been written, so only the status counts.
#include "crypto/aead_cng_win.h"

#include <windows.h>

#include <bcrypt.h>

#include <climits>

namespace {

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO mode_info(const uint8_t* nonce, const uint8_t* aad, size_t aad_length,
                                                uint8_t* tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = const_cast<PUCHAR>(nonce);
  info.cbNonce = AEAD_NONCE_SIZE;
  info.pbAuthData = aad_length > 0 ? const_cast<PUCHAR>(aad) : nullptr;
  info.cbAuthData = static_cast<ULONG>(aad_length);
  info.pbTag = tag;
  info.cbTag = AEAD_TAG_SIZE;
  return info;
}

int fits(size_t length) { return length <= static_cast<size_t>(ULONG_MAX / 2); }

int cng_seal(void* context, const uint8_t nonce[AEAD_NONCE_SIZE], const uint8_t* aad, size_t aad_length,
             uint8_t* data, size_t length, uint8_t tag[AEAD_TAG_SIZE]) {
  if (!fits(length) || !fits(aad_length)) return 0;
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = mode_info(nonce, aad, aad_length, tag);
  ULONG written = 0;
  NTSTATUS status = BCryptEncrypt(static_cast<BCRYPT_KEY_HANDLE>(static_cast<AeadCng*>(context)->key), data,
                                  static_cast<ULONG>(length), &info, nullptr, 0, data, static_cast<ULONG>(length),
                                  &written, 0);
  return BCRYPT_SUCCESS(status) && written == length;
}

int cng_open(void* context, const uint8_t nonce[AEAD_NONCE_SIZE], const uint8_t* aad, size_t aad_length,
             uint8_t* data, size_t length, const uint8_t tag[AEAD_TAG_SIZE]) {
  if (!fits(length) || !fits(aad_length)) return 0;
  // CNG reads the expected tag through the same non-const field it writes
  // when sealing; decryption only reads it.
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = mode_info(nonce, aad, aad_length, const_cast<uint8_t*>(tag));
  ULONG written = 0;
  NTSTATUS status = BCryptDecrypt(static_cast<BCRYPT_KEY_HANDLE>(static_cast<AeadCng*>(context)->key), data,
                                  static_cast<ULONG>(length), &info, nullptr, 0, data, static_cast<ULONG>(length),
                                  &written, 0);
  return BCRYPT_SUCCESS(status) && written == length;
}

}  // namespace

int aead_cng_init(AeadCng* state, const uint8_t key[AEAD_KEY_SIZE], Aead* out) {
  state->algorithm = nullptr;
  state->key = nullptr;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0))) return 0;
  state->algorithm = algorithm;
  BCRYPT_KEY_HANDLE key_handle = nullptr;
  // With no key object buffer CNG allocates and later wipes its own.
  if (!BCRYPT_SUCCESS(BCryptSetProperty(algorithm, BCRYPT_CHAINING_MODE,
                                        reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                                        sizeof BCRYPT_CHAIN_MODE_GCM, 0)) ||
      !BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(algorithm, &key_handle, nullptr, 0, const_cast<PUCHAR>(key),
                                                 AEAD_KEY_SIZE, 0))) {
    aead_cng_free(state);
    return 0;
  }
  state->key = key_handle;
  *out = {cng_seal, cng_open, state};
  return 1;
}

void aead_cng_free(AeadCng* state) {
  if (state->key != nullptr) BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(state->key));
  if (state->algorithm != nullptr) BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(state->algorithm), 0);
  state->key = nullptr;
  state->algorithm = nullptr;
}
