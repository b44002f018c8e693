// Writes the seed corpus of v2_stream_fuzz from real sessions: the sender
// runs in memory over small transfer lists (files whole, resumed, changed
// while sent, unreadable, missing, past the end), each stream is opened
// frame by frame, and its plaintexts are stored in the target's sealed
// form; one stream is also kept raw. Usage: v2_stream_seeds FOLDER.
#include <cstdio>
#include <string>
#include <vector>

#include "lan/v2_frame.h"
#include "v2_memory.h"

namespace {

// One recorded session: the list the sender sends, the resume point it starts from, and the item
// and offset written as bytes 2 and 3 of the seed. The fuzz target multiplies the offset byte by
// 4099, so 1 here means offset 4099.
struct Seed {
  const char* name;
  uint8_t asked_item;
  uint8_t asked_offset;  // times 4099
  MemoryList list;
  V2ResumePoint start;
};

// Opens each frame with a counter starting at 0, the same as the target's sealer. Each plaintext
// is stored behind a 3-byte little-endian length: 300 becomes 0x2C 0x01 0x00. Reading stops at the
// first frame that is not V2_FRAME_OK.
std::vector<uint8_t> sealed_form(MemoryKeys* keys, const std::vector<uint8_t>& wire, const Seed& seed) {
  // Byte 0 of 0 picks piece size 0, which reads as much as asked; byte 1 of 1 selects the sealed
  // form.
  std::vector<uint8_t> out = {0, 1, seed.asked_item, seed.asked_offset};
  BytesSource bytes = {&wire};
  V2Source source = bytes.source();
  V2FrameCounter counter = {&keys->data, 0};
  std::vector<uint8_t> frame(V2_FRAME_CAPACITY);
  uint8_t* plaintext = nullptr;
  size_t length = 0;
  while (v2_frame_read(&counter, &source, frame.data(), &plaintext, &length) == V2_FRAME_OK) {
    out.push_back(static_cast<uint8_t>(length));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length >> 16));
    out.insert(out.end(), plaintext, plaintext + length);
  }
  return out;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  // The file is closed even after a short write; either failure returns false.
  bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && ok;
}

MemoryList small_list() {
  MemoryList list;
  list.entries = {memory_file("Desktop/a.txt", 7, 1), memory_file("Documents/empty", 0, 2),
                  memory_file("Pictures/p\xc3\xa9.jpg", 300, 3), memory_file("Music/m.mp3", 40, 4)};
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: v2_stream_seeds FOLDER\n");
    return 2;
  }
  std::vector<Seed> seeds;
  seeds.push_back({"whole", 1, 0, small_list(), {1, 0}});
  seeds.push_back({"resumed", 3, 0, small_list(), {3, 0}});
  // Grows the third file to 4149 bytes so the resume point {3, 4099} falls inside it and 50 bytes
  // remain to send.
  seeds.back().list.entries[2].content.resize(4099 + 50);
  seeds.back().list.entries[2].scan_size = 4099 + 50;
  seeds.back().asked_offset = 1;
  seeds.back().start = {3, 4099};
  seeds.push_back({"past_the_end", 5, 0, small_list(), {5, 0}});
  seeds.push_back({"changed_unreadable_missing", 1, 0, small_list(), {1, 0}});
  // One session covers three cases: the first file changes while it is sent, the third fails on
  // its first read, and the fourth is missing.
  seeds.back().list.entries[0].touched_while_sent = true;
  seeds.back().list.entries[2].fail_read_at = 0;
  seeds.back().list.entries[3].missing = true;
  MemoryKeys keys(memory_fixed_keys());
  std::string folder = argv[1];
  for (Seed& seed : seeds) {
    V2SendResult result;
    std::vector<uint8_t> wire = memory_send(&keys, &seed.list, 3, seed.start, &result);
    // A session that does not complete, or a seed that cannot be written, ends the run with status
    // 1.
    if (result != V2_SEND_COMPLETE || !write_file(folder + "/" + seed.name, sealed_form(&keys, wire, seed))) {
      fprintf(stderr, "v2_stream_seeds: %s failed\n", seed.name);
      return 1;
    }
    if (std::string(seed.name) == "whole") {
      // The 0 in byte 1 marks the rest as raw wire; the receiver asks for item 1 at offset 0, as
      // in the sealed "whole" seed.
      std::vector<uint8_t> raw = {0, 0, 1, 0};
      raw.insert(raw.end(), wire.begin(), wire.end());
      if (!write_file(folder + "/whole_raw", raw)) return 1;
    }
  }
  return 0;
}
