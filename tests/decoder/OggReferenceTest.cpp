// Ogg Vorbis and Opus files made in every way that moves where a stream starts or ends (cut from
// a longer one without re-encoding, a single page), from two encoders each, on
// speech-like sound (tests/fixtures/make-speech-ogg.sh): the length, a straight decode and what
// comes after seeks are held against the reference decoders, libvorbisfile and libopusfile.

#include "decoder/Decoder.h"
#include "tests/decoder/DecoderTestSupport.h"
#include "tests/decoder/OggFileBytes.h"
#include "tests/decoder/OggReferenceDecoders.h"
#include "tests/fixtures/Fixtures.h"

#include <gtest/gtest.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace sulmarix;
using sulmarix::test::BestAlignment;
using sulmarix::test::FixturePath;
using sulmarix::test::OpusLibraryTolerance;
using sulmarix::test::OpusSettlingTolerance;
using sulmarix::test::OpusTolerance;
using sulmarix::test::ReadFrames;
using sulmarix::test::ReadToEnd;
using sulmarix::test::VorbisTolerance;

namespace {

using Kind = test::ReferenceKind;

// A reference decoder: its length and its straight decode.
class Reference
{
public:
    Reference(const std::string &path, Kind kind)
        : path_(path)
        , kind_(kind)
    {
        if (kind == Kind::Vorbis) {
            if (ov_fopen(path.c_str(), &vorbis_) != 0)
                return;
            open_ = true;
            const vorbis_info *info = ov_info(&vorbis_, 0);
            rate_ = static_cast<int>(info->rate);
            channels_ = info->channels;
            length_ = ov_pcm_total(&vorbis_, -1);
        } else {
            int error = 0;
            opus_ = op_open_file(path.c_str(), &error);
            if (opus_ == nullptr)
                return;
            open_ = true;
            rate_ = 48000;
            channels_ = op_channel_count(opus_, -1);
            length_ = op_pcm_total(opus_, -1);
        }
    }
    ~Reference()
    {
        if (open_ && kind_ == Kind::Vorbis)
            ov_clear(&vorbis_);
        if (opus_ != nullptr)
            op_free(opus_);
    }
    Reference(const Reference &) = delete;
    Reference &operator=(const Reference &) = delete;

    bool open() const { return open_; }
    int rate() const { return rate_; }
    int channels() const { return channels_; }
    std::int64_t length() const { return length_; }

    // The whole decode from the start.
    std::vector<float> straight() const
    {
        std::vector<float> samples;
        for (const test::ReferenceLink &link : test::DecodeLinks(path_, kind_))
            samples.insert(samples.end(), link.samples.begin(), link.samples.end());
        return samples;
    }

private:
    std::string path_;
    Kind kind_;
    bool open_ = false;
    OggVorbis_File vorbis_{};
    OggOpusFile *opus_ = nullptr;
    int rate_ = 0;
    int channels_ = 0;
    std::int64_t length_ = 0;
};

// The granule positions of the pages of the file's first stream, in order.
std::vector<std::int64_t> PageGranules(const std::string &path)
{
    const std::vector<unsigned char> bytes = test::FileBytes(path);
    std::vector<std::int64_t> granules;
    std::uint32_t serial = 0;
    for (const auto &[at, size] : test::OggPages(bytes)) {
        if (std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + 4))
            != "OggS")
            break;
        std::uint64_t granule = 0;
        for (int i = 7; i >= 0; --i)
            granule = granule << 8 | bytes[at + 6 + static_cast<std::size_t>(i)];
        std::uint32_t pageSerial = 0;
        for (int i = 3; i >= 0; --i)
            pageSerial = pageSerial << 8 | bytes[at + 14 + static_cast<std::size_t>(i)];
        if (at == 0)
            serial = pageSerial;
        if (pageSerial == serial && static_cast<std::int64_t>(granule) > 0)
            granules.push_back(static_cast<std::int64_t>(granule));
    }
    return granules;
}

