/*
 * Pins down which texts ReadInteger accepts as a 32-bit signed integer and how WriteInteger prints
 * one. A table of named texts drives one parameterized test, where a refused text must give back
 * the shared fallback. Separate tests vary that fallback, check the printed form, and feed printed
 * text back to the reader, so the two functions must agree up to both ends of the range.
 */
#include "exercise/IntegerText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace sulmarix {
namespace {

// No row's text spells 77, so getting it back means the text was refused. A row that legitimately
// read as 77 could not tell the two apart.
constexpr std::int32_t Fallback = 77;

struct ReadCase
{
    // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
    // no spaces or punctuation.
    const char *name;
    // A std::string keeps its length, which the EmbeddedNul row needs: as a C string, "1\0" would
    // end after the 1 and read as a valid number.
    std::string text;
    std::int32_t expected;
};

// GoogleTest's messages name the row.
void PrintTo(const ReadCase &row, std::ostream *out)
{
    *out << row.name;
}

class ReadIntegerTest : public ::testing::TestWithParam<ReadCase>
{ };

TEST_P(ReadIntegerTest, Reads)
{
    EXPECT_EQ(ReadInteger(GetParam().text, Fallback), GetParam().expected)
            << "text \"" << GetParam().text << "\"";
}

constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();

// Decimal is limited by value, not digit count: 0002147483647 still reads. Hexadecimal gives the
// 32-bit pattern, so $FFFFFFFF is -1, while $100000000 needs a 33rd bit and is refused. A sign
// goes with decimal only.
INSTANTIATE_TEST_SUITE_P(
        Texts, ReadIntegerTest,
        ::testing::Values(
                // Decimal, with and without a sign.
                ReadCase{"Zero", "0", 0}, ReadCase{"Plain", "15", 15},
                ReadCase{"LeadingZeros", "007", 7}, ReadCase{"Plus", "+12", 12},
                ReadCase{"Minus", "-12", -12}, ReadCase{"MinusZero", "-0", 0},
                ReadCase{"Largest", "2147483647", Max}, ReadCase{"Smallest", "-2147483648", Min},
                ReadCase{"LargestWithZeros", "0002147483647", Max},
                ReadCase{"OneAboveLargest", "2147483648", Fallback},
                ReadCase{"OneBelowSmallest", "-2147483649", Fallback},
                ReadCase{"FarOutOfRange", "99999999999999999999999", Fallback},
                // Hexadecimal prefixes in both cases, digits in both cases.
                ReadCase{"Dollar", "$1F", 31}, ReadCase{"LowerX", "x1f", 31},
                ReadCase{"UpperX", "X1F", 31}, ReadCase{"ZeroLowerX", "0x1F", 31},
                ReadCase{"ZeroUpperX", "0XaB", 171}, ReadCase{"AllBitsSet", "$FFFFFFFF", -1},
                ReadCase{"TopBitOnly", "0x80000000", Min},
                ReadCase{"LargestPositivePattern", "$7fffffff", Max},
                ReadCase{"HexLeadingZeros", "$000000001", 1},
                ReadCase{"NineHexDigits", "$100000000", Fallback},
                ReadCase{"PlusBeforeDollar", "+$1", Fallback},
                ReadCase{"MinusBeforeDollar", "-$1", Fallback},
                ReadCase{"MinusBeforeZeroX", "-0x1", Fallback},
                ReadCase{"DoubleZeroX", "00x1", Fallback},
                ReadCase{"NotAHexDigit", "$1G", Fallback},
                ReadCase{"DollarAfterDigits", "1$", Fallback},
                // Blanks, missing digits and stray characters.
                ReadCase{"LeadingSpaces", "  12", 12}, ReadCase{"OneLeadingSpace", " 12", 12},
                ReadCase{"SpacesBeforeHex", "  $10", 16},
                ReadCase{"TrailingBlank", "12 ", Fallback},
                ReadCase{"SpaceAfterSign", "- 1", Fallback},
                ReadCase{"LeadingTab", "\t12", Fallback}, ReadCase{"Empty", "", Fallback},
                ReadCase{"OnlySpaces", "   ", Fallback}, ReadCase{"LoneMinus", "-", Fallback},
                ReadCase{"LonePlus", "+", Fallback}, ReadCase{"LoneDollar", "$", Fallback},
                ReadCase{"LoneZeroX", "0x", Fallback}, ReadCase{"LoneX", "X", Fallback},
                ReadCase{"TwoSigns", "--1", Fallback}, ReadCase{"Fraction", "1.5", Fallback},
                ReadCase{"Letters", "abc", Fallback},
                ReadCase{"Cyrillic", "\xd0\xb4\xd0\xb2\xd0\xb0", Fallback},
                ReadCase{"EmbeddedNul", std::string("1\0", 2), Fallback}),
        [](const ::testing::TestParamInfo<ReadCase> &row) { return row.param.name; });

// The table uses a single fallback, so a reader with that number built in would pass it; two other
// values rule this out.
TEST(ReadIntegerFallbackTest, FallbackIsReturnedAsGiven)
{
    EXPECT_EQ(ReadInteger("junk", 15), 15);
    EXPECT_EQ(ReadInteger("junk", -3), -3);
    EXPECT_EQ(ReadInteger("4", 15), 4);
}

TEST(WriteIntegerTest, WritesPlainDecimal)
{
    EXPECT_EQ(WriteInteger(0), "0");
    EXPECT_EQ(WriteInteger(15), "15");
    EXPECT_EQ(WriteInteger(-7), "-7");
    EXPECT_EQ(WriteInteger(Max), "2147483647");
    // The smallest value has no positive counterpart in 32 bits, so code that negates before
    // printing would overflow here.
    EXPECT_EQ(WriteInteger(Min), "-2147483648");
}

TEST(WriteIntegerTest, ReadsBackWhatItWrites)
{
    // The fallback is not among these values, so a refused text cannot pass for a match.
    for (const std::int32_t value : {Min, Min + 1, -1000, -1, 0, 1, 999, Max - 1, Max})
        EXPECT_EQ(ReadInteger(WriteInteger(value), Fallback), value);
}

} // namespace
} // namespace sulmarix
