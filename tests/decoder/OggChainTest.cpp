// Chained Ogg files (links joined with cat, cut from one speech-like recording; see
// tests/fixtures/make-speech-ogg.sh) and an Opus file whose last granule position runs past its
// audio, held against the reference decoders read directly (libvorbisfile, libopusfile): the
// length is the sum of the links, and the samples of a straight read and after random seeks are
// the reference's at shift 0 in every link. A link at another rate or with other channels than
// the first is the reference's converted to the first link's with libswresample from the link's
// start.

#include "decoder/Decoder.h"
#include "tests/decoder/DecoderTestSupport.h"
#include "tests/decoder/OggFileBytes.h"
#include "tests/decoder/OggReferenceDecoders.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/TempFolder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace sulmarix;
using sulmarix::test::DecodeLinks;
using sulmarix::test::FixturePath;
using sulmarix::test::OpusTolerance;
using sulmarix::test::ReadToEnd;
using sulmarix::test::ReferenceLink;
using sulmarix::test::VorbisTolerance;

namespace {

using Kind = test::ReferenceKind;

// The link converted to `rate` and `channels` from its start, as long as its length at that
// rate says (rounded down).
std::vector<float> Convert(const ReferenceLink &link, int rate, int channels)
{
    const std::int64_t frames =
            link.frames() / link.rate * rate + link.frames() % link.rate * rate / link.rate;
    if (link.rate == rate && link.channels == channels)
        return link.samples;
    AVChannelLayout in{};
    AVChannelLayout out{};
    av_channel_layout_default(&in, link.channels);
    av_channel_layout_default(&out, channels);
    SwrContext *swr = nullptr;
    std::vector<float> converted;
    if (swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, rate, &in, AV_SAMPLE_FMT_FLT, link.rate,
                            0, nullptr)
                < 0
        || swr_init(swr) < 0) {
        swr_free(&swr);
        return converted;
    }
    const int inFrames = static_cast<int>(link.frames());
    converted.resize(static_cast<std::size_t>(frames + 4096) * static_cast<std::size_t>(channels));
    auto *to = reinterpret_cast<std::uint8_t *>(converted.data());
    const auto *from = reinterpret_cast<const std::uint8_t *>(link.samples.data());
    int got = swr_convert(swr, &to, static_cast<int>(frames + 4096), &from, inFrames);
    to += static_cast<std::size_t>(got) * static_cast<std::size_t>(channels) * sizeof(float);
    got += swr_convert(swr, &to, static_cast<int>(frames + 4096 - got), nullptr, 0);
    swr_free(&swr);
    converted.resize(static_cast<std::size_t>(std::min<std::int64_t>(got, frames))
                     * static_cast<std::size_t>(channels));
    return converted;
}

// An Opus file like `source` whose last page's granule position says `more` samples more than
// the file holds, as a real encoder's file does.
std::string GranulePastTheEnd(const std::string &source, const std::string &path, std::int64_t more)
{
    std::vector<unsigned char> bytes = test::FileBytes(source);
    const auto pages = test::OggPages(bytes);
    if (pages.empty())
        return {};
    const auto [last, size] = pages.back();
    std::uint64_t granule = 0;
    for (int i = 7; i >= 0; --i)
        granule = granule << 8 | bytes[last + 6 + static_cast<std::size_t>(i)];
    granule += static_cast<std::uint64_t>(more);
    for (std::size_t i = 0; i < 8; ++i, granule >>= 8)
        bytes[last + 6 + i] = static_cast<unsigned char>(granule & 0xffu);
    test::SetOggPageChecksum(bytes, last, size);
    test::WriteBytes(path, bytes);
    return path;
}

// The largest difference between `ours` and `expected` from frame `at`, shifted by `shift`.
float Difference(const std::vector<float> &ours, const std::vector<float> &expected,
                 std::int64_t at, std::int64_t shift, std::size_t channels)
{
    const auto total = static_cast<std::int64_t>(expected.size() / channels);
    float worst = 0;
    for (std::size_t i = 0; i < ours.size() / channels; ++i) {
        const std::int64_t j = at + static_cast<std::int64_t>(i) + shift;
        if (j < 0 || j >= total)
            return INFINITY;
        for (std::size_t c = 0; c < channels; ++c)
            worst = std::max(worst,
                             std::abs(ours[i * channels + c]
                                      - expected[static_cast<std::size_t>(j) * channels + c]));
    }
    return worst;
}

// The shift within ±radius at which `ours` is closest to `expected` from `at`.
std::int64_t BestShift(const std::vector<float> &ours, const std::vector<float> &expected,
                       std::int64_t at, std::size_t channels, std::int64_t radius)
{
    std::int64_t best = 0;
    float least = INFINITY;
    for (std::int64_t shift = -radius; shift <= radius; ++shift) {
        const float difference = Difference(ours, expected, at, shift, channels);
        if (difference < least) {
            least = difference;
            best = shift;
        }
    }
    return best;
}

