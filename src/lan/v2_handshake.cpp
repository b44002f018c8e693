// The two handshake sequences. Each message is built and checked by the
// functions of v2_protocol.h; here they only meet the byte source and sink.
#include "lan/v2_handshake.h"

#include "crypto/wipe.h"

V2HandshakeResult v2_client_handshake(const V2Source* source, const V2Sink* sink, const uint8_t key[LAN_KEY_SIZE],
                                      const uint8_t nc[V2_RANDOM_SIZE], uint32_t resume_item, uint64_t resume_offset,
                                      V2ClientSession* out) {
  // Zeroing `out` first means every early return below leaves it holding no key and zero counts.
  secure_zero(out, sizeof *out);
  uint8_t m1[V2_M1_SIZE];
  uint8_t m2[V2_M2_SIZE];
  uint8_t m3[V2_M3_SIZE];
  uint8_t ns[V2_RANDOM_SIZE];
  v2_m1_build(nc, m1);
  if (!v2_write_all(sink, m1, sizeof m1)) return V2_HANDSHAKE_SEND_FAILED;
  if (!v2_read_all(source, m2, sizeof m2)) return V2_HANDSHAKE_NO_REPLY;
  // M2 is checked before M3 is built because T_new covers all of M2; a rejected M2 ends the
  // handshake with nothing more sent.
  if (!v2_m2_check(key, m1, m2, ns, &out->item_count, &out->bytes_total)) return V2_HANDSHAKE_REJECTED;
  v2_m3_build(key, m1, m2, resume_item, resume_offset, m3);
  if (!v2_write_all(sink, m3, sizeof m3)) return V2_HANDSHAKE_SEND_FAILED;
  // Keys come only after M3 went out whole, from Nc followed by Ns, the same order the server
  // uses.
  v2_derive_keys(key, nc, ns, &out->keys);
  return V2_HANDSHAKE_OK;
}

V2HandshakeResult v2_server_handshake(const V2Source* source, const V2Sink* sink, const uint8_t key[LAN_KEY_SIZE],
                                      const uint8_t m1[V2_M1_SIZE], const uint8_t ns[V2_RANDOM_SIZE],
                                      uint32_t item_count, uint64_t bytes_total, V2ServerSession* out) {
  secure_zero(out, sizeof *out);
  uint8_t m2[V2_M2_SIZE];
  uint8_t m3[V2_M3_SIZE];
  v2_m2_build(key, m1, ns, item_count, bytes_total, m2);
  if (!v2_write_all(sink, m2, sizeof m2)) return V2_HANDSHAKE_SEND_FAILED;
  if (!v2_read_all(source, m3, sizeof m3)) return V2_HANDSHAKE_NO_REPLY;
  // A wrong T_new returns before any key is derived, so `out` stays zeroed.
  if (!v2_m3_check(key, m1, m2, m3, &out->resume_item, &out->resume_offset)) return V2_HANDSHAKE_REJECTED;
  // M1 is the 8-byte magic followed by Nc, so m1 + V2_MAGIC_SIZE is the same Nc the client passed
  // as `nc`.
  v2_derive_keys(key, m1 + V2_MAGIC_SIZE, ns, &out->keys);
  return V2_HANDSHAKE_OK;
}
