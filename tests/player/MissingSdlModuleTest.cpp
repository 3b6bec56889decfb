// The player built to look for its SDL module where there is none: it opens no device and plays
// by its clock, silently and in real time, as it does where no device can be opened.
#include "decoder/Decoder.h"
#include "player/SoundPlayer.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/player/SyntheticDecoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace sulmarix::test {
namespace {

using namespace std::chrono_literals;

TEST(MissingSdlModule, PlayerPlaysSilentlyInRealTime)
{
    // A device would be there: SDL's disk driver, which records whatever it is given.
    DiskCapture capture;
    SoundPlayer player([](const std::string &) {
        return std::unique_ptr<Decoder>(MakeCounterDecoder(8000, 2, 8000 * 3, 0));
    });
    player.setRestDelay(300ms);
    player.setFileName("a.wav");
    player.setAutoDeviceType();
    player.open();
    EXPECT_FALSE(player.hasSoundDevice());
    EXPECT_TRUE(player.holdsOutput());
    EXPECT_EQ(player.length(), 3000);

    const auto start = std::chrono::steady_clock::now();
    player.seek(2500);
    player.play();
    ASSERT_TRUE(WaitForHanded(player, 4000));
    const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 4000 frames are half a second at 8000 Hz: never sooner than the clock allows.
    EXPECT_GE(elapsed, 0.5 - 0.05);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(player.framesHandedToOutput(), 4000);
    player.stop();

    // At rest the clock is released too, and the next play (from the start again) takes one.
    ASSERT_TRUE(WaitUntil([&] { return !player.holdsOutput(); }));
    player.play();
    ASSERT_TRUE(WaitForHanded(player, 4000 + 800));
    EXPECT_FALSE(player.hasSoundDevice());
    player.stop();
    player.close();

    EXPECT_FALSE(Mapped("libSDL2"));
    EXPECT_FALSE(std::filesystem::exists(capture.file()));
}

} // namespace
} // namespace sulmarix::test
