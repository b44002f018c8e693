// CNG destroys a key object's material when it is released, so releasing
// a slot is all the wiping a session key held here needs.
#include "lan/v2_cipher_win.h"

namespace {

int make_slot(void* context, int slot, const uint8_t key[AEAD_KEY_SIZE], Aead* out) {
  auto* ciphers = static_cast<V2CngCiphers*>(context);
  if (slot < 0 || slot > 1) return 0;
  return aead_cng_init(&ciphers->slots[slot], key, out);
}

void release_slot(void* context, int slot) {
  auto* ciphers = static_cast<V2CngCiphers*>(context);
  if (slot >= 0 && slot <= 1) aead_cng_free(&ciphers->slots[slot]);
}

}  // namespace

V2AeadMaker v2_cng_maker(V2CngCiphers* ciphers) {
  *ciphers = {};
  return {make_slot, release_slot, ciphers};
}
