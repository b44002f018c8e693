// The session cipher: the keystream XORed onto the traffic in place. The
// bulk of every call goes straight from the keystream paths onto the caller's
// buffer; only the block that a call ends in is kept in the cipher, so that
// the next call carries on inside it.
#include "crypto/session_cipher.h"

#include <cstring>

#include "util/text.h"

void session_cipher_init(SessionCipher* cipher, const uint8_t key[32], const uint8_t nonce[16]) {
  memcpy(cipher->key, key, 32);
  memcpy(cipher->nonce, nonce, 16);
  cipher->counter = 0;
  memset(cipher->block, 0, sizeof cipher->block);
  cipher->position = 32;
  keystream_prefix_init(&cipher->prefix, key, nonce);
}

void session_cipher_apply(SessionCipher* cipher, void* data, uint64_t length) {
  uint8_t* bytes = static_cast<uint8_t*>(data);
  // First what is left of the current block.
  while (length > 0 && cipher->position < 32) {
    *bytes++ ^= cipher->block[cipher->position++];
    --length;
  }
  if (length == 0) return;

  // Whole blocks before the last one this call touches, straight onto the data.
  uint64_t whole = (length - 1) / 32;
  keystream_xor_blocks(&cipher->prefix, cipher->counter, whole, bytes);
  cipher->counter += whole;
  bytes += 32 * whole;
  length -= 32 * whole;

  // The last block (1 to 32 bytes of it used) stays in the cipher.
  memset(cipher->block, 0, sizeof cipher->block);
  keystream_xor_blocks(&cipher->prefix, cipher->counter, 1, cipher->block);
  cipher->counter += 1;
  for (cipher->position = 0; cipher->position < length; ++cipher->position) {
    bytes[cipher->position] ^= cipher->block[cipher->position];
  }
}

void session_cipher_wipe(SessionCipher* cipher) { secure_zero(cipher, sizeof *cipher); }
