// The record stream: what a sender encodes and encrypts is read back whole
// through the cipher however the bytes are cut on the way; name lengths at
// and past the limit; broken and stopped streams; the empty transfer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/test_bytes.h"
#include "crypto/session_cipher.h"
#include "lan/lan_protocol.h"
#include "lan/record_reader.h"

namespace {

// One item as sent or as received: its name and all of its data.
struct Item {
  std::string name;
  std::vector<uint8_t> data;
};

// The key and nonce match the receiver tests, so both test files use the same keystream.
const uint8_t KEY[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t NONCE[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                           0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

// Encrypts the stream the way the sender does: the meta record in one call,
// each header in one call, the data in chunks, then the end marker.
std::vector<uint8_t> sender_stream(uint32_t apps_mask, const std::vector<Item>& items) {
  SessionCipher cipher;
  session_cipher_init(&cipher, KEY, NONCE);
  std::vector<uint8_t> wire;
  // Each emit encrypts a copy in place and appends it. The cipher keeps its keystream position
  // between calls, so the stream only decrypts if the reader goes through it in this same order.
  auto emit = [&](std::vector<uint8_t> bytes) {
    session_cipher_apply(&cipher, bytes.data(), bytes.size());
    wire.insert(wire.end(), bytes.begin(), bytes.end());
  };
  std::vector<uint8_t> meta(LAN_META_RECORD_CAPACITY);
  meta.resize(lan_meta_record_encode(apps_mask, meta.data()));
  emit(meta);
  for (const Item& item : items) {
    // The buffer is exactly name plus fixed fields; the check below proves encode filled all of
    // it.
    std::vector<uint8_t> header(item.name.size() + LAN_RECORD_HEADER_FIXED);
    size_t length = lan_record_header_encode(item.name.data(), static_cast<uint32_t>(item.name.size()),
                                             item.data.size(), header.data(), header.size());
    EXPECT_EQ(header.size(), length);
    emit(header);
    // Data goes out in LAN_CHUNK_SIZE pieces. An empty item adds no data bytes after its header.
    for (size_t at = 0; at < item.data.size(); at += LAN_CHUNK_SIZE) {
      size_t piece = std::min(LAN_CHUNK_SIZE, item.data.size() - at);
      emit(std::vector<uint8_t>(item.data.begin() + at, item.data.begin() + at + piece));
    }
  }
  // The end marker is encrypted too, at the position that follows the last data byte.
  std::vector<uint8_t> end(LAN_END_MARKER_SIZE);
  lan_end_marker_encode(end.data());
  emit(end);
  return wire;
}

struct Received {
  std::vector<Item> items;
  std::vector<size_t> chunk_sizes;
  int begins = 0;
  int ends = 0;
  int stop_after_items = -1;  // should_stop answers 1 once this many items began
};

int recorder_should_stop(void* context) {
  // The stop query answers yes once begins reaches stop_after_items; 0 stops before the first
  // record.
  Received* r = static_cast<Received*>(context);
  return r->stop_after_items >= 0 && r->begins >= r->stop_after_items;
}
void recorder_begin(void* context, const char* name, uint32_t name_len, uint64_t) {
  Received* r = static_cast<Received*>(context);
  // The reader must leave a NUL right after the name, even though name_len is passed as well.
  EXPECT_EQ('\0', name[name_len]);
  r->items.push_back(Item{std::string(name, name_len), {}});
  ++r->begins;
}
void recorder_data(void* context, const uint8_t* data, size_t length) {
  Received* r = static_cast<Received*>(context);
  r->items.back().data.insert(r->items.back().data.end(), data, data + length);
  // The size of each hand-over is kept, so tests can check how data is split into chunks.
  r->chunk_sizes.push_back(length);
}
void recorder_end(void* context) { ++static_cast<Received*>(context)->ends; }

StreamResult read_back(const std::vector<uint8_t>& wire, size_t piece, Received* received, uint64_t* data_bytes) {
  // The memory source hands out the wire at most piece bytes per read; 0 means no limit.
  MemorySource memory = {wire.data(), wire.size(), 0, piece};
  ByteSource source = {memory_source_read, &memory};
  SessionCipher cipher;
  session_cipher_init(&cipher, KEY, NONCE);
  ItemSink sink = {recorder_should_stop, recorder_begin, recorder_data, recorder_end, received, nullptr};
  // One static chunk buffer is reused by every call in this file.
  static std::vector<uint8_t> chunk(LAN_CHUNK_SIZE);
  *data_bytes = 0;
  // The cipher wraps the raw source, so lan_read_stream reads plain bytes and never sees the
  // cipher.
  CipherSource plain = {source, &cipher};
  ByteSource decrypted = {cipher_source_read, &plain};
  return lan_read_stream(&decrypted, chunk.data(), &sink, data_bytes);
}

TEST(RecordStream, ReadBackAcrossChunkBoundaries) {
  // The items cover empty data, one byte, one under a chunk, exactly a chunk, two chunks and 17
  // bytes, and a name with a two-byte UTF-8 character.
  const std::vector<Item> items = {
      {"Documents/empty.txt", {}},
      {"Desktop/one.bin", pattern_bytes(1, 1)},
      {"Pictures/just under a chunk.jpg", pattern_bytes(LAN_CHUNK_SIZE - 1, 2)},
      {"Music/exactly a chunk.mp3", pattern_bytes(LAN_CHUNK_SIZE, 3)},
      {"Videos/caf\xc3\xa9/two chunks and a bit.mp4", pattern_bytes(2 * LAN_CHUNK_SIZE + 17, 4)},
      {"__wifi__/Home.xml", pattern_bytes(300, 5)},
  };
  const std::vector<uint8_t> wire = sender_stream(5, items);
  // The meta text "apps_mask=5\n" is 12 bytes, and it counts as data.
  uint64_t expected_bytes = 12;  // "apps_mask=5\n"
  for (const Item& item : items) expected_bytes += item.data.size();

  // The piece sizes include 4093, which divides nothing in the stream, and LAN_SOCKET_IO_MAX and
  // one past it.
  for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{4093}, LAN_SOCKET_IO_MAX, LAN_SOCKET_IO_MAX + 1}) {
    Received received;
    uint64_t data_bytes = 0;
    ASSERT_EQ(STREAM_COMPLETE, read_back(wire, piece, &received, &data_bytes)) << piece;
    ASSERT_EQ(items.size() + 1, received.items.size()) << piece;
    EXPECT_EQ("__meta__/installed_apps.txt", received.items[0].name);
    EXPECT_EQ("apps_mask=5\n", std::string(received.items[0].data.begin(), received.items[0].data.end()));
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].name, received.items[i + 1].name) << piece;
      EXPECT_TRUE(items[i].data == received.items[i + 1].data) << piece << " " << items[i].name;
    }
    EXPECT_EQ(expected_bytes, data_bytes) << piece;
    // Every begun item is ended exactly once.
    EXPECT_EQ(received.begins, received.ends) << piece;
    for (size_t size : received.chunk_sizes) EXPECT_LE(size, LAN_CHUNK_SIZE);
  }
}