// A single-page Vorbis file remade so that its first audio packet is a long block (as some
// encoders start), the ones before it left out, with the page ending at granule position
// `granule`: when that is more than its packets give, the stream starts late; when less, its
// end is padding. Returns the new file's bytes; empty if the source does not fit.
std::vector<unsigned char> LongBlockFirst(const std::string &source, std::int64_t granule)
{
    const std::vector<unsigned char> bytes = test::FileBytes(source);
    std::vector<std::vector<unsigned char>> packets;
    std::vector<unsigned char> packet;
    std::size_t audioPage = 0;
    std::size_t at = 0;
    while (at + 27 <= bytes.size()) {
        const std::size_t segments = bytes[at + 26];
        std::size_t body = at + 27 + segments;
        for (std::size_t i = 0; i < segments && body <= bytes.size(); ++i) {
            const std::size_t lacing = bytes[at + 27 + i];
            packet.insert(packet.end(), bytes.begin() + static_cast<std::ptrdiff_t>(body),
                          bytes.begin() + static_cast<std::ptrdiff_t>(body + lacing));
            body += lacing;
            if (lacing < 255) {
                packets.push_back(packet);
                packet.clear();
            }
        }
        if (packets.size() <= 3)
            audioPage = body;
        at = body;
    }
    if (packets.size() < 6)
        return {};
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    std::size_t first = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        ogg_packet op{};
        op.packet = packets[i].data();
        op.bytes = static_cast<long>(packets[i].size());
        op.b_o_s = i == 0 ? 1 : 0;
        if (i < 3 ? vorbis_synthesis_headerin(&info, &comment, &op) != 0
                  : vorbis_packet_blocksize(&info, &op) == vorbis_info_blocksize(&info, 1)) {
            first = i < 3 ? 0 : i;
            break;
        }
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    if (first < 3)
        return {};

    std::vector<unsigned char> page(bytes.begin() + static_cast<std::ptrdiff_t>(audioPage),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(audioPage + 27));
    page[5] = 0x04; // the last page
    auto value = static_cast<std::uint64_t>(granule);
    for (std::size_t i = 0; i < 8; ++i, value >>= 8)
        page[6 + i] = static_cast<unsigned char>(value & 0xffu);
    std::vector<unsigned char> lacing;
    std::vector<unsigned char> body;
    for (std::size_t i = first; i < packets.size(); ++i) {
        for (std::size_t left = packets[i].size();; left -= 255) {
            lacing.push_back(static_cast<unsigned char>(std::min<std::size_t>(left, 255)));
            if (left < 255)
                break;
        }
        body.insert(body.end(), packets[i].begin(), packets[i].end());
    }
    if (lacing.size() > 255)
        return {};
    page[26] = static_cast<unsigned char>(lacing.size());
    page.insert(page.end(), lacing.begin(), lacing.end());
    page.insert(page.end(), body.begin(), body.end());
    test::SetOggPageChecksum(page, 0, page.size());
    std::vector<unsigned char> file(bytes.begin(),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(audioPage));
    file.insert(file.end(), page.begin(), page.end());
    return file;
}

struct OggRow
{
    const char *name;
    const char *file;
    Kind kind;
    // Not 0: the file is remade by LongBlockFirst() with this granule position.
    std::int64_t longBlockFirstGranule = 0;
    // Not 0: how far the two decoders' samples may differ, where the codec's usual figure is
    // not enough.
    float tolerance = 0;
};

void PrintTo(const OggRow &row, std::ostream *out)
{
    *out << row.name;
}

