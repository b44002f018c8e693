// The compressions of whole SHA-256 blocks behind sha256_update and
// sha256_compress, each in its own file and compiled for its own instruction
// set, and the choice among them.
#pragma once
#include <cstdint>

#include "crypto/sha256.h"

// Compresses `count` consecutive 64-byte blocks from `blocks` (any
// alignment) into `state`, in order.
using Sha256BlocksFunction = void (*)(uint32_t state[8], const uint8_t* blocks, uint64_t count);

void sha256_blocks_portable(uint32_t state[8], const uint8_t* blocks, uint64_t count);
void sha256_blocks_sha_ni(uint32_t state[8], const uint8_t* blocks, uint64_t count);

// The function of `compression` (not AUTO) when this build and this CPU can
// run it, none otherwise. Implemented beside keystream_path_function, once
// per processor family, so both share one reading of the CPU.
Sha256BlocksFunction sha256_compression_function(Sha256Compression compression);
