#include "decoder/mpeg/MpegHeader.h"

#include <array>
#include <cstring>

namespace sulmarix {

namespace {

constexpr std::array<std::array<int, 16>, 5> Kilobits = {{
        // MPEG 1 layer I, II, III
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
        // MPEG 2 and 2.5 layer I, then II and III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
}};

constexpr std::array<int, 3> Mpeg1Rates = {44100, 48000, 32000};

} // namespace

std::optional<MpegFrameHeader> ParseMpegFrameHeader(const unsigned char *b)
{
    if (b[0] != 0xff || (b[1] & 0xe0) != 0xe0)
        return std::nullopt;
    const int version = (b[1] >> 3) & 3;
    const int layerBits = (b[1] >> 1) & 3;
    const int bitrateIndex = b[2] >> 4;
    const int rateIndex = (b[2] >> 2) & 3;
    if (version == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    MpegFrameHeader header;
    header.version = version;
    header.layer = 4 - layerBits;
    header.crc = (b[1] & 1) == 0;
    const bool mpeg1 = version == 3;
    const int shift = mpeg1 ? 0 : (version == 2 ? 1 : 2);
    header.sampleRate = Mpeg1Rates[static_cast<std::size_t>(rateIndex)] >> shift;
    header.channels = (b[3] >> 6) == 3 ? 1 : 2;
    header.samplesPerFrame = header.layer == 1 ? 384 : (header.layer == 2 || mpeg1 ? 1152 : 576);
    header.streamKey = ((std::uint32_t{b[1]} & 0x1eu) << 8) | (std::uint32_t{b[2]} & 0x0cu)
                       | (header.channels == 1 ? 1u : 0u);

    const int table = mpeg1 ? header.layer - 1 : (header.layer == 1 ? 3 : 4);
    const std::int64_t bitrate = std::int64_t{Kilobits[static_cast<std::size_t>(table)]
                                                      [static_cast<std::size_t>(bitrateIndex)]}
                                 * 1000;
    const int padding = (b[2] >> 1) & 1;
    // Bytes per frame: the frame's bits (samples times bitrate over rate) in slots of four bytes
    // for layer I, of one byte for the others.
    if (bitrate == 0)
        header.bytes = 0;
    else if (header.layer == 1)
        header.bytes = (12 * bitrate / header.sampleRate + padding) * 4;
    else
        header.bytes = header.samplesPerFrame / 8 * bitrate / header.sampleRate + padding;
    return header;
}

std::int64_t Id3v2TagBytes(const unsigned char *b)
{
    // "ID3", a version (never 0xff), flags, then a 28-bit size in four bytes of seven bits.
    if (std::memcmp(b, "ID3", 3) != 0 || b[3] == 0xff || b[4] == 0xff
        || ((b[6] | b[7] | b[8] | b[9]) & 0x80) != 0)
        return 0;
    const std::int64_t body = (std::int64_t{b[6]} << 21) | (std::int64_t{b[7]} << 14)
                              | (std::int64_t{b[8]} << 7) | std::int64_t{b[9]};
    const bool footer = (b[5] & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

} // namespace sulmarix