const OggRow Rows[] = {
        {"VorbisFromFfmpeg", "ffmpeg.ogg", Kind::Vorbis},
        {"VorbisFromOggenc", "oggenc.ogg", Kind::Vorbis},
        // On this encoder's streams FFmpeg's Vorbis decoder and libvorbis differ by up to 0.15
        // at loud places (ours is FFmpeg's own decode to the bit): the places are held, not
        // the rounding.
        {"VorbisFromFfmpegsOwnEncoder", "ffmpeg-native.ogg", Kind::Vorbis, 0, 0.2f},
        {"VorbisFfmpegCutAtHalfASecond", "ffmpeg-cut-0.5.ogg", Kind::Vorbis},
        {"VorbisFfmpegCutAt7_77", "ffmpeg-cut-7.77.ogg", Kind::Vorbis},
        {"VorbisOggencCutAtHalfASecond", "oggenc-cut-0.5.ogg", Kind::Vorbis},
        {"VorbisOggencCutAt7_77", "oggenc-cut-7.77.ogg", Kind::Vorbis},
        {"VorbisOggencCutShort", "oggenc-cut-short.ogg", Kind::Vorbis},
        {"VorbisOggencSinglePage", "oggenc-short.ogg", Kind::Vorbis},
        {"VorbisFfmpegSinglePage", "ffmpeg-short.ogg", Kind::Vorbis},
        {"VorbisOggencMono22050", "oggenc-mono.ogg", Kind::Vorbis},
        // One page that begins with a long block, as short desktop sounds from some encoders.
        {"VorbisSinglePageLongFirstStartingLate", "oggenc-short.ogg", Kind::Vorbis, 2646},
        {"VorbisSinglePageLongFirstPaddedAtItsEnd", "oggenc-short.ogg", Kind::Vorbis, 1000},
        {"OpusFromFfmpeg", "ffmpeg.opus", Kind::Opus},
        {"OpusFromOpusenc", "opusenc.opus", Kind::Opus},
        {"OpusOpusencSinglePage", "opusenc-short.opus", Kind::Opus},
        {"OpusFfmpegSinglePage", "ffmpeg-short.opus", Kind::Opus},
        {"OpusSpeechAt8kbit", "opusenc-8k.opus", Kind::Opus},
        {"OpusSpeechAt24kbit", "opusenc-24k.opus", Kind::Opus},
};

class OggReference : public ::testing::TestWithParam<OggRow>
{
protected:
    void SetUp() override
    {
        path_ = FixturePath(std::string("ogg-speech/") + GetParam().file);
        ASSERT_TRUE(std::filesystem::exists(path_)) << path_;
        if (GetParam().longBlockFirstGranule != 0) {
            const std::vector<unsigned char> bytes =
                    LongBlockFirst(path_, GetParam().longBlockFirstGranule);
            ASSERT_FALSE(bytes.empty()) << "no long block to start with in " << path_;
            path_ = folder_.file("long-block-first.ogg");
            test::WriteBytes(path_, bytes);
        }
        reference_ = std::make_unique<Reference>(path_, GetParam().kind);
        ASSERT_TRUE(reference_->open()) << "the reference decoder cannot open " << path_;
        decoder_ = OpenDecoder(path_);
        channels_ = static_cast<std::size_t>(decoder_->channels());
        tolerance_ = GetParam().tolerance != 0         ? GetParam().tolerance
                     : GetParam().kind == Kind::Vorbis ? VorbisTolerance
                                                       : OpusLibraryTolerance;
        seekTolerance_ = GetParam().kind == Kind::Opus && GetParam().tolerance == 0
                                 ? OpusSettlingTolerance
                                 : tolerance_;
        straight_ = reference_->straight();
        if (GetParam().tolerance != 0)
            ourStraight_ = ReadToEnd(*OpenDecoder(path_));
        surplus_ = static_cast<std::int64_t>(straight_.size() / channels_) - reference_->length();
        granules_ = PageGranules(path_);
        ASSERT_FALSE(granules_.empty());
        ASSERT_GE(surplus_, 0) << "the reference decodes at least its length";
    }

    // On a stream cut from a longer one, libvorbisfile's decode also gives the samples of the
    // packets before the cut (surplus_ of them, which its length leaves out) and loses some of
    // the first page's last packet, until it places its samples by that page's granule
    // position: from there on the two are compared, on other files from the start. A stream of
    // one page is cut at its end instead: what it decodes beyond its length comes last.
    bool surplusFirst() const { return surplus_ > 0 && granules_.size() > 1; }
    std::int64_t comparedFrom() const
    {
        if (!surplusFirst())
            return 0;
        const std::int64_t origin = granules_.back() - reference_->length();
        return granules_.front() - origin;
    }
    std::int64_t leading() const { return surplusFirst() ? surplus_ : 0; }

    sulmarix::test::TempFolder folder_;
    std::string path_;
    std::unique_ptr<Reference> reference_;
    std::unique_ptr<Decoder> decoder_;
    std::size_t channels_ = 0;
    float tolerance_ = 0;
    float seekTolerance_ = 0;
    std::vector<float> straight_;
    std::vector<float> ourStraight_;
    std::int64_t surplus_ = 0;
    std::vector<std::int64_t> granules_;
};

