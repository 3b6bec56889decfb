#pragma once

// What the decoder benchmark's tables share.

#include "tests/decoder/ReadFrames.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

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

using test::ReadFrames;

} // namespace sulmarix::bench
