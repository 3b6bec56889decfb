// End to end through a sound server that goes away and comes back: run inside
// scripts/pulse-session.sh, which starts a private PulseAudio and lets the test stop and start
// it again. The server is killed while a fragment plays; the player goes on silently in real
// time, also for a fragment played while there is no server; once the server is back, the next
// fragment is heard, from the right second, without the file being opened again.
#include "player/SoundPlayer.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/player/PulseRecording.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;
using namespace sulmarix::test;
using Clock = std::chrono::steady_clock;

constexpr int FileRate = 44100; // ladder-cbr.mp3

int passed = 0;
int failures = 0;

void Check(bool ok, const std::string &what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    ++(ok ? passed : failures);
}

bool Server(const char *what)
{
    const char *script = std::getenv("SULMARIX_PULSE_SESSION");
    if (script == nullptr)
        return false;
    const std::string command = std::string("bash '") + script + "' " + what;
    return std::system(command.c_str()) == 0;
}

// A recorder of the server's sink, steady before it returns.
pid_t StartSteadyRecorder(const std::string &path)
{
    const pid_t pid = StartRecorder(path);
    const auto deadline = Clock::now() + 20s;
    std::error_code ignored;
    while (pid > 0 && std::filesystem::file_size(path, ignored) < 4 * RecordRate * 3 / 10
           && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return pid;
}

void EndRecorder(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

// How fast the position moves while the player plays silently, in file frames per second.
double SilentPace(const sulmarix::SoundPlayer &player)
{
    const auto t0 = Clock::now();
    const std::int64_t h0 = player.framesHandedToOutput();
    std::this_thread::sleep_for(500ms);
    const std::int64_t h1 = player.framesHandedToOutput();
    return static_cast<double>(h1 - h0) / std::chrono::duration<double>(Clock::now() - t0).count();
}

void CheckHeard(const std::vector<float> &mono, const Sound &sound, int second, double from,
                double to, const std::string &what)
{
    const Heard heard = SecondsHeard(mono, sound, from, to);
    Check(heard.second == second && heard.votes >= heard.windows - 1,
          what + ": second " + std::to_string(second) + " (heard " + std::to_string(heard.second)
                  + " in " + std::to_string(heard.votes) + " of " + std::to_string(heard.windows)
                  + " windows)");
}

} // namespace

int main()
{
    if (std::getenv("SULMARIX_PULSE_SESSION") == nullptr) {
        std::printf("FAILED: run inside scripts/pulse-session.sh\n");
        return 1;
    }
    TempFolder dir;
    const std::string before = (dir.path() / "before.raw").string();
    const std::string after = (dir.path() / "after.raw").string();
    const pid_t first = StartSteadyRecorder(before);
    if (first <= 0) {
        std::printf("FAILED: cannot start parec\n");
        return 1;
    }
    {
        sulmarix::SoundPlayer player;
        player.setFileName(FixturePath("ladder-cbr.mp3"));
        player.setAutoDeviceType();
        player.open();
        Check(player.hasSoundDevice(), "the file plays through the server");

        // Heard: second 3 and a little of 4.
        player.seek(3000);
        player.play();
        std::this_thread::sleep_for(1200ms);
        player.stop();
        std::this_thread::sleep_for(600ms);

        // The server is killed half a second into second 6. The server holds up to two seconds
        // of the file ahead of what is heard, which are lost with it; the position goes on
        // from there, so the fragment starts far enough from the end to go on for a while.
        player.seek(6000);
        player.play();
        std::this_thread::sleep_for(500ms);
        Check(Server("--stop-server"), "the server is stopped");
        EndRecorder(first);
        Check(WaitUntil([&] { return !player.hasSoundDevice(); }, 5s),
              "the lost device is noticed while it plays");
        const double lostPace = SilentPace(player);
        Check(lostPace > FileRate * 0.8 && lostPace < FileRate * 1.2,
              "after the loss the position goes on in real time: " + std::to_string(lostPace)
                      + " frames/s");
        player.stop();

        // With no server at all: silently, in real time.
        player.seek(5000);
        player.play();
        const double noServerPace = SilentPace(player);
        player.stop();
        Check(!player.hasSoundDevice(), "without a server the player plays silently");
        Check(noServerPace > FileRate * 0.8 && noServerPace < FileRate * 1.2,
              "without a server the position goes on in real time: " + std::to_string(noServerPace)
                      + " frames/s");

        Check(Server("--start-server"), "the server is started again");
        const pid_t second = StartSteadyRecorder(after);
        // Heard again: second 8 and a little of 9.
        player.seek(8000);
        player.play();
        std::this_thread::sleep_for(1200ms);
        player.stop();
        Check(player.hasSoundDevice(), "the file plays through the server again");
        std::this_thread::sleep_for(300ms);
        EndRecorder(second);
    }

    const std::vector<float> heardBefore = ReadMono(before);
    const std::vector<Sound> soundsBefore = FindSounds(heardBefore);
    Check(soundsBefore.size() == 2, "before the loss two sounds were heard (found "
                                            + std::to_string(soundsBefore.size()) + ")");
    if (soundsBefore.size() == 2) {
        CheckHeard(heardBefore, soundsBefore[0], 3, 0.05, 0.95, "the first fragment begins");
        CheckHeard(heardBefore, soundsBefore[0], 4, 1.03, 1.18, "the first fragment goes on");
        CheckHeard(heardBefore, soundsBefore[1], 6, 0.05, 0.35,
                   "the fragment cut by the loss begins");
    }
    const std::vector<float> heardAfter = ReadMono(after);
    const std::vector<Sound> soundsAfter = FindSounds(heardAfter);
    Check(soundsAfter.size() == 1, "after the restart one sound was heard (found "
                                           + std::to_string(soundsAfter.size()) + ")");
    if (soundsAfter.size() == 1) {
        CheckHeard(heardAfter, soundsAfter[0], 8, 0.05, 0.95,
                   "the fragment after the restart begins");
        CheckHeard(heardAfter, soundsAfter[0], 9, 1.03, 1.18,
                   "the fragment after the restart goes on");
    }
    std::printf("%d passed, %d failed\n", passed, failures);
    return failures == 0 ? 0 : 1;
}
