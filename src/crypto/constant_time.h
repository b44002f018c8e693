// Comparing secrets (proofs, tags, MACs) without leaking where they differ:
// every byte is looked at, whatever the earlier bytes held.
#pragma once
#include <cstddef>

// Returns 1 when the `length` bytes at `a` and `b` are equal, 0 otherwise.
// The time taken depends on `length` only.
int constant_time_equal(const void* a, const void* b, size_t length);
