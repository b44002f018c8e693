// The bookmark files and exported Wi-Fi profiles that follow the user files
// in the transfer list: their item names and the rules for what is taken.
// The file-system and process work is in settings_pickup_win.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr const char CHROME_BOOKMARKS_ITEM[] = "__bookmarks__/Chrome_Bookmarks.json";
constexpr const char EDGE_BOOKMARKS_ITEM[] = "__bookmarks__/Edge_Bookmarks.json";
constexpr const char16_t CHROME_BOOKMARKS_PATH[] = u"\\Google\\Chrome\\User Data\\Default\\Bookmarks";
constexpr const char16_t EDGE_BOOKMARKS_PATH[] = u"\\Microsoft\\Edge\\User Data\\Default\\Bookmarks";
constexpr uint64_t BOOKMARKS_LEAST_SIZE = 65;  // 64 bytes or less is an empty file

constexpr uint64_t WIFI_PROFILE_LEAST_SIZE = 33;
constexpr uint64_t WIFI_PROFILE_MOST_SIZE = 262143;
constexpr size_t WIFI_ITEM_NAME_CAPACITY = 320;  // at most 319 bytes
constexpr const char WIFI_ITEM_PREFIX[] = "__wifi__/";
constexpr uint32_t WIFI_EXPORT_WAIT_MS = 10000;
// GetTempPathW's capacity for the export: a longer temporary path does not
// fit and the Wi-Fi step is skipped.
constexpr uint32_t WIFI_TEMP_PATH_CAPACITY = 212;
constexpr size_t WIFI_COMMAND_CAPACITY = 520;

bool bookmarks_taken(uint64_t size);
bool wifi_profile_taken(uint64_t size);
// "__wifi__/" and the UTF-8 file name, cut at 319 bytes on a character
// boundary (a cut inside a character would make the name invalid UTF-8).
void wifi_item_name(const char* file_name_utf8, char out[WIFI_ITEM_NAME_CAPACITY]);
// The result of GetTempPathW with capacity 212: usable only when it is
// 1..211 units long (0 is a failure, 212 or more did not fit).
bool wifi_temp_path_usable(uint32_t length);

// The export folders are named "talvo_pcl_wifi_<pid>_<tick>" under the
// temporary path. Returns true with the process id when `name` is exactly
// such a name (both numbers decimal, within 32 bits).
constexpr const char16_t WIFI_EXPORT_FOLDER_PREFIX[] = u"talvo_pcl_wifi_";
bool wifi_export_folder_pid(const char16_t* name, uint32_t* pid);
