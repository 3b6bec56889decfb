// The SDL device is a module that a process loads at the first device open: a start that opens
// no file never maps libSDL2. A program of its own, so that no earlier test has loaded it.
#include "decoder/Decoder.h"
#include "player/SoundPlayer.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/player/SyntheticDecoder.h"

#include <gtest/gtest.h>

namespace sulmarix::test {
namespace {

TEST(SdlModule, IsLoadedAtTheFirstDeviceOpenAndNotBefore)
{
    DiskCapture capture;
    const SoundPlayer::DecoderFactory library = [](const std::string &) {
        return std::unique_ptr<Decoder>(MakeCounterDecoder(44100, 2, 44100 * 2, 0));
    };
    {
        SoundPlayer player(library);
        player.setFileName("a.wav");
        player.setAutoDeviceType();
        EXPECT_FALSE(Mapped("libSDL2"));
        EXPECT_FALSE(Mapped("sulmarix_sdl"));

        player.open();
        EXPECT_TRUE(Mapped("sulmarix_sdl"));
        EXPECT_TRUE(Mapped("libSDL2"));
        // Through the module the device is a real one (the disk driver records what it is given).
        EXPECT_TRUE(player.hasSoundDevice());
        player.play();
        ASSERT_TRUE(WaitForHanded(player, 44100 / 4));
        player.stop();
    }
    // The player is gone with its device, which wrote the last of its file as it closed.
    const CounterRecording recording = ReadCounter(capture.samples(), 2, 0, false);
    ASSERT_FALSE(recording.runs.empty());
    EXPECT_EQ(recording.runs[0].first, 0);
    EXPECT_GE(recording.soundFrames, 44100 / 8);
    EXPECT_EQ(recording.badFrames, 0);

    // Opened again, the module that stayed loaded serves the new device.
    SoundPlayer player(library);
    player.setFileName("a.wav");
    player.open();
    EXPECT_TRUE(player.hasSoundDevice());
}

} // namespace
} // namespace sulmarix::test
