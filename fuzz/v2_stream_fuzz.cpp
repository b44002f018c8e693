// Fuzz target for the second protocol's receiving end: the frame reader
// and the receiver's rules of order, fed from memory in pieces of a size
// the input chooses. Since no fuzzer can forge a GCM tag, most inputs are
// plaintexts that this target seals itself under the session key, so the
// fuzzer explores the rules rather than the tag check; the rest go onto the
// wire raw. Placement checks that it is never handed an item out of order,
// a name out of bounds, more bytes than announced, or an item left open.
//
// Input: byte 0 piece size; byte 1 bit 0: 1 = sealed plaintexts, 0 = raw
// wire; byte 2 the item asked for, byte 3 its offset (times 4099). Sealed:
// records of a 3-byte little-endian length and that many plaintext bytes;
// a length of 0 puts a frame with length 0 on the wire.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lan/v2_frame.h"
#include "lan/v2_receiver.h"
#include "v2_memory.h"

namespace {

constexpr uint32_t ITEM_COUNT = 12;

void check(bool condition) {
  if (!condition) abort();
}

struct Check {
  uint32_t asked_item;
  uint64_t asked_offset;
  int open;
  int begun;
  uint32_t last_index;
  uint64_t left;
};

void begin(void* context, uint32_t index, const char* name, uint32_t name_len, uint64_t size, uint64_t offset) {
  Check* c = static_cast<Check*>(context);
  check(c->open == 0);
  check(c->begun == 0 ? index == 0 : index > c->last_index);
  check(index < ITEM_COUNT);
  check(name_len >= 1 && name_len <= V2_NAME_MAX && name[name_len] == '\0');
  check(offset <= size && (offset == 0 || (index == c->asked_item && offset == c->asked_offset)));
  c->open = 1;
  ++c->begun;
  c->last_index = index;
  c->left = size - offset;
}

int data(void* context, const uint8_t* bytes, size_t length) {
  Check* c = static_cast<Check*>(context);
  check(c->open == 1 && length >= 1 && length <= V2_DATA_MAX && length <= c->left);
  volatile uint8_t touch = bytes[0] ^ bytes[length - 1];
  (void)touch;
  c->left -= length;
  return 1;
}

void close_item(void* context) {
  Check* c = static_cast<Check*>(context);
  check(c->open == 1);
  c->open = 0;
}

void end(void* context) {
  check(static_cast<Check*>(context)->left == 0);
  close_item(context);
}

void abort_item(void* context, uint8_t reason) {
  check(static_cast<Check*>(context)->left > 0);
  check(reason == V2_ABORT_UNREADABLE || reason == V2_ABORT_CHANGED);
  close_item(context);
}

void cut(void* context) { close_item(context); }

void not_sent(void* context, uint32_t index, uint8_t reason, const char* name, uint32_t name_len) {
  Check* c = static_cast<Check*>(context);
  check(c->open == 0 && c->begun > 0 && index > c->last_index && index < ITEM_COUNT);
  check(reason == V2_NOT_SENT_UNOPENED && name_len >= 1 && name_len <= V2_NAME_MAX && name[name_len] == '\0');
  c->last_index = index;
}

// Seals each record of `input` into frames numbered from 0.
std::vector<uint8_t> seal_records(const Aead* aead, const uint8_t* input, size_t size) {
  std::vector<uint8_t> wire;
  static std::vector<uint8_t> frame(V2_FRAME_CAPACITY);
  V2FrameCounter counter = {aead, 0};
  size_t at = 0;
  while (at + 3 <= size) {
    size_t length = input[at] | (input[at + 1] << 8) | (static_cast<size_t>(input[at + 2]) << 16);
    at += 3;
    if (length > size - at) length = size - at;
    if (length > V2_PLAINTEXT_MAX) length = V2_PLAINTEXT_MAX;
    if (length == 0) {
      wire.insert(wire.end(), 4, 0);
      continue;
    }
    memcpy(frame.data() + V2_FRAME_HEADER, input + at, length);
    size_t total = v2_frame_seal(&counter, frame.data(), frame.size(), length);
    check(total == length + 20);
    wire.insert(wire.end(), frame.begin(), frame.begin() + static_cast<long>(total));
    at += length;
  }
  return wire;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 4) return 0;
  static MemoryKeys keys(memory_fixed_keys());
  static std::vector<uint8_t> frame(V2_FRAME_CAPACITY);
  static const size_t PIECES[] = {0, 1, 2, 3, 5, 13, 4096, 65536};
  size_t piece = PIECES[input[0] % (sizeof PIECES / sizeof PIECES[0])];
  Check c = {static_cast<uint32_t>(input[2] % 16), static_cast<uint64_t>(input[3]) * 4099, 0, 0, 0, 0};

  std::vector<uint8_t> wire = (input[1] & 1) ? seal_records(&keys.data, input + 4, size - 4)
                                             : std::vector<uint8_t>(input + 4, input + size);
  BytesSource bytes = {&wire, 0, piece};
  V2Source source = bytes.source();
  V2Placement placement = {begin, data, end, abort_item, cut, not_sent, &c};
  V2Receiver receiver;
  v2_receiver_init(&receiver, &placement, ITEM_COUNT, c.asked_item, c.asked_offset);
  V2FrameCounter counter = {&keys.data, 0};
  V2ReceiveResult result = v2_receive_stream(&receiver, &counter, &source, frame.data(), nullptr, nullptr);

  check(c.open == 0);
  check(result == V2_RECEIVE_END || result == V2_RECEIVE_BROKEN);
  check(receiver.data_bytes <= wire.size());
  if (result == V2_RECEIVE_END) check(c.begun >= 1 && static_cast<uint32_t>(c.begun) == receiver.items);
  return 0;
}
