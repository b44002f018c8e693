// Which keystream paths an x86-64 CPU can run, asked of the CPU at run time
// (the compiler's CPU check also confirms that the operating system saves the
// wide registers), so one exe serves old and new machines alike.
#include "crypto/keystream_paths.h"

KeystreamXorFunction keystream_path_function(KeystreamPath path) {
  __builtin_cpu_init();
  switch (path) {
    case KEYSTREAM_PATH_PORTABLE:
      return keystream_xor_portable;
    case KEYSTREAM_PATH_AVX2:
      return __builtin_cpu_supports("avx2") ? keystream_xor_avx2 : nullptr;
    case KEYSTREAM_PATH_SHA_NI:
      return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") ? keystream_xor_sha_ni : nullptr;
    case KEYSTREAM_PATH_AVX512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? keystream_xor_avx512
                                                                                        : nullptr;
    default:
      return nullptr;
  }
}
