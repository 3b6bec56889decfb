// mp3 files as learners get them, held against libmpg123's straight decode: damaged ones (junk
// from a broken download in the middle or near the start, a hole of zeros, a download cut
// short) and files joined with cat, each part with its own tag. Speech-like sound from lame and
// FFmpeg's libmp3lame (tests/fixtures/make-speech-mp3.sh), so the bit reservoir and the
// encoder's block switching are at work as on real recordings.
//
// A damaged file plays what the intact one does, but for a few frames where the damage is; a
// joined file plays what libmpg123 plays straight through it. In both, the length is what
// reads deliver, from the start and after any seek, and seeks all over every part land on the
// samples of the straight decode.

#include "decoder/Decoder.h"
#include "tests/decoder/DecoderTestSupport.h"
#include "tests/decoder/Libmpg123Reference.h"
#include "tests/fixtures/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace sulmarix;
using namespace sulmarix::test;

namespace {

constexpr std::int64_t FrameSamples = 1152;
// The most frames that may decode otherwise than the intact file's around one damaged spot:
// the frame the damage cuts into and those whose bit reservoir reaches back into it.
constexpr std::int64_t DamagedFramesAtMost = 12;
constexpr std::size_t SeekWindow = 2048;

std::string Speech(const std::string &name)
{
    return FixturePath("mp3-speech/" + name);
}

std::vector<char> InsertedAt(std::vector<char> bytes, double share, const std::vector<char> &what)
{
    const auto at = static_cast<std::ptrdiff_t>(share * static_cast<double>(bytes.size()));
    bytes.insert(bytes.begin() + at, what.begin(), what.end());
    return bytes;
}

struct Row
{
    const char *name;
    // The parts the file is made of, joined as cat joins them.
    std::vector<const char *> parts;
    // Makes the damaged file from the bytes of the one part; null for a file left whole.
    std::function<std::vector<char>(std::vector<char>)> damage;
    // The damage cuts the file short: it plays the start of the intact one.
    bool cutShort = false;
};

void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.name;
}

const Row Rows[] = {
        {"JunkMidFileLameCbr",
         {"lame-cbr.mp3"},
         [](std::vector<char> bytes) {
             return InsertedAt(std::move(bytes), 0.5, Noise(64 * 1024, 1));
         }},
        {"JunkMidFileFfmpegVbr",
         {"ffmpeg-vbr.mp3"},
         [](std::vector<char> bytes) {
             return InsertedAt(std::move(bytes), 0.5, Noise(64 * 1024, 2));
         }},
        {"JunkNearTheStartLameVbr",
         {"lame-vbr.mp3"},
         [](std::vector<char> bytes) {
             return InsertedAt(std::move(bytes), 0.03, Noise(64 * 1024, 3));
         }},
        {"JunkTwiceFfmpegCbr",
         {"ffmpeg-cbr.mp3"},
         [](std::vector<char> bytes) {
             bytes = InsertedAt(std::move(bytes), 0.7, Noise(20000, 4));
             return InsertedAt(std::move(bytes), 0.2, Noise(300 * 1024, 5));
         }},
        {"HoleOfZerosMidFileLameCbr",
         {"lame-cbr.mp3"},
         [](std::vector<char> bytes) {
             return InsertedAt(std::move(bytes), 0.45, std::vector<char>(64 * 1024, 0));
         }},
        {"CutShortLameVbr",
         {"lame-vbr.mp3"},
         [](std::vector<char> bytes) {
             bytes.resize(bytes.size() * 7 / 10);
             return bytes;
         },
         true},
        {"CutShortFfmpegCbr",
         {"ffmpeg-cbr.mp3"},
         [](std::vector<char> bytes) {
             bytes.resize(bytes.size() * 4 / 10 + 77);
             return bytes;
         },
         true},
        {"TwoPartsLameThenFfmpeg", {"part-a.mp3", "part-b.mp3"}, nullptr},
        {"TwoPartsFfmpegThenLame", {"part-b.mp3", "part-c.mp3"}, nullptr},
        {"ThreeParts", {"part-c.mp3", "part-b.mp3", "part-a.mp3"}, nullptr},
};

// The shift (within `radius` frames) at which `window` matches `samples` at `at` best: for the
// message when a seek lands off.
std::int64_t BestShift(const std::vector<float> &window, const std::vector<float> &samples,
                       std::int64_t at, std::size_t channels, std::int64_t radius)
{
    std::int64_t best = 0;
    float bestDifference = INFINITY;
    const auto frames = static_cast<std::int64_t>(samples.size() / channels);
    const auto count = static_cast<std::int64_t>(window.size() / channels);
    for (std::int64_t shift = -radius; shift <= radius; ++shift) {
        if (at + shift < 0 || at + shift + count > frames)
            continue;
        const float difference = MaxAbsDifference(
                window.data(), samples.data() + static_cast<std::size_t>(at + shift) * channels,
                window.size());
        if (difference < bestDifference) {
            bestDifference = difference;
            best = shift;
        }
    }
    return best;
}

class Mp3DamagedAndJoined : public ::testing::TestWithParam<Row>
{
protected:
    void SetUp() override
    {
        const Row &row = GetParam();
        std::vector<char> bytes;
        for (const char *part : row.parts) {
            const std::vector<char> partBytes = Bytes(Speech(part));
            ASSERT_FALSE(partBytes.empty()) << part;
            bytes.insert(bytes.end(), partBytes.begin(), partBytes.end());
        }
        if (row.damage)
            bytes = row.damage(std::move(bytes));
        path_ = folder_.file("recording.mp3");
        Write(path_, bytes);
        // A damaged file is held against the intact one, a joined file against itself.
        reference_ = PlainLibmpg123(row.damage ? Speech(row.parts.front()) : path_);
        ASSERT_GT(reference_.channels, 0);
    }

