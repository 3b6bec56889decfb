// The sound device goes away in the middle of a fragment while another one is there to take
// its place (a headset unplugged with the speakers still there, a sound server restarted): the
// rest of that fragment sounds on the other device, without a new play, going on from the
// frame where the lost one stopped.

#include "player/SoundPlayer.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/player/SyntheticDecoder.h"
#include "tests/player/VanishingDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

namespace sulmarix::test {
namespace {

using namespace std::chrono_literals;

TEST(DeviceReplaced, TheRestOfTheFragmentSoundsOnTheOtherDevice)
{
    // The write into the closed pipe is to fail, not to end the test.
    std::signal(SIGPIPE, SIG_IGN);
    constexpr int Rate = 44100;
    constexpr int Channels = 2;
    TempFolder dir;
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir.path() / "headset").c_str(), 1);
    // A fifth of a second reaches the first device.
    VanishingDevice headset(dir.path() / "headset",
                            std::size_t{Rate / 5} * Channels * sizeof(float));
    std::optional<SoundPlayer> holder;
    SoundPlayer &player = holder.emplace([](const std::string &) {
        return std::unique_ptr<Decoder>(MakeCounterDecoder(Rate, Channels, Rate * 10));
    });
    player.setFileName("lesson.wav");
    player.setAutoDeviceType();
    player.open();
    ASSERT_TRUE(player.hasSoundDevice());
    // The other device, there all along: the next device opened writes here.
    DiskCapture speakers;

    // One fragment of two seconds from second 1, played without a break.
    player.seek(1000);
    const auto started = std::chrono::steady_clock::now();
    player.play();
    ASSERT_TRUE(WaitUntil([&] { return headset.gone(); }, 10s));
    std::this_thread::sleep_until(started + 2s);
    player.stop();
    EXPECT_TRUE(player.hasSoundDevice());
    holder.reset();

    const CounterRecording before = ReadCounter(headset.samples(), Channels, 0, false);
    ASSERT_EQ(before.runs.size(), 1u);
    EXPECT_EQ(before.runs[0].first, Rate);
    const CounterRecording after = ReadCounter(speakers.samples(), Channels, 0, false);
    EXPECT_EQ(after.badFrames, 0);
    ASSERT_GE(after.runs.size(), 1u) << "nothing sounded on the other device";
    ASSERT_EQ(after.runs.size(), 1u);
    // On from where the first device stopped: at most the period that failed to reach it is
    // missing, and the fragment's rest, most of its two seconds, sounds.
    const sulmarix::test::Run &rest = after.runs[0];
    EXPECT_GT(rest.first, before.runs[0].last());
    EXPECT_LE(rest.first, before.runs[0].last() + 1 + Rate / 5);
    EXPECT_GE(rest.last(), Rate + Rate * 3 / 2) << "the fragment's last half second";
}

} // namespace
} // namespace sulmarix::test
