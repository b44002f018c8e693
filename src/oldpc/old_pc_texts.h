// The old PC worker's texts and its reading of the broker's trade-in values.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr const char SCANNING_HEADLINE[] = "Scanning your folders, browser bookmarks & Wi-Fi networks...";
constexpr const char SCANNING_DETAIL[] = "Inspecting Desktop, Documents, Pictures, Music & Videos...";
constexpr const char BROKER_FAILED_HEADLINE[] = "Could not connect to Talvo PC Lumbro Broker.";
constexpr const char BROKER_FAILED_DETAIL[] = "Please check your internet connection and try again.";
constexpr const char STREAMING_HEADLINE[] = "Streaming encrypted files directly over Home Wi-Fi / LAN...";

// A trade-in value from the answer: a non-finite or negative number (which
// the flat reader may produce from "1e999" or "-5") counts as absent.
double buyback_value_or_default(double value, double fallback);

// "Brackwen Workshop Cash Trade-In Estimate: £%.0f–£%.0f" (190 units at most).
void format_buyback_estimate(double minimum, double maximum, char16_t* out, size_t capacity, size_t limit);

// "Ready to Move %llu Files (%s) + %d Wi-Fi Networks" (250 units at most).
void format_ready_headline(uint64_t files, uint64_t bytes_total, int32_t wifi_count, char16_t* out,
                           size_t capacity, size_t limit);

// "Open Talvo-PC-Lumbro.exe on your NEW PC and enter the 6-digit code above.
// Listening securely on %s:%d..." (500 units at most).
void format_ready_detail(const char* lan_ip, int32_t lan_port, char16_t* out, size_t capacity, size_t limit);

// A completed transfer that could not send every file whole: shown on the
// done screen in place of its fixed texts.
constexpr const char NOT_SENT_HEADLINE[] = "Transfer Finished. Some Files Could Not Be Sent.";
// "%llu files stayed on this PC: ..." (500 units at most); "1 file" for one.
void format_not_sent_detail(uint64_t files, char16_t* out, size_t capacity, size_t limit);

// A transfer the new PC acknowledged with items it could not save (its disk
// or a folder refused them): no completion, the old PC keeps waiting so that
// the new PC can try them again.
// "Your new PC could not save %llu files." (250 units at most); "1 file" for one.
void format_not_saved_headline(uint64_t files, char16_t* out, size_t capacity, size_t limit);
constexpr const char NOT_SAVED_DETAIL[] =
    "Everything else arrived. This PC keeps waiting: click Connect on your new PC to try them again.";
