// Another recording of the same size written over the open file, as a recorder or a copy does
// when the learner records the lesson again: the decoder tells that the file holds other sound
// now, however little tells the two apart.

#include "decoder/Decoder.h"
#include "decoder/FileChange.h"
#include "tests/decoder/DecoderTestSupport.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace sulmarix::test {
namespace {

// The byte where a WAV file's samples begin: after the "data" chunk's header.
std::size_t WavDataStart(const std::vector<char> &bytes)
{
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4); // little-endian, as this machine
        if (std::memcmp(bytes.data() + at, "data", 4) == 0)
            return at + 8;
        at += 8 + size + (size & 1u);
    }
    return 0;
}

const char *ToText(FileChange change)
{
    switch (change) {
    case FileChange::None:
        return "None";
    case FileChange::Shrunk:
        return "Shrunk";
    case FileChange::Rewritten:
        return "Rewritten";
    }
    return "?";
}

struct RewriteRow
{
    const char *name;
    // Seconds of silence both recordings begin with (a recorder started before the speaker).
    double silentSeconds;
    // The other recording differs from the first; else the same bytes are written again.
    bool otherSound;
    // The file's modification time set back to the first recording's, as a copy that keeps
    // times does (cp -p, rsync -t, an archive unpacked).
    bool timeKept;
    FileChange expected;
};

void PrintTo(const RewriteRow &row, std::ostream *out)
{
    *out << row.name;
}

const RewriteRow Rewrites[] = {
        {"OtherSound", 0.0, true, false, FileChange::Rewritten},
        {"OtherSoundTimeKept", 0.0, true, true, FileChange::Rewritten},
        {"OtherSoundAfterSilence", 0.5, true, false, FileChange::Rewritten},
        {"OtherSoundAfterSilenceTimeKept", 0.5, true, true, FileChange::Rewritten},
        {"SameBytesAgain", 0.5, false, false, FileChange::None},
        {"SameBytesAgainTimeKept", 0.0, false, true, FileChange::None},
};

class SameSizeRewrite : public ::testing::TestWithParam<RewriteRow>
{ };

TEST_P(SameSizeRewrite, IsToldWhenTheSoundIsAnother)
{
    const RewriteRow &row = GetParam();
    std::vector<char> first = Bytes(FixturePath("ladder.wav"));
    const std::size_t data = WavDataStart(first);
    ASSERT_GT(data, 0u);
    constexpr std::size_t FrameBytes = 4; // 16-bit stereo
    const auto silent = static_cast<std::size_t>(row.silentSeconds * 44100) * FrameBytes;
    std::fill(first.begin() + static_cast<std::ptrdiff_t>(data),
              first.begin() + static_cast<std::ptrdiff_t>(data + silent), '\0');
    // The same header, the same silence, then other sound: the samples turned upside down.
    std::vector<char> second = first;
    if (row.otherSound)
        for (std::size_t at = data + silent; at + 1 < second.size(); at += 2) {
            std::int16_t sample = 0;
            std::memcpy(&sample, second.data() + at, 2);
            sample = static_cast<std::int16_t>(~sample);
            std::memcpy(second.data() + at, &sample, 2);
        }

    TempFolder folder;
    const std::string path = folder.file("lesson.wav");
    Write(path, first);
    struct stat before
    { };
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    auto decoder = OpenDecoder(path);
    decoder->seek(44100 * 3);
    ASSERT_FALSE(ReadFrames(*decoder, 44100).empty());
    ASSERT_EQ(decoder->fileChange(), FileChange::None);

    Write(path, second);
    if (row.timeKept) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    ASSERT_EQ(std::filesystem::file_size(path), first.size());
    EXPECT_STREQ(ToText(decoder->fileChange()), ToText(row.expected));
}

INSTANTIATE_TEST_SUITE_P(Files, SameSizeRewrite, ::testing::ValuesIn(Rewrites),
                         [](const ::testing::TestParamInfo<RewriteRow> &row) {
                             return std::string(row.param.name);
                         });

} // namespace
} // namespace sulmarix::test
