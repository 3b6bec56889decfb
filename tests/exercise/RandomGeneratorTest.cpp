/*
 * Pins the random sequence that follows seeding and the range of bounded draws. The generator's
 * state outlives a single call, so each test starts from a fresh seed; the exercise tests rely on
 * these same fixed values.
 */
#include "exercise/RandomGenerator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace sulmarix {
namespace {

class RandomGeneratorTest : public ::testing::Test
{
protected:
    void SetUp() override { SeedRandomGenerator(); }
};

TEST_F(RandomGeneratorTest, FirstDrawsAfterSeedingAreFixed)
{
    EXPECT_EQ(RandomBelow(1000), 549);
    EXPECT_EQ(RandomBelow(1000), 604);
    EXPECT_EQ(RandomBelow(1000), 986);
}

TEST_F(RandomGeneratorTest, SeedingRestartsTheSequence)
{
    const std::int32_t first = NextRandom();
    NextRandom();
    SeedRandomGenerator();
    EXPECT_EQ(NextRandom(), first);
}

TEST_F(RandomGeneratorTest, ZeroBoundDoesNotAdvance)
{
    EXPECT_EQ(RandomBelow(0), 0);
    // Still 549, the first value after seeding: a bound of 0 used up no draw.
    EXPECT_EQ(RandomBelow(1000), 549);
}

TEST_F(RandomGeneratorTest, BoundOfOneAdvances)
{
    EXPECT_EQ(RandomBelow(1), 0);
    // The second value of the sequence, because a bound of 1 takes a draw even though its result
    // can only be 0.
    EXPECT_EQ(RandomBelow(1000), 604);
}

TEST_F(RandomGeneratorTest, ValuesStayInRange)
{
    const std::int32_t bounds[] = {2,
                                   7,
                                   -1,
                                   -7,
                                   -1000,
                                   std::numeric_limits<std::int32_t>::max(),
                                   std::numeric_limits<std::int32_t>::min()};
    for (const std::int32_t n : bounds) {
        for (int i = 0; i < 1000; ++i) {
            const std::int32_t v = RandomBelow(n);
            ASSERT_GE(v, 0) << "n = " << n;
            // Negating the smallest value would overflow, so only the lower limit is checked for
            // it. For -7 the draws must lie in 0 to 6.
            if (n != std::numeric_limits<std::int32_t>::min()) {
                ASSERT_LT(v, n < 0 ? -n : n) << "n = " << n;
            }
        }
        const std::int32_t r = NextRandom();
        ASSERT_GE(r, 0);
    }
}

} // namespace
} // namespace sulmarix
