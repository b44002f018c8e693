// Keystream paths and SHA-256 compressions on processors other than x86-64:
// the portable ones only.
#include "crypto/keystream_paths.h"
#include "crypto/sha256_compressions.h"

KeystreamXorFunction keystream_path_function(KeystreamPath path) {
  return path == KEYSTREAM_PATH_PORTABLE ? keystream_xor_portable : nullptr;
}

Sha256BlocksFunction sha256_compression_function(Sha256Compression compression) {
  return compression == SHA256_COMPRESSION_PORTABLE ? sha256_blocks_portable : nullptr;
}
