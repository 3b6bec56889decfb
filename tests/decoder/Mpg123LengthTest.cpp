// The mp3 decoder's exact length without libmpg123's scan: from the Info/Xing tag when a walk
// over the frame headers finds exactly the frames it declares, from the walk alone otherwise
// (no tag, files joined, damage passed over, a cut end). Each kind of file is checked against
// libmpg123 opened the plain way (its own reader, a full scan, a straight decode): the same
// length, the same samples, the same samples after seeks. A cut file is checked against the
// file it was cut from: it plays the start of that.

#include "decoder/mpeg/Mpg123Decoder.h"
#include "tests/decoder/DecoderTestSupport.h"
#include "tests/decoder/Libmpg123Reference.h"
#include "tests/fixtures/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

using namespace sulmarix;
using namespace sulmarix::test;
using sulmarix::test::Bytes;
using sulmarix::test::ReadToEnd;
using sulmarix::test::TempFolder;
using sulmarix::test::Write;
using namespace std::string_literals;

namespace {

std::vector<char> Joined(std::initializer_list<const char *> fixtures)
{
    std::vector<char> bytes;
    for (const char *name : fixtures) {
        const std::vector<char> part = Bytes(FixturePath(name));
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

// Where the first frame starts: after the ID3v2 tag that ffmpeg writes.
std::size_t FirstFrame(const std::vector<char> &bytes)
{
    if (std::memcmp(bytes.data(), "ID3", 3) != 0)
        return 0;
    std::size_t size = 0;
    for (int i = 6; i < 10; ++i)
        size = (size << 7)
               | (static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]) & 0x7fu);
    return 10 + size;
}

void AddToInfoFrameCount(std::vector<char> &bytes, int delta)
{
    // In the fixtures' first frame (MPEG 1 stereo, no CRC): the header, 32 bytes of side
    // information, "Info", flags, the count.
    const std::size_t info = FirstFrame(bytes) + 4 + 32;
    ASSERT_EQ(std::memcmp(bytes.data() + info, "Info", 4), 0);
    auto *count = reinterpret_cast<unsigned char *>(bytes.data() + info + 8);
    std::uint32_t frames = (std::uint32_t{count[0]} << 24) | (std::uint32_t{count[1]} << 16)
                           | (std::uint32_t{count[2]} << 8) | count[3];
    frames = static_cast<std::uint32_t>(static_cast<std::int64_t>(frames) + delta);
    for (int i = 0; i < 4; ++i)
        count[i] = static_cast<unsigned char>(frames >> (24 - 8 * i));
}

// The byte where the frame after the first `frames` sound frames begins in ladder-cbr.mp3
// (128 kbit/s at 44100 Hz: 417 or 418 bytes a frame, the Info frame first).
std::size_t CbrFrameBoundary(const std::vector<char> &bytes, int frames)
{
    std::size_t at = FirstFrame(bytes);
    for (int i = 0; i <= frames; ++i) {
        const auto padding = (static_cast<unsigned char>(bytes[at + 2]) >> 1) & 1u;
        at += 417 + padding;
    }
    return at;
}

struct LengthRow
{
    const char *name;
    // Writes the file into `folder` and returns its path.
    std::function<std::string(const TempFolder &folder)> make;
    MpegLengthFrom from;
    // The fixture the file was cut from, whose start it plays; null: the file is its own
    // reference.
    const char *cutFrom = nullptr;
    // Where damage lies, as a share of the length: the frames around it decode as the decoder
    // and the reference each pass over it, and are not compared.
    double damagedAt = -1.0;
};

// The frames around damage at `share` of `length` that are not compared: two frames before it
// and the dozen after it, where the bit reservoir still holds damaged bytes.
struct Unsure
{
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool overlaps(std::int64_t at, std::int64_t frames) const
    {
        return at < to && at + frames > from;
    }
};

Unsure UnsureAround(double share, std::int64_t length)
{
    if (share < 0)
        return {};
    const auto at = static_cast<std::int64_t>(share * static_cast<double>(length));
    return {at - 2 * 1152, at + 12 * 1152};
}

void PrintTo(const LengthRow &row, std::ostream *out)
{
    *out << row.name;
}

std::function<std::string(const TempFolder &)> Fixture(const char *name)
{
    return [name](const TempFolder &) {
        return FixturePath(name);
    };
}

std::function<std::string(const TempFolder &)> Made(const std::function<std::vector<char>()> &bytes)
{
    return [bytes](const TempFolder &folder) {
        std::string path = folder.file("made.mp3");
        Write(path, bytes());
        return path;
    };
}

const LengthRow Lengths[] = {
        {"CbrWithInfoTag", Fixture("ladder-cbr.mp3"), MpegLengthFrom::InfoTag},
        {"CbrWithoutInfoTag", Fixture("ladder-cbr-noinfo.mp3"), MpegLengthFrom::FrameWalk},
        {"VbrWithXing", Fixture("ladder-vbr.mp3"), MpegLengthFrom::InfoTag},
        {"VbrWithoutXing", Fixture("ladder-vbr-noxing.mp3"), MpegLengthFrom::FrameWalk},
        {"Mono22050", Fixture("ladder-mono-22050.mp3"), MpegLengthFrom::InfoTag},
        {"HalfASecond", Fixture("short.mp3"), MpegLengthFrom::InfoTag},
        {"Id3v2BeforeAndId3v1After", Made([] {
             // An ID3v2.3 tag with one title frame and 100 bytes of padding.
             const std::string title = "TIT2\0\0\0\x07\0\0\x03Lesson"s;
             std::string tag = "ID3\x03\0\0\0\0\0"s;
             tag += static_cast<char>(title.size() + 100);
             tag += title;
             tag.append(100, '\0');
             std::vector<char> bytes(tag.begin(), tag.end());
             const std::vector<char> sound = Bytes(FixturePath("ladder-cbr.mp3"));
             bytes.insert(bytes.end(), sound.begin(), sound.end());
             std::vector<char> id3v1(128, ' ');
             std::memcpy(id3v1.data(), "TAGLesson one", 13);
             bytes.insert(bytes.end(), id3v1.begin(), id3v1.end());
             return bytes;
         }),
         MpegLengthFrom::InfoTag},
        // The second file's ID3v2 tag lies between the two.
        {"UntaggedThenTaggedJoined", Made([] {
             return Joined({"ladder-cbr-noinfo.mp3", "ladder-cbr.mp3"});
         }),
         MpegLengthFrom::FrameWalk},
        {"TaggedFilesJoined", Made([] {
             return Joined({"ladder-cbr.mp3", "ladder-vbr.mp3"});
         }),
         MpegLengthFrom::FrameWalk},
        // The stream ends where the rate changes: the length is what plays.
        {"RateChangesWhereFilesJoin", Made([] {
             return Joined({"ladder-mono-22050.mp3", "ladder-cbr.mp3"});
         }),
         MpegLengthFrom::FrameWalk},
        // A download cut short: the tag still declares the whole file.
        {"TagDeclaresMoreFramesThanThereAre", Made([] {
             std::vector<char> bytes = Bytes(FixturePath("ladder-cbr.mp3"));
             AddToInfoFrameCount(bytes, 100);
             return bytes;
         }),
         MpegLengthFrom::FrameWalk, "ladder-cbr.mp3"},
        {"TagDeclaresFewerFramesThanThereAre", Made([] {
             std::vector<char> bytes = Bytes(FixturePath("ladder-cbr.mp3"));
             AddToInfoFrameCount(bytes, -100);
             return bytes;
         }),
         MpegLengthFrom::FrameWalk},
        {"CutBetweenFrames", Made([] {
             std::vector<char> bytes = Bytes(FixturePath("ladder-cbr.mp3"));
             bytes.resize(CbrFrameBoundary(bytes, 200));
             return bytes;
         }),
         MpegLengthFrom::FrameWalk, "ladder-cbr.mp3"},
        {"CutInsideAFrame", Made([] {
             std::vector<char> bytes = Bytes(FixturePath("ladder-cbr.mp3"));
             bytes.resize(CbrFrameBoundary(bytes, 200) + 100);
             return bytes;
         }),
         MpegLengthFrom::FrameWalk, "ladder-cbr.mp3"},
        {"DamagedInTheMiddle", Made([] {
             std::vector<char> bytes = Bytes(FixturePath("ladder-vbr-noxing.mp3"));
             for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 2000; ++i)
                 bytes[i] = static_cast<char>(i * 37u);
             return bytes;
         }),
         MpegLengthFrom::FrameWalk, nullptr, 0.5},
};

