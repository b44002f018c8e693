// Formatting of the old PC worker's texts.
#include "oldpc/old_pc_texts.h"

#include <cmath>
#include <cstdlib>

#include "oldpc/transfer_list.h"
#include "util/text.h"

double buyback_value_or_default(double value, double fallback) {
  return (std::isfinite(value) && value >= 0) ? value : fallback;
}

void format_buyback_estimate(double minimum, double maximum, char16_t* out, size_t capacity, size_t limit) {
  wide_format_bounded(out, capacity, limit, "Brackwen Workshop Cash Trade-In Estimate: \xC2\xA3%.0f\xE2\x80\x93\xC2\xA3%.0f",
                      minimum, maximum);
}

void format_ready_headline(uint64_t files, uint64_t bytes_total, int32_t wifi_count, char16_t* out,
                           size_t capacity, size_t limit) {
  char16_t size[FORMAT_SIZE_CAPACITY];
  format_size(bytes_total, size);
  char* size_utf8 = wide_to_utf8(size);
  wide_format_bounded(out, capacity, limit, "Ready to Move %llu Files (%s) + %d Wi-Fi Networks",
                      static_cast<unsigned long long>(files), size_utf8 != nullptr ? size_utf8 : "",
                      static_cast<int>(wifi_count));
  free(size_utf8);
}

void format_ready_detail(const char* lan_ip, int32_t lan_port, char16_t* out, size_t capacity, size_t limit) {
  wide_format_bounded(out, capacity, limit,
                      "Open Talvo-PC-Lumbro.exe on your NEW PC and enter the 6-digit code above. "
                      "Listening securely on %s:%d...",
                      lan_ip, static_cast<int>(lan_port));
}

void format_not_sent_detail(uint64_t files, char16_t* out, size_t capacity, size_t limit) {
  wide_format_bounded(out, capacity, limit,
                      "%llu %s on this PC: in use by another program, changed while being sent, or in a folder "
                      "path that is too long. Your new PC lists them in its Transfer Receipt on the Desktop. "
                      "Close other programs and run the transfer again to move them.",
                      static_cast<unsigned long long>(files), files == 1 ? "file stayed" : "files stayed");
}

void format_not_saved_headline(uint64_t files, char16_t* out, size_t capacity, size_t limit) {
  wide_format_bounded(out, capacity, limit, "Your new PC could not save %llu %s.",
                      static_cast<unsigned long long>(files), files == 1 ? "file" : "files");
}
