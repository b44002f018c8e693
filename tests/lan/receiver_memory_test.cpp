// Heap use of the receiver over a 1 GB stream: the product's own receive
// path (record reading, decryption as the bytes arrive, hand-over to an
// item sink) must not grow the heap with the amount received. The stream is
// made on the fly: headers encrypted at their keystream position, item data
// left as arbitrary bytes (the sink discards them), so nothing near 1 GB
// is ever held in memory.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <vector>

#include "lan/receiver_core.h"
#include "test_sender.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMBRO_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LUMBRO_ASAN 1
#endif
#ifdef LUMBRO_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

const uint8_t KEY[32] = {0x5A};
const uint8_t NONCE[16] = {0xC3};

// glibc's own counts: bytes in use in the arenas and in mapped blocks.
size_t heap_in_use() {
#if defined(LUMBRO_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// The plain stream is a list of segments: encrypted header bytes held in
// memory, or a run of data bytes produced on demand.
struct Segment {
  std::vector<uint8_t> bytes;  // empty: a data run
  uint64_t run;
};

struct GeneratedSource {
  std::vector<Segment> segments;
  size_t segment = 0;
  uint64_t offset = 0;  // inside the segment
  std::vector<uint8_t> written;
};

int64_t generated_read(void* context, uint8_t* buffer, size_t length) {
  GeneratedSource* g = static_cast<GeneratedSource*>(context);
  while (g->segment < g->segments.size()) {
    Segment& s = g->segments[g->segment];
    uint64_t size = s.bytes.empty() ? s.run : s.bytes.size();
    if (g->offset < size) {
      size_t give = static_cast<size_t>(std::min<uint64_t>(length, size - g->offset));
      if (s.bytes.empty()) {
        memset(buffer, 0x3C, give);
      } else {
        memcpy(buffer, s.bytes.data() + g->offset, give);
      }
      g->offset += give;
      return static_cast<int64_t>(give);
    }
    ++g->segment;
    g->offset = 0;
  }
  return 0;
}

int64_t generated_write(void* context, const uint8_t* data, size_t length) {
  GeneratedSource* g = static_cast<GeneratedSource*>(context);
  g->written.insert(g->written.end(), data, data + length);
  return static_cast<int64_t>(length);
}

struct Discard {
  uint64_t bytes = 0;
  uint32_t items = 0;
  size_t heap_low = SIZE_MAX;
  size_t heap_high = 0;
};

void discard_begin(void*, const char*, uint32_t, uint64_t) {}
void discard_data(void* context, const uint8_t*, size_t length) {
  Discard* d = static_cast<Discard*>(context);
  d->bytes += length;
  if ((d->bytes / LAN_CHUNK_SIZE) % 16 != 1) return;  // measured every 16 chunks
  size_t heap = heap_in_use();
  d->heap_low = std::min(d->heap_low, heap);
  d->heap_high = std::max(d->heap_high, heap);
}
void discard_end(void* context) { ++static_cast<Discard*>(context)->items; }

constexpr size_t FLAT_BOUND = 4096;  // exact allocator counts

uint32_t g_clock = 0;
uint32_t clock_now(void*) { return g_clock += 5; }
void no_progress(void*, uint32_t, uint32_t, double) {}
int report_answered(void*, uint64_t) { return 1; }

void* volatile g_escape;  // keeps the optimiser from dropping the allocation

TEST(ReceiverMemory, TheMeasureSeesAnAllocation) {
  size_t before = heap_in_use();
  g_escape = malloc(1 << 20);
  memset(g_escape, 1, 1 << 20);
  size_t during = heap_in_use();
  free(g_escape);
  EXPECT_GE(during, before + (1 << 20));
  EXPECT_LT(heap_in_use(), during);
}

TEST(ReceiverMemory, HeapFlatOverOneGigabyte) {
  constexpr uint64_t ITEM_SIZE = 256ull << 20;
  constexpr int ITEMS = 4;
  GeneratedSource source;
  uint64_t offset = 0;
  auto add_header = [&](std::vector<uint8_t> bytes) {
    encrypt_at(KEY, NONCE, offset, bytes.data(), bytes.size());
    offset += bytes.size();
    source.segments.push_back({std::move(bytes), 0});
  };
  std::vector<uint8_t> meta(LAN_META_RECORD_CAPACITY);
  meta.resize(lan_meta_record_encode(3, meta.data()));
  add_header(meta);
  for (int i = 0; i < ITEMS; ++i) {
    char name[32];
    int length = snprintf(name, sizeof name, "Videos/big-%d.bin", i);
    std::vector<uint8_t> header(length + LAN_RECORD_HEADER_FIXED);
    header.resize(lan_record_header_encode(name, length, ITEM_SIZE, header.data(), header.size()));
    add_header(header);
    source.segments.push_back({{}, ITEM_SIZE});
    offset += ITEM_SIZE;
  }
  std::vector<uint8_t> end(LAN_END_MARKER_SIZE);
  lan_end_marker_encode(end.data());
  add_header(end);

  ReceiverIo io = {{generated_read, &source}, {generated_write, &source}, nullptr, nullptr};
  SessionCipher cipher;
  session_cipher_init(&cipher, KEY, NONCE);
  std::vector<uint8_t> chunk(LAN_CHUNK_SIZE);
  Discard discard;
  ReceiverStream stream = {};
  stream.io = &io;
  stream.cipher = &cipher;
  stream.chunk = chunk.data();
  stream.items = {nullptr, discard_begin, discard_data, discard_end, &discard};
  stream.files_received = &discard.items;
  stream.hooks = {clock_now, nullptr, no_progress, report_answered, nullptr};
  stream.old_pc_total = ITEMS * ITEM_SIZE;
  receiver_stream_start(&stream);
  size_t before = heap_in_use();
  StreamResult result = receiver_run_stream(&stream);
  size_t after = heap_in_use();

  ASSERT_EQ(STREAM_COMPLETE, result);
  EXPECT_EQ(ITEMS * ITEM_SIZE + meta.size() - LAN_RECORD_HEADER_FIXED - LAN_META_NAME_SIZE, stream.bytes_received);
  EXPECT_EQ(ITEMS * ITEM_SIZE + stream.bytes_received - ITEMS * ITEM_SIZE, discard.bytes);
  EXPECT_EQ(std::vector<uint8_t>({'D', 'O', 'N', 'E'}), source.written);
  // Flat: across 4096 chunks the heap moved by less than a page, and it
  // ends where it began.
  printf("heap in use: before %zu, during %zu..%zu, after %zu bytes\n", before, discard.heap_low, discard.heap_high,
         after);
  EXPECT_LT(discard.heap_high - discard.heap_low, FLAT_BOUND);
  EXPECT_LE(after, before + FLAT_BOUND);
  session_cipher_wipe(&cipher);
}

}  // namespace