class Mpg123Length : public ::testing::TestWithParam<LengthRow>
{
protected:
    void SetUp() override
    {
        path_ = GetParam().make(folder_);
        const char *cutFrom = GetParam().cutFrom;
        reference_ = PlainLibmpg123(cutFrom != nullptr ? FixturePath(cutFrom) : path_).samples;
    }
    TempFolder folder_;
    std::string path_;
    // The straight decode the file's samples are held against.
    std::vector<float> reference_;
};

TEST_P(Mpg123Length, EqualsTheFullDecode)
{
    const LengthRow &row = GetParam();
    MpegLengthFrom from = MpegLengthFrom::FullScan;
    auto decoder = OpenMpg123Decoder(path_, &from);
    EXPECT_EQ(from, row.from);

    const auto channels = static_cast<std::size_t>(decoder->channels());
    const auto referenceLength = static_cast<std::int64_t>(reference_.size() / channels);
    const std::vector<float> all = ReadToEnd(*decoder, 997);
    ASSERT_EQ(static_cast<std::int64_t>(all.size() / channels), decoder->lengthFrames());
    std::size_t compared = all.size();
    if (row.cutFrom == nullptr) {
        EXPECT_EQ(decoder->lengthFrames(), referenceLength);
    } else {
        // The start of the whole file, up to where the cut file's frames end (the whole file's
        // last frame is mostly the encoder's padding).
        EXPECT_LT(decoder->lengthFrames(), referenceLength + 1152);
        EXPECT_GT(decoder->lengthFrames(), 1152);
        compared = std::min(all.size(), reference_.size());
    }
    ASSERT_LE(compared, reference_.size());
    const Unsure unsure = UnsureAround(row.damagedAt, decoder->lengthFrames());
    const auto before = std::min(compared, static_cast<std::size_t>(unsure.from) * channels);
    const auto after = std::min(compared, static_cast<std::size_t>(unsure.to) * channels);
    EXPECT_EQ(MaxAbsDifference(all.data(), reference_.data(), before), 0.0f);
    EXPECT_EQ(MaxAbsDifference(all.data() + after, reference_.data() + after, compared - after),
              0.0f);
}

