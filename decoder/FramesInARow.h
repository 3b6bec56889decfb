#pragma once

#include <cstdint>

namespace sulmarix {

// Frames in a row, each header where the one before it ends, that make a stream where a walk
// or a sniff looks for one: noise passes for one frame header now and then, for three in a row
// next to never. The one such check that the MPEG audio and ADTS walks and the sniffing share.
constexpr int FramesInARow = 3;

// Whether a stream of frames goes on at `at`: FramesInARow frames in a row, or fewer that end
// where the stream may end. `frameBytes(at)` is the length of the frame of the stream whose
// header is at `at`, or 0 where there is none (no header, one of another stream, a frame past
// the data); `mayEndAt(at)` whether the stream may end at `at` (the end of the file, a tag).
template<typename FrameBytes, typename MayEndAt>
bool FramesFollowAt(std::int64_t at, FrameBytes &&frameBytes, MayEndAt &&mayEndAt)
{
    for (int i = 0; i < FramesInARow; ++i) {
        const std::int64_t bytes = frameBytes(at);
        if (bytes <= 0)
            return i > 0 && mayEndAt(at);
        at += bytes;
    }
    return true;
}

} // namespace sulmarix
