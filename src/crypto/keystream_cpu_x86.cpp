// Which keystream paths and SHA-256 compressions an x86-64 CPU can run,
// asked of the CPU at run time, so one exe serves old and new machines alike.
// The compiler's CPU check also confirms that the operating system saves the
// wide registers; the SHA extensions use only the SSE registers, which every
// x86-64 system saves, and are read from CPUID directly because not every
// compiler's check knows them.
#include <cpuid.h>

#include "crypto/keystream_paths.h"
#include "crypto/sha256_compressions.h"

namespace {

bool cpu_has_sha() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & (1u << 29)) != 0;  // CPUID.(EAX=7, ECX=0):EBX bit 29, SHA
}

// The SHA extensions' code also uses SSE4.1 (blends) and SSSE3 (byte shuffles).
bool cpu_runs_sha_code() {
  __builtin_cpu_init();
  return cpu_has_sha() && __builtin_cpu_supports("sse4.1");
}

}  // namespace

KeystreamXorFunction keystream_path_function(KeystreamPath path) {
  __builtin_cpu_init();
  switch (path) {
    case KEYSTREAM_PATH_PORTABLE:
      return keystream_xor_portable;
    case KEYSTREAM_PATH_AVX2:
      return __builtin_cpu_supports("avx2") ? keystream_xor_avx2 : nullptr;
    case KEYSTREAM_PATH_SHA_NI:
      return cpu_runs_sha_code() ? keystream_xor_sha_ni : nullptr;
    case KEYSTREAM_PATH_AVX512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? keystream_xor_avx512
                                                                                        : nullptr;
    default:
      return nullptr;
  }
}

Sha256BlocksFunction sha256_compression_function(Sha256Compression compression) {
  switch (compression) {
    case SHA256_COMPRESSION_PORTABLE:
      return sha256_blocks_portable;
    case SHA256_COMPRESSION_SHA_NI:
      return cpu_runs_sha_code() ? sha256_blocks_sha_ni : nullptr;
    default:
      return nullptr;
  }
}