struct ChainRow
{
    const char *name;
    const char *file;
    Kind kind;
    // Not 0: the file is remade with its last granule position this many samples past its audio.
    std::int64_t granulePast = 0;
};

void PrintTo(const ChainRow &row, std::ostream *out)
{
    *out << row.name;
}

const ChainRow Chains[] = {
        {"VorbisThreeLinks", "chained-vorbis.ogg", Kind::Vorbis},
        {"OpusThreeLinks", "chained-opus.opus", Kind::Opus},
        {"VorbisMonoAt22050ThenStereoAt44100", "chained.ogg", Kind::Vorbis},
        {"VorbisStereoAt44100ThenMonoAt48000ThenMonoAt22050", "chained-rates.ogg", Kind::Vorbis},
        {"OpusStereoThenMonoThenStereo", "chained-opus-mono.opus", Kind::Opus},
        {"OpusLastGranulePastItsAudio", "opusenc.opus", Kind::Opus, 35520},
};

class OggChainReference : public ::testing::TestWithParam<ChainRow>
{
protected:
    void SetUp() override
    {
        path_ = FixturePath(std::string("ogg-speech/") + GetParam().file);
        if (GetParam().granulePast != 0)
            path_ = GranulePastTheEnd(path_, folder_.file("granule-past.opus"),
                                      GetParam().granulePast);
        const std::vector<ReferenceLink> links = DecodeLinks(path_, GetParam().kind);
        ASSERT_FALSE(links.empty()) << "the reference decoder cannot open " << path_;
        if (GetParam().granulePast == 0) {
            ASSERT_GE(links.size(), 2u);
        }
        decoder_ = OpenDecoder(path_);
        channels_ = static_cast<std::size_t>(decoder_->channels());
        ASSERT_EQ(decoder_->sampleRate(), links.front().rate);
        ASSERT_EQ(decoder_->channels(), std::min(links.front().channels, 2));
        for (const ReferenceLink &link : links) {
            starts_.push_back(static_cast<std::int64_t>(expected_.size() / channels_));
            const std::vector<float> converted =
                    Convert(link, links.front().rate, static_cast<int>(channels_));
            ASSERT_FALSE(converted.empty());
            expected_.insert(expected_.end(), converted.begin(), converted.end());
        }
        starts_.push_back(static_cast<std::int64_t>(expected_.size() / channels_));
        tolerance_ = GetParam().kind == Kind::Vorbis ? VorbisTolerance : OpusTolerance;
    }

    int linkOf(std::int64_t frame) const
    {
        int link = 0;
        while (link + 2 < static_cast<int>(starts_.size())
               && frame >= starts_[static_cast<std::size_t>(link) + 1])
            ++link;
        return link;
    }

    sulmarix::test::TempFolder folder_;
    std::string path_;
    std::unique_ptr<Decoder> decoder_;
    std::size_t channels_ = 0;
    std::vector<float> expected_;
    std::vector<std::int64_t> starts_;
    float tolerance_ = 0;
};

TEST_P(OggChainReference, LengthIsTheSumOfTheLinksAndEveryFrameIsTheReferences)
{
    EXPECT_EQ(decoder_->lengthFrames(), starts_.back());
    const std::vector<float> ours = ReadToEnd(*decoder_, 777);
    ASSERT_EQ(static_cast<std::int64_t>(ours.size() / channels_), starts_.back());
    for (std::size_t link = 0; link + 1 < starts_.size(); ++link) {
        SCOPED_TRACE(link);
        const std::vector<float> part(
                ours.begin() + starts_[link] * static_cast<std::ptrdiff_t>(channels_),
                ours.begin() + starts_[link + 1] * static_cast<std::ptrdiff_t>(channels_));
        EXPECT_LE(Difference(part, expected_, starts_[link], 0, channels_), tolerance_);
    }
}

TEST_P(OggChainReference, SeeksLandOnTheReferenceSamplesInEveryLink)
{
    const std::int64_t length = starts_.back();
    std::vector<std::int64_t> positions;
    for (std::size_t link = 0; link + 1 < starts_.size(); ++link)
        for (const std::int64_t near : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}})
            positions.push_back(starts_[link] + near);
    std::uint32_t state = 1409;
    for (int i = 0; i < 120; ++i) {
        state = state * 1664525u + 1013904223u;
        positions.push_back(static_cast<std::int64_t>(state % static_cast<std::uint32_t>(length)));
    }
    const std::int64_t window = 1500;
    std::vector<int> checkedIn(starts_.size(), 0);
    std::vector<float> buffer(static_cast<std::size_t>(window) * channels_);
    for (const std::int64_t at : positions) {
        if (at < 0 || at >= length)
            continue;
        SCOPED_TRACE(at);
        decoder_->seek(at);
        const std::int64_t frames = std::min(window, length - at);
        std::size_t got = 0;
        while (got < static_cast<std::size_t>(frames)) {
            const std::size_t n = decoder_->read(buffer.data() + got * channels_,
                                                 static_cast<std::size_t>(frames) - got);
            if (n == 0)
                break;
            got += n;
        }
        ASSERT_EQ(static_cast<std::int64_t>(got), frames);
        const std::vector<float> ours(
                buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got * channels_));
        const float difference = Difference(ours, expected_, at, 0, channels_);
        EXPECT_LE(difference, tolerance_);
        if (difference > tolerance_)
            ADD_FAILURE() << "best alignment " << BestShift(ours, expected_, at, channels_, 300);
        ++checkedIn[static_cast<std::size_t>(linkOf(at))];
    }
    for (std::size_t link = 0; link + 1 < starts_.size(); ++link)
        EXPECT_GE(checkedIn[link], 10) << "link " << link;
}

