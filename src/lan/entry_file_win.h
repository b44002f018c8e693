// A transfer-list entry's file as both LAN protocols' senders open it: for
// reading, sharing read, write and delete with other programs (a file in
// use elsewhere still goes), sequential; and its size and last-write time
// read on the open handle, so that what is sent is judged on the file
// actually read, not on a name that may point elsewhere by then.
#pragma once
#include <windows.h>

#include "lan/not_sent_record.h"
#include "oldpc/transfer_list.h"

// Opens the entry's source file; INVALID_HANDLE_VALUE when it cannot be.
HANDLE entry_file_open(const TransferEntry* entry);

// Size and last-write time on an open handle; false when either cannot be read.
bool entry_file_stamp(HANDLE file, FileStamp* stamp);
