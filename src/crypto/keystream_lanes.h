// The keystream's two compressions written once for any number of lanes,
// each lane computing one block j. The portable, AVX2 and AVX-512 paths
// include this inside an anonymous namespace after defining:
//   Lane                 one 32-bit word per lane
//   LANES_FN             the attributes of every function here: inline,
//                        always_inline and the path's target, so that wide
//                        values never cross a real call (the Win64 ABI would
//                        pass them through memory of doubtful alignment)
//   lane_broadcast(x)    x in every lane
//   lane_zero()          0 in every lane
//   lane_add(a, b)
//   lane_big_sigma0(x), lane_big_sigma1(x), lane_small_sigma0(x),
//   lane_small_sigma1(x), lane_ch(e, f, g), lane_maj(a, b, c)
// Everything is unrolled at compile time through templates on the round
// number, so the choice between a fixed and a per-lane message word costs
// nothing when it runs.
#pragma once

// The working words live in s[8] and are renamed instead of moved: in round
// t, word a is s[(0 - t) mod 8], b is s[(1 - t) mod 8] and so on.
template <int T, int I>
LANES_FN Lane& lanes_word(Lane s[8]) {
  return s[((I - T) % 8 + 8) % 8];
}

template <int T>
LANES_FN void lanes_round(Lane s[8], Lane wk) {
  Lane& a = lanes_word<T, 0>(s);
  Lane& b = lanes_word<T, 1>(s);
  Lane& c = lanes_word<T, 2>(s);
  Lane& d = lanes_word<T, 3>(s);
  Lane& e = lanes_word<T, 4>(s);
  Lane& f = lanes_word<T, 5>(s);
  Lane& g = lanes_word<T, 6>(s);
  Lane& h = lanes_word<T, 7>(s);
  Lane t1 = lane_add(lane_add(h, wk), lane_add(lane_big_sigma1(e), lane_ch(e, f, g)));
  Lane t2 = lane_add(lane_big_sigma0(a), lane_maj(a, b, c));
  d = lane_add(d, t1);
  h = lane_add(t1, t2);
}

// Message word T of the first block into w[T mod 16], from the terms that
// depend on the counter plus the precomputed sum of those that do not.
template <int T>
LANES_FN void lanes_expand(Lane w[16], const KeystreamPrefix& prefix) {
  constexpr bool VAR2 = !keystream_word_fixed(T - 2);
  constexpr bool VAR7 = !keystream_word_fixed(T - 7);
  constexpr bool VAR15 = !keystream_word_fixed(T - 15);
  constexpr bool VAR16 = !keystream_word_fixed(T - 16);
  Lane x = VAR2 && VAR7 && VAR15 && VAR16 ? lane_zero() : lane_broadcast(prefix.words[T]);
  if constexpr (VAR2) x = lane_add(x, lane_small_sigma1(w[(T - 2) % 16]));
  if constexpr (VAR7) x = lane_add(x, w[(T - 7) % 16]);
  if constexpr (VAR15) x = lane_add(x, lane_small_sigma0(w[(T - 15) % 16]));
  if constexpr (VAR16) x = lane_add(x, w[(T - 16) % 16]);
  w[T % 16] = x;
}

// Rounds T..END-1 of the first block. Fixed words come from the prefix; w
// holds the per-lane ones, w[12] and w[13] the counter from the start.
template <int T, int END = 64>
LANES_FN void lanes_first_block(Lane s[8], Lane w[16], const KeystreamPrefix& prefix) {
  if constexpr (keystream_word_fixed(T)) {
    lanes_round<T>(s, lane_broadcast(prefix.words[T] + SHA256_K[T]));
  } else {
    if constexpr (T >= 16) lanes_expand<T>(w, prefix);
    lanes_round<T>(s, lane_add(w[T % 16], lane_broadcast(SHA256_K[T])));
  }
  if constexpr (T + 1 < END) lanes_first_block<T + 1, END>(s, w, prefix);
}

// Rounds T..END-1 of the constant padding block.
template <int T, int END = 64>
LANES_FN void lanes_second_block(Lane s[8]) {
  lanes_round<T>(s, lane_broadcast(KEYSTREAM_PAD.wk[T]));
  if constexpr (T + 1 < END) lanes_second_block<T + 1, END>(s);
}

// Working state of one keystream block per lane, for a caller that runs the
// rounds in steps of its own.
struct LanesBlock {
  Lane s[8];      // the working words
  Lane w[16];     // the first block's per-lane message words
  Lane first[8];  // the hash value after the first block
};

// Ready for round 12 of the first block, given the counter's message words:
// w12 and w13 are the big-endian readings of the counter's low and high four
// little-endian bytes.
LANES_FN void lanes_start(LanesBlock& block, const KeystreamPrefix& prefix, Lane w12, Lane w13) {
  // Rounds 0..11 are in the prefix: after them word i sits in slot i - 12.
  for (int i = 0; i < 8; ++i) block.s[(i + 4) % 8] = lane_broadcast(prefix.state[i]);
  block.w[12] = w12;
  block.w[13] = w13;
}

// After round 63 of the first block: ready for the padding block.
LANES_FN void lanes_between_blocks(LanesBlock& block) {
  // After 64 rounds every word is back in its own slot.
  for (int i = 0; i < 8; ++i) {
    block.first[i] = lane_add(block.s[i], lane_broadcast(SHA256_IV[i]));
    block.s[i] = block.first[i];
  }
}

// After round 63 of the padding block: the digest words H0..H7.
LANES_FN void lanes_finish(LanesBlock& block, Lane out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = lane_add(block.s[i], block.first[i]);
}

// The digest words H0..H7 of one keystream block per lane.
LANES_FN void lanes_keystream(const KeystreamPrefix& prefix, Lane w12, Lane w13, Lane out[8]) {
  LanesBlock block;
  lanes_start(block, prefix, w12, w13);
  lanes_first_block<12>(block.s, block.w, prefix);
  lanes_between_blocks(block);
  lanes_second_block<0>(block.s);
  lanes_finish(block, out);
}
