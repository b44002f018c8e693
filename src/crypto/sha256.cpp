// SHA-256 and HMAC-SHA256, the system's own: the pairing proofs and the
// session keystream rest on them. Nothing here allocates; whole input blocks
// are compressed straight from the caller's memory and only a leading and a
// trailing partial block pass through the context. Whole blocks go to the
// fastest compression the CPU offers (sha256_compressions.h), several in one
// call so that it can keep the state in registers between them.
#include "crypto/sha256.h"

#include <atomic>
#include <cstring>

#include "crypto/byte_order.h"
#include "crypto/sha256_compressions.h"
#include "crypto/sha256_tables.h"
#include "crypto/wipe.h"

namespace {

// The compression in use and its function; AUTO and none until the first
// block is compressed or one is forced. Any thread may resolve them: they all
// reach the same answer.
std::atomic<uint32_t> g_sha256_compression{SHA256_COMPRESSION_AUTO};
std::atomic<Sha256BlocksFunction> g_sha256_blocks{nullptr};

Sha256Compression fastest_compression() {
  if (sha256_compression_function(SHA256_COMPRESSION_SHA_NI) != nullptr) return SHA256_COMPRESSION_SHA_NI;
  return SHA256_COMPRESSION_PORTABLE;
}

// `compression` must be available and not AUTO.
void select_compression(Sha256Compression compression) {
  g_sha256_blocks.store(sha256_compression_function(compression), std::memory_order_relaxed);
  g_sha256_compression.store(compression, std::memory_order_relaxed);
}

void compress_blocks(uint32_t state[8], const uint8_t* blocks, uint64_t count) {
  Sha256BlocksFunction function = g_sha256_blocks.load(std::memory_order_relaxed);
  if (function == nullptr) {
    select_compression(fastest_compression());
    function = g_sha256_blocks.load(std::memory_order_relaxed);
  }
  function(state, blocks, count);
}

}  // namespace

void sha256_init(Sha256Context* ctx) {
  memcpy(ctx->state, SHA256_IV, sizeof ctx->state);
  ctx->bit_count = 0;
  memset(ctx->block, 0, sizeof ctx->block);
}

void sha256_update(Sha256Context* ctx, const void* data, uint64_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint64_t fill = (ctx->bit_count / 8) % 64;
  ctx->bit_count += 8 * length;
  if (length == 0) return;  // `data` may then be none at all
  if (fill != 0) {
    uint64_t missing = 64 - fill;
    if (length < missing) {
      memcpy(ctx->block + fill, in, length);
      return;
    }
    memcpy(ctx->block + fill, in, missing);
    compress_blocks(ctx->state, ctx->block, 1);
    in += missing;
    length -= missing;
  }
  if (length >= 64) {
    uint64_t blocks = length / 64;
    compress_blocks(ctx->state, in, blocks);
    in += 64 * blocks;
    length -= 64 * blocks;
  }
  if (length > 0) memcpy(ctx->block, in, length);
}

void sha256_final(Sha256Context* ctx, uint8_t out[32]) {
  uint64_t fill = (ctx->bit_count / 8) % 64;
  ctx->block[fill] = 0x80;
  if (fill >= 56) {
    // No room left for the length: pad this block out and start another.
    memset(ctx->block + fill + 1, 0, 63 - fill);
    compress_blocks(ctx->state, ctx->block, 1);
    memset(ctx->block, 0, 56);
  } else {
    memset(ctx->block + fill + 1, 0, 55 - fill);
  }
  store64_be(ctx->block + 56, ctx->bit_count);
  compress_blocks(ctx->state, ctx->block, 1);
  for (int i = 0; i < 8; ++i) store32_be(out + 4 * i, ctx->state[i]);
}

void sha256_compress(uint32_t state[8], const uint8_t block[64]) { compress_blocks(state, block, 1); }

// One round with the working words named by position; the callers rotate the
// names instead of moving the words.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, t)                                                 \
  do {                                                                                          \
    uint32_t t1 = h + sha256_big_sigma1(e) + sha256_ch(e, f, g) + SHA256_K[t] + w[t];           \
    uint32_t t2 = sha256_big_sigma0(a) + sha256_maj(a, b, c);                                   \
    d += t1;                                                                                    \
    h = t1 + t2;                                                                                \
  } while (0)

