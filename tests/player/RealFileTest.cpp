// The player with the real decoders on the shared ladder fixtures: seek + play hands the output
// exactly the samples a straight decode from that frame gives, in every format.
#include "decoder/Decoder.h"
#include "exercise/PortErrors.h"
#include "player/SoundPlayer.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/player/PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sulmarix::test {
namespace {

class RealFile : public ::testing::TestWithParam<const char *>
{ };

// A straight decode of `frames` frames from `frame`.
std::vector<float> Decode(const std::string &path, std::int64_t frame, std::int64_t frames)
{
    auto decoder = OpenDecoder(path);
    decoder->seek(frame);
    const auto channels = static_cast<std::size_t>(decoder->channels());
    std::vector<float> out(static_cast<std::size_t>(frames) * channels);
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(frames)) {
        const std::size_t got = decoder->read(out.data() + done * channels,
                                              static_cast<std::size_t>(frames) - done);
        if (got == 0)
            break;
        done += got;
    }
    out.resize(done * channels);
    return out;
}

// The largest difference between the recording from sample `at` on and `expected`.
float DifferenceAt(const std::vector<float> &recording, std::size_t at,
                   const std::vector<float> &expected)
{
    if (at + expected.size() > recording.size())
        return 1e9f;
    return MaxAbsDifference(recording.data() + at, expected.data(), expected.size());
}

TEST_P(RealFile, SeekAndPlayHandOutTheExactSamplesFromThePosition)
{
    const std::string path = FixturePath(GetParam());
    const auto reference = OpenDecoder(path);
    const int rate = reference->sampleRate();
    const int channels = reference->channels();
    const auto width = static_cast<std::size_t>(channels);
    const std::vector<std::int64_t> positions = {0, 1500, 4321, 11000};

    DiskCapture capture;
    std::vector<std::int64_t> handed;
    {
        SoundPlayer player;
        player.setFileName(path);
        player.setAutoDeviceType();
        player.open();
        EXPECT_EQ(player.length(), reference->lengthFrames() * 1000 / rate);
        for (std::int64_t ms : positions) {
            player.seek(ms);
            const std::int64_t before = player.framesHandedToOutput();
            player.play();
            ASSERT_TRUE(WaitForHanded(player, before + rate / 5));
            player.stop();
            handed.push_back(player.framesHandedToOutput() - before);
        }
    }
    const std::vector<float> recording = capture.samples();
    // Between the plays the output wrote silence (exact zeros). Each play must show up as the
    // samples a straight decode from its position gives, starting right after the silence: one
    // frame early or late would leave a sample of the file before it or match far worse (a shift
    // by one frame changes the ladder's samples by 0.028 or more). Lossy decoders may differ a
    // little after a seek, depending on what they decoded before it (AAC by up to 2e-3), hence
    // the tolerance.
    constexpr float Tolerance = 5e-3f;
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        SCOPED_TRACE(positions[i]);
        const std::int64_t frame = positions[i] * rate / 1000;
        const std::vector<float> expected = Decode(path, frame, handed[i]);
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(handed[i]) * width);
        // The first frame that is not silence, and where the play would begin if the decoded
        // sound itself begins with silent frames.
        std::size_t sound = cursor;
        while (sound < recording.size() && recording[sound] == 0.0f)
            ++sound;
        sound -= sound % width;
        std::size_t best = sound;
        float bestDifference = DifferenceAt(recording, sound, expected);
        for (std::size_t back = width; back <= 64 * width && back <= sound - cursor; back += width)
            if (const float d = DifferenceAt(recording, sound - back, expected);
                d < bestDifference) {
                best = sound - back;
                bestDifference = d;
            }
        EXPECT_LE(bestDifference, Tolerance) << "from frame " << frame;
        if (best + width <= recording.size()) {
            EXPECT_GT(DifferenceAt(recording, best + width, expected), 3 * bestDifference);
        }
        for (std::size_t j = cursor; j < best; ++j)
            ASSERT_EQ(recording[j], 0.0f) << "sound before the play from frame " << frame;
        // And it is the right second of the ladder, which a wrong seek in the decoder would miss.
        EXPECT_EQ(DominantLadderSecond(recording.data() + best
                                               + width * static_cast<std::size_t>(rate / 10),
                                       static_cast<std::size_t>(rate / 20), channels, rate),
                  LadderSecondOfFrame(frame + rate / 8, rate));
        cursor = best + expected.size();
    }
    // Nothing but silence after the last stop.
    for (std::size_t i = cursor; i < recording.size(); ++i)
        ASSERT_EQ(recording[i], 0.0f) << "sound after the last stop, at sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealFile,
                         ::testing::Values("ladder.wav", "ladder-cbr.mp3", "ladder-cbr-noinfo.mp3",
                                           "ladder-vbr.mp3", "ladder-vbr-noxing.mp3",
                                           "ladder-mono-22050.mp3", "ladder.flac", "ladder.ogg",
                                           "ladder.opus", "ladder.m4a", "ladder.mp4", "ladder.mkv",
                                           "ladder.webm"),
                         [](const auto &row) {
                             std::string name = row.param;
                             for (char &c : name)
                                 if (c == '.' || c == '-')
                                     c = '_';
                             return name;
                         });

