// Keystream paths on processors other than x86-64: the portable one only.
#include "crypto/keystream_paths.h"

KeystreamXorFunction keystream_path_function(KeystreamPath path) {
  return path == KEYSTREAM_PATH_PORTABLE ? keystream_xor_portable : nullptr;
}
