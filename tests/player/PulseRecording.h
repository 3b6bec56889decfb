#pragma once

// Recording what a private PulseAudio server plays (scripts/pulse-session.sh), and finding the
// tone ladder's seconds in it.
#include "tests/fixtures/Fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

extern char **environ;

namespace sulmarix::test {

inline constexpr int RecordRate = 48000;
// The recorder, writing raw 16-bit stereo at 48 kHz to `path`.
inline pid_t StartRecorder(const std::string &path)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // It says so when its server goes away, which one of the tests makes happen.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"parec", "--latency-msec=10", "-d",           "cap.monitor",
                                     "--raw", "--format=s16le",    "--rate=48000", "--channels=2"};
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "parec", &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline std::vector<float> ReadMono(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<float> mono(bytes.size() / 4);
    for (std::size_t i = 0; i < mono.size(); ++i) {
        std::int16_t left = 0;
        std::int16_t right = 0;
        std::memcpy(&left, bytes.data() + 4 * i, 2);
        std::memcpy(&right, bytes.data() + 4 * i + 2, 2);
        mono[i] = (static_cast<float>(left) + static_cast<float>(right)) / 65536.0f;
    }
    return mono;
}

struct Sound
{
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Stretches of sound separated by at least 100 ms of silence.
inline std::vector<Sound> FindSounds(const std::vector<float> &mono)
{
    constexpr float Threshold = 0.05f;
    const std::size_t quietGap = RecordRate / 10;
    std::vector<Sound> sounds;
    std::size_t lastLoud = 0;
    bool any = false;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        if (std::fabs(mono[i]) < Threshold)
            continue;
        if (!any || i - lastLoud > quietGap)
            sounds.push_back(Sound{i, i + 1});
        sounds.back().end = i + 1;
        lastLoud = i;
        any = true;
    }
    return sounds;
}

// The ladder second most 50 ms windows from `from` to `to` (seconds into the sound) agree on,
// and how many of them do: a dropout of the server under load may spoil one window, not most.
struct Heard
{
    int second = -1;
    int votes = 0;
    int windows = 0;
};

inline Heard SecondsHeard(const std::vector<float> &mono, const Sound &sound, double from,
                          double to)
{
    const std::size_t frames = RecordRate / 20;
    std::vector<int> seconds;
    for (double t = from; t + 0.05 <= to + 1e-9; t += 0.05) {
        const std::size_t at = sound.begin + static_cast<std::size_t>(t * RecordRate);
        seconds.push_back(at + frames <= mono.size()
                                  ? DominantLadderSecond(mono.data() + at, frames, 1, RecordRate)
                                  : -1);
    }
    Heard heard;
    heard.windows = static_cast<int>(seconds.size());
    for (int candidate : seconds) {
        const auto votes = static_cast<int>(std::count(seconds.begin(), seconds.end(), candidate));
        if (votes > heard.votes)
            heard = Heard{candidate, votes, heard.windows};
    }
    return heard;
}

} // namespace sulmarix::test
