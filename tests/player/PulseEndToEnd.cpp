// End to end through a real sound server: run inside scripts/pulse-session.sh, which starts a
// private PulseAudio whose default sink is the null sink "cap". The player plays two fragments
// of the tone ladder while parec records the sink's monitor; the recording must hold the right
// ladder seconds, as far apart as the two play() calls were.
#include "player/SoundPlayer.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/player/PlayerTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fx = sulmarix::fixtures;

constexpr int RecordRate = 48000;
int failures = 0;

void Check(bool ok, const std::string &what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok)
        ++failures;
}

// The recorder, writing raw 16-bit stereo at 48 kHz to `path`.
pid_t StartRecorder(const std::string &path)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {"parec", "--latency-msec=10", "-d",           "cap.monitor",
                                     "--raw", "--format=s16le",    "--rate=48000", "--channels=2"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "parec", &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::vector<float> ReadMono(const std::string &path)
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
std::vector<Sound> FindSounds(const std::vector<float> &mono)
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

Heard SecondsHeard(const std::vector<float> &mono, const Sound &sound, double from, double to)
{
    const std::size_t frames = RecordRate / 20;
    std::vector<int> seconds;
    for (double t = from; t + 0.05 <= to + 1e-9; t += 0.05) {
        const std::size_t at = sound.begin + static_cast<std::size_t>(t * RecordRate);
        seconds.push_back(at + frames <= mono.size() ? fx::DominantLadderSecond(
                                  mono.data() + at, frames, 1, RecordRate)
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

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

// With an argument, the recording is also copied there, for a closer look.
int main(int argc, char **argv)
{
    sulmarix::testing::TempDir dir;
    const std::string recording = (dir.path() / "recording.raw").string();
    const pid_t recorder = StartRecorder(recording);
    if (recorder <= 0) {
        std::printf("FAILED: cannot start parec\n");
        return 1;
    }
    // The recorder takes a while to connect; play only once it has recorded a steady 300 ms.
    const auto deadline = Clock::now() + 20s;
    std::error_code ignored;
    while (std::filesystem::file_size(recording, ignored) < 4 * RecordRate * 3 / 10
           && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);

    struct Fragment
    {
        int second;
        Clock::time_point played;
        Clock::time_point stopped;
    };
    std::vector<Fragment> fragments = {{3, {}, {}}, {8, {}, {}}};
    {
        sulmarix::SoundPlayer player;
        player.setFileName(fx::FixturePath("ladder-cbr.mp3"));
        player.setAutoDeviceType();
        player.open();
        for (Fragment &fragment : fragments) {
            player.seek(fragment.second * 1000);
            fragment.played = Clock::now();
            player.play();
            std::this_thread::sleep_for(1200ms);
            fragment.stopped = Clock::now();
            player.stop();
            std::this_thread::sleep_for(600ms);
        }
    }
    kill(recorder, SIGTERM);
    int status = 0;
    waitpid(recorder, &status, 0);

    if (argc > 1)
        std::filesystem::copy_file(recording, argv[1],
                                   std::filesystem::copy_options::overwrite_existing);
    const std::vector<float> mono = ReadMono(recording);
    std::printf("recorded %.2f s\n", static_cast<double>(mono.size()) / RecordRate);
    const std::vector<Sound> sounds = FindSounds(mono);
    Check(sounds.size() == fragments.size(),
          "two separate sounds heard (found " + std::to_string(sounds.size()) + ")");
    if (sounds.size() != fragments.size())
        return 1;

    for (std::size_t i = 0; i < fragments.size(); ++i) {
        const Sound &sound = sounds[i];
        const int second = fragments[i].second;
        // The fragment plays 1.2 s from the start of `second`: that second, then 0.2 s of the
        // next, each checked away from the boundaries.
        const Heard first = SecondsHeard(mono, sound, 0.05, 0.95);
        const Heard next = SecondsHeard(mono, sound, 1.03, 1.18);
        Check(first.second == second && first.votes >= first.windows - 1,
              "fragment " + std::to_string(i) + " begins with second " + std::to_string(second)
                      + " (heard " + std::to_string(first.second) + " in "
                      + std::to_string(first.votes) + " of " + std::to_string(first.windows)
                      + " windows)");
        Check(next.second == second + 1 && next.votes >= next.windows - 1,
              "fragment " + std::to_string(i) + " goes on with second " + std::to_string(second + 1)
                      + " (heard " + std::to_string(next.second) + " in "
                      + std::to_string(next.votes) + " of " + std::to_string(next.windows)
                      + " windows)");
        const double heardLength = static_cast<double>(sound.end - sound.begin) / RecordRate;
        const double playedLength = Seconds(fragments[i].stopped - fragments[i].played);
        Check(std::fabs(heardLength - playedLength) < 0.05,
              "fragment " + std::to_string(i) + " lasts as long as it played: heard "
                      + std::to_string(heardLength) + " s, played " + std::to_string(playedLength)
                      + " s");
    }
    const double heardInterval =
            static_cast<double>(sounds[1].begin - sounds[0].begin) / RecordRate;
    const double playedInterval = Seconds(fragments[1].played - fragments[0].played);
    Check(std::fabs(heardInterval - playedInterval) < 0.04,
          "the second fragment starts as long after the first as it was played: heard "
                  + std::to_string(heardInterval) + " s, played " + std::to_string(playedInterval)
                  + " s");
    std::printf("%d passed, %d failed\n", 3 * static_cast<int>(fragments.size()) + 2 - failures,
                failures);
    return failures == 0 ? 0 : 1;
}
