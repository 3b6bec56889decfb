#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Whole numbers as the setting and score edits hold them.

namespace sulmarix {

// Reads the text of a setting edit as a signed 32-bit number. Leading spaces are skipped; then
// either an optional "+" or "-" and decimal digits within -2147483648 ... 2147483647, or, with no
// sign, a "$", "x", "X", "0x" or "0X" prefix and hexadecimal digits taken as a 32-bit pattern
// ("$FFFFFFFF" is -1). Any other text (empty, no digits, a stray or trailing character, a sign
// before a hexadecimal prefix, a value out of range) gives `fallback`.
std::int32_t ReadInteger(std::string_view text, std::int32_t fallback);

// Plain decimal text, with a leading "-" when negative.
std::string WriteInteger(std::int32_t value);

} // namespace sulmarix
