// Placement's decisions, apart from the file work: what an item name from
// the old PC is, which path under the profile folder a user-folder item may
// take, the "(From Old PC)" names, the meta item's mask and which items count
// as moved files. Names come from another machine and are untrusted; every
// check here runs natively under the sanitizers and the fuzzer.
#pragma once
#include <cstddef>
#include <cstdint>

enum ItemKind : int {
  ITEM_META,
  ITEM_USER_FILE,
  ITEM_BOOKMARKS,
  ITEM_WIFI,
  ITEM_NOT_SENT,  // the old PC's list of what it could not send
  ITEM_DISCARDED,
};

enum BookmarkBrowser : int {
  BOOKMARKS_NONE,
  BOOKMARKS_CHROME,
  BOOKMARKS_EDGE,
};

struct ItemClass {
  ItemKind kind;
  BookmarkBrowser browser;  // BOOKMARKS_NONE unless kind is ITEM_BOOKMARKS
};

constexpr const char PLACEMENT_WIFI_PREFIX[] = "__wifi__/";
constexpr const char PLACEMENT_CHROME_ITEM[] = "__bookmarks__/Chrome_Bookmarks.json";
constexpr const char PLACEMENT_EDGE_ITEM[] = "__bookmarks__/Edge_Bookmarks.json";
constexpr const char PLACEMENT_META_PREFIX[] = "apps_mask=";
constexpr const char PLACEMENT_NOT_SENT_ITEM[] = "__meta__/not_sent.txt";

// Every destination path is at most this many UTF-16 units.
constexpr size_t PLACEMENT_PATH_LIMIT = 259;
constexpr size_t PLACEMENT_PATH_CAPACITY = 260;
// The temporary path (ending in a backslash) must leave room for the
// profile file name.
constexpr size_t PLACEMENT_TEMP_PATH_LIMIT = 227;
// A live bookmark file of at least this many bytes is kept; the old PC's
// bookmarks then go to a copy on the Desktop.
constexpr uint64_t PLACEMENT_BOOKMARKS_KEEP_SIZE = 1024;
// Meta texts longer than this are dropped.
constexpr uint64_t PLACEMENT_META_MAX = 99;
constexpr size_t PLACEMENT_META_CAPACITY = 128;
// How many "(From Old PC N)" names are tried before an item is given up.
constexpr unsigned PLACEMENT_MAX_SUFFIX = 99;

// Classifies the `length` bytes of `name` (the record's name; it may hold
// any bytes). In order: the exact meta name; the exact not-sent record's
// name; a first byte of 0, "/" or "\"; ":" anywhere; a component that is
// exactly ".."; a NUL byte inside the length or bytes that
// are not valid UTF-8; the Wi-Fi prefix; the two bookmark names (only with
// a local application-data folder); the five folder prefixes, compared
// byte for byte. Anything else is discarded.
ItemClass classify_item_name(const char* name, size_t length, bool has_local_appdata);

// Whether one path component (UTF-16, `length` units) may be handed to the
// file system: not empty, not "." or "..", no unit below 0x20, none of
// <>:"/\|?*, not ending in a dot or a space, not a reserved device name
// (CON, PRN, AUX, NUL, COM0-9, LPT0-9 with the superscript digits too,
// CONIN$, CONOUT$, also followed by an extension or spaces), and not
// desktop.ini or thumbs.db. Letters are compared without regard to case.
bool path_component_allowed(const char16_t* component, size_t length);

// For a user-folder item: converts the UTF-8 name strictly (invalid
// sequences fail; nothing is replaced), turns "/" into "\", checks every
// component with path_component_allowed, and writes `profile_dir`, "\" and
// the converted name into `out`. Fails (and leaves `out` empty) when the
// name is not a user-folder name, when any check fails, when the profile
// folder is empty, or when the whole path would pass PLACEMENT_PATH_LIMIT.
bool user_file_destination(const char16_t* profile_dir, const char* name, size_t length,
                           char16_t out[PLACEMENT_PATH_CAPACITY]);

// The "(From Old PC)" name of `destination`: for n = 1 " (From Old PC)", for
// n >= 2 " (From Old PC n)", put before the extension when the last "." lies
// in the file name, else after the whole path. Fails (out empty) when the
// result would pass PLACEMENT_PATH_LIMIT or n is 0.
bool from_old_pc_name(const char16_t* destination, unsigned n, char16_t out[PLACEMENT_PATH_CAPACITY]);

// The meta item's text: when it begins with "apps_mask=", stores the
// unsigned decimal that follows (up to the first non-digit; no digits give
// 0; a value past 32 bits stays at 4294967295) and returns true.
bool parse_apps_mask(const char* text, uint32_t* mask);

// Splits a path at its last "\" into folder and file name; returns the
// folder's length (units before that "\"), or 0 when there is none.
size_t path_folder_length(const char16_t* path);