TEST_P(Mpg123Length, SeeksGiveTheSamplesOfThePlainStraightDecode)
{
    auto decoder = OpenMpg123Decoder(path_);
    const auto channels = static_cast<std::size_t>(decoder->channels());
    const std::int64_t played = std::min(decoder->lengthFrames(),
                                         static_cast<std::int64_t>(reference_.size() / channels));
    const std::int64_t rate = decoder->sampleRate();
    std::vector<std::int64_t> positions = {played / 2,   0, 1, 1151, 1152, rate * 3 + 7, played - 1,
                                           played - 2000};
    for (std::int64_t at = played - 777; at > 0; at -= rate * 29 / 100)
        positions.push_back(at);

    const Unsure unsure = UnsureAround(GetParam().damagedAt, decoder->lengthFrames());
    std::vector<float> window;
    for (const std::int64_t at : positions) {
        if (at < 0 || at >= played || unsure.overlaps(at, 2048))
            continue;
        decoder->seek(at);
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(2048, played - at));
        window.assign(want * channels, 0.0f);
        std::size_t got = 0;
        while (got < want) {
            const std::size_t n = decoder->read(window.data() + got * channels, want - got);
            if (n == 0)
                break;
            got += n;
        }
        ASSERT_EQ(got, want) << "at " << at;
        // As exact as a seek in an mp3 gets: after one the mono synthesis rounds differently.
        EXPECT_LE(MaxAbsDifference(window.data(),
                                   reference_.data() + static_cast<std::size_t>(at) * channels,
                                   want * channels),
                  1e-6f)
                << "at " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Mpg123Length, ::testing::ValuesIn(Lengths),
                         [](const ::testing::TestParamInfo<LengthRow> &row) {
                             return std::string(row.param.name);
                         });

} // namespace
