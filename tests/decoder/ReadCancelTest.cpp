// A cancelled open reads nothing more: on the thread of the cancel's scope, through libmpg123's
// reads and through the FFmpeg module's, which keeps a copy of the reading code of its own.

#include "decoder/Decoder.h"
#include "decoder/InputFile.h"
#include "decoder/ffmpeg/FfmpegDecoder.h"
#include "decoder/mpeg/Mpg123Decoder.h"
#include "error/Error.h"
#include "tests/fixtures/Fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <array>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

using namespace sulmarix;
using namespace sulmarix::test;

namespace {

struct CancelCase
{
    const char *name;
    const char *fixture;
    // Opens a file already open, as OpenDecoder does once it has told the format.
    std::function<std::unique_ptr<Decoder>(std::unique_ptr<InputFile>)> open;
};

void PrintTo(const CancelCase &row, std::ostream *out)
{
    *out << row.name;
}

std::unique_ptr<Decoder> ThroughMpg123(std::unique_ptr<InputFile> file)
{
    return OpenMpg123Decoder(std::move(file));
}

std::unique_ptr<Decoder> ThroughFfmpeg(std::unique_ptr<InputFile> file)
{
    return OpenFfmpegDecoder(std::move(file));
}

const CancelCase CancelCases[] = {
        {"Mp3", "ladder-cbr.mp3", ThroughMpg123}, {"Wav", "ladder.wav", ThroughFfmpeg},
        {"Flac", "ladder.flac", ThroughFfmpeg},   {"Vorbis", "ladder.ogg", ThroughFfmpeg},
        {"Opus", "ladder.opus", ThroughFfmpeg},   {"M4a", "ladder.m4a", ThroughFfmpeg},
        {"AdtsAac", "ladder.aac", ThroughFfmpeg},
};

class ReadCancelTest : public ::testing::TestWithParam<CancelCase>
{ };

TEST_P(ReadCancelTest, CancelledOpenReadsNothingAndFails)
{
    const std::string path = FixturePath(GetParam().fixture);
    ReadCancel cancel;
    {
        // Not cancelled: the scope changes nothing.
        const ReadCancelScope scope(&cancel);
        const std::unique_ptr<Decoder> decoder = GetParam().open(std::make_unique<InputFile>(path));
        EXPECT_GT(decoder->lengthFrames(), 500000);
    }
    // Opened before the cancel, decoded after it: the decoder finds nothing to read.
    auto file = std::make_unique<InputFile>(path);
    cancel.cancel();
    const ReadCancelScope scope(&cancel);
    EXPECT_THROW(GetParam().open(std::move(file)), Error);
    EXPECT_THROW(OpenDecoder(path), Error);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadCancelTest, ::testing::ValuesIn(CancelCases),
                         [](const ::testing::TestParamInfo<CancelCase> &row) {
                             return std::string(row.param.name);
                         });

TEST(ReadCancel, EndsOnlyTheReadsOfItsThreadAndScope)
{
    const std::string path = FixturePath("ladder.wav");
    const InputFile file(path);
    std::array<unsigned char, 16> bytes{};
    ReadCancel cancel;
    cancel.cancel();
    {
        const ReadCancelScope outer(&cancel);
        EXPECT_EQ(ReadAt(file.descriptor(), 0, bytes.data(), bytes.size()), 0U);
        {
            // A scope without a cancel within reads again; the outer one holds after it.
            const ReadCancelScope inner(nullptr);
            EXPECT_EQ(ReadAt(file.descriptor(), 0, bytes.data(), bytes.size()), bytes.size());
        }
        EXPECT_EQ(ReadAt(file.descriptor(), 0, bytes.data(), bytes.size()), 0U);
        // Another thread reads on.
        std::size_t elsewhere = 0;
        std::thread([&] {
            elsewhere = ReadAt(file.descriptor(), 0, bytes.data(), bytes.size());
        }).join();
        EXPECT_EQ(elsewhere, bytes.size());
    }
    EXPECT_EQ(ReadAt(file.descriptor(), 0, bytes.data(), bytes.size()), bytes.size());
}

} // namespace
