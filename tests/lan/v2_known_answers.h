// Known answers of the second protocol, computed outside this code base
// (Python's hmac, hashlib and an AES-GCM library over the byte layout
// alone), for the handshake tests, the frame tests and the CNG test under
// Wine. K = 20 21 .. 3f, Nc = a0 .. af, Ns = c0 .. cf, item_count 3001,
// bytes_total 147,000,000,123, resume point item 17 at offset 65,536.
#pragma once
#include <cstdint>

constexpr uint32_t KAT_ITEM_COUNT = 3001;
constexpr uint64_t KAT_BYTES_TOTAL = 147000000123ull;
constexpr uint32_t KAT_RESUME_ITEM = 17;
constexpr uint64_t KAT_RESUME_OFFSET = 65536;

constexpr const char* KAT_M1 = "50434c5632484900a0a1a2a3a4a5a6a7a8a9aaabacadaeaf0000000000000000";
constexpr const char* KAT_M2 =
    "50434c56324f4b00c0c1c2c3c4c5c6c7c8c9cacbcccdcecfb90b00007bfee13922000000592f8ad0cfcf22dbae5c95af7de0445e48f98018"
    "80637b92e806545f0b561a1b";
constexpr const char* KAT_M3 = "110000000000010000000000c1dc732b0ca94e001eed696490e88f5702264109ca92f9f8a98e388ea7f3bfaf";
constexpr const char* KAT_K_DATA = "43e1f045a78d8421e910973319211d6c79962505e0ac479430d41aa96daf0dff";
constexpr const char* KAT_K_ACK = "95ed1c0f76953773dfb4adaf1aba260de04235298f58d39b1506e7e457dee915";

// END with a count of 3 as data frame number 5 under k_data, and DONE
// (10, 2, 1, 0, 3) as acknowledgement frame 0 under k_ack.
constexpr uint64_t KAT_END_FRAME_NUMBER = 5;
constexpr const char* KAT_END_FRAME = "0500000057234481644e5c7e546bafd85081fcd51cf2f17843";
constexpr const char* KAT_DONE_FRAME =
    "15000000a8cd0856e07d12baf6a7fef46195da6d8417158c86eb65e0d2b97a745fe2adbac060943f1f";
