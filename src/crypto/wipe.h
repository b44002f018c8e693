// Handling of secrets in memory: wiping them so that the compiler cannot
// leave the bytes behind, and comparing them without a timing that tells
// where they first differ.
#pragma once
#include <cstddef>

// Overwrites `length` bytes at `data` with zeros. The stores are made
// through a volatile pointer, so they stay even when the buffer is never
// read again.
void secure_zero(void* data, size_t length);

// Compares secrets (proofs, tags, MACs) without leaking where they differ:
// returns 1 when the `length` bytes at `a` and `b` are equal, 0 otherwise
// (`length` 0 compares equal). Every byte is looked at, whatever the
// earlier bytes held, so the time taken depends on `length` only.
int constant_time_equal(const void* a, const void* b, size_t length);
