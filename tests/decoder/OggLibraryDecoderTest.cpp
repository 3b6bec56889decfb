// The Ogg decoder on libvorbisfile and libopusfile, as the program opens Ogg files: its length and
// straight decode are the library's own, to the bit, a seek lands on the straight decode's samples,
// a chain plays whole at the first link's rate, and a page lost to damage is heard as silence where
// it was, and told.

#include "decoder/InputFile.h"
#include "decoder/ogg/OggDecoder.h"
#include "tests/decoder/DecoderTestSupport.h"
#include "tests/decoder/OggFileBytes.h"
#include "tests/decoder/OggReferenceDecoders.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace sulmarix;
using sulmarix::test::FixturePath;
using sulmarix::test::ReadFrames;
using sulmarix::test::ReadToEnd;

namespace {

using Kind = test::ReferenceKind;

std::unique_ptr<Decoder> OpenWithLibraries(const std::string &path)
{
    return OpenDecoder(path);
}

// The largest difference between `ours` and `expected` from frame `at` on.
float Difference(const std::vector<float> &ours, const std::vector<float> &expected,
                 std::int64_t at, std::size_t channels)
{
    const auto from = static_cast<std::size_t>(at) * channels;
    if (from + ours.size() > expected.size())
        return INFINITY;
    float worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::abs(ours[i] - expected[from + i]));
    return worst;
}

struct LibraryRow
{
    const char *name;
    const char *file;
    Kind kind;
    // Whether its links differ in rate or channels, so that the reference decode is compared
    // after a conversion: the length alone is held then.
    bool converted = false;
};

void PrintTo(const LibraryRow &row, std::ostream *out)
{
    *out << row.name;
}

const LibraryRow LibraryRows[] = {
        {"VorbisFromFfmpeg", "ffmpeg.ogg", Kind::Vorbis},
        {"VorbisFromOggenc", "oggenc.ogg", Kind::Vorbis},
        {"VorbisSinglePage", "oggenc-short.ogg", Kind::Vorbis},
        {"VorbisMono22050", "oggenc-mono.ogg", Kind::Vorbis},
        {"OpusFromFfmpeg", "ffmpeg.opus", Kind::Opus},
        {"OpusFromOpusenc", "opusenc.opus", Kind::Opus},
        {"OpusSinglePage", "opusenc-short.opus", Kind::Opus},
        {"VorbisThreeLinks", "chained-vorbis.ogg", Kind::Vorbis},
        {"OpusThreeLinks", "chained-opus.opus", Kind::Opus},
        {"VorbisLinksAtThreeRates", "chained-rates.ogg", Kind::Vorbis, true},
        {"OpusLinkInMono", "chained-opus-mono.opus", Kind::Opus, true},
};

class OggLibraryDecoder : public ::testing::TestWithParam<LibraryRow>
{
protected:
    void SetUp() override
    {
        path_ = FixturePath(std::string("ogg-speech/") + GetParam().file);
        decoder_ = OpenWithLibraries(path_);
        ASSERT_NE(decoder_, nullptr) << path_;
        channels_ = static_cast<std::size_t>(decoder_->channels());
        const std::vector<test::ReferenceLink> links = test::DecodeLinks(path_, GetParam().kind);
        ASSERT_FALSE(links.empty());
        rate_ = links.front().rate;
        for (const test::ReferenceLink &link : links) {
            frames_ += link.frames() / link.rate * rate_
                       + link.frames() % link.rate * rate_ / link.rate;
            reference_.insert(reference_.end(), link.samples.begin(), link.samples.end());
        }
    }

    std::string path_;
    std::unique_ptr<Decoder> decoder_;
    std::size_t channels_ = 0;
    int rate_ = 0;
    std::int64_t frames_ = 0;
    std::vector<float> reference_;
};

TEST_P(OggLibraryDecoder, LengthAndStraightDecodeAreTheLibrarysOwn)
{
    EXPECT_EQ(decoder_->sampleRate(), rate_);
    EXPECT_EQ(decoder_->lengthFrames(), frames_);
    const std::vector<float> ours = ReadToEnd(*decoder_, 777);
    ASSERT_EQ(static_cast<std::int64_t>(ours.size() / channels_), frames_);
    if (!GetParam().converted) {
        EXPECT_EQ(ours, reference_);
    }
    EXPECT_TRUE(decoder_->damageSinceSeek().empty());
}

