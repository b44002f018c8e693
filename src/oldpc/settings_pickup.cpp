// Size rules and item names of the bookmark and Wi-Fi entries.
#include "oldpc/settings_pickup.h"

#include <cstring>

bool bookmarks_taken(uint64_t size) { return size >= BOOKMARKS_LEAST_SIZE; }

bool wifi_profile_taken(uint64_t size) { return size >= WIFI_PROFILE_LEAST_SIZE && size <= WIFI_PROFILE_MOST_SIZE; }

void wifi_item_name(const char* file_name_utf8, char out[WIFI_ITEM_NAME_CAPACITY]) {
  const size_t prefix = sizeof WIFI_ITEM_PREFIX - 1;
  memcpy(out, WIFI_ITEM_PREFIX, prefix);
  size_t room = WIFI_ITEM_NAME_CAPACITY - 1 - prefix;
  size_t length = file_name_utf8 == nullptr ? 0 : strnlen(file_name_utf8, room + 1);
  if (length > room) {
    length = room;
    // Step back over continuation bytes to the start of the cut character.
    while (length > 0 && (static_cast<unsigned char>(file_name_utf8[length]) & 0xC0) == 0x80) --length;
  }
  if (length > 0) memcpy(out + prefix, file_name_utf8, length);
  out[prefix + length] = 0;
}

bool wifi_temp_path_usable(uint32_t length) { return length > 0 && length < WIFI_TEMP_PATH_CAPACITY; }
