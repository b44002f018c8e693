// A transfer-list entry's file as both LAN protocols' senders open it: for
// reading, sharing read, write and delete with other programs (a file in
// use elsewhere still goes), sequential; and its size and last-write time
// read on the open handle, so that what is sent is judged on the file
// actually read, not on a name that may point elsewhere by then.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "lan/not_sent_record.h"
#include "oldpc/transfer_list.h"

// Opens the entry's source file; INVALID_HANDLE_VALUE when it cannot be.
HANDLE entry_file_open(const TransferEntry* entry);

// Size and last-write time on an open handle; false when either cannot be read.
bool entry_file_stamp(HANDLE file, FileStamp* stamp);

// Reads up to `length` bytes of the entry: for an entry held in memory from
// `*memory_position` on (which moves on), else from `file`. Returns the
// number read, 0 at the end, -1 on an error.
int64_t entry_read_next(const TransferEntry* entry, HANDLE file, uint64_t* memory_position, uint8_t* buffer,
                        size_t length);
