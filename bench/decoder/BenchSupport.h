#pragma once

// What the decoder benchmark's tables share.

#include "decoder/Decoder.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace sulmarix::bench {

// `path` as one word for the shell, whatever it holds.
inline std::string Quoted(const std::string &path)
{
    std::string quoted = "'";
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The duration ffprobe reads from the container, in seconds; NaN when it says none.
inline double FfprobeSeconds(const std::string &path)
{
    const std::string command = std::string(SULMARIX_FFPROBE_PATH)
                                + " -v error -show_entries format=duration -of csv=p=0 "
                                + Quoted(path);
    std::FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nan("");
    char buffer[128] = {};
    const bool got = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    ::pclose(pipe);
    return got ? std::strtod(buffer, nullptr) : std::nan("");
}

// Up to `frames` frames from the decoder's position; fewer at the end.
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

} // namespace sulmarix::bench
