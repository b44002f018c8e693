// The second protocol's AEAD records for one connection from Windows' CNG:
// a V2AeadMaker whose two slots (k_data, k_ack) are CNG keys held in a
// record the connection owns.
#pragma once
#include "crypto/aead_cng_win.h"
#include "lan/v2_connection.h"

struct V2CngCiphers {
  AeadCng slots[2];
};

// A maker over `ciphers`, which must outlive the connection.
V2AeadMaker v2_cng_maker(V2CngCiphers* ciphers);
