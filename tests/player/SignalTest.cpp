#include "player/SoundPlayer.h"
#include "tests/fixtures/Fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include <unistd.h>

namespace sulmarix {
namespace {

// The sound library must not take over the process's signals: a desktop session ends a program
// with SIGTERM, and Ctrl+C in a terminal sends SIGINT. Both must still end the program while a
// file is open and playing.
class SignalsEndTheProgram : public ::testing::TestWithParam<int>
{ };

TEST_P(SignalsEndTheProgram, WhileAFilePlays)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int signal = GetParam();
    EXPECT_EXIT(
            {
                setenv("SDL_AUDIODRIVER", "dummy", 1);
                SoundPlayer player;
                player.setFileName(test::FixturePath("ladder.wav"));
                player.setAutoDeviceType();
                player.open();
                player.play();
                std::raise(signal);
                sleep(2);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(signal), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalsEndTheProgram, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int> &row) {
                             return row.param == SIGTERM ? "SIGTERM" : "SIGINT";
                         });

} // namespace
} // namespace sulmarix
