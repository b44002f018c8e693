// Fuzz target for placement's name checks. The input is an item name as it
// arrives from the old PC. Whatever it holds, a user-folder destination
// must stay inside the profile folder, within 259 units, with every
// component allowed, and its "(From Old PC)" forms must stay bounded too.
// The item is then placed, by the product's placement, into memory files
// holding the five folders and a file of the same size at one name: every
// file afterwards lies inside the profile folder, none is left hidden or
// open, and at most the one item is counted.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "newpc/placement.h"
#include "newpc/placement_files_memory.h"
#include "newpc/placement_rules.h"
#include "lan/lan_protocol.h"
#include "util/text.h"

namespace {

void check(bool condition) {
  if (!condition) abort();
}

const char16_t PROFILE[] = u"C:\\Users\\fuzz";
const uint8_t INCOMING[] = "incoming";
const uint8_t OTHER[] = "existing";  // the same size

void place_into_memory(const char* name, size_t size) {
  static MemoryFiles files;
  static PlacementContext context;
  memory_files_init(&files, PROFILE);
  for (const char16_t* folder : {u"C:\\Users\\fuzz\\Desktop", u"C:\\Users\\fuzz\\Documents",
                                 u"C:\\Users\\fuzz\\Pictures", u"C:\\Users\\fuzz\\Music",
                                 u"C:\\Users\\fuzz\\Videos"}) {
    memory_files_add(&files, folder, MEMORY_FOLDER, nullptr, 0);
  }
  memory_files_add(&files, u"C:\\Users\\fuzz\\Documents\\a.txt", MEMORY_FILE, OTHER, sizeof OTHER);
  PlacementFiles interface = memory_placement_files(&files);
  placement_reset(&context, &interface);
  memcpy(context.profile_dir, PROFILE, sizeof PROFILE);
  place_item_begin(&context, name, static_cast<uint32_t>(size), sizeof INCOMING);
  place_item_data(&context, INCOMING, sizeof INCOMING);
  place_item_end(&context);
  placement_release(&context);
  check(context.files_received <= 1);
  check(memory_files_open_count(&files) == 0);
  size_t base = wide_length(PROFILE);
  for (const MemoryEntry& entry : files.entries) {
    if (entry.kind == MEMORY_FREE) continue;
    check(memcmp(entry.path, PROFILE, base * sizeof(char16_t)) == 0 && entry.path[base] == u'\\');
    check(!entry.hidden);
  }
  memory_files_release(&files);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* name = reinterpret_cast<const char*>(data);
  ItemClass with = classify_item_name(name, size, true);
  ItemClass without = classify_item_name(name, size, false);
  check(without.kind != ITEM_BOOKMARKS);
  check(with.kind == without.kind || with.kind == ITEM_BOOKMARKS);

  char16_t out[PLACEMENT_PATH_CAPACITY];
  if (user_file_destination(PROFILE, name, size, out)) {
    check(with.kind == ITEM_USER_FILE);
    size_t length = wide_length(out);
    check(length <= PLACEMENT_PATH_LIMIT);
    size_t base = wide_length(PROFILE);
    check(memcmp(out, PROFILE, base * sizeof(char16_t)) == 0 && out[base] == u'\\');
    // Every component below the profile folder passes the component check.
    size_t start = base + 1;
    for (size_t i = start; i <= length; ++i) {
      if (i == length || out[i] == u'\\') {
        check(path_component_allowed(out + start, i - start));
        start = i + 1;
      }
    }
    for (unsigned n : {1u, 2u, 99u}) {
      char16_t suffixed[PLACEMENT_PATH_CAPACITY];
      if (from_old_pc_name(out, n, suffixed)) check(wide_length(suffixed) <= PLACEMENT_PATH_LIMIT);
    }
  } else {
    check(out[0] == 0);
  }

  if (size <= LAN_NAME_MAX) place_into_memory(name, size);

  char text[PLACEMENT_META_CAPACITY];
  size_t take = size < PLACEMENT_META_MAX ? size : PLACEMENT_META_MAX;
  memcpy(text, data, take);
  text[take] = 0;
  uint32_t mask = 0;
  parse_apps_mask(text, &mask);
  return 0;
}