// Item data is handed on in chunks of min(remaining, 262144) bytes, and an
// empty item hands on none.
TEST(RecordStream, ChunkSizes) {
  const std::vector<Item> items = {{"a", {}}, {"b", pattern_bytes(2 * LAN_CHUNK_SIZE + 17, 9)}};
  Received received;
  uint64_t data_bytes = 0;
  ASSERT_EQ(STREAM_COMPLETE, read_back(sender_stream(0, items), 0, &received, &data_bytes));
  // The meta text is 12 bytes. Item a adds nothing, and b splits into two full chunks and 17
  // bytes.
  const std::vector<size_t> expected = {12, LAN_CHUNK_SIZE, LAN_CHUNK_SIZE, 17};
  EXPECT_EQ(expected, received.chunk_sizes);
}

TEST(RecordStream, EmptyListGivesHelloMetaAndEndMarker) {
  uint8_t nonce[LAN_NONCE_SIZE];
  memcpy(nonce, NONCE, sizeof nonce);
  uint8_t hello[LAN_HELLO_SIZE];
  // An empty list still announces one item, the meta record, with a total of 0.
  lan_hello_encode(nonce, lan_hello_item_count(0), 0, hello);
  uint8_t got_nonce[LAN_NONCE_SIZE];
  uint32_t item_count = 0;
  // The total starts at 1, so the test sees decode overwrite it with 0.
  uint64_t total = 1;
  ASSERT_EQ(1, lan_hello_decode(hello, got_nonce, &item_count, &total));
  EXPECT_EQ(1u, item_count);
  EXPECT_EQ(0u, total);

  const std::vector<uint8_t> wire = sender_stream(0x40000003u, {});
  // 39 fixed meta bytes, plus 21 bytes of text, plus the 4-byte end marker.
  EXPECT_EQ(39u + 21u + 4u, wire.size());  // meta record with "apps_mask=1073741827\n", end marker
  Received received;
  uint64_t data_bytes = 0;
  ASSERT_EQ(STREAM_COMPLETE, read_back(wire, 0, &received, &data_bytes));
  ASSERT_EQ(1u, received.items.size());
  EXPECT_EQ("__meta__/installed_apps.txt", received.items[0].name);
  EXPECT_EQ("apps_mask=1073741827\n", std::string(received.items[0].data.begin(), received.items[0].data.end()));
}

