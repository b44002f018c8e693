// The three sources of lan_make_nonce, one function each so that the tests
// can run every path. Each returns 1 when it delivered 16 bytes.
#pragma once
#include <cstdint>

#include "lan/lan_protocol.h"

int lan_nonce_from_cryptoapi(uint8_t out[LAN_NONCE_SIZE]);
int lan_nonce_from_bcrypt(uint8_t out[LAN_NONCE_SIZE]);
// Always delivers; the seed mixes tick count, process id and counter.
void lan_nonce_from_mixing(uint8_t out[LAN_NONCE_SIZE]);
