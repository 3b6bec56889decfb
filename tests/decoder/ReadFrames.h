#pragma once

// Reading a decoder's frames into memory, for the decoder tests and the decoder benchmark.

#include "decoder/Decoder.h"

#include <cstddef>
#include <vector>

namespace sulmarix::test {

// Reads `frames` frames from the decoder's position (fewer at the end).
inline std::vector<float> ReadFrames(Decoder &decoder, std::size_t frames)
{
    const auto channels = static_cast<std::size_t>(decoder.channels());
    std::vector<float> samples(frames * channels);
    std::size_t got = 0;
    while (got < frames) {
        const std::size_t n = decoder.read(samples.data() + got * channels, frames - got);
        if (n == 0)
            break;
        got += n;
    }
    samples.resize(got * channels);
    return samples;
}

} // namespace sulmarix::test
