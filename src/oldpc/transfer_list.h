// The old PC's ordered list of items to send, and the one size formatter.
#pragma once
#include <cstdint>

struct TransferEntry {
  char16_t* source_path;  // heap, owned: full path on the old PC, at most 259 units
  char* relative_name;    // heap, owned: UTF-8 name on the wire, "/"-separated, never empty
  uint64_t size;          // bytes, as found by the scan
};

struct TransferList {
  TransferEntry* entries;  // heap array, none while empty
  uint64_t count;          // entries in use
  uint64_t capacity;       // entries allocated: 0 or 512 * 2^n
};

constexpr uint64_t TRANSFER_LIST_FIRST_CAPACITY = 512;

// Appends copies of both strings to the state's list. Returns the new entry,
// or none when the array cannot grow or a copy cannot be made; the list is
// then unchanged.
TransferEntry* transfer_list_append(const char16_t* source_path, const char* relative_name, uint64_t size);

// Frees every entry's strings and the array; count, capacity and the state's
// bytes_total become 0. Safe on an empty list.
void transfer_list_free();

constexpr int FORMAT_SIZE_CAPACITY = 64;

// Writes "1.00 GB", "1.0 MB", "1 KB" or "1023 B" (units of 1,024), cut at 63
// units and always terminated in the 64-unit buffer.
void format_size(uint64_t bytes, char16_t out[FORMAT_SIZE_CAPACITY]);
