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

namespace {

// A decimal number of 1 to 10 digits within 32 bits; `at` moves past it.
bool read_number(const char16_t** at, uint32_t* value) {
  uint64_t number = 0;
  int digits = 0;
  while (**at >= u'0' && **at <= u'9' && digits < 11) {
    number = number * 10 + static_cast<uint64_t>(**at - u'0');
    ++*at;
    ++digits;
  }
  if (digits == 0 || digits > 10 || number > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace

bool wifi_export_folder_pid(const char16_t* name, uint32_t* pid) {
  const char16_t* at = name;
  for (const char16_t* prefix = WIFI_EXPORT_FOLDER_PREFIX; *prefix != 0; ++prefix, ++at) {
    if (*at != *prefix) return false;
  }
  uint32_t process = 0;
  uint32_t tick = 0;
  if (!read_number(&at, &process) || *at++ != u'_' || !read_number(&at, &tick) || *at != 0) return false;
  *pid = process;
  return true;
}