// Files the decoder refuses: the error is the decoder's own, and the player holds no file, not
// even the one it had open before.
TEST(RealFileOpen, RefusedFileLeavesNoFileOpen)
{
    DiskCapture capture;
    for (const std::string bad : {"picture.png", "video-only.mp4", "no such file.mp3"}) {
        SCOPED_TRACE(bad);
        SoundPlayer player;
        player.setFileName(FixturePath("short.mp3"));
        player.open();
        player.play();
        player.setFileName(FixturePath(bad));
        try {
            player.open();
            ADD_FAILURE() << "opened";
        } catch (const NoDeviceOpenError &) {
            ADD_FAILURE() << "not the decoder's error";
        } catch (const Error &e) {
            EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
        }
        EXPECT_THROW(player.length(), NoDeviceOpenError);
        EXPECT_THROW(player.play(), NoDeviceOpenError);
    }
}

// A file cut short while it plays: playback ends quietly once what was read before the cut has
// played, and the player goes on working. Deleting the file while it plays does no harm either.
TEST(RealFileOpen, FileTruncatedOrDeletedWhilePlaying)
{
    DiskCapture capture;
    TempFolder dir;
    const std::filesystem::path copy = dir.path() / "copy.mp3";
    std::filesystem::copy_file(FixturePath("ladder-cbr.mp3"), copy);
    const auto fullSize = std::filesystem::file_size(copy);
    SoundPlayer player;
    player.setFileName(copy.string());
    player.open();
    const std::int64_t rate = 44100;
    player.seek(2000);
    player.play();
    ASSERT_TRUE(WaitForHanded(player, rate / 10));
    // A quarter of the file is left: about three of its twelve seconds.
    std::filesystem::resize_file(copy, fullSize / 4);
    std::int64_t last = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (player.framesHandedToOutput() != last && std::chrono::steady_clock::now() < deadline) {
        last = player.framesHandedToOutput();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(player.framesHandedToOutput(), last) << "still playing";
    // What was read and decoded ahead before the cut still plays (the player's buffer, under six
    // seconds, and the decoder's block read ahead, about two); not the ten seconds after the
    // seek that the file held before the cut.
    EXPECT_LT(last, 9 * rate) << "played past the end of the data";

    std::filesystem::remove(copy);
    try {
        player.seek(1000);
        player.play();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        player.stop();
    } catch (const DeviceError &) {
        // A refusal is all a vanished file may cause.
    }
    player.close();
    EXPECT_THROW(player.stop(), NoDeviceOpenError);
}

// What the player tells of a file changed on disk after it was opened, found by a seek and the
// reads after it. A file cut short plays as it did up to where its reads now end; one written
// over plays nothing as it did (another recording of the very same size too, as when the learner
// records the lesson again, whether the copy kept the first file's time or not); one only
// replaced under its name, or written again with the same bytes, is as it was.
struct ChangeRow
{
    const char *name;
    const char *fixture;
    // What is done to the file: "cut" to keepPercent of its size, "empty", "over" (another
    // recording written over it in place), "same" (its own bytes written over it), "rename"
    // (another recording renamed over its name).
    const char *change;
    int keepPercent;
    std::int64_t seekMs;
    // The expected answer: -1 for none, else the bounds of playableUntil() in milliseconds.
    std::int64_t lowestMs;
    std::int64_t highestMs;
    // The other recording, written or renamed over the file.
    const char *other = "short.mp3";
    // It is of the fixture's very size (checked); the file's modification time is set back to
    // what it was after it is written over, as cp -p does.
    bool sameSize = false;
    bool timeKept = false;
};

// GoogleTest's messages name the row.
void PrintTo(const ChangeRow &row, std::ostream *out)
{
    *out << row.name;
}

class ChangedFile : public ::testing::TestWithParam<ChangeRow>
{ };

std::vector<char> Bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_P(ChangedFile, PlayableUntilTellsWhatStillPlaysAsItDid)
{
    const ChangeRow &row = GetParam();
    DiskCapture capture;
    TempFolder dir;
    const std::string path = dir.file(std::string("lesson-") + row.fixture);
    std::filesystem::copy_file(FixturePath(row.fixture), path);
    const std::vector<char> original = Bytes(path);
    const std::vector<char> other = Bytes(FixturePath(row.other));
    if (row.sameSize) {
        ASSERT_EQ(other.size(), original.size()) << "the other recording is to be of the same size";
    }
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

    const std::string change = row.change;
    if (change == "cut" || change == "empty") {
        std::filesystem::resize_file(
                path, original.size() * static_cast<std::size_t>(row.keepPercent) / 100);
    } else if (change == "over" || change == "same") {
        const std::vector<char> &bytes = change == "same" ? original : other;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(bytes.data(), std::ssize(bytes));
        if (row.timeKept) {
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
    } else {
        const std::string replacement = dir.file("replacement");
        std::ofstream(replacement, std::ios::binary).write(other.data(), std::ssize(other));
        std::filesystem::rename(replacement, path);
    }

    // Played until the output takes no more (what the decoders had read ahead of the change
    // still plays as it was), or for three seconds.
    player.seek(row.seekMs);
    player.play();
    std::int64_t last = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (player.framesHandedToOutput() != last && std::chrono::steady_clock::now() < deadline) {
        last = player.framesHandedToOutput();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    player.stop();
    const std::optional<std::int64_t> playable = player.playableUntil();
    if (row.lowestMs < 0) {
        EXPECT_EQ(playable, std::nullopt);
    } else {
        ASSERT_TRUE(playable.has_value());
        EXPECT_GE(*playable, row.lowestMs);
        EXPECT_LE(*playable, row.highestMs);
    }
}

// The ladder is 12 s long: half of the file is about 6 s of it. Reads end at the cut, or after
// it by what the decoder had read ahead before the change (a block of about two seconds of the
// file), which still plays as it was; a seek past that finds the data gone. Cut at 90 %, the
// file is read up to the cut within the seconds the player decodes ahead.
const ChangeRow ChangeRows[] = {
        {"Mp3CutBehindTheSeek", "ladder-cbr.mp3", "cut", 50, 9000, 5800, 11000},
        {"Mp3CutAheadOfTheSeek", "ladder-cbr.mp3", "cut", 50, 4500, 5800, 8600},
        {"Mp3CutNearTheEnd", "ladder-cbr.mp3", "cut", 90, 2000, 10500, 11000},
        {"Mp3Emptied", "ladder-cbr.mp3", "empty", 0, 3000, 0, 7500},
        {"Mp3WrittenOver", "ladder-cbr.mp3", "over", 0, 3000, 0, 0},
        {"Mp3WrittenOverBySameSize", "ladder-cbr.mp3", "over", 0, 3000, 0, 0,
         "ladder-reversed-cbr.mp3", true},
        {"Mp3WrittenOverBySameSizeTimeKept", "ladder-cbr.mp3", "over", 0, 3000, 0, 0,
         "ladder-reversed-cbr.mp3", true, true},
        {"Mp3WrittenAgainAsItWas", "ladder-cbr.mp3", "same", 0, 3000, -1, -1},
        {"Mp3Renamed", "ladder-cbr.mp3", "rename", 0, 3000, -1, -1},
        {"FlacCutBehindTheSeek", "ladder.flac", "cut", 50, 9000, 5700, 11000},
        {"FlacCutAheadOfTheSeek", "ladder.flac", "cut", 50, 4500, 5700, 9000},
        {"FlacEmptied", "ladder.flac", "empty", 0, 3000, 0, 5000},
        {"FlacWrittenOver", "ladder.flac", "over", 0, 3000, 0, 0},
        // The Ogg reader finds its pages by the size the file had: a seek after the cut finds
        // nothing, even before it.
        {"OggCutAheadOfTheSeek", "ladder.ogg", "cut", 50, 4500, 0, 7000},
        {"M4aCutAheadOfTheSeek", "ladder.m4a", "cut", 50, 4500, 5000, 7000},
};

INSTANTIATE_TEST_SUITE_P(Changes, ChangedFile, ::testing::ValuesIn(ChangeRows),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace sulmarix::test
