// The old PC's ordered list of items to send, and the one size formatter.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lan/not_sent_record.h"

struct TransferEntry {
  char16_t* source_path;  // heap, owned: full path on the old PC, at most 259 units (empty for a memory entry)
  char* relative_name;    // heap, owned: UTF-8 name on the wire, "/"-separated, never empty
  uint64_t size;          // bytes, as found by the scan
  uint64_t last_write;    // last-write time found by the scan (100 ns units since 1601); 0 when not known
  uint8_t* data;          // heap, owned: the content of an entry sent from memory, else none
};

struct TransferList {
  TransferEntry* entries;  // heap array, none while empty
  uint64_t count;          // entries in use
  uint64_t capacity;       // entries allocated: 0 or 512 * 2^n
  NotSentRecord left_out;  // "long" lines: files the scan left out because their path is too long
};

constexpr uint64_t TRANSFER_LIST_FIRST_CAPACITY = 512;

// Appends copies of both strings to the state's list. Returns the new entry,
// or none when the array cannot grow or a copy cannot be made; the list is
// then unchanged.
TransferEntry* transfer_list_append(const char16_t* source_path, const char* relative_name, uint64_t size,
                                    uint64_t last_write = 0);

// Appends an entry whose content is `size` bytes in `data` (heap), sent from
// memory rather than from a file. The list takes `data` over in every case:
// when the entry cannot be stored, the bytes are overwritten with zeros and
// freed at once. Used for Wi-Fi profiles, which hold their keys in clear.
TransferEntry* transfer_list_append_memory(const char* relative_name, uint8_t* data, uint64_t size);

// Notes a file that the scan left out because its path is too long.
void transfer_list_note_too_long(const char* relative_name);

// Frees every entry's strings and the array, overwriting the content of
// memory entries with zeros first; count, capacity, the too-long names and
// the state's bytes_total become 0. Safe on an empty list.
void transfer_list_free();

constexpr int FORMAT_SIZE_CAPACITY = 64;

// Writes "1.00 GB", "1.0 MB", "1 KB" or "1023 B" (units of 1,024), cut at 63
// units and always terminated in the 64-unit buffer.
void format_size(uint64_t bytes, char16_t out[FORMAT_SIZE_CAPACITY]);
