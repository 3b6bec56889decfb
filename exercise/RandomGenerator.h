#pragma once

#include <cstdint>

// The process-wide pseudo-random sequence that places the fragments. It starts from the same
// state in every run, so the same file and settings give the same fragments each time.

namespace sulmarix {

// Sets the sequence to its start. The program calls it once, before the window exists.
void SeedRandomGenerator();

// The next value, 0 ... 2^31 - 1.
std::int32_t NextRandom();

// 0 for n = 0 without advancing the sequence; otherwise NextRandom() mod n, in 0 ... |n| - 1.
std::int32_t RandomBelow(std::int32_t n);

} // namespace sulmarix
