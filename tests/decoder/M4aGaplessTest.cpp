// m4a with iTunes' gapless tag (iTunSMPB), as iTunes, phones and podcast tools write it: the
// encoder's priming and the count of encoded samples place the sound to the sample, with an
// edit list in milliseconds and without one, held against FFmpeg's straight decode of the same
// packets. A tag that does not fit the file is not followed.

#include "decoder/Decoder.h"
#include "tests/decoder/DecoderTestSupport.h"
#include "tests/fixtures/Fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace sulmarix;
using namespace sulmarix::test;

namespace {

// What the fixtures were made of (make-speech-wav.sh): 10.01235 s at 44100 Hz, after the
// 1024 frames of priming of FFmpeg's AAC encoder; their edit list says 10,012 ms.
constexpr std::int64_t Rate = 44100;
constexpr std::int64_t Encoded = 441545;
constexpr std::int64_t Priming = 1024;
constexpr std::int64_t EditedMilliseconds = 10012;
constexpr std::int64_t ByTheEditList = EditedMilliseconds * Rate / 1000;
// FFmpeg's AAC encoder's noise substitution differs from one decode to the next after a seek
// (see DecoderFormatTest); a straight decode is FFmpeg's to the bit.
constexpr float SpeechAacNoise = 0.25f;
constexpr std::int64_t SpeechRadius = 1200;

void PutBe32(std::vector<char> &bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
}

std::uint32_t Be32(const std::vector<char> &bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A box of `type` holding `content`, with `fullBox` the version and flags (0) before it.
std::vector<char> MakeBox(const char *type, const std::vector<char> &content, bool fullBox = false)
{
    std::vector<char> box(8 + (fullBox ? 4 : 0));
    std::memcpy(box.data() + 4, type, 4);
    box.insert(box.end(), content.begin(), content.end());
    PutBe32(box, 0, static_cast<std::uint32_t>(box.size()));
    return box;
}

std::vector<char> Text(const std::string &text)
{
    return {text.begin(), text.end()};
}

std::vector<char> Joined(std::initializer_list<std::vector<char>> parts)
{
    std::vector<char> all;
    for (const std::vector<char> &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The m4a at `path` with iTunes' gapless tag of `text` in a 'udta' of its own at the end of its
// 'moov', which must be the file's last box (so that no chunk moves).
std::vector<char> WithGaplessTag(const std::string &path, const std::string &text)
{
    std::vector<char> bytes = Bytes(path);
    std::size_t at = 0;
    while (at + 8 <= bytes.size() && std::memcmp(bytes.data() + at + 4, "moov", 4) != 0)
        at += Be32(bytes, at);
    EXPECT_LE(at + 8, bytes.size()) << path << " has no moov";
    EXPECT_EQ(at + Be32(bytes, at), bytes.size()) << path << ": the moov is not last";
    const std::vector<char> handler = MakeBox(
            "hdlr", Joined({std::vector<char>(4, 0), Text("mdir"), std::vector<char>(13, 0)}),
            true);
    const std::vector<char> item = MakeBox(
            "----", Joined({MakeBox("mean", Text("com.apple.iTunes"), true),
                            MakeBox("name", Text("iTunSMPB"), true),
                            MakeBox("data", Joined({{0, 0, 0, 1, 0, 0, 0, 0}, Text(text)}))}));
    const std::vector<char> udta =
            MakeBox("udta", MakeBox("meta", Joined({handler, MakeBox("ilst", item)}), true));
    bytes.insert(bytes.end(), udta.begin(), udta.end());
    PutBe32(bytes, at, static_cast<std::uint32_t>(bytes.size() - at));
    return bytes;
}

// The tag as iTunes writes it: priming, padding and the encoded samples in hexadecimal, then
// fields no reader needs.
std::string GaplessText(std::int64_t priming, std::int64_t padding, std::int64_t frames)
{
    char text[128];
    std::snprintf(text, sizeof text,
                  " 00000000 %08llX %08llX %016llX 00000000 00000000 00000000 00000000",
                  static_cast<unsigned long long>(priming),
                  static_cast<unsigned long long>(padding),
                  static_cast<unsigned long long>(frames));
    return text;
}

struct GaplessRow
{
    const char *name;
    const char *fixture;
    // The tag written into it; empty: none.
    std::string tag;
    // The frames heard: from the first after the priming, so many.
    std::int64_t length;
};

void PrintTo(const GaplessRow &row, std::ostream *out)
{
    *out << row.name;
}

// 433 packets of 1024 frames: priming, the sound, and the encoder's padding after it.
constexpr std::int64_t Padding = 433 * 1024 - Priming - Encoded;

const GaplessRow Rows[] = {
        {"TagWithoutAnEditList", "wav-speech/gapless-unedited.m4a",
         GaplessText(Priming, Padding, Encoded), Encoded},
        {"TagBesideAnEditListInMilliseconds", "wav-speech/gapless-edited.m4a",
         GaplessText(Priming, Padding, Encoded), Encoded},
        // Without the tag the edit list is all there is, to its millisecond.
        {"EditListAlone", "wav-speech/gapless-edited.m4a", "", ByTheEditList},
        // A tag that the packets cannot hold, or that the edit list contradicts (a file cut
        // with the tag of the whole kept), is not the sound's: the edit list places it.
        {"TagLongerThanThePackets", "wav-speech/gapless-edited.m4a",
         GaplessText(Priming, 0, 3 * Encoded), ByTheEditList},
        {"TagWithAnotherPrimingThanTheEditList", "wav-speech/gapless-edited.m4a",
         GaplessText(2112, 0, Encoded - 2112), ByTheEditList},
        {"TagThatIsNotHexadecimal", "wav-speech/gapless-edited.m4a", " 00000000 00000400 zz 6BCC9",
         ByTheEditList},
};

class M4aGapless : public ::testing::TestWithParam<GaplessRow>
{
protected:
    void SetUp() override
    {
        const GaplessRow &row = GetParam();
        path_ = folder_.file("voice.m4a");
        Write(path_, row.tag.empty() ? Bytes(FixturePath(row.fixture))
                                     : WithGaplessTag(FixturePath(row.fixture), row.tag));
        decoder_ = OpenDecoder(path_);
        // Every packet from the first, priming and padding included: the file without an edit
        // list and without a tag, as FFmpeg decodes it.
        reference_ = FfmpegStraightDecode(FixturePath("wav-speech/gapless-unedited.m4a"));
        ASSERT_EQ(reference_.size(), static_cast<std::size_t>(433 * 1024 * 2));
        reference_.erase(reference_.begin(), reference_.begin() + Priming * 2);
        reference_.resize(static_cast<std::size_t>(row.length) * 2);
    }

    TempFolder folder_;
    std::string path_;
    std::unique_ptr<Decoder> decoder_;
    std::vector<float> reference_;
};

TEST_P(M4aGapless, PlaysTheEncodedSamplesAndNothingElseAndSeeksLandOnThem)
{
    ASSERT_EQ(decoder_->channels(), 2);
    EXPECT_EQ(decoder_->sampleRate(), Rate);
    ASSERT_EQ(decoder_->lengthFrames(), GetParam().length);
    const std::vector<float> straight = ReadToEnd(*decoder_, 997);
    ASSERT_EQ(straight.size(), reference_.size());
    EXPECT_EQ(BestAlignment(straight, reference_, 0, 2, 0).second, 0.0f);

    const std::int64_t length = decoder_->lengthFrames();
    std::uint32_t state = 1618;
    std::vector<std::int64_t> positions = {0, 1, length / 2, length - 2048, length - 1};
    while (positions.size() < 40) {
        state = state * 1664525u + 1013904223u;
        positions.push_back(static_cast<std::int64_t>(state % static_cast<std::uint32_t>(length)));
    }
    for (const std::int64_t at : positions) {
        decoder_->seek(at);
        const std::vector<float> window = ReadFrames(*decoder_, 2048);
        ASSERT_EQ(static_cast<std::int64_t>(window.size() / 2),
                  std::min<std::int64_t>(2048, length - at))
                << "after a seek to " << at;
        const std::int64_t radius = window.size() / 2 >= 512 ? SpeechRadius : 0;
        EXPECT_EQ(LeastSquaresShift(window, reference_, at, 2, radius), 0)
                << "after a seek to " << at;
        EXPECT_LE(BestAlignment(window, reference_, at, 2, 0).second, SpeechAacNoise)
                << "after a seek to " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, M4aGapless, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<GaplessRow> &row) {
                             return std::string(row.param.name);
                         });

} // namespace
