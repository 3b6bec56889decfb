#pragma once

// What the decoder benchmark's tables share.

#include "tests/decoder/ReadFrames.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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

// A figure of this process's memory from /proc/self/status ("VmHWM:", "VmRSS:"), in MiB.
inline double StatusMiB(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + field.size(), nullptr) / 1024.0;
    return 0.0;
}

// The peak resident memory of this process so far, in MiB.
inline double PeakMemoryMiB()
{
    return StatusMiB("VmHWM:");
}

// The resident memory of this process now, in MiB.
inline double ResidentMiB()
{
    return StatusMiB("VmRSS:");
}

// Runs `measure` in a child process of its own (so its peak memory is its own) and hands back
// what it wrote into a plain struct; `failed` is set when the child died.
template<typename Figures>
Figures InChild(const std::function<void(Figures &)> &measure)
{
    Figures figures{};
    int ends[2];
    if (::pipe(ends) != 0) {
        figures.failed = true;
        return figures;
    }
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        Figures made{};
        measure(made);
        const ssize_t written = ::write(ends[1], &made, sizeof made);
        ::_exit(written == static_cast<ssize_t>(sizeof made) ? 0 : 1);
    }
    ::close(ends[1]);
    const ssize_t got = ::read(ends[0], &figures, sizeof figures);
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof figures)) {
        figures = Figures{};
        figures.failed = true;
    }
    return figures;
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
