// The FFmpeg decoder is a module that a process loads at the first file that needs it: a
// program that opens only mp3 files never maps FFmpeg's libraries.

#include "decoder/Decoder.h"
#include "tests/fixtures/Fixtures.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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

// Runs `steps` in a child process of its own (whatever an earlier test loaded stays out) and
// returns its exit status: the number of the first step that failed, or 0.
int InFreshProcess(int (*steps)())
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(steps());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(FfmpegModule, IsLoadedAtTheFirstFileThatNeedsItAndNotBefore)
{
    // Each step's number is what the child reports when it fails.
    EXPECT_EQ(InFreshProcess([] {
                  if (Mapped("libavformat") || Mapped("sulmarix_ffmpeg"))
                      return 1;
                  if (OpenDecoder(FixturePath("ladder-vbr.mp3"))->lengthFrames() != 529200)
                      return 2;
                  if (Mapped("libavformat") || Mapped("sulmarix_ffmpeg"))
                      return 3;
                  if (OpenDecoder(FixturePath("ladder.ogg"))->lengthFrames() != 529200)
                      return 4;
                  if (!Mapped("libavformat") || !Mapped("sulmarix_ffmpeg"))
                      return 5;
                  // Loaded once, it serves every later file.
                  if (OpenDecoder(FixturePath("ladder.flac"))->lengthFrames() != 529200)
                      return 6;
                  return 0;
              }),
              0);
}

} // namespace
