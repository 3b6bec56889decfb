#pragma once

// The least an exact length of an mp3 or ADTS file without a trustworthy tag can cost: a walk
// over its frame headers, written here apart from the decoder's own.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sulmarix::bench {

// The reference for an mp3 open: read the file in blocks of 256 KiB and hop from one frame
// header to the next, counting the frames. Returns the count (0 when the walk fails).
inline std::int64_t WalkFrameHeaders(const std::string &path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return 0;
    static const int Kilobits[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                     112, 128, 160, 192, 224, 256, 320, 0};
    static const int Rates[4] = {44100, 48000, 32000, 0};
    std::vector<unsigned char> block(256 * 1024);
    std::int64_t blockStart = 0;
    std::size_t fill = 0;
    std::int64_t at = 0;
    std::int64_t frames = 0;
    for (;;) {
        if (at + 10 > blockStart + static_cast<std::int64_t>(fill)) {
            blockStart = at;
            const ssize_t got = ::pread(descriptor, block.data(), block.size(), at);
            if (got < 4)
                break;
            fill = static_cast<std::size_t>(got);
        }
        const unsigned char *h = block.data() + (at - blockStart);
        if (h[0] == 'I' && h[1] == 'D' && h[2] == '3' && fill >= 10) {
            // The tag before the first frame, and before each file joined on.
            at += 10 + ((h[6] & 0x7f) << 21) + ((h[7] & 0x7f) << 14) + ((h[8] & 0x7f) << 7)
                  + (h[9] & 0x7f);
            continue;
        }
        // MPEG 1 layer III, as the benchmark's files are.
        const int bitrate = Kilobits[h[2] >> 4];
        const int rate = Rates[(h[2] >> 2) & 3];
        if (h[0] != 0xff || (h[1] & 0xfe) != 0xfa || bitrate == 0 || rate == 0)
            break;
        at += 144 * bitrate * 1000 / rate + ((h[2] >> 1) & 1);
        ++frames;
    }
    ::close(descriptor);
    return frames;
}

// The reference: read the file in blocks of 256 KiB and hop from one ADTS header to the next
// by the 13-bit frame length, counting the frames. Returns the count (0 when the walk fails).
inline std::int64_t WalkAdtsHeaders(const std::string &path)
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
        if (at + 7 > blockStart + static_cast<std::int64_t>(fill)) {
            blockStart = at;
            const ssize_t got = ::pread(descriptor, block.data(), block.size(), at);
            if (got < 7)
                break;
            fill = static_cast<std::size_t>(got);
        }
        const unsigned char *h = block.data() + (at - blockStart);
        const int length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
        if (h[0] != 0xff || (h[1] & 0xf6) != 0xf0 || length < 7)
            break;
        at += length;
        ++frames;
    }
    ::close(descriptor);
    return frames;
}

} // namespace sulmarix::bench
