// The session cipher: the keystream XORed onto the traffic in place. The
// bulk of every call goes straight from the keystream paths onto the caller's
// buffer, a whole group of blocks at a time; the group that a call ends in is
// computed into the cipher and kept, so that the next calls (a record's
// header fields, the next chunk's start) carry on inside it without a batch
// of their own.
#include "crypto/session_cipher.h"
#include "crypto/wipe.h"

#include <cstring>


void session_cipher_init(SessionCipher* cipher, const uint8_t key[32], const uint8_t nonce[16]) {
  memcpy(cipher->key, key, 32);
  memcpy(cipher->nonce, nonce, 16);
  cipher->counter = 0;
  memset(cipher->block, 0, sizeof cipher->block);
  cipher->position = 32;
  keystream_prefix_init(&cipher->prefix, key, nonce);
  cipher->group_first = 0;
  cipher->group_valid = 0;
  memset(cipher->group, 0, sizeof cipher->group);
}

namespace {

static_assert(sizeof(SessionCipher::group) == SESSION_CIPHER_GROUP_BLOCKS * 32, "one group of blocks");

void xor_block(uint8_t* data, const uint8_t* keystream) {
  for (int i = 0; i < 32; ++i) data[i] ^= keystream[i];
}

// Computes the group of blocks that starts at block `first`.
void fill_group(SessionCipher* cipher, uint64_t first) {
  memset(cipher->group, 0, sizeof cipher->group);
  keystream_xor_blocks(&cipher->prefix, first, SESSION_CIPHER_GROUP_BLOCKS, cipher->group);
  cipher->group_first = first;
  cipher->group_valid = 1;
}

}  // namespace

void session_cipher_apply(SessionCipher* cipher, void* data, uint64_t length) {
  uint8_t* bytes = static_cast<uint8_t*>(data);
  // First what is left of the current block.
  while (length > 0 && cipher->position < 32) {
    *bytes++ ^= cipher->block[cipher->position++];
    --length;
  }
  if (length == 0) return;

  // Blocks counter .. counter + blocks - 1 are needed; the last of them (1
  // to 32 bytes of it used) becomes the current block, and its group stays
  // computed for the calls that follow.
  uint64_t blocks = (length + 31) / 32;
  while (blocks > 1) {
    uint64_t group_first = cipher->counter - cipher->counter % SESSION_CIPHER_GROUP_BLOCKS;
    if (cipher->group_valid && group_first == cipher->group_first) {
      // Whole blocks from the group already computed.
      while (blocks > 1 && cipher->counter - group_first < SESSION_CIPHER_GROUP_BLOCKS) {
        xor_block(bytes, cipher->group + 32 * (cipher->counter - group_first));
        ++cipher->counter;
        bytes += 32;
        length -= 32;
        --blocks;
      }
    } else if (cipher->counter == group_first && blocks > SESSION_CIPHER_GROUP_BLOCKS) {
      // Whole groups before the one the call ends in, straight onto the data.
      uint64_t direct = (blocks - 1) / SESSION_CIPHER_GROUP_BLOCKS * SESSION_CIPHER_GROUP_BLOCKS;
      keystream_xor_blocks(&cipher->prefix, cipher->counter, direct, bytes);
      cipher->counter += direct;
      bytes += 32 * direct;
      length -= 32 * direct;
      blocks -= direct;
    } else {
      fill_group(cipher, group_first);
    }
  }
  uint64_t group_first = cipher->counter - cipher->counter % SESSION_CIPHER_GROUP_BLOCKS;
  if (!cipher->group_valid || group_first != cipher->group_first) fill_group(cipher, group_first);
  memcpy(cipher->block, cipher->group + 32 * (cipher->counter - group_first), 32);
  cipher->counter += 1;
  for (cipher->position = 0; cipher->position < length; ++cipher->position) {
    bytes[cipher->position] ^= cipher->block[cipher->position];
  }
}

void session_cipher_wipe(SessionCipher* cipher) { secure_zero(cipher, sizeof *cipher); }
