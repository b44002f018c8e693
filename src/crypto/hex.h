// Hexadecimal forms of the 32-byte LAN key and of proofs.
#pragma once
#include <cstdint>

// 64 lowercase hex characters and a terminating zero.
void hex_encode_32(const uint8_t in[32], char out[65]);

// Decodes the first 64 characters of `text` (either case). Returns 1 on
// success, 0 when the text is shorter or holds a non-hex character there;
// on failure `out` may hold a partial result and must be treated as invalid.
int decode_hex_key(const char* text, uint8_t out[32]);

// decode_hex_key of the state's lan_key_hex.
int decode_lan_key(uint8_t out[32]);
