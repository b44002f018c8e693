// Fuzz target for placement's name checks. The input is an item name as it
// arrives from the old PC. Whatever it holds, a user-folder destination
// must stay inside the profile folder, within 259 units, with every
// component allowed, and its "(From Old PC)" forms must stay bounded too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "newpc/placement_rules.h"
#include "util/text.h"

namespace {

void check(bool condition) {
  if (!condition) abort();
}

const char16_t PROFILE[] = u"C:\\Users\\fuzz";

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

  char text[PLACEMENT_META_CAPACITY];
  size_t take = size < PLACEMENT_META_MAX ? size : PLACEMENT_META_MAX;
  memcpy(text, data, take);
  text[take] = 0;
  uint32_t mask = 0;
  parse_apps_mask(text, &mask);
  return 0;
}