    TempFolder folder_;
    std::string path_;
    Libmpg123Decode reference_;
};

TEST_P(Mp3DamagedAndJoined, PlaysTheStraightDecodeToTheLengthItGives)
{
    const Row &row = GetParam();
    auto decoder = OpenDecoder(path_);
    ASSERT_EQ(decoder->channels(), reference_.channels);
    const auto channels = static_cast<std::size_t>(decoder->channels());
    const std::vector<float> all = ReadToEnd(*decoder, 1000);
    const auto played = static_cast<std::int64_t>(all.size() / channels);
    const auto referenceLength = static_cast<std::int64_t>(reference_.samples.size() / channels);
    ASSERT_EQ(played, decoder->lengthFrames());

    if (row.cutShort) {
        // The start of the intact file, up to where the cut one's last whole frame ends.
        EXPECT_LT(played, referenceLength);
        EXPECT_GT(played, referenceLength / 3);
        EXPECT_EQ(MaxAbsDifference(all.data(), reference_.samples.data(), all.size()), 0.0f);
        return;
    }
    // Inserted junk takes no frame away: the frame it cuts into is still counted.
    EXPECT_EQ(played, referenceLength);
    ASSERT_EQ(all.size(), reference_.samples.size());
    // Where the damage is, a few frames decode otherwise; elsewhere every sample is the same.
    std::vector<std::int64_t> differing;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] != reference_.samples[i])
            differing.push_back(static_cast<std::int64_t>(i / channels));
    if (!row.damage) {
        EXPECT_TRUE(differing.empty()) << "first at frame " << differing.front();
        return;
    }
    ASSERT_FALSE(differing.empty()) << "the damage left no trace: the test damages nothing";
    // Stretches of differing samples, split where a run of frames between them is alike.
    int stretches = 1;
    std::int64_t stretchFrom = differing.front();
    for (std::size_t i = 1; i <= differing.size(); ++i) {
        if (i < differing.size() && differing[i] - differing[i - 1] < 4 * FrameSamples)
            continue;
        EXPECT_LE(differing[i - 1] - stretchFrom, DamagedFramesAtMost * FrameSamples)
                << "from frame " << stretchFrom;
        if (i < differing.size()) {
            stretchFrom = differing[i];
            ++stretches;
        }
    }
    EXPECT_LE(stretches, 2);
}

TEST_P(Mp3DamagedAndJoined, SeeksInEveryPartLandOnTheStraightDecode)
{
    const Row &row = GetParam();
    auto decoder = OpenDecoder(path_);
    const auto channels = static_cast<std::size_t>(decoder->channels());
    const std::vector<float> straight = ReadToEnd(*decoder, 4096);
    const auto length = static_cast<std::int64_t>(straight.size() / channels);
    ASSERT_EQ(length, decoder->lengthFrames());
    if (!row.damage) {
        ASSERT_EQ(straight.size(), reference_.samples.size());
    }

    // Where each part lies in the joined decode: after the lengths of those before it, give
    // or take a frame and the encoder's delay.
    std::vector<std::int64_t> partStarts = {0};
    for (const char *part : row.parts)
        partStarts.push_back(partStarts.back() + OpenDecoder(Speech(part))->lengthFrames());
    partStarts.back() = std::min(partStarts.back(), length);

    std::uint32_t state = 77;
    int seeks = 0;
    for (std::size_t part = 0; part + 1 < partStarts.size(); ++part) {
        const std::int64_t from = partStarts[part] + (part == 0 ? 0 : 4 * FrameSamples);
        const std::int64_t to = partStarts[part + 1] - 4 * FrameSamples;
        ASSERT_GT(to - from, 100 * static_cast<std::int64_t>(SeekWindow));
        for (int i = 0; i < 110; ++i) {
            state = state * 1664525u + 1013904223u;
            const std::int64_t at =
                    from + static_cast<std::int64_t>(state % static_cast<std::uint32_t>(to - from));
            decoder->seek(at);
            const std::vector<float> window = ReadFrames(*decoder, SeekWindow);
            ASSERT_EQ(window.size(), SeekWindow * channels) << "at " << at;
            // As exact as a seek in an mp3 gets (the synthesis rounds a little otherwise after
            // one); a window a frame off differs by the sound itself.
            const float difference = MaxAbsDifference(
                    window.data(), straight.data() + static_cast<std::size_t>(at) * channels,
                    window.size());
            EXPECT_LE(difference, 1e-6f)
                    << "at " << at << " in part " << part + 1 << ", shifted by "
                    << BestShift(window, straight, at, channels, 1200);
            ++seeks;
        }
    }
    EXPECT_EQ(seeks, 110 * static_cast<int>(row.parts.size()));
}

// Seek and read to the end, again and again, as a player does with one fragment after another:
// each time the rest of the length, whatever the read before met.
TEST_P(Mp3DamagedAndJoined, SeekAndReadToTheEndGiveTheRestEveryTime)
{
    auto decoder = OpenDecoder(path_);
    const std::int64_t length = decoder->lengthFrames();
    const std::int64_t rate = decoder->sampleRate();
    const auto channels = static_cast<std::size_t>(decoder->channels());
    for (const std::int64_t at : {std::min(20 * rate, length / 2), std::min(20 * rate, length / 2),
                                  std::min(10 * rate, length / 3), std::min(10 * rate, length / 3),
                                  length - 1000, std::int64_t{0}}) {
        decoder->seek(at);
        EXPECT_EQ(static_cast<std::int64_t>(ReadToEnd(*decoder, 4096).size() / channels),
                  length - at)
                << "from " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Mp3DamagedAndJoined, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<Row> &row) {
                             return std::string(row.param.name);
                         });

} // namespace
