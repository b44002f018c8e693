// Fuzz target for the LAN record stream reader. The input is the plain
// stream as a sender would produce it before encryption; it is encrypted
// with a fixed key and nonce and read back through the cipher from memory,
// cut into pieces of a size the input chooses. The reader must never hand
// on a name past the limit, more data than announced, or a chunk larger
// than its buffer, and must pair every item_begin with an item_end.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/session_cipher.h"
#include "lan/lan_protocol.h"
#include "lan/record_reader.h"

namespace {

const uint8_t KEY[32] = {0x42};
const uint8_t NONCE[16] = {0x24};

struct Check {
  uint64_t announced;
  uint64_t delivered;
  int open;
  int records;
  int stop_after;
};

void check(bool condition) {
  if (!condition) abort();
}

int should_stop(void* context) {
  Check* c = static_cast<Check*>(context);
  return c->stop_after >= 0 && c->records >= c->stop_after;
}

void item_begin(void* context, const char* name, uint32_t name_len, uint64_t size) {
  Check* c = static_cast<Check*>(context);
  check(c->open == 0);
  check(name_len >= 1 && name_len <= LAN_NAME_MAX);
  check(name[name_len] == '\0');
  c->open = 1;
  c->announced = size;
  c->delivered = 0;
  ++c->records;
}

void item_data(void* context, const uint8_t* data, size_t length) {
  Check* c = static_cast<Check*>(context);
  check(c->open == 1);
  check(length >= 1 && length <= LAN_CHUNK_SIZE);
  check(length <= c->announced - c->delivered);
  volatile uint8_t touch = data[0] ^ data[length - 1];  // the whole chunk is readable
  (void)touch;
  c->delivered += length;
}

void item_end(void* context) {
  Check* c = static_cast<Check*>(context);
  check(c->open == 1);
  c->open = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Byte 0: piece size of the source (0 = as much as asked). Byte 1: stop
  // after that many records when below 8, never otherwise.
  static const size_t PIECES[] = {0, 1, 2, 3, 5, 8, 13, 4096, 65535, 65536, 65537};
  size_t piece = PIECES[data[0] % (sizeof PIECES / sizeof PIECES[0])];
  int stop_after = data[1] < 8 ? data[1] : -1;

  size_t length = size - 2;
  uint8_t* wire = static_cast<uint8_t*>(malloc(length + 1));
  memcpy(wire, data + 2, length);
  SessionCipher cipher;
  session_cipher_init(&cipher, KEY, NONCE);
  session_cipher_apply(&cipher, wire, length);

  static uint8_t* chunk = static_cast<uint8_t*>(malloc(LAN_CHUNK_SIZE));
  MemorySource memory = {wire, length, 0, piece};
  ByteSource source = {memory_source_read, &memory};
  session_cipher_init(&cipher, KEY, NONCE);
  Check state = {0, 0, 0, 0, stop_after};
  ItemSink sink = {should_stop, item_begin, item_data, item_end, &state};
  uint64_t data_bytes = 0;
  CipherSource plain = {source, &cipher};
  ByteSource decrypted = {cipher_source_read, &plain};
  StreamResult result = lan_read_stream(&decrypted, chunk, &sink, &data_bytes);

  check(state.open == 0);
  check(data_bytes <= length);
  check(memory.position <= length);
  if (result == STREAM_COMPLETE) check(state.delivered == state.announced || state.records == 0);
  if (result == STREAM_STOPPED) check(stop_after >= 0 && state.records == stop_after);
  free(wire);
  return 0;
}