TEST_P(OggReference, LengthIsTheReferenceDecodersLength)
{
    EXPECT_EQ(decoder_->sampleRate(), reference_->rate());
    EXPECT_EQ(decoder_->channels(), reference_->channels());
    EXPECT_EQ(decoder_->lengthFrames(), reference_->length());
}

TEST_P(OggReference, StraightDecodeIsTheReferenceDecodeSampleForSample)
{
    const std::vector<float> ours = ReadToEnd(*decoder_, 777);
    ASSERT_EQ(static_cast<std::int64_t>(ours.size() / channels_), reference_->length());
    const std::int64_t from = comparedFrom();
    const auto [shift, difference] = BestAlignment(
            std::vector<float>(ours.begin() + from * static_cast<std::ptrdiff_t>(channels_),
                               ours.end()),
            straight_, from + leading(), channels_, 1200);
    EXPECT_EQ(shift, 0);
    EXPECT_LE(difference, tolerance_);
}

TEST_P(OggReference, SeeksLandOnTheReferenceSamplesAlsoRightAfterPageBoundaries)
{
    const std::int64_t length = reference_->length();
    const std::int64_t origin = granules_.back() - length;
    std::vector<std::int64_t> positions = {0, 1, length / 2, length - 1};
    const std::size_t step = std::max<std::size_t>(1, granules_.size() / 30);
    for (std::size_t i = 0; i < granules_.size(); i += step)
        for (std::int64_t near : {-1, 0, 1, 700})
            positions.push_back(granules_[i] - origin + near);
    std::uint32_t state = 12345;
    for (int i = 0; i < 20; ++i) {
        state = state * 1664525u + 1013904223u;
        positions.push_back(static_cast<std::int64_t>(state % static_cast<std::uint32_t>(length)));
    }
    const std::int64_t window = 2048;
    std::vector<float> buffer(static_cast<std::size_t>(window) * channels_);
    int checked = 0;
    for (const std::int64_t at : positions) {
        if (at < comparedFrom() || at >= length)
            continue;
        decoder_->seek(at);
        std::size_t got = 0;
        while (got < static_cast<std::size_t>(window)) {
            const std::size_t n = decoder_->read(buffer.data() + got * channels_,
                                                 static_cast<std::size_t>(window) - got);
            if (n == 0)
                break;
            got += n;
        }
        ASSERT_EQ(static_cast<std::int64_t>(got), std::min(window, length - at))
                << "after a seek to " << at;
        const std::vector<float> ours(
                buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got * channels_));
        if (GetParam().tolerance != 0) {
            // Where the decoders differ by more than their rounding, a short window of the
            // reference's cannot place a sample to the sample: our own straight decode, which
            // the test above holds against the reference's, does.
            EXPECT_LE(BestAlignment(ours, ourStraight_, at, channels_, 0).second, 1e-6f)
                    << "after a seek to " << at;
        } else {
            const auto [shift, difference] =
                    BestAlignment(ours, straight_, at + leading(), channels_, 1200);
            EXPECT_EQ(shift, 0) << "after a seek to " << at;
            EXPECT_LE(difference, seekTolerance_) << "after a seek to " << at;
        }
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

INSTANTIATE_TEST_SUITE_P(Files, OggReference, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<OggRow> &row) {
                             return std::string(row.param.name);
                         });

// An excerpt cut from a longer stream without re-encoding starts where it was cut: every sample,
// from the very first, is the source's there, as the reference decoder decodes the source, also
// after seeks into its first pages. (libvorbisfile's own decode of an excerpt gives the packets
// before the cut as well and settles only at the first granule position; libopusfile refuses
// Opus excerpts, whose first page begins before the stream does.)
struct CutRow
{
    const char *name;
    const char *cut;
    const char *source;
    Kind kind;
    double seconds; // where it was cut
};

void PrintTo(const CutRow &row, std::ostream *out)
{
    *out << row.name;
}

