// Another recording of the same size written over the file while it plays, as when the learner
// records the lesson again: the player says that nothing of the file plays as it did, whether
// the copy kept the first file's time or not.

#include "player/SoundPlayer.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/player/PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sulmarix::test {
namespace {

struct SameSizeRow
{
    const char *name;
    const char *fixture;
    const char *other; // of the same size
    bool timeKept; // the first file's modification time set back on it, as cp -p does
};

void PrintTo(const SameSizeRow &row, std::ostream *out)
{
    *out << row.name;
}

const SameSizeRow SameSizeRows[] = {
        {"Mp3", "ladder-cbr.mp3", "ladder-reversed-cbr.mp3", false},
        {"Mp3TimeKept", "ladder-cbr.mp3", "ladder-reversed-cbr.mp3", true},
};

class RewriteWhilePlaying : public ::testing::TestWithParam<SameSizeRow>
{ };

std::vector<char> FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_P(RewriteWhilePlaying, IsToldDuringTheRun)
{
    const SameSizeRow &row = GetParam();
    const std::vector<char> other = FileBytes(FixturePath(row.other));
    ASSERT_EQ(other.size(), std::filesystem::file_size(FixturePath(row.fixture)))
            << "the other recording is to be of the same size";
    DiskCapture capture;
    TempFolder dir;
    const std::string path = dir.file(std::string("lesson-") + row.fixture);
    std::filesystem::copy_file(FixturePath(row.fixture), path);
    struct stat before
    { };
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    SoundPlayer player;
    player.setFileName(path);
    player.open();
    player.seek(1000);
    player.play();
    ASSERT_TRUE(WaitForHanded(player, 44100 / 10));
    player.stop();
    EXPECT_EQ(player.playableUntil(), std::nullopt) << "before the change";

    std::ofstream(path, std::ios::binary | std::ios::trunc).write(other.data(), std::ssize(other));
    if (row.timeKept) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    // The next fragment, played until the output takes no more or for three seconds.
    player.seek(3000);
    player.play();
    std::int64_t last = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (player.framesHandedToOutput() != last && std::chrono::steady_clock::now() < deadline) {
        last = player.framesHandedToOutput();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    player.stop();
    EXPECT_EQ(player.playableUntil(), std::optional<std::int64_t>(0));
}

INSTANTIATE_TEST_SUITE_P(Changes, RewriteWhilePlaying, ::testing::ValuesIn(SameSizeRows),
                         [](const ::testing::TestParamInfo<SameSizeRow> &row) {
                             return std::string(row.param.name);
                         });

} // namespace
} // namespace sulmarix::test
