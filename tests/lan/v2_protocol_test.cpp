// The second protocol's handshake: known answers computed independently,
// both ends run against each other in memory, a replayed M1/M3 refused on
// a fresh connection, wrong keys and every tampered byte refused, short and
// failed transfers, the old PC's classification of a first message, and
// the normalisation of resume points.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../crypto/crypto_test_support.h"
#include "lan/lan_protocol.h"
#include "lan/v2_handshake.h"
#include "lan/v2_protocol.h"
#include "v2_known_answers.h"
#include "v2_memory.h"

namespace {

// Each byte is one more than the last and wraps modulo 256 through the uint8_t cast, so
// counting(0x20, 32) runs 0x20 to 0x3f; this gives fixed, readable inputs with no randomness.
std::vector<uint8_t> counting(uint8_t first, size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// The pairing key and both nonces are fixed, so every message built from them must match the
// independently computed hex in the known-answer header.
const std::vector<uint8_t> K = counting(0x20, 32);
const std::vector<uint8_t> NC = counting(0xa0, 16);
const std::vector<uint8_t> NS = counting(0xc0, 16);
// The counts and resume point come from the same header, so the M2 and M3 built here carry exactly
// what its hex encodes.
constexpr uint32_t ITEM_COUNT = KAT_ITEM_COUNT;
constexpr uint64_t BYTES_TOTAL = KAT_BYTES_TOTAL;
constexpr uint32_t RESUME_ITEM = KAT_RESUME_ITEM;
constexpr uint64_t RESUME_OFFSET = KAT_RESUME_OFFSET;

// The three messages of the known-answer connection, M3 made under
// `m3_key`.
struct Messages {
  uint8_t m1[V2_M1_SIZE];
  uint8_t m2[V2_M2_SIZE];
  uint8_t m3[V2_M3_SIZE];
};

// M1 and M2 always use K, so only M3 changes with `m3_key`; a wrong key therefore yields an M3
// that no longer matches a correct M1 and M2.
Messages kat_messages(const std::vector<uint8_t>& m3_key) {
  Messages m;
  v2_m1_build(NC.data(), m.m1);
  v2_m2_build(K.data(), m.m1, NS.data(), ITEM_COUNT, BYTES_TOTAL, m.m2);
  v2_m3_build(m3_key.data(), m.m1, m.m2, RESUME_ITEM, RESUME_OFFSET, m.m3);
  return m;
}

TEST(V2Messages, KnownAnswers) {
  Messages m = kat_messages(K);
  EXPECT_EQ(KAT_M1, hex_of(m.m1, sizeof m.m1));
  EXPECT_EQ(KAT_M2, hex_of(m.m2, sizeof m.m2));
  EXPECT_EQ(KAT_M3, hex_of(m.m3, sizeof m.m3));
  V2Keys keys;
  v2_derive_keys(K.data(), NC.data(), NS.data(), &keys);
  EXPECT_EQ(KAT_K_DATA, hex_of(keys.data, sizeof keys.data));
  EXPECT_EQ(KAT_K_ACK, hex_of(keys.ack, sizeof keys.ack));
  v2_keys_wipe(&keys);
  // Wiping must zero both 32-byte keys, which read back as 128 hex zeros.
  EXPECT_EQ(std::string(128, '0'), hex_of(keys.data, 32) + hex_of(keys.ack, 32));
}

// One connection played in memory: the old PC's M2 is fixed by M1 and Ns,
// so the new PC's side can run first with it and the old PC's side after
// with the M3 it sent.
struct Connection {
  V2HandshakeResult client_result;
  V2HandshakeResult server_result;
  V2ClientSession client;
  V2ServerSession server;
  std::vector<uint8_t> client_sent;  // M1 · M3
  std::vector<uint8_t> server_sent;  // M2
};

// M2 depends only on M1, Ns, the key and the totals, so it can be built before either side runs;
// the server side is then given M1 directly, as if it had already read it as the first message.
Connection connect(const std::vector<uint8_t>& client_key, const std::vector<uint8_t>& server_key,
                   const std::vector<uint8_t>& nc, const std::vector<uint8_t>& ns) {
  Connection c = {};
  uint8_t m1[V2_M1_SIZE];
  uint8_t m2[V2_M2_SIZE];
  v2_m1_build(nc.data(), m1);
  v2_m2_build(server_key.data(), m1, ns.data(), ITEM_COUNT, BYTES_TOTAL, m2);
  std::vector<uint8_t> m2_bytes(m2, m2 + sizeof m2);
  BytesSource from_server = {&m2_bytes};
  VectorSink to_server;
  V2Source in = from_server.source();
  V2Sink out = to_server.sink();
  c.client_result = v2_client_handshake(&in, &out, client_key.data(), nc.data(), RESUME_ITEM, RESUME_OFFSET, &c.client);
  c.client_sent = to_server.bytes;
  std::vector<uint8_t> m3_bytes;
  // When the client refuses M2 it sends only M1, so `m3_bytes` stays empty and the server side
  // finds nothing to read.
  if (c.client_sent.size() == V2_M1_SIZE + V2_M3_SIZE) m3_bytes.assign(c.client_sent.begin() + V2_M1_SIZE, c.client_sent.end());
  BytesSource from_client = {&m3_bytes};
  VectorSink to_client;
  V2Source server_in = from_client.source();
  V2Sink server_out = to_client.sink();
  c.server_result = v2_server_handshake(&server_in, &server_out, server_key.data(), m1, ns.data(), ITEM_COUNT,
                                        BYTES_TOTAL, &c.server);
  c.server_sent = to_client.bytes;
  return c;
}

// Compares the whole struct byte for byte against a value-initialised one, so both keys must be
// zero.
bool all_zero(const V2Keys& keys) {
  V2Keys zero = {};
  return memcmp(&keys, &zero, sizeof keys) == 0;
}

TEST(V2Handshake, BothEndsAgree) {
  Connection c = connect(K, K, NC, NS);
  ASSERT_EQ(V2_HANDSHAKE_OK, c.client_result);
  ASSERT_EQ(V2_HANDSHAKE_OK, c.server_result);
  EXPECT_EQ(std::string(KAT_M1) + KAT_M3, hex_of(c.client_sent.data(), c.client_sent.size()));
  EXPECT_EQ(KAT_M2, hex_of(c.server_sent.data(), c.server_sent.size()));
  EXPECT_EQ(ITEM_COUNT, c.client.item_count);
  EXPECT_EQ(BYTES_TOTAL, c.client.bytes_total);
  EXPECT_EQ(RESUME_ITEM, c.server.resume_item);
  EXPECT_EQ(RESUME_OFFSET, c.server.resume_offset);
  EXPECT_EQ(KAT_K_DATA, hex_of(c.client.keys.data, 32));
  EXPECT_EQ(0, memcmp(&c.client.keys, &c.server.keys, sizeof(V2Keys)));
  // The data and ack keys come from one derivation but must differ, or DONE could be read as a
  // data frame.
  EXPECT_NE(0, memcmp(c.client.keys.data, c.client.keys.ack, 32));
}

// Someone who saw a whole connection sends its M1 and M3 again; the old PC
// answers with a fresh Ns, so T_new no longer holds.
TEST(V2Handshake, ReplayedM1AndM3FailOnAFreshConnection) {
  // A recorded connection provides a genuine M1 and M3 for the replay.
  Connection seen = connect(K, K, NC, NS);
  ASSERT_EQ(V2_HANDSHAKE_OK, seen.server_result);
  std::vector<uint8_t> m1(seen.client_sent.begin(), seen.client_sent.begin() + V2_M1_SIZE);
  std::vector<uint8_t> m3(seen.client_sent.begin() + V2_M1_SIZE, seen.client_sent.end());
  // Flipping the lowest or the highest bit of Ns's last byte gives a fresh Ns that differs from
  // the recorded one only slightly, yet T_new must still fail.
  for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
    std::vector<uint8_t> fresh_ns = NS;
    fresh_ns[15] ^= flip;
    BytesSource replay = {&m3};
    VectorSink answer;
    V2Source in = replay.source();
    V2Sink out = answer.sink();
    V2ServerSession server;
    EXPECT_EQ(V2_HANDSHAKE_REJECTED, v2_server_handshake(&in, &out, K.data(), m1.data(), fresh_ns.data(), ITEM_COUNT,
                                                         BYTES_TOTAL, &server));
    EXPECT_TRUE(all_zero(server.keys));
    // The server sends its M2 before reading M3, so exactly one M2's worth of bytes appears, and
    // the rejection leaves its keys zeroed.
    EXPECT_EQ(V2_M2_SIZE, answer.bytes.size());  // M2 went out, nothing after it
  }
}

TEST(V2Handshake, WrongKeysAreRefused) {
  // `other` differs from K only in the lowest bit of its last byte.
  std::vector<uint8_t> other = K;
  other[31] ^= 1;
  // The client holds K while M2 was made under `other`, so the client's check of M2 fails before
  // it writes M3.
  Connection old_pc_wrong = connect(K, other, NC, NS);
  EXPECT_EQ(V2_HANDSHAKE_REJECTED, old_pc_wrong.client_result);
  EXPECT_EQ(V2_M1_SIZE, old_pc_wrong.client_sent.size());  // no M3 to a wrong T_old
  EXPECT_TRUE(all_zero(old_pc_wrong.client.keys));
  Connection new_pc_wrong = connect(other, K, NC, NS);
  EXPECT_EQ(V2_HANDSHAKE_REJECTED, new_pc_wrong.client_result);
  // The new PC with the wrong key cannot even pass T_old, and an old PC
  // given an M3 made with the wrong key refuses it too.
  Messages m = kat_messages(other);
  // Sentinels of 99 show that a failed check leaves the item and offset outputs untouched.
  uint32_t item = 99;
  uint64_t offset = 99;
  EXPECT_EQ(0, v2_m3_check(K.data(), m.m1, m.m2, m.m3, &item, &offset));
  EXPECT_EQ(99u, item);
  EXPECT_EQ(99u, offset);
}

// Each byte of each message is corrupted in turn, with a different bit per message. A change in M1
// or M2 must also fail the M3 check, because M3's tag covers both earlier messages.
TEST(V2Handshake, EveryTamperedByteIsRefused) {
  Messages m = kat_messages(K);
  uint8_t* m1 = m.m1;
  uint8_t* m2 = m.m2;
  uint8_t* m3 = m.m3;
  uint8_t ns[V2_RANDOM_SIZE];
  uint32_t count = 0;
  uint64_t total = 0;
  uint32_t item = 0;
  uint64_t offset = 0;
  for (size_t i = 0; i < V2_M2_SIZE; ++i) {
    uint8_t copy[V2_M2_SIZE];
    memcpy(copy, m2, sizeof copy);
    copy[i] ^= 0x04;
    EXPECT_EQ(0, v2_m2_check(K.data(), m1, copy, ns, &count, &total)) << "M2 byte " << i;
    EXPECT_EQ(0, v2_m3_check(K.data(), m1, copy, m3, &item, &offset)) << "M2 byte " << i << " under T_new";
  }
  for (size_t i = 0; i < V2_M3_SIZE; ++i) {
    uint8_t copy[V2_M3_SIZE];
    memcpy(copy, m3, sizeof copy);
    copy[i] ^= 0x40;
    EXPECT_EQ(0, v2_m3_check(K.data(), m1, m2, copy, &item, &offset)) << "M3 byte " << i;
  }
  for (size_t i = 0; i < V2_M1_SIZE; ++i) {
    uint8_t copy[V2_M1_SIZE];
    memcpy(copy, m1, sizeof copy);
    copy[i] ^= 0x10;
    EXPECT_EQ(0, v2_m2_check(K.data(), copy, m2, ns, &count, &total)) << "M1 byte " << i;
    EXPECT_EQ(0, v2_m3_check(K.data(), copy, m2, m3, &item, &offset)) << "M1 byte " << i;
  }
  // The untampered messages pass, so every earlier failure came from the flipped byte alone.
  EXPECT_EQ(1, v2_m2_check(K.data(), m1, m2, ns, &count, &total));
  EXPECT_EQ(1, v2_m3_check(K.data(), m1, m2, m3, &item, &offset));
}

TEST(V2Handshake, ShortAndFailedTransfers) {
  uint8_t m1[V2_M1_SIZE];
  uint8_t m2[V2_M2_SIZE];
  v2_m1_build(NC.data(), m1);
  v2_m2_build(K.data(), m1, NS.data(), ITEM_COUNT, BYTES_TOTAL, m2);
  // An M2 one byte short makes the client run out of input.
  std::vector<uint8_t> short_m2(m2, m2 + V2_M2_SIZE - 1);
  BytesSource source = {&short_m2, 0, 7};
  VectorSink sink;
  V2Source in = source.source();
  V2Sink out = sink.sink();
  V2ClientSession client;
  EXPECT_EQ(V2_HANDSHAKE_NO_REPLY, v2_client_handshake(&in, &out, K.data(), NC.data(), 1, 0, &client));
  VectorSink failing;
  failing.fail_after = V2_M1_SIZE - 1;
  V2Sink fail_out = failing.sink();
  // The source is rewound so the second call sees the same short M2. Its sink refuses the last
  // byte of M1, so the send fails before any reply is read.
  source.position = 0;
  EXPECT_EQ(V2_HANDSHAKE_SEND_FAILED, v2_client_handshake(&in, &fail_out, K.data(), NC.data(), 1, 0, &client));
  // An M3 one byte short makes the server run out of input after its M2 has gone out.
  std::vector<uint8_t> short_m3(V2_M3_SIZE - 1, 0);
  BytesSource m3_source = {&short_m3};
  V2Source server_in = m3_source.source();
  VectorSink server_sink;
  V2Sink server_out = server_sink.sink();
  V2ServerSession server;
  EXPECT_EQ(V2_HANDSHAKE_NO_REPLY,
            v2_server_handshake(&server_in, &server_out, K.data(), m1, NS.data(), 1, 0, &server));
  VectorSink server_failing;
  // The sink fails after one byte, so M2 cannot be written and the server reports a send failure
  // rather than a read failure.
  server_failing.fail_after = 1;
  V2Sink server_fail_out = server_failing.sink();
  EXPECT_EQ(V2_HANDSHAKE_SEND_FAILED,
            v2_server_handshake(&server_in, &server_fail_out, K.data(), m1, NS.data(), 1, 0, &server));
}

TEST(V2FirstMessage, Classification) {
  uint8_t proof[LAN_PROOF_SIZE];
  lan_pairing_proof(K.data(), proof);
  uint8_t m1[V2_M1_SIZE];
  v2_m1_build(NC.data(), m1);
  // Copies a V2_M1_SIZE-byte message and changes one byte, so each row differs from a valid first
  // message in exactly one place.
  auto with = [](const uint8_t* base, size_t at, uint8_t value) {
    std::vector<uint8_t> bytes(base, base + V2_M1_SIZE);
    bytes[at] = value;
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> first;
    V2FirstMessage expected;
  };
  std::vector<uint8_t> zeros(V2_M1_SIZE, 0);
  // The old protocol's hello magic placed at the front must not pass as either protocol.
  std::vector<uint8_t> v1_magic_hello = counting(0, V2_M1_SIZE);
  memcpy(v1_magic_hello.data(), LAN_HELLO_MAGIC, LAN_HELLO_MAGIC_SIZE);
  const Case cases[] = {
      {"the_v1_proof", std::vector<uint8_t>(proof, proof + LAN_PROOF_SIZE), V2_FIRST_V1},
      {"proof_last_byte_off", with(proof, 31, static_cast<uint8_t>(proof[31] ^ 1)), V2_FIRST_CLOSE},
      {"proof_first_byte_off", with(proof, 0, static_cast<uint8_t>(proof[0] ^ 0x80)), V2_FIRST_CLOSE},
      {"m1", std::vector<uint8_t>(m1, m1 + V2_M1_SIZE), V2_FIRST_V2},
      {"m1_with_zero_nonce", with(zeros.data(), 0, 'P'), V2_FIRST_CLOSE},
      {"m1_last_trailing_byte_set", with(m1, 31, 1), V2_FIRST_CLOSE},
      {"m1_first_trailing_byte_set", with(m1, 24, 0x80), V2_FIRST_CLOSE},
      {"m1_magic_without_its_zero", with(m1, 7, '!'), V2_FIRST_CLOSE},
      {"m1_magic_lower_case", with(m1, 5, 'h'), V2_FIRST_CLOSE},
      {"all_zeros", zeros, V2_FIRST_CLOSE},
      {"v1_hello_magic", v1_magic_hello, V2_FIRST_CLOSE},
  };
  // Each first message is classified against the v1 pairing proof. Only an exact proof counts as
  // v1, and only a correctly shaped M1 counts as v2; anything else closes the connection.
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, v2_classify_first_message(c.first.data(), proof)) << c.name;
  }
  // An M1 with zero Nc is still an M1 by its shape.
  std::vector<uint8_t> zero_nonce_m1(V2_M1_SIZE, 0);
  // The nonce is all zeros but the whole magic is in place. This row passes, while the row with
  // only its first byte set does not.
  memcpy(zero_nonce_m1.data(), V2_M1_MAGIC, V2_MAGIC_SIZE);
  EXPECT_EQ(V2_FIRST_V2, v2_classify_first_message(zero_nonce_m1.data(), proof));
}