const CutRow Cuts[] = {
        {"VorbisFfmpegAtHalfASecond", "ffmpeg-cut-0.5.ogg", "ffmpeg.ogg", Kind::Vorbis, 0.5},
        {"VorbisFfmpegAt7_77", "ffmpeg-cut-7.77.ogg", "ffmpeg.ogg", Kind::Vorbis, 7.77},
        {"VorbisOggencAtHalfASecond", "oggenc-cut-0.5.ogg", "oggenc.ogg", Kind::Vorbis, 0.5},
        {"VorbisOggencAt7_77", "oggenc-cut-7.77.ogg", "oggenc.ogg", Kind::Vorbis, 7.77},
        {"OpusFfmpegAtHalfASecond", "ffmpeg-cut-0.5.opus", "ffmpeg.opus", Kind::Opus, 0.5},
        {"OpusFfmpegAt7_77", "ffmpeg-cut-7.77.opus", "ffmpeg.opus", Kind::Opus, 7.77},
        {"OpusOpusencAtHalfASecond", "opusenc-cut-0.5.opus", "opusenc.opus", Kind::Opus, 0.5},
        {"OpusOpusencAt7_77", "opusenc-cut-7.77.opus", "opusenc.opus", Kind::Opus, 7.77},
};

class OggCut : public ::testing::TestWithParam<CutRow>
{
protected:
    void SetUp() override
    {
        path_ = FixturePath(std::string("ogg-speech/") + GetParam().cut);
        Reference source(FixturePath(std::string("ogg-speech/") + GetParam().source),
                         GetParam().kind);
        ASSERT_TRUE(source.open());
        decoder_ = OpenDecoder(path_);
        channels_ = static_cast<std::size_t>(decoder_->channels());
        ASSERT_EQ(decoder_->sampleRate(), source.rate());
        source_ = source.straight();
        cutAt_ = std::llround(GetParam().seconds * source.rate());
        tolerance_ = GetParam().kind == Kind::Vorbis ? VorbisTolerance : OpusTolerance;
    }

    std::string path_;
    std::unique_ptr<Decoder> decoder_;
    std::size_t channels_ = 0;
    std::vector<float> source_;
    std::int64_t cutAt_ = 0;
    float tolerance_ = 0;
};

TEST_P(OggCut, EverySampleFromTheFirstIsTheSourcesAtTheCut)
{
    const std::int64_t rate = decoder_->sampleRate();
    // Cut for 20 s, to the end of a page.
    EXPECT_GE(decoder_->lengthFrames(), 20 * rate);
    EXPECT_LE(decoder_->lengthFrames(), 21 * rate);
    const std::vector<float> ours = ReadToEnd(*decoder_, 777);
    ASSERT_EQ(static_cast<std::int64_t>(ours.size() / channels_), decoder_->lengthFrames());
    const auto [shift, difference] = BestAlignment(ours, source_, cutAt_, channels_, 1200);
    EXPECT_EQ(shift, 0);
    EXPECT_LE(difference, tolerance_);
}

TEST_P(OggCut, SeeksIntoTheFirstPagesLandOnTheSourcesSamples)
{
    const std::int64_t length = decoder_->lengthFrames();
    const std::vector<std::int64_t> granules = PageGranules(path_);
    ASSERT_GE(granules.size(), 4u);
    const std::int64_t origin = granules.back() - length;
    std::vector<std::int64_t> positions = {0, 1, 100, 1000};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::int64_t near : {-1, 0, 1})
            positions.push_back(granules[i] - origin + near);
    const std::int64_t window = 2048;
    for (const std::int64_t at : positions) {
        if (at < 0 || at >= length)
            continue;
        decoder_->seek(at);
        const std::vector<float> ours = ReadFrames(*decoder_, static_cast<std::size_t>(window));
        ASSERT_EQ(static_cast<std::int64_t>(ours.size() / channels_), std::min(window, length - at))
                << "after a seek to " << at;
        const auto [shift, difference] = BestAlignment(ours, source_, cutAt_ + at, channels_, 1200);
        EXPECT_EQ(shift, 0) << "after a seek to " << at;
        EXPECT_LE(difference, tolerance_) << "after a seek to " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Excerpts, OggCut, ::testing::ValuesIn(Cuts),
                         [](const ::testing::TestParamInfo<CutRow> &row) {
                             return std::string(row.param.name);
                         });

} // namespace

