// Handling of secrets in memory: wiping them so that the compiler cannot
// leave the bytes behind, and comparing them without a timing that tells
// where they first differ.
#pragma once
#include <cstddef>

// Overwrites `length` bytes at `data` with zeros. The stores are made
// through a volatile pointer, so they stay even when the buffer is never
// read again.
void secure_zero(void* data, size_t length);

// Whether the `length` bytes at `a` and `b` are equal. Always reads all
// `length` bytes of both, so the time taken does not depend on where they
// differ. `length` 0 compares equal.
bool constant_time_equal(const void* a, const void* b, size_t length);
