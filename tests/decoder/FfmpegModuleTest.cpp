// The FFmpeg decoder is a module that a process loads at the first file that needs it: a
// program that opens only mp3 files never maps FFmpeg's libraries.

#include "decoder/Decoder.h"
#include "tests/fixtures/Fixtures.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

using namespace sulmarix;
using namespace sulmarix::test;

namespace {

bool Mapped(const std::string &name)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos)
            return true;
    return false;
}

constexpr const char *ChildVariable = "SULMARIX_FFMPEG_MODULE_CHILD";

// Runs this test binary again with only `test` (a fork would inherit whatever an earlier test
// in this process loaded) and returns the child's exit status.
int InFreshProcess(const std::string &test)
{
    const std::string filter = "--gtest_filter=" + test;
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(ChildVariable, "1", 1);
        ::execl("/proc/self/exe", "decoder_tests", filter.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(FfmpegModule, IsLoadedAtTheFirstFileThatNeedsItAndNotBefore)
{
    if (std::getenv(ChildVariable) == nullptr) {
        EXPECT_EQ(InFreshProcess("FfmpegModule.IsLoadedAtTheFirstFileThatNeedsItAndNotBefore"), 0);
        return;
    }
    ASSERT_FALSE(Mapped("libavformat") || Mapped("sulmarix_ffmpeg"));
    EXPECT_EQ(OpenDecoder(FixturePath("ladder-vbr.mp3"))->lengthFrames(), 529200);
    EXPECT_FALSE(Mapped("libavformat") || Mapped("sulmarix_ffmpeg"));
    EXPECT_EQ(OpenDecoder(FixturePath("ladder.ogg"))->lengthFrames(), 529200);
    EXPECT_TRUE(Mapped("libavformat") && Mapped("sulmarix_ffmpeg"));
    // Loaded once, it serves every later file.
    EXPECT_EQ(OpenDecoder(FixturePath("ladder.flac"))->lengthFrames(), 529200);
}

} // namespace