// A stream of one record with the given name_len and a name of that many
// bytes (plain text before encryption), then the end marker.
std::vector<uint8_t> stream_with_name_len(uint32_t name_len, size_t name_bytes) {
  // The length field is written raw, so it can carry values that lan_record_header_encode refuses.
  std::vector<uint8_t> plain(4);
  wire_store32(plain.data(), name_len);
  plain.resize(4 + name_bytes, 'n');
  uint8_t size[8];
  // The size is 3, and the record's data is "xyz".
  wire_store64(size, 3);
  plain.insert(plain.end(), size, size + 8);
  // The four zero bytes after "xyz" are the end marker.
  plain.insert(plain.end(), {'x', 'y', 'z', 0, 0, 0, 0});
  SessionCipher cipher;
  session_cipher_init(&cipher, KEY, NONCE);
  // The whole plain stream is encrypted in one call, from the start of the keystream.
  session_cipher_apply(&cipher, plain.data(), plain.size());
  return plain;
}

TEST(RecordStream, NameLengthLimit) {
  struct Case {
    const char* name;
    uint32_t name_len;
    StreamResult expected;
    size_t items;
  };
  const Case cases[] = {
      {"one byte", 1, STREAM_COMPLETE, 1},
      {"2048 is read", LAN_NAME_MAX, STREAM_COMPLETE, 1},
      {"2049 is rejected", LAN_NAME_MAX + 1, STREAM_BROKEN, 0},
      {"largest value is rejected", 0xFFFFFFFFu, STREAM_BROKEN, 0},
      {"0 is the end marker", 0, STREAM_COMPLETE, 0},
  };
  for (const Case& c : cases) {
    // Past the limit, only LAN_NAME_MAX + 1 name bytes follow, whatever the length field claims. A
    // length of 0xFFFFFFFF therefore has to be refused from the field alone.
    size_t name_bytes = c.name_len <= LAN_NAME_MAX ? c.name_len : LAN_NAME_MAX + 1;
    Received received;
    uint64_t data_bytes = 0;
    EXPECT_EQ(c.expected, read_back(stream_with_name_len(c.name_len, name_bytes), 0, &received, &data_bytes))
        << c.name;
    ASSERT_EQ(c.items, received.items.size()) << c.name;
    if (c.items == 1) {
      // At or under the limit, the name comes back as exactly name_len 'n' bytes.
      EXPECT_EQ(std::string(c.name_len, 'n'), received.items[0].name) << c.name;
      EXPECT_EQ("xyz", std::string(received.items[0].data.begin(), received.items[0].data.end())) << c.name;
    }
  }
}

