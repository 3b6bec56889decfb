#pragma once

// The least an exact length of an mp3 or ADTS file without a trustworthy tag can cost: a walk
// over its frame headers, written here apart from the decoder's own.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sulmarix::bench {

// What a walk finds at a header: how far on the next one is (0 where the walk ends), and
// whether a frame stands there (else a tag, passed over).
struct Hop
{
    std::int64_t bytes = 0;
    bool frame = false;
};

// Reads the file in blocks of 256 KiB and hops from one header to the next: `hop` is given the
// `headerBytes` at each place and says where the next one is. Returns the count of frames (0
// when the walk fails).
template<typename HopAt>
std::int64_t WalkHeaders(const std::string &path, std::int64_t headerBytes, HopAt hop)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return 0;
    std::vector<unsigned char> block(256 * 1024);
    std::int64_t blockStart = 0;
    std::size_t fill = 0;
    std::int64_t at = 0;
    std::int64_t frames = 0;
    for (;;) {
        if (at + headerBytes > blockStart + static_cast<std::int64_t>(fill)) {
            blockStart = at;
            const ssize_t got = ::pread(descriptor, block.data(), block.size(), at);
            if (got < headerBytes)
                break;
            fill = static_cast<std::size_t>(got);
        }
        const Hop next = hop(block.data() + (at - blockStart));
        if (next.bytes <= 0)
            break;
        at += next.bytes;
        frames += next.frame ? 1 : 0;
    }
    ::close(descriptor);
    return frames;
}

// The reference for an mp3 open: the frames counted by their headers, the ID3v2 tags before the
// first and before each file joined on passed over.
inline std::int64_t WalkFrameHeaders(const std::string &path)
{
    return WalkHeaders(path, 10, [](const unsigned char *h) -> Hop {
        static const int Kilobits[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                         112, 128, 160, 192, 224, 256, 320, 0};
        static const int Rates[4] = {44100, 48000, 32000, 0};
        if (h[0] == 'I' && h[1] == 'D' && h[2] == '3')
            return {10 + ((h[6] & 0x7f) << 21) + ((h[7] & 0x7f) << 14) + ((h[8] & 0x7f) << 7)
                            + (h[9] & 0x7f),
                    false};
        // MPEG 1 layer III, as the benchmark's files are.
        const int bitrate = Kilobits[h[2] >> 4];
        const int rate = Rates[(h[2] >> 2) & 3];
        if (h[0] != 0xff || (h[1] & 0xfe) != 0xfa || bitrate == 0 || rate == 0)
            return {};
        return {144 * bitrate * 1000 / rate + ((h[2] >> 1) & 1), true};
    });
}

// The reference for an ADTS open: the frames counted by the 13-bit frame length of their
// headers.
inline std::int64_t WalkAdtsHeaders(const std::string &path)
{
    return WalkHeaders(path, 7, [](const unsigned char *h) -> Hop {
        const int length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
        if (h[0] != 0xff || (h[1] & 0xf6) != 0xf0 || length < 7)
            return {};
        return {length, true};
    });
}

} // namespace sulmarix::bench