// Item indexes start at 1, and at() throws on an index outside the list, so normalisation may ask
// only for sizes of items 1 through n.
uint64_t sizes_of(void* context, uint32_t index) { return static_cast<const std::vector<uint64_t>*>(context)->at(index - 1); }

// From the rows: item 0 becomes (1, 0). An offset up to the item's size is kept, so 100 on a
// 100-byte item stays, while 101 restarts at (1, 0). Item n+1 keeps only its index, and anything
// beyond n+1 restarts.
TEST(V2Resume, Normalisation) {
  std::vector<uint64_t> sizes = {100, 0, 5000};  // n = 3
  struct Case {
    const char* name;
    uint32_t item;
    uint64_t offset;
    uint32_t expected_item;
    uint64_t expected_offset;
  };
  const Case cases[] = {
      {"zero_is_first_item", 0, 0, 1, 0},
      {"zero_ignores_offset", 0, 77, 1, 0},
      {"first_item_start", 1, 0, 1, 0},
      {"first_item_inside", 1, 99, 1, 99},
      {"first_item_at_its_end", 1, 100, 1, 100},
      {"first_item_past_its_end", 1, 101, 1, 0},
      {"empty_item_at_zero", 2, 0, 2, 0},
      {"empty_item_past_end", 2, 1, 1, 0},
      {"last_item_inside", 3, 4096, 3, 4096},
      {"last_item_huge_offset", 3, UINT64_MAX, 1, 0},
      {"n_plus_one_only_meta_and_end", 4, 0, 4, 0},
      {"n_plus_one_offset_ignored", 4, 123456, 4, 0},
      {"n_plus_two", 5, 0, 1, 0},
      {"largest_index", UINT32_MAX, 0, 1, 0},
  };
  for (const Case& c : cases) {
    V2ResumePoint point = v2_resume_normalize(c.item, c.offset, 3, sizes_of, &sizes);
    EXPECT_EQ(c.expected_item, point.item) << c.name;
    EXPECT_EQ(c.expected_offset, point.offset) << c.name;
  }
  std::vector<uint64_t> none;
  // With n of 0, item 1 is n+1, so the point is kept and its offset dropped.
  V2ResumePoint empty_list = v2_resume_normalize(1, 5, 0, sizes_of, &none);
  EXPECT_EQ(1u, empty_list.item);  // n + 1 of an empty list
  EXPECT_EQ(0u, empty_list.offset);
}

