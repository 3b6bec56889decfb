#pragma once

#include "decoder/Decoder.h"
#include "tests/fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace sulmarix::test {

// The whole file's bytes; empty when it cannot be read.
inline std::vector<char> Bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `bytes` as the whole of the file at `path`.
inline void Write(const std::string &path, const std::vector<char> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every frame of the stream from the current position, read in chunks of `chunk` frames.
inline std::vector<float> ReadToEnd(Decoder &decoder, std::size_t chunk = 1000)
{
    const auto channels = static_cast<std::size_t>(decoder.channels());
    std::vector<float> all;
    std::vector<float> buffer(chunk * channels);
    // Bounded, so a decoder that never ends fails instead of hanging.
    const auto limit = static_cast<std::size_t>(decoder.lengthFrames()) + 10 * chunk;
    for (;;) {
        const std::size_t got = decoder.read(buffer.data(), chunk);
        if (got == 0 || got > chunk)
            break;
        all.insert(all.end(), buffer.begin(),
                   buffer.begin() + static_cast<std::ptrdiff_t>(got * channels));
        if (all.size() / channels > limit)
            break;
    }
    return all;
}

} // namespace sulmarix::test
