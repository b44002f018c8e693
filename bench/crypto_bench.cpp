// Speed of the security primitives, all measured in one run:
//  - session_cipher_apply on 262,144-byte chunks, for each keystream path
//    this CPU can run and for the dispatched choice;
//  - two references computing the same keystream with OpenSSL: SHA256() per
//    block, and the best plain use, the 48-byte key and nonce absorbed once
//    into a SHA256_CTX that is copied for every block;
//  - SHA-256 over 64-byte and 1 MiB inputs: ours with the dispatched
//    compression, ours forced to the portable one, and OpenSSL's.
// After the usual table it prints every figure in MB/s (10^6 bytes) and the
// ratios of the keystream paths to both references.
//
// The machines this runs on are shared, so by default every benchmark is
// repeated and the repetitions of all of them are run in random order; the
// summary takes each one's median. Flags given on the command line come
// after these defaults and win.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_defaults.h"
#include "crypto/byte_order.h"
#include "crypto/keystream.h"
#include "crypto/session_cipher.h"
#include "crypto/sha256.h"

namespace {

constexpr size_t CHUNK = 262144;  // the data chunk of a LAN transfer
constexpr size_t MIB = 1 << 20;

const uint8_t BENCH_KEY[32] = {0x3c, 0x11, 0x9e, 0x42, 0x07, 0xd5, 0x6a, 0xb8, 0x21, 0xf0, 0x5d,
                               0x93, 0x48, 0xc7, 0x0e, 0x7b, 0xa4, 0x36, 0xe9, 0x52, 0x1f, 0x8d,
                               0x60, 0xbb, 0x05, 0xce, 0x74, 0x2a, 0x99, 0x13, 0xf6, 0x81};
const uint8_t BENCH_NONCE[16] = {0x5a, 0x0c, 0xe3, 0x77, 0x19, 0xb2, 0x46, 0xd8,
                                 0x8f, 0x21, 0x6e, 0xa0, 0x3b, 0xc5, 0x54, 0x97};

void cipher_chunks(benchmark::State& state, KeystreamPath path) {
  if (!keystream_force_path(path)) {
    state.SkipWithError("path not available on this CPU");
    return;
  }
  std::vector<uint8_t> chunk(CHUNK, 0x5a);
  SessionCipher cipher;
  session_cipher_init(&cipher, BENCH_KEY, BENCH_NONCE);
  for (auto _ : state) {
    session_cipher_apply(&cipher, chunk.data(), chunk.size());
    benchmark::DoNotOptimize(chunk.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CHUNK));
  state.SetLabel(keystream_path_name(keystream_current_path()));
  keystream_force_path(KEYSTREAM_PATH_AUTO);
}

// Keystream block by block with one-shot SHA256() over the 56 bytes.
void openssl_one_shot(benchmark::State& state) {
  std::vector<uint8_t> chunk(CHUNK, 0x5a);
  uint8_t message[56];
  memcpy(message, BENCH_KEY, 32);
  memcpy(message + 32, BENCH_NONCE, 16);
  uint64_t counter = 0;
  for (auto _ : state) {
    for (size_t offset = 0; offset < CHUNK; offset += 32) {
      store64_le(message + 48, counter++);
      uint8_t block[32];
      SHA256(message, sizeof message, block);
      xor_32(chunk.data() + offset, block);
    }
    benchmark::DoNotOptimize(chunk.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CHUNK));
}

// Keystream with key and nonce absorbed once; per block a copy of that
// context takes the counter and finishes.
void openssl_context_copy(benchmark::State& state) {
  std::vector<uint8_t> chunk(CHUNK, 0x5a);
  SHA256_CTX prefix;
  SHA256_Init(&prefix);
  SHA256_Update(&prefix, BENCH_KEY, 32);
  SHA256_Update(&prefix, BENCH_NONCE, 16);
  uint64_t counter = 0;
  for (auto _ : state) {
    for (size_t offset = 0; offset < CHUNK; offset += 32) {
      SHA256_CTX ctx = prefix;
      uint8_t counter_bytes[8];
      store64_le(counter_bytes, counter++);
      SHA256_Update(&ctx, counter_bytes, 8);
      uint8_t block[32];
      SHA256_Final(block, &ctx);
      xor_32(chunk.data() + offset, block);
    }
    benchmark::DoNotOptimize(chunk.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CHUNK));
}

void sha256_ours(benchmark::State& state, Sha256Compression compression) {
  if (!sha256_force_compression(compression)) {
    state.SkipWithError("compression not available on this CPU");
    return;
  }
  std::vector<uint8_t> input(static_cast<size_t>(state.range(0)), 0xa5);
  uint8_t digest[32];
  for (auto _ : state) {
    Sha256Context ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, input.data(), input.size());
    sha256_final(&ctx, digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetLabel(sha256_compression_name(sha256_current_compression()));
  sha256_force_compression(SHA256_COMPRESSION_AUTO);
}

void sha256_openssl(benchmark::State& state) {
  std::vector<uint8_t> input(static_cast<size_t>(state.range(0)), 0xa5);
  uint8_t digest[32];
  for (auto _ : state) {
    SHA256(input.data(), input.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Google Benchmark's console output, plus a record of each benchmark's rate
// for the summary. (Overriding the reporter is how the library lets a
// program see its results.)
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> mb_per_second;

  // The median of the repetitions where there are several, else the run.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      std::string name = run.run_name.str();
      if (median || run.repetitions <= 1) mb_per_second[name] = rate->second.value / 1e6;
    }
  }
};

const char* const DISPATCHED = "cipher/dispatched";
const char* const ONE_SHOT = "openssl_keystream/one_shot_SHA256";
const char* const CONTEXT_COPY = "openssl_keystream/SHA256_CTX_copy";

// `names`: the benchmarks in the order they were registered.
void print_summary(const RecordingReporter& reporter, const std::vector<std::string>& names) {
  printf("\nSummary (MB/s, 1 MB = 10^6 bytes; medians where repeated; every figure from this run)\n");
  for (const std::string& name : names) {
    auto rate = reporter.mb_per_second.find(name);
    if (rate != reporter.mb_per_second.end()) printf("  %-40s %10.1f\n", name.c_str(), rate->second);
  }
  auto one_shot = reporter.mb_per_second.find(ONE_SHOT);
  auto context_copy = reporter.mb_per_second.find(CONTEXT_COPY);
  if (one_shot == reporter.mb_per_second.end() || context_copy == reporter.mb_per_second.end()) return;
  printf("\nKeystream ratios       vs one-shot SHA256()   vs SHA256_CTX copy (best plain use)\n");
  for (const std::string& name : names) {
    auto rate = reporter.mb_per_second.find(name);
    if (name.rfind("cipher/", 0) != 0 || rate == reporter.mb_per_second.end()) continue;
    printf("  %-22s %10.2fx %22.2fx\n", name.c_str(), rate->second / one_shot->second,
           rate->second / context_copy->second);
  }
  printf("\nSHA-256 ratios (ours / OpenSSL)      dispatched   forced portable\n");
  for (long size : {64L, static_cast<long>(MIB)}) {
    auto theirs = reporter.mb_per_second.find(std::string("sha256/openssl/") + std::to_string(size));
    if (theirs == reporter.mb_per_second.end()) continue;
    printf("  %8ld bytes                     ", size);
    for (const char* ours : {"sha256/ours/", "sha256/ours_portable/"}) {
      auto rate = reporter.mb_per_second.find(ours + std::to_string(size));
      if (rate == reporter.mb_per_second.end()) {
        printf("  %10s", "-");
      } else {
        printf("  %9.2fx", rate->second / theirs->second);
      }
    }
    printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const KeystreamPath paths[] = {KEYSTREAM_PATH_PORTABLE, KEYSTREAM_PATH_AVX2, KEYSTREAM_PATH_SHA_NI,
                                 KEYSTREAM_PATH_AVX512};
  std::vector<std::string> names;
  for (KeystreamPath path : paths) {
    if (!keystream_path_available(path)) continue;
    names.push_back(std::string("cipher/") + keystream_path_name(path));
    benchmark::RegisterBenchmark(names.back().c_str(), cipher_chunks, path);
  }
  names.push_back(DISPATCHED);
  benchmark::RegisterBenchmark(DISPATCHED, cipher_chunks, KEYSTREAM_PATH_AUTO);
  names.push_back(ONE_SHOT);
  benchmark::RegisterBenchmark(ONE_SHOT, openssl_one_shot);
  names.push_back(CONTEXT_COPY);
  benchmark::RegisterBenchmark(CONTEXT_COPY, openssl_context_copy);
  for (const char* implementation : {"ours", "ours_portable", "openssl"}) {
    for (long size : {64L, static_cast<long>(MIB)}) {
      names.push_back(std::string("sha256/") + implementation + "/" + std::to_string(size));
    }
  }
  benchmark::RegisterBenchmark("sha256/ours", sha256_ours, SHA256_COMPRESSION_AUTO)->Arg(64)->Arg(MIB);
  benchmark::RegisterBenchmark("sha256/ours_portable", sha256_ours, SHA256_COMPRESSION_PORTABLE)->Arg(64)->Arg(MIB);
  benchmark::RegisterBenchmark("sha256/openssl", sha256_openssl)->Arg(64)->Arg(MIB);

  if (!bench_initialize_with_defaults(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_summary(reporter, names);
  return 0;
}
