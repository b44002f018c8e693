// Random values and credential checks of the broker.
//
// Pairing codes, pair secrets, LAN keys and cloud tokens all come from
// OpenSSL's CSPRNG; a function that cannot get random bytes says so and the
// caller refuses the request, there is no weaker fallback. The report proof
// is HMAC-SHA256 keyed with the LAN key's hex text as issued (its ASCII
// characters, not the decoded bytes) over "TALVO-PCL-REPORT:" + pair code.
#pragma once
#include <string>

constexpr int PAIR_CODE_DIGITS = 6;
constexpr int SECRET_BYTES = 32;       // pair secret, LAN key, cloud token
constexpr int SECRET_HEX_CHARS = 64;   // their lowercase hex form

// Six ASCII digits, uniform over 000000..999999. False when the CSPRNG fails.
bool random_pair_code(std::string& out);

// 32 CSPRNG bytes as 64 lowercase hex characters. False when the CSPRNG fails.
bool random_secret_hex(std::string& out);

// The proof that the new PC holds the pair's LAN key: 64 lowercase hex
// characters of HMAC-SHA256(key = lan_key_hex text, "TALVO-PCL-REPORT:" + code).
// False (and `out` empty) when OpenSSL cannot compute it.
bool lan_proof_for(const std::string& lan_key_hex, const std::string& pair_code, std::string& out);

// True when both texts are equal; the time taken does not depend on where
// they differ (only on their lengths).
bool texts_equal_constant_time(const std::string& a, const std::string& b);

// True for exactly six ASCII digits.
bool is_pair_code_form(const std::string& text);
