// Helpers shared by the crypto tests: hex fixtures (from the shared test
// support), the list of keystream paths, and a
// fixture that runs a SHA-256 test under each compression.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/keystream.h"
#include "crypto/sha256.h"
#include "../support/test_bytes.h"

// Every path the dispatcher knows; the tests force each in turn and skip
// those this CPU cannot run.
inline const KeystreamPath ALL_KEYSTREAM_PATHS[] = {KEYSTREAM_PATH_AUTO, KEYSTREAM_PATH_PORTABLE,
                                                    KEYSTREAM_PATH_AVX2, KEYSTREAM_PATH_SHA_NI,
                                                    KEYSTREAM_PATH_AVX512};

inline std::string keystream_path_test_name(KeystreamPath path) {
  std::string name = keystream_path_name(path);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// The compressions the SHA-256 tests are run under (AUTO settles on one of
// them).
inline const Sha256Compression ALL_SHA256_COMPRESSIONS[] = {SHA256_COMPRESSION_PORTABLE,
                                                            SHA256_COMPRESSION_SHA_NI};

inline std::string sha256_compression_test_name(const ::testing::TestParamInfo<Sha256Compression>& info) {
  std::string name = sha256_compression_name(info.param);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// Forces the compression of the test's parameter for its duration and skips
// the test where this CPU cannot run it.
class ForcedSha256Compression : public ::testing::TestWithParam<Sha256Compression> {
 protected:
  void SetUp() override {
    if (!sha256_force_compression(GetParam())) GTEST_SKIP() << "this CPU cannot run the compression";
  }
  void TearDown() override { sha256_force_compression(SHA256_COMPRESSION_AUTO); }
};