namespace {

// Ten minutes of speech: seeks to 300 places at random and right after 100 page boundaries give
// the samples of a straight decode, ours to the bit and the reference decoder's to its rounding.
TEST(OggLongSpeech, SeeksEverywhereMatchAStraightDecode)
{
    const std::string path = FixturePath("ogg-speech/long.ogg");
    auto decoder = OpenDecoder(path);
    const std::int64_t length = decoder->lengthFrames();
    const auto channels = static_cast<std::size_t>(decoder->channels());
    ASSERT_GE(length, std::int64_t{600} * decoder->sampleRate() - 1);

    const std::int64_t window = 1024;
    std::vector<std::int64_t> positions;
    std::uint32_t state = 2024;
    for (int i = 0; i < 300; ++i) {
        state = state * 1664525u + 1013904223u;
        positions.push_back(
                static_cast<std::int64_t>(state % static_cast<std::uint32_t>(length - window)));
    }
    const std::vector<std::int64_t> granules = PageGranules(path);
    const std::int64_t origin = granules.back() - length;
    const std::size_t step = std::max<std::size_t>(1, granules.size() / 50);
    for (std::size_t i = 0; i < granules.size(); i += step)
        for (std::int64_t near : {0, 1})
            if (granules[i] - origin + near + window < length)
                positions.push_back(granules[i] - origin + near);
    std::sort(positions.begin(), positions.end());

    // The straight decodes' windows at those positions, kept as the decodes stream past.
    std::vector<std::vector<float>> straight(positions.size());
    std::vector<std::vector<float>> reference(positions.size());
    const auto collect = [&](std::vector<std::vector<float>> &windows, const float *chunk,
                             std::int64_t from, std::int64_t frames, std::size_t &first) {
        for (std::size_t i = first; i < positions.size() && positions[i] < from + frames; ++i) {
            const std::int64_t begin = std::max(positions[i], from);
            const std::int64_t end = std::min(positions[i] + window, from + frames);
            if (begin < end)
                windows[i].insert(windows[i].end(),
                                  chunk + static_cast<std::size_t>(begin - from) * channels,
                                  chunk + static_cast<std::size_t>(end - from) * channels);
            if (positions[i] + window <= from + frames && i == first)
                ++first;
        }
    };
    {
        auto fresh = OpenDecoder(path);
        std::vector<float> chunk(65536 * channels);
        std::size_t first = 0;
        for (std::int64_t at = 0;;) {
            const std::size_t got = fresh->read(chunk.data(), 65536);
            if (got == 0)
                break;
            collect(straight, chunk.data(), at, static_cast<std::int64_t>(got), first);
            at += static_cast<std::int64_t>(got);
        }
    }
    {
        OggVorbis_File file;
        ASSERT_EQ(ov_fopen(path.c_str(), &file), 0);
        ASSERT_EQ(ov_pcm_total(&file, -1), length);
        std::vector<float> chunk;
        std::size_t first = 0;
        for (std::int64_t at = 0;;) {
            float **pcm = nullptr;
            int link = 0;
            const long got = ov_read_float(&file, &pcm, 4096, &link);
            if (got == OV_HOLE)
                continue;
            if (got <= 0)
                break;
            chunk.clear();
            for (long i = 0; i < got; ++i)
                for (std::size_t c = 0; c < channels; ++c)
                    chunk.push_back(pcm[c][i]);
            collect(reference, chunk.data(), at, got, first);
            at += got;
        }
        ov_clear(&file);
    }

    int matching = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        decoder->seek(positions[i]);
        const std::vector<float> ours = ReadFrames(*decoder, static_cast<std::size_t>(window));
        ASSERT_EQ(ours.size(), straight[i].size()) << "after a seek to " << positions[i];
        ASSERT_EQ(ours.size(), reference[i].size()) << "after a seek to " << positions[i];
        const float difference = BestAlignment(ours, straight[i], 0, channels, 0).second;
        const float referenceDifference = BestAlignment(ours, reference[i], 0, channels, 0).second;
        const bool same = difference <= 1e-6f && referenceDifference <= VorbisTolerance;
        if (!same) {
            // Where it landed instead.
            const std::int64_t shift = BestAlignment(ours, straight[i], 0, channels, 500).first;
            ADD_FAILURE() << "after a seek to " << positions[i] << ": off by " << difference
                          << " from ours, " << referenceDifference
                          << " from the reference; best alignment " << shift;
        }
        matching += same ? 1 : 0;
    }
    EXPECT_EQ(matching, static_cast<int>(positions.size()));
}

} // namespace
