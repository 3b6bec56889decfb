#pragma once

#include <cstdint>

// Integers as the containers store them: big-endian (MP4 boxes, MPEG and ADTS headers, Info
// tags) and little-endian (RIFF chunks). The one reading of them that the walks and the
// timelines share.

namespace sulmarix {

inline std::uint32_t ReadBigEndian32(const unsigned char *b)
{
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8
           | std::uint32_t{b[3]};
}

inline std::uint64_t ReadBigEndian64(const unsigned char *b)
{
    return std::uint64_t{ReadBigEndian32(b)} << 32 | ReadBigEndian32(b + 4);
}

inline void WriteBigEndian32(unsigned char *b, std::uint32_t value)
{
    b[0] = static_cast<unsigned char>(value >> 24);
    b[1] = static_cast<unsigned char>(value >> 16);
    b[2] = static_cast<unsigned char>(value >> 8);
    b[3] = static_cast<unsigned char>(value);
}

inline std::uint16_t ReadLittleEndian16(const unsigned char *b)
{
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

inline std::uint32_t ReadLittleEndian32(const unsigned char *b)
{
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16
           | std::uint32_t{b[3]} << 24;
}

} // namespace sulmarix
