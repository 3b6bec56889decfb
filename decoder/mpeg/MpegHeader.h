#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace sulmarix {

// One MPEG audio frame header (MPEG 1, 2 or 2.5; layer I, II or III), decoded. The one reading
// of frame headers and ID3v2 tag headers that the sniffing and the frame walk share.
struct MpegFrameHeader
{
    int version = 0; // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
    int layer = 0; // 1, 2 or 3
    bool crc = false;
    int sampleRate = 0;
    int channels = 0;
    int samplesPerFrame = 0;
    // The frame's length in bytes, header included; 0 for a free-format frame, whose length
    // only the next header tells.
    std::int64_t bytes = 0;
    // The bits that stay the same from frame to frame of one stream: version, layer, rate, and
    // in the lowest bit whether the frame is mono.
    std::uint32_t streamKey = 0;

    // Whether a frame with `other`'s header can belong to this one's stream. Mono and stereo
    // frames mix in one stream (libmpg123 converts them), so the channels are not compared.
    bool sameStream(const MpegFrameHeader &other) const
    {
        return (streamKey | 1u) == (other.streamKey | 1u);
    }
};

// The frame header in the four bytes at `bytes`, or nothing when they are no MPEG audio frame
// header (no sync word, a reserved version, layer, bitrate or rate).
std::optional<MpegFrameHeader> ParseMpegFrameHeader(const unsigned char *bytes);

// The size in bytes of the whole ID3v2 tag whose ten-byte header is at `bytes` (the header,
// the body and a footer when it has one), or 0 when the bytes are no ID3v2 tag header.
std::int64_t Id3v2TagBytes(const unsigned char *bytes);

} // namespace sulmarix