INSTANTIATE_TEST_SUITE_P(Files, OggChainReference, ::testing::ValuesIn(Chains),
                         [](const ::testing::TestParamInfo<ChainRow> &row) {
                             return std::string(row.param.name);
                         });

struct JoinRow
{
    const char *name;
    const char *file;
    // True: the file twice, one link after the other with the same serial number; false: the
    // file with an audio page of another file's stream amid its pages.
    bool twice;
};

void PrintTo(const JoinRow &row, std::ostream *out)
{
    *out << row.name;
}

const JoinRow Joins[] = {
        {"VorbisTwiceWithOneSerialNumber", "oggenc.ogg", true},
        {"OpusTwiceWithOneSerialNumber", "opusenc.opus", true},
        {"VorbisWithAPageOfAnotherStreamAmidItsOwn", "oggenc.ogg", false},
        {"OpusWithAPageOfAnotherStreamAmidItsOwn", "opusenc.opus", false},
};

class OggJoined : public ::testing::TestWithParam<JoinRow>
{ };

// Where the reference decoders cannot tell (they take two links with one serial number for
// one), the file itself does: a second link with the serial number of the first is a link of
// its own, and a stray page of another stream is no link at all. Held against our own decode of
// the plain file, to the bit on a straight read: the same decoder decodes both.
TEST_P(OggJoined, PlaysAsItsPartsDo)
{
    const std::string source = FixturePath(std::string("ogg-speech/") + GetParam().file);
    const std::vector<unsigned char> plainBytes = test::FileBytes(source);
    std::vector<unsigned char> bytes = plainBytes;
    if (GetParam().twice) {
        bytes.insert(bytes.end(), plainBytes.begin(), plainBytes.end());
    } else {
        const std::vector<unsigned char> other =
                test::FileBytes(FixturePath("ogg-speech/ffmpeg.ogg"));
        const auto otherPages = test::OggPages(other);
        const auto pages = test::OggPages(plainBytes);
        ASSERT_GT(otherPages.size(), 10u);
        ASSERT_GT(pages.size(), 10u);
        const auto [from, size] = otherPages[otherPages.size() / 2];
        // In the middle, and among the last pages, where a link's end is looked for page by
        // page (later first, so that the earlier offset holds).
        for (const std::size_t page : {pages.size() - 3, pages.size() / 2}) {
            const std::size_t at = pages[page].first;
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         other.begin() + static_cast<std::ptrdiff_t>(from),
                         other.begin() + static_cast<std::ptrdiff_t>(from + size));
        }
    }
    sulmarix::test::TempFolder folder;
    const std::string path = folder.file(std::string("joined-") + GetParam().file);
    test::WriteBytes(path, bytes);

    const auto plain = OpenDecoder(source);
    const std::int64_t length = plain->lengthFrames();
    const std::vector<float> plainSamples = ReadToEnd(*plain);
    const auto decoder = OpenDecoder(path);
    const auto channels = static_cast<std::size_t>(decoder->channels());
    const int times = GetParam().twice ? 2 : 1;
    ASSERT_EQ(decoder->lengthFrames(), times * length);
    std::vector<float> expected;
    for (int i = 0; i < times; ++i)
        expected.insert(expected.end(), plainSamples.begin(), plainSamples.end());
    EXPECT_EQ(ReadToEnd(*decoder, 777), expected);
    std::uint32_t state = 77;
    for (int i = 0; i < 30; ++i) {
        state = state * 1664525u + 1013904223u;
        const std::int64_t at =
                static_cast<std::int64_t>(state % static_cast<std::uint32_t>(times * length));
        SCOPED_TRACE(at);
        decoder->seek(at);
        std::vector<float> window(1000 * channels);
        const std::size_t got = decoder->read(window.data(), 1000);
        window.resize(got * channels);
        ASSERT_GT(got, 0u);
        // (An Opus decoder started after a seek settles to within a rounding of the straight
        // decode's samples, not to the bit.)
        EXPECT_LE(Difference(window, expected, at, 0, channels), 1e-6f);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, OggJoined, ::testing::ValuesIn(Joins),
                         [](const ::testing::TestParamInfo<JoinRow> &row) {
                             return std::string(row.param.name);
                         });

} // namespace
