// The six digits of a pairing code as the user typed them.
#pragma once
#include <cstddef>

constexpr size_t PAIR_CODE_FIELD_LIMIT = 30;  // units of the field that are read
constexpr size_t PAIR_CODE_DIGITS = 6;
constexpr size_t PAIR_CODE_MAX_COLLECTED = 12;

// Collects the characters "0" to "9" of the first PAIR_CODE_FIELD_LIMIT
// units of `field` in order, skipping everything else and stopping after
// 12 digits. Returns true and writes the six digits and a terminator into
// `out` only when exactly six were found.
bool extract_pair_digits(const char16_t* field, char out[PAIR_CODE_DIGITS + 1]);
