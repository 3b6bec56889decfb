#include "exercise/RandomGenerator.h"

namespace sulmarix {

namespace {

// Multiplier: high word 0x0000015A, low word 0x00004E35; increment 1.
constexpr std::uint64_t Multiplier = (std::uint64_t{0x0000015A} << 32) | 0x00004E35u;

std::uint64_t RandomGenerator = 0;

} // namespace

void SeedRandomGenerator()
{
    // The state starts at 1; its low word then takes one step of the runtime's small 32-bit
    // generator, low * 0x015A4E35 + 1, while the high word stays 0.
    const std::uint32_t low = 1u * 0x015A4E35u + 1u;
    RandomGenerator = low;
}

std::int32_t NextRandom()
{
    RandomGenerator = RandomGenerator * Multiplier + 1u; // modulo 2^64
    return static_cast<std::int32_t>((RandomGenerator >> 32) & 0x7FFFFFFFu);
}

std::int32_t RandomBelow(std::int32_t n)
{
    if (n == 0)
        return 0;
    const std::int32_t r = NextRandom();
    // r >= 0, so the truncating remainder is never negative, whatever the sign of n.
    return r % n;
}

} // namespace sulmarix
