// Each slot's key object is made from the session key when the connection
// asks for it and destroyed (CNG wipes it) when the connection releases it.
#include "lan/v2_aead_cng_win.h"

namespace {

int cng_make(void* context, int slot, const uint8_t key[AEAD_KEY_SIZE], Aead* out) {
  if (slot < 0 || slot > 1) return 0;
  return aead_cng_init(&static_cast<V2CngMaker*>(context)->slots[slot], key, out);
}

void cng_release(void* context, int slot) {
  if (slot >= 0 && slot <= 1) aead_cng_free(&static_cast<V2CngMaker*>(context)->slots[slot]);
}

}  // namespace

V2AeadMaker v2_cng_maker(V2CngMaker* state) {
  *state = {};
  return {cng_make, cng_release, state};
}