// Cut anywhere before its last byte, the stream is broken, never complete;
// an item whose data was cut still gets its end call.
TEST(RecordStream, EveryCutBreaksTheStream) {
  const std::vector<Item> items = {{"Documents/a.txt", pattern_bytes(40, 7)}, {"b", {}}};
  const std::vector<uint8_t> wire = sender_stream(1, items);
  // Every prefix of the stream, from empty to one byte short, is tried.
  for (size_t cut = 0; cut < wire.size(); ++cut) {
    std::vector<uint8_t> part(wire.begin(), wire.begin() + cut);
    Received received;
    uint64_t data_bytes = 0;
    // Three bytes per read, so cuts fall both inside reads and on read boundaries.
    ASSERT_EQ(STREAM_BROKEN, read_back(part, 3, &received, &data_bytes)) << cut;
    EXPECT_EQ(received.begins, received.ends) << cut;
  }
}

TEST(RecordStream, StopIsAskedBeforeEveryRecord) {
  const std::vector<Item> items = {{"a", pattern_bytes(5, 1)}, {"b", pattern_bytes(5, 2)}};
  const std::vector<uint8_t> wire = sender_stream(1, items);
  // 0 stops before the meta record, and 3 stops after meta, a and b but before the end marker.
  for (int stop_after : {0, 1, 2, 3}) {
    Received received;
    received.stop_after_items = stop_after;
    uint64_t data_bytes = 0;
    StreamResult result = read_back(wire, 0, &received, &data_bytes);
    // Three records (meta, a, b): stopping after the third still comes
    // before the end marker is read.
    EXPECT_EQ(STREAM_STOPPED, result) << stop_after;
    // Items are begun only until stop says yes, so begins equals the threshold.
    EXPECT_EQ(stop_after, received.begins) << stop_after;
  }
}

// A source is asked for at most 65536 bytes at a time, and one that claims
// to have delivered more than it was asked for breaks the stream.
struct CountingSource {
  // The largest length requested in any single read.
  size_t largest_ask;
  // Added to every positive read count, so the source claims more than it delivered.
  int64_t lie_by;
  MemorySource memory;
};

int64_t counting_read(void* context, uint8_t* buffer, size_t length) {
  CountingSource* source = static_cast<CountingSource*>(context);
  if (length > source->largest_ask) source->largest_ask = length;
  int64_t got = memory_source_read(&source->memory, buffer, length);
  // End of input and errors (0 or less) pass through unchanged.
  return got > 0 ? got + source->lie_by : got;
}

TEST(RecordStream, SourceReadsAreBounded) {
  const std::vector<uint8_t> wire = sender_stream(1, {{"big", pattern_bytes(LAN_CHUNK_SIZE, 3)}});
  for (int64_t lie : {int64_t{0}, int64_t{1}}) {
    CountingSource counting = {0, lie, {wire.data(), wire.size(), 0, 0}};
    ByteSource source = {counting_read, &counting};
    SessionCipher cipher;
    session_cipher_init(&cipher, KEY, NONCE);
    // An all-null sink with a null byte counter. The honest run must still complete, so the reader
    // works when these are absent.
    ItemSink sink = {};
    std::vector<uint8_t> chunk(LAN_CHUNK_SIZE);
    CipherSource plain = {source, &cipher};
    ByteSource decrypted = {cipher_source_read, &plain};
    StreamResult result = lan_read_stream(&decrypted, chunk.data(), &sink, nullptr);
    // An honest source completes. One that over-reports by a single byte breaks the stream.
    EXPECT_EQ(lie == 0 ? STREAM_COMPLETE : STREAM_BROKEN, result);
    // Either way, no read asks for more than LAN_SOCKET_IO_MAX.
    EXPECT_LE(counting.largest_ask, LAN_SOCKET_IO_MAX);
  }
}

}  // namespace
