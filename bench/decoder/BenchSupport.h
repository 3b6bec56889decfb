#pragma once

// What the decoder benchmark's tables share.

#include "tests/decoder/ReadFrames.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace sulmarix::bench {

using Clock = std::chrono::steady_clock;

inline double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The middle of the figures (the upper one of an even count); 0 for none.
inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The peak resident memory of this process so far, in MiB.
inline double PeakMemoryMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0.0;
}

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
