// End to end through a real sound server: run inside scripts/pulse-session.sh, which starts a
// private PulseAudio whose default sink is the null sink "cap". The player plays two fragments
// of the tone ladder while parec records the sink's monitor; the recording must hold the right
// ladder seconds, as far apart as the two play() calls were. While it plays, the server lists
// the stream under the desktop entry's name, icon and id, with the file's name; and the player,
// given a home folder of its own with no cookie in it, leaves that folder empty.
#include "player/SoundPlayer.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/player/PulseRecording.h"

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
using namespace sulmarix::test;

int failures = 0;

void Check(bool ok, const std::string &what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok)
        ++failures;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// What the server says of the streams playing, as pactl lists them. pactl is itself a client
// of the server, so it runs with the home folder the session had, not the player's.
std::string SinkInputs(const std::string &home)
{
    const std::string command = "HOME='" + home + "' pactl list sink-inputs 2>/dev/null";
    std::string text;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, got);
        pclose(pipe);
    }
    return text;
}

} // namespace

// With an argument, the recording is also copied there, for a closer look.
int main(int argc, char **argv)
{
    sulmarix::test::TempFolder dir;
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
    // The player's own home folder, empty, and no other place to look for a configuration; set
    // while no thread runs.
    const char *sessionHome = std::getenv("HOME");
    const std::string originalHome = sessionHome != nullptr ? sessionHome : "/";
    sulmarix::test::TempFolder home;
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    std::string listed;
    std::string renamed;
    std::int64_t dropouts = -1;
    {
        sulmarix::SoundPlayer player;
        player.setFileName(FixturePath("ladder-cbr.mp3"));
        player.setAutoDeviceType();
        const bool pulseBefore = Mapped("libpulse.so") || Mapped("sulmarix_pulse");
        player.open();
        Check(!pulseBefore && Mapped("sulmarix_pulse") && Mapped("libpulse.so"),
              "libpulse is loaded at the first open, not before");
        Check(!Mapped("libSDL2") && !Mapped("sulmarix_sdl"),
              "SDL is not loaded where the sound server answers");
        for (Fragment &fragment : fragments) {
            player.seek(fragment.second * 1000);
            fragment.played = Clock::now();
            player.play();
            if (listed.empty()) {
                std::this_thread::sleep_for(300ms);
                listed = SinkInputs(originalHome);
                std::this_thread::sleep_for(900ms);
            } else {
                std::this_thread::sleep_for(1200ms);
            }
            fragment.stopped = Clock::now();
            player.stop();
            std::this_thread::sleep_for(600ms);
        }
        // The server's buffer is deeper than what a seek decodes before it returns: filling it
        // must never hand out silence in place of the file.
        dropouts = player.dropouts();
        // The next file of the same rate and channels plays through the same stream, renamed.
        player.setFileName(FixturePath("ladder.flac"));
        player.open();
        std::this_thread::sleep_for(300ms);
        renamed = SinkInputs(originalHome);
    }
    Check(renamed.find("media.name = \"ladder.flac\"") != std::string::npos
                  && renamed.find("ladder-cbr.mp3") == std::string::npos,
          "the stream kept for the next file is named after it");
    Check(dropouts == 0, "no period ran short (dropouts: " + std::to_string(dropouts) + ")");
    // As resources/sulmarix.desktop names the program.
    for (const char *property :
         {"application.name = \"SULMARIX\"", "application.icon_name = \"sulmarix\"",
          "application.id = \"sulmarix\"", "media.role = \"music\"",
          "media.name = \"ladder-cbr.mp3\""})
        Check(listed.find(property) != std::string::npos,
              std::string("the server lists the stream with ") + property);
    Check(std::filesystem::is_empty(home.path()),
          "nothing was written in the home folder (no cookie, no folder)");
    setenv("HOME", originalHome.c_str(), 1);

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
    std::printf("%d passed, %d failed\n", 3 * static_cast<int>(fragments.size()) + 12 - failures,
                failures);
    return failures == 0 ? 0 : 1;
}
