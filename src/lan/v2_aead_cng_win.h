// The maker of a second-protocol connection's two Aead records (k_data and
// k_ack) over Windows' CNG, for v2_old_pc_serve and v2_new_pc_receive.
#pragma once
#include "crypto/aead_cng_win.h"
#include "lan/v2_connection.h"

// The CNG state of both slots; lives as long as the connection.
struct V2CngMaker {
  AeadCng slots[2];
};

// Empties `state` and returns a maker over it.
V2AeadMaker v2_cng_maker(V2CngMaker* state);