TEST(V2Done, EncodeDecodeAndExactLength) {
  V2DoneCounts counts = {10, 2, 1, 0, 0xFFFFFFFFu};
  // The buffer holds one spare zeroed byte so a decode of V2_DONE_SIZE + 1 bytes can be tried.
  uint8_t done[V2_DONE_SIZE + 1] = {};
  ASSERT_EQ(V2_DONE_SIZE, v2_done_encode(&counts, done));
  EXPECT_EQ("060a000000020000000100000000000000ffffffff", hex_of(done, V2_DONE_SIZE));
  V2DoneCounts back = {};
  ASSERT_EQ(1, v2_done_decode(done, V2_DONE_SIZE, &back));
  EXPECT_EQ(0, memcmp(&counts, &back, sizeof counts));
  // Decoding requires exactly V2_DONE_SIZE bytes; one byte fewer or more is refused.
  EXPECT_EQ(0, v2_done_decode(done, V2_DONE_SIZE - 1, &back));
  EXPECT_EQ(0, v2_done_decode(done, V2_DONE_SIZE + 1, &back));
  // With the type byte changed to END's, the same counts are no longer a DONE.
  done[0] = V2_END;
  EXPECT_EQ(0, v2_done_decode(done, V2_DONE_SIZE, &back));
}

}  // namespace
