// The receipt the new PC leaves on its Desktop after every session that
// placed anything: one HTML page with the counts and bytes moved, the files
// already there, each "(From Old PC)" name beside the name it stands for,
// each item not saved or not sent with its reason in plain words, and the
// names refused as unsafe. Names come from the other PC: every one is
// HTML-escaped, and the page never passes its capacity (lists past their
// bound end in "and N more").
#pragma once
#include <cstddef>
#include <cstdint>

#include "newpc/transfer_account.h"

constexpr size_t RECEIPT_CAPACITY = 2097152;
constexpr char16_t RECEIPT_FILE_NAME[] = u"Transfer Receipt (Talvo).html";

struct ReceiptFacts {
  int complete;          // "DONE" was answered: everything is here
  uint64_t rest_needed;  // after a full disk: the space the rest needs; else 0
};

// Writes the page into `out` (`capacity` bytes, at least 4096) and returns
// its length without the terminator that follows it; 0 when `capacity` is
// too small for even the frame of the page.
size_t build_transfer_receipt(const TransferAccount* account, const ReceiptFacts* facts, char* out,
                              size_t capacity);
