// The trade-in estimate that the old PC shows, and the link to book it.
//
// Estimate, in whole pounds, from the three specs that move a used PC's price
// most (memory, disk, laptop or not):
//
//   points = (laptop ? 45 : 30) + 4 * min(ram_gb, 64) + min(disk_gb, 4000) / 40
//   low    = points * 0.8, rounded down to a multiple of 5
//   high   = points * 1.3, rounded up to a multiple of 5
//
// (the division by 40 is an integer division). A desktop with 8 GB and 256 GB
// gets points 68 and £50 to £90; a laptop with 16 GB and 512 GB gets points
// 121 and £95 to £160.
//
// The booking link is the vendor's page with device_type "Laptop" or
// "Desktop" and the model, percent-escaped, as query parameters. The wizard
// keeps at most 511 bytes of it, so a long model is cut (at a character
// boundary) to keep the whole link within that.
#pragma once
#include <cstdint>
#include <string>

constexpr char BUYBACK_PAGE[] = "https://www.talvo.co.uk/book_buyback.php";
constexpr size_t BUYBACK_URL_MAX_BYTES = 511;

struct BuybackEstimate {
  int64_t low_gbp;
  int64_t high_gbp;
};

BuybackEstimate estimate_buyback(uint64_t ram_gb, uint64_t disk_gb, bool is_laptop);

// The booking link for this machine; `model` is valid UTF-8.
std::string buyback_url(bool is_laptop, const std::string& model);
