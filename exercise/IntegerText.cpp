/*
 * Converts between edit text and signed 32-bit integers. Reading skips leading spaces, takes a
 * sign or a hexadecimal prefix, then accumulates digits in 64 bits; any other character, trailing
 * spaces included, or a value out of range gives the caller's fallback.
 */
#include "exercise/IntegerText.h"

namespace sulmarix {

namespace {

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::int32_t ReadInteger(std::string_view text, std::int32_t fallback)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i == text.size())
        return fallback;

    bool negative = false;
    bool hexadecimal = false;
    const char first = text[i];
    // A sign and a hexadecimal prefix exclude each other: "-$10" goes on to the decimal loop,
    // which rejects the "$".
    if (first == '+' || first == '-') {
        negative = first == '-';
        ++i;
    } else if (first == '$' || first == 'x' || first == 'X') {
        hexadecimal = true;
        ++i;
    } else if (first == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hexadecimal = true;
        i += 2;
    }
    if (i == text.size())
        return fallback; // a sign or a prefix with no digits

    if (hexadecimal) {
        std::uint64_t pattern = 0;
        for (; i < text.size(); ++i) {
            const int digit = HexDigitValue(text[i]);
            if (digit < 0)
                return fallback;
            pattern = pattern * 16 + static_cast<std::uint64_t>(digit);
            // Checked after each digit, so the 64-bit sum cannot wrap however long the text is.
            // "$FFFFFFFF" passes and reads as -1.
            if (pattern > 0xFFFFFFFFu)
                return fallback;
        }
        // The 32 bits as they stand: from 0x80000000 on the number is negative.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(pattern));
    }

    // The negative range reaches one further: "-2147483648" is accepted, "2147483648" gives the
    // fallback.
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return fallback;
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        if (magnitude > limit)
            return fallback;
    }
    // Negated in 64 bits, because 2147483648 does not fit in 32 signed bits before its sign is
    // applied.
    const auto value = static_cast<std::int64_t>(magnitude);
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::string WriteInteger(std::int32_t value)
{
    return std::to_string(value);
}

} // namespace sulmarix