TEST_P(OggLibraryDecoder, SeeksLandOnTheStraightDecodesSamples)
{
    const std::vector<float> straight = ReadToEnd(*OpenWithLibraries(path_));
    const std::int64_t length = decoder_->lengthFrames();
    std::vector<std::int64_t> positions = {0, 1, length / 2, length - 1};
    std::uint32_t state = 4711;
    for (int i = 0; i < 40; ++i) {
        state = state * 1664525u + 1013904223u;
        positions.push_back(static_cast<std::int64_t>(state % static_cast<std::uint32_t>(length)));
    }
    for (const std::int64_t at : positions) {
        SCOPED_TRACE(at);
        decoder_->seek(at);
        const std::vector<float> ours = ReadFrames(*decoder_, 1500);
        ASSERT_EQ(static_cast<std::int64_t>(ours.size() / channels_),
                  std::min<std::int64_t>(1500, length - at));
        // (An Opus decoder started after a seek settles to within a rounding of the straight
        // decode's samples, not to the bit.)
        EXPECT_LE(Difference(ours, straight, at, channels_), 1e-6f);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, OggLibraryDecoder, ::testing::ValuesIn(LibraryRows),
                         [](const ::testing::TestParamInfo<LibraryRow> &row) {
                             return std::string(row.param.name);
                         });

// A file whose last granule position says more than its audio: the length is what decodes, and
// the last page plays right after the one before it.
TEST(OggLibraryDecoderEnd, ALastGranulePositionPastTheAudioTrimsNothingAndOpensNoGap)
{
    std::vector<unsigned char> bytes = test::FileBytes(FixturePath("ogg-speech/opusenc.opus"));
    const auto pages = test::OggPages(bytes);
    ASSERT_FALSE(pages.empty());
    const auto [last, size] = pages.back();
    std::uint64_t granule = 0;
    for (int i = 7; i >= 0; --i)
        granule = granule << 8 | bytes[last + 6 + static_cast<std::size_t>(i)];
    granule += 35520;
    for (std::size_t i = 0; i < 8; ++i, granule >>= 8)
        bytes[last + 6 + i] = static_cast<unsigned char>(granule & 0xffu);
    test::SetOggPageChecksum(bytes, last, size);
    sulmarix::test::TempFolder folder;
    const std::string path = folder.file("granule-past.opus");
    test::WriteBytes(path, bytes);

    const std::vector<test::ReferenceLink> reference = test::DecodeLinks(path, Kind::Opus);
    ASSERT_EQ(reference.size(), 1u);
    const auto decoder = OpenWithLibraries(path);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->lengthFrames(), reference.front().frames());
    EXPECT_EQ(ReadToEnd(*decoder), reference.front().samples);
    const std::int64_t at = decoder->lengthFrames() - 1000;
    decoder->seek(at);
    const std::vector<float> tail = ReadToEnd(*decoder);
    EXPECT_LE(Difference(tail, reference.front().samples, at, 2), 1e-6f);
}

// A Vorbis page whose body is damaged (its checksum fails) is lost: the length stays, the gap
// is silence, told by damageSinceSeek(), and what follows it plays where it did.
TEST(OggLibraryDecoderDamage, ALostPageIsSilenceInItsPlaceAndTold)
{
    const std::string source = FixturePath("ogg-speech/oggenc.ogg");
    std::vector<unsigned char> bytes = test::FileBytes(source);
    const auto pages = test::OggPages(bytes);
    ASSERT_GT(pages.size(), 20u);
    const auto [at, size] = pages[pages.size() / 2];
    bytes[at + size - 10] ^= 0x55u;
    sulmarix::test::TempFolder folder;
    const std::string path = folder.file("lost-page.ogg");
    test::WriteBytes(path, bytes);

    const auto plain = OpenWithLibraries(source);
    const auto damaged = OpenWithLibraries(path);
    ASSERT_NE(damaged, nullptr);
    ASSERT_EQ(damaged->lengthFrames(), plain->lengthFrames());
    const std::vector<float> expected = ReadToEnd(*plain);
    std::vector<float> ours;
    std::vector<float> chunk(4096 * 2);
    for (std::size_t got = 0; (got = damaged->read(chunk.data(), 4096)) > 0;)
        ours.insert(ours.end(), chunk.begin(),
                    chunk.begin() + static_cast<std::ptrdiff_t>(got * 2));
    ASSERT_EQ(ours.size(), expected.size());
    const std::vector<FrameStretch> damage = damaged->damageSinceSeek();
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_GT(damage.front().to, damage.front().from);
    // The listed stretch is the lost page's silence, then the packet after it, which lost its
    // overlap with the page.
    std::size_t silent = 0;
    while (static_cast<std::int64_t>(silent) < damage.front().to - damage.front().from
           && ours[(static_cast<std::size_t>(damage.front().from) + silent) * 2] == 0.0f
           && ours[(static_cast<std::size_t>(damage.front().from) + silent) * 2 + 1] == 0.0f)
        ++silent;
    EXPECT_GE(silent, 1024u);
    EXPECT_LE(damage.front().to - damage.front().from - static_cast<std::int64_t>(silent), 2048);
    // Before and after it, the samples are the undamaged file's, to the bit.
    const auto from = static_cast<std::ptrdiff_t>(damage.front().from) * 2;
    const auto to = static_cast<std::ptrdiff_t>(damage.front().to) * 2;
    EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + from, expected.begin()));
    EXPECT_TRUE(std::equal(ours.begin() + to, ours.end(), expected.begin() + to));
    damaged->seek(0);
    EXPECT_TRUE(damaged->damageSinceSeek().empty());
    // A read that ends inside the gap lists it up to where the read ends, though more of it
    // was decoded ahead.
    const std::int64_t into = damage.front().from + 100;
    EXPECT_EQ(
            static_cast<std::int64_t>(ReadFrames(*damaged, static_cast<std::size_t>(into)).size()),
            into * 2);
    EXPECT_EQ(damaged->damageSinceSeek(), (std::vector<FrameStretch>{{damage.front().from, into}}));
}

// What is no Ogg Vorbis or Opus stream is left to the other decoders, the file untouched.
TEST(OggLibraryDecoderChoice, OtherFilesAreLeftAsTheyAre)
{
    for (const char *name : {"ladder.flac", "ladder-vbr.mp3", "ladder.wav"}) {
        auto file = std::make_unique<InputFile>(FixturePath(name));
        EXPECT_EQ(OpenOggDecoder(file), nullptr) << name;
        EXPECT_NE(file, nullptr) << name;
    }
}

} // namespace