namespace {

void compress_portable(uint32_t state[8], const uint8_t block[64]) {
  uint32_t w[64];
  for (int t = 0; t < 16; ++t) w[t] = load32_be(block + 4 * t);
  for (int t = 16; t < 64; ++t) {
    w[t] = sha256_small_sigma1(w[t - 2]) + w[t - 7] + sha256_small_sigma0(w[t - 15]) + w[t - 16];
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 64; t += 8) {
    SHA256_ROUND(a, b, c, d, e, f, g, h, t);
    SHA256_ROUND(h, a, b, c, d, e, f, g, t + 1);
    SHA256_ROUND(g, h, a, b, c, d, e, f, t + 2);
    SHA256_ROUND(f, g, h, a, b, c, d, e, t + 3);
    SHA256_ROUND(e, f, g, h, a, b, c, d, t + 4);
    SHA256_ROUND(d, e, f, g, h, a, b, c, t + 5);
    SHA256_ROUND(c, d, e, f, g, h, a, b, t + 6);
    SHA256_ROUND(b, c, d, e, f, g, h, a, t + 7);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

}  // namespace

#undef SHA256_ROUND

void sha256_blocks_portable(uint32_t state[8], const uint8_t* blocks, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) compress_portable(state, blocks + 64 * i);
}

bool sha256_compression_available(Sha256Compression compression) {
  if (compression == SHA256_COMPRESSION_AUTO) return true;
  return sha256_compression_function(compression) != nullptr;
}

bool sha256_force_compression(Sha256Compression compression) {
  if (!sha256_compression_available(compression)) return false;
  select_compression(compression == SHA256_COMPRESSION_AUTO ? fastest_compression() : compression);
  return true;
}

Sha256Compression sha256_current_compression() {
  if (g_sha256_compression.load(std::memory_order_relaxed) == SHA256_COMPRESSION_AUTO) {
    select_compression(fastest_compression());
  }
  return static_cast<Sha256Compression>(g_sha256_compression.load(std::memory_order_relaxed));
}

const char* sha256_compression_name(Sha256Compression compression) {
  switch (compression) {
    case SHA256_COMPRESSION_AUTO:
      return "auto";
    case SHA256_COMPRESSION_PORTABLE:
      return "portable";
    case SHA256_COMPRESSION_SHA_NI:
      return "sha-ni";
  }
  return "unknown";
}

void hmac_sha256(const void* key, size_t key_length, const void* message, size_t message_length,
                 uint8_t out[32]) {
  uint8_t key_block[64] = {};
  uint8_t hashed_key[32] = {};
  Sha256Context ctx;
  if (key_length > 64) {
    sha256_init(&ctx);
    sha256_update(&ctx, key, key_length);
    sha256_final(&ctx, hashed_key);
    memcpy(key_block, hashed_key, 32);
  } else if (key_length > 0) {
    memcpy(key_block, key, key_length);
  }

  uint8_t pad[64];
  uint8_t inner[32];
  for (int i = 0; i < 64; ++i) pad[i] = key_block[i] ^ 0x36;
  sha256_init(&ctx);
  sha256_update(&ctx, pad, 64);
  sha256_update(&ctx, message, message_length);
  sha256_final(&ctx, inner);

  for (int i = 0; i < 64; ++i) pad[i] = key_block[i] ^ 0x5c;
  sha256_init(&ctx);
  sha256_update(&ctx, pad, 64);
  sha256_update(&ctx, inner, 32);
  sha256_final(&ctx, out);

  // The pads and the hash state after absorbing a pad are as good as the key
  // to anyone who finds them, so they go with the key block.
  secure_zero(key_block, sizeof key_block);
  secure_zero(hashed_key, sizeof hashed_key);
  secure_zero(pad, sizeof pad);
  secure_zero(inner, sizeof inner);
  secure_zero(&ctx, sizeof ctx);
}
