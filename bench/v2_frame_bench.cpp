// Speed of the second LAN protocol's frames against the first protocol's
// keystream, in one run, per 262,144 bytes of item data:
//  - v2: a DATA frame (type byte and 256 KiB) sealed in place with
//    OpenSSL's AES-256-GCM and read back through the frame reader, which
//    copies it from a memory source into its buffer and opens it in place;
//  - v1: the session keystream applied twice over the chunk (encryption on
//    the old PC, decryption on the new one), dispatched path.
// Both count the 262,144 data bytes; the table's bytes_per_second is the
// rate of the two ends together on one core (median of the repetitions).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_defaults.h"
#include "crypto/session_cipher.h"
#include "lan/v2_frame.h"
#include "v2_memory.h"

namespace {

constexpr size_t CHUNK = V2_DATA_MAX;

void v2_frame_seal_open(benchmark::State& state) {
  MemoryKeys keys(memory_fixed_keys());
  V2FrameCounter writer = {&keys.data, 0};
  V2FrameCounter reader = {&keys.data, 0};
  std::vector<uint8_t> sent(V2_FRAME_CAPACITY);
  std::vector<uint8_t> received(V2_FRAME_CAPACITY);
  std::vector<uint8_t> wire;
  for (auto _ : state) {
    sent[V2_FRAME_HEADER] = V2_DATA;
    memset(sent.data() + V2_FRAME_HEADER + 1, 0x5a, CHUNK);
    size_t total = v2_frame_seal(&writer, sent.data(), sent.size(), 1 + CHUNK);
    wire.assign(sent.begin(), sent.begin() + static_cast<long>(total));
    BytesSource bytes = {&wire};
    V2Source source = bytes.source();
    uint8_t* plaintext = nullptr;
    size_t length = 0;
    if (v2_frame_read(&reader, &source, received.data(), &plaintext, &length) != V2_FRAME_OK) {
      state.SkipWithError("frame did not open");
      return;
    }
    benchmark::DoNotOptimize(plaintext);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CHUNK));
}

void v1_keystream_encrypt_decrypt(benchmark::State& state) {
  const uint8_t key[32] = {0x3c, 0x11, 0x9e, 0x42};
  const uint8_t nonce[16] = {0x5a, 0x0c};
  SessionCipher sender;
  SessionCipher receiver;
  session_cipher_init(&sender, key, nonce);
  session_cipher_init(&receiver, key, nonce);
  std::vector<uint8_t> chunk(CHUNK);
  std::vector<uint8_t> wire;
  for (auto _ : state) {
    memset(chunk.data(), 0x5a, CHUNK);
    session_cipher_apply(&sender, chunk.data(), CHUNK);
    wire.assign(chunk.begin(), chunk.end());
    session_cipher_apply(&receiver, wire.data(), CHUNK);
    benchmark::DoNotOptimize(wire.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CHUNK));
  session_cipher_wipe(&sender);
  session_cipher_wipe(&receiver);
}

BENCHMARK(v2_frame_seal_open);
BENCHMARK(v1_keystream_encrypt_decrypt);

}  // namespace

int main(int argc, char** argv) {
  if (!bench_initialize_with_defaults(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
