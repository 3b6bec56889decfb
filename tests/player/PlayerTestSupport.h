#pragma once

#include "player/SoundPlayer.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/player/SyntheticDecoder.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace sulmarix::test {

// Sends the sound output of every player opened from now on in this process to a file, through
// SDL's disk driver, which writes exactly the bytes the device is given, in real time. SDL reads
// these variables when its audio starts, which the player does at each open.
class DiskCapture
{
public:
    DiskCapture()
        : file_(dir_.path() / "output.raw")
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
    }

    const std::filesystem::path &file() const { return file_; }

    // What the device received; read once the player has closed its file (SDL buffers the file).
    std::vector<float> samples() const
    {
        std::ifstream in(file_, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        std::vector<float> out(bytes.size() / sizeof(float));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
        return out;
    }

private:
    TempFolder dir_;
    std::filesystem::path file_;
};

// A stretch of consecutive counter frames in a recording.
struct Run
{
    std::int64_t first = 0;
    std::int64_t count = 0;
    std::int64_t last() const { return first + count - 1; }
};

struct CounterRecording
{
    std::vector<Run> runs;
    // Frames whose channels disagree or that no counter frame explains.
    std::int64_t badFrames = 0;
    std::int64_t soundFrames = 0;
};

// Cuts a recording of counter signals into runs of consecutive frames. A jump always ends a run;
// silence ends one only with `splitAtSilence` (without it, a late period of the output does not
// count as a break).
inline CounterRecording ReadCounter(const std::vector<float> &samples, int channels,
                                    std::int64_t base, bool splitAtSilence)
{
    CounterRecording result;
    const auto width = static_cast<std::size_t>(channels);
    bool inRun = false;
    for (std::size_t i = 0; i + width <= samples.size(); i += width) {
        const std::int64_t frame = CounterFrame(base, samples[i]);
        if (frame < 0) {
            if (splitAtSilence)
                inRun = false;
            continue;
        }
        ++result.soundFrames;
        for (std::size_t c = 1; c < width; ++c)
            if (samples[i + c] != CounterSample(base, frame, static_cast<int>(c))) {
                ++result.badFrames;
                break;
            }
        if (inRun && frame == result.runs.back().last() + 1) {
            ++result.runs.back().count;
        } else {
            result.runs.push_back(Run{frame, 1});
            inRun = true;
        }
    }
    return result;
}

// The threads of this process by name, each with how often it has been switched to (each
// switch a wake-up).
inline std::multimap<std::string, long> ThreadsOfThisProcess()
{
    std::multimap<std::string, long> threads;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line;
        std::string name;
        long switches = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0)
                name = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.rfind("voluntary_ctxt_switches:", 0) == 0
                     || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                switches += std::stol(line.substr(line.find(':') + 1));
        }
        threads.emplace(name, switches);
    }
    return threads;
}

// True when a shared object whose path contains `name` is mapped into this process.
inline bool Mapped(const std::string &name)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos)
            return true;
    return false;
}

// Waits until `condition` holds; false on timeout.
template<typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits until the player has handed at least `frames` frames to its output; false on timeout.
inline bool WaitForHanded(const SoundPlayer &player, std::int64_t frames,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (player.framesHandedToOutput() < frames) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace sulmarix::test
