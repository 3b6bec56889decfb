// Length, straight decoding and seeking for every kind of file the decoder reads, checked
// against the tone ladder and against a straight decode of the same file.

#include "decoder/Decoder.h"
#include "tests/decoder/DecoderTestSupport.h"
#include "tests/fixtures/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

using namespace sulmarix;
using namespace sulmarix::test;
using sulmarix::test::BestAlignment;
using sulmarix::test::FfmpegStraightDecode;
using sulmarix::test::LeastSquaresShift;
using sulmarix::test::ReadFrames;
using sulmarix::test::ReadToEnd;
using sulmarix::test::SoxStraightDecode;
using sulmarix::test::TempFolder;

namespace {

constexpr std::int64_t MpegFrame = 1152;
// Without an Info/Xing tag an mp3 does not say how many samples of encoder delay (576 from
// LAME, plus 529 of decoder delay) and end padding it carries, so the decoded stream is all its
// frames: up to 1105 + 1152 samples longer than what was encoded.
constexpr std::int64_t UntaggedMpegSlack = 1105 + MpegFrame;

struct FormatRow
{
    const char *name;
    const char *fixture;
    // Opened under this name in a folder of its own, to check the choice by content; empty:
    // opened where it was generated.
    const char *openAs;
    int sampleRate;
    int channels;
    // How far the length may lie above the ladder's (never below).
    std::int64_t lengthSlack;
    // The largest difference between the samples after a seek and a straight decode.
    float seekTolerance;
    // The samples of one codec frame: a length with slack is whole frames of them.
    std::int64_t frameSamples = MpegFrame;
};

void PrintTo(const FormatRow &row, std::ostream *out)
{
    *out << row.name;
}

// AAC from FFmpeg's encoder fills quiet bands with noise (perceptual noise substitution)
// drawn from a generator the decoder never resets, so the noise after a seek differs from a
// straight decode; everything else is bit-identical.
constexpr float Exact = 1e-6f;
constexpr float AacNoise = 5e-3f;
// AC-3's decoder dithers the mantissas it has no bits for, from a generator of its own.
constexpr float Ac3Dither = 3e-3f;

// Formats without a length in the file give every frame the encoder wrote: its priming (AAC
// 1024 samples, AC-3 256) and the padding of the last frame.
constexpr std::int64_t AacFrame = 1024;
constexpr std::int64_t Ac3Frame = 1536;

const FormatRow Formats[] = {
        {"Wav", "ladder.wav", "", 44100, 2, 0, Exact},
        {"Flac", "ladder.flac", "", 44100, 2, 0, Exact},
        {"Mp3CbrWithInfoTag", "ladder-cbr.mp3", "", 44100, 2, 0, Exact},
        {"Mp3CbrWithoutInfoTag", "ladder-cbr-noinfo.mp3", "", 44100, 2, UntaggedMpegSlack, Exact},
        {"Mp3VbrWithXing", "ladder-vbr.mp3", "", 44100, 2, 0, Exact},
        {"Mp3VbrWithoutXing", "ladder-vbr-noxing.mp3", "", 44100, 2, UntaggedMpegSlack, Exact},
        {"Mp3Mono22050", "ladder-mono-22050.mp3", "", 22050, 1, 0, Exact},
        {"OggVorbis", "ladder.ogg", "", 44100, 2, 0, Exact},
        {"Opus", "ladder.opus", "", 48000, 2, 0, Exact},
        {"M4aAac", "ladder.m4a", "", 44100, 2, 0, AacNoise},
        {"M4aAacMoovFirst", "ladder-moov-first.m4a", "", 44100, 2, 0, AacNoise},
        {"M4aAlac", "ladder-alac.m4a", "", 44100, 2, 0, Exact},
        {"Mp4VideoAac", "ladder.mp4", "", 44100, 2, 0, AacNoise},
        {"MkvVideoVorbis", "ladder.mkv", "", 44100, 2, 0, Exact},
        {"WebmVideoOpus", "ladder.webm", "", 48000, 2, 0, Exact},
        {"OggNamedMp3", "ladder.ogg", "sound.mp3", 44100, 2, 0, Exact},
        {"WavNamedMp3", "ladder.wav", "sound.mp3", 44100, 2, 0, Exact},
        {"Mp3VbrNamedWav", "ladder-vbr-noxing.mp3", "sound.wav", 44100, 2, UntaggedMpegSlack,
         Exact},
        {"Mp3NoExtension", "ladder-vbr.mp3", "sound", 44100, 2, 0, Exact},
        {"AdtsAac", "ladder.aac", "", 44100, 2, 2 * AacFrame, AacNoise, AacFrame},
        {"AdtsNamedMp3", "ladder.aac", "sound.mp3", 44100, 2, 2 * AacFrame, AacNoise, AacFrame},
        {"Aiff", "ladder.aiff", "", 44100, 2, 0, Exact},
        {"Ac3", "ladder.ac3", "", 44100, 2, 2 * Ac3Frame, Ac3Dither, Ac3Frame},
        {"MpegLayer2", "ladder.mp2", "", 44100, 2, UntaggedMpegSlack, Exact},
        {"MulawWav", "ladder-mulaw.wav", "", 44100, 2, 0, Exact},
};

class DecoderFormat : public ::testing::TestWithParam<FormatRow>
{
protected:
    void SetUp() override
    {
        const FormatRow &row = GetParam();
        path_ = FixturePath(row.fixture);
        if (*row.openAs != '\0') {
            const std::string copy = folder_.file(row.openAs);
            std::filesystem::copy_file(path_, copy);
            path_ = copy;
        }
        decoder_ = OpenDecoder(path_);
        channels_ = static_cast<std::size_t>(decoder_->channels());
    }

    // The frames from `frame` on, from a straight decode of a freshly opened file.
    const std::vector<float> &straight()
    {
        if (straight_.empty()) {
            auto fresh = OpenDecoder(path_);
            straight_ = ReadToEnd(*fresh);
        }
        return straight_;
    }

    TempFolder folder_;
    std::string path_;
    std::unique_ptr<Decoder> decoder_;
    std::size_t channels_ = 0;
    std::vector<float> straight_;
};

TEST_P(DecoderFormat, HasTheFilesRateChannelsAndTrueLength)
{
    const FormatRow &row = GetParam();
    EXPECT_EQ(decoder_->sampleRate(), row.sampleRate);
    EXPECT_EQ(decoder_->channels(), row.channels);
    const std::int64_t truth = LadderFrames(row.sampleRate);
    EXPECT_GE(decoder_->lengthFrames(), truth);
    EXPECT_LE(decoder_->lengthFrames(), truth + row.lengthSlack);
    if (row.lengthSlack > 0) {
        EXPECT_EQ(decoder_->lengthFrames() % row.frameSamples, 0)
                << "whole frames, nothing trimmed";
    }
}

TEST_P(DecoderFormat, StraightDecodeGivesExactlyTheLengthAndEverySecondOfTheLadder)
{
    const FormatRow &row = GetParam();
    // An odd chunk size, so frame and chunk boundaries never line up.
    const std::vector<float> all = ReadToEnd(*decoder_, 997);
    ASSERT_EQ(static_cast<std::int64_t>(all.size() / channels_), decoder_->lengthFrames());
    std::vector<float> more(channels_ * 16);
    EXPECT_EQ(decoder_->read(more.data(), 16), 0u) << "the end stays the end";

    const auto rate = static_cast<std::size_t>(row.sampleRate);
    for (int k = 0; k < LadderSeconds; ++k) {
        // The middle half of second k: clear of the boundaries even with an encoder delay.
        const std::size_t first = static_cast<std::size_t>(k) * rate + rate / 4;
        EXPECT_EQ(DominantLadderSecond(all.data() + first * channels_, rate / 2, row.channels,
                                       row.sampleRate),
                  k)
                << "second " << k;
    }
}

TEST_P(DecoderFormat, SeekGivesTheSamplesOfAStraightDecodeAnywhereInAnyOrder)
{
    const FormatRow &row = GetParam();
    const std::vector<float> &reference = straight();
    const std::int64_t length = decoder_->lengthFrames();
    ASSERT_EQ(static_cast<std::int64_t>(reference.size() / channels_), length);
    const std::int64_t rate = row.sampleRate;

    std::vector<std::int64_t> positions = {rate * 6 + 12345, // mid-file, mid-second
                                           0,
                                           rate * 6, // exactly at a second boundary
                                           length - 1000,
                                           1,
                                           MpegFrame - 1,
                                           MpegFrame,
                                           rate * 11 + rate / 2,
                                           length - 1,
                                           rate * 3 + 7};
    // And a sweep over the whole file, backwards, to reach every page, cluster and frame kind.
    for (std::int64_t at = length - 333; at > 0; at -= rate * 37 / 100)
        positions.push_back(at);

    std::vector<float> window;
    for (const std::int64_t at : positions) {
        decoder_->seek(at);
        const std::size_t want =
                static_cast<std::size_t>(std::min<std::int64_t>(4096, length - at));
        window.assign((want + 1) * channels_, 0.0f);
        std::size_t got = 0;
        while (got < want) {
            const std::size_t n = decoder_->read(window.data() + got * channels_, want - got);
            if (n == 0)
                break;
            got += n;
        }
        ASSERT_EQ(got, want) << "at " << at;
        const float difference = MaxAbsDifference(
                window.data(), reference.data() + static_cast<std::size_t>(at) * channels_,
                want * channels_);
        EXPECT_LE(difference, row.seekTolerance) << "at " << at;
    }
}

TEST_P(DecoderFormat, SeekLandsInTheRightSecondOfTheLadder)
{
    const FormatRow &row = GetParam();
    const std::int64_t rate = row.sampleRate;
    const auto window = static_cast<std::size_t>(rate / 10);
    std::vector<float> samples(window * channels_);
    for (int k : {9, 0, 5, 11, 2}) {
        // Just after the start of second k (clear of an untagged mp3's encoder delay).
        decoder_->seek(k * rate + rate / 20);
        ASSERT_EQ(decoder_->read(samples.data(), window), window);
        EXPECT_EQ(DominantLadderSecond(samples.data(), window, row.channels, row.sampleRate), k);
    }
    if (row.lengthSlack == 0) {
        // Exactly at a boundary, where one sample early would still be the second before.
        decoder_->seek(7 * rate);
        ASSERT_EQ(decoder_->read(samples.data(), window), window);
        EXPECT_EQ(DominantLadderSecond(samples.data(), window, row.channels, row.sampleRate), 7);
    }
}

TEST_P(DecoderFormat, SeekToOrPastTheEndReadsNothing)
{
    std::vector<float> samples(channels_ * 64);
    decoder_->seek(decoder_->lengthFrames());
    EXPECT_EQ(decoder_->read(samples.data(), 64), 0u);
    decoder_->seek(decoder_->lengthFrames() + 100000);
    EXPECT_EQ(decoder_->read(samples.data(), 64), 0u);
    // And back from the end.
    decoder_->seek(decoder_->lengthFrames() - 10);
    EXPECT_EQ(decoder_->read(samples.data(), 64), 10u);
    decoder_->seek(0);
    EXPECT_EQ(decoder_->read(samples.data(), 64), 64u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DecoderFormat, ::testing::ValuesIn(Formats),
                         [](const ::testing::TestParamInfo<FormatRow> &row) {
                             return std::string(row.param.name);
                         });

// Files whose exact length nothing but the decoding tells (no container, or one that rounds
// it), held against FFmpeg's own straight decode of the same file: the length is all it gives,
// the samples are its samples to the bit, and every seek lands on the sample it has there.
// AAC, AC-3 and AMR are not bit-identical after a seek (see above and below), but must not be
// shifted by a single sample.
struct ReferenceRow
{
    const char *name;
    const char *fixture;
    int sampleRate;
    int channels;
    float tolerance;
    // How far a window after a seek is searched for its best alignment: speech places it;
    // the ladder repeats within its seconds, so there the samples are held where they are,
    // where a shift of one sample is far above the tolerance.
    std::int64_t searchRadius = 0;
    // A straight decode is FFmpeg's to the bit, where FFmpeg decodes it.
    float straightTolerance = 0.0f;
    // The length, where it is less than all that FFmpeg decodes: the frames the recording was
    // made of, which its `fact` chunk gives. The reference decoders play the encoder's padding
    // of the last block on to its end.
    std::int64_t length = 0;
};

void PrintTo(const ReferenceRow &row, std::ostream *out)
{
    *out << row.name;
}

// On speech, and most at low bitrates, the noise substitution fills whole bands: their noise
// differs from one decode to the next by as much as the quiet noise between the words is loud,
// while the speech around it holds the alignment (by the least sum of squares).
constexpr float SpeechAacNoise = 0.25f;
constexpr std::int64_t SpeechRadius = 1200;
// AMR's predictors carry the whole past: after a seek and its pre-roll the samples come close
// to a straight decode's, not to the bit. A shift of one sample differs four times as much,
// even at the ladder's lowest tone.
constexpr float AmrPredictors = 0.03f;
// libmpg123 and FFmpeg's layer II decoder round differently.
constexpr float OtherDecoder = 1e-4f;
// A block of Apple's IMA4 gives its predictor without the low 7 bits; FFmpeg's decoder keeps its
// own from the block before where the two are that close, so after a seek its samples differ
// from a straight decode's by those bits at most, 128 of 32768, and never by a shift (which
// differs by far more; in a pause, that offset would mislead the least sum of squares).
constexpr float Ima4Predictor = 128.0f / 32768.0f;
// The recorder formats' speech fixtures: 30 s, and 10 min for seeks far into a file.
constexpr std::int64_t SpeechSeconds = 30;
constexpr std::int64_t LongSeconds = 600;

const ReferenceRow ReferenceFormats[] = {
        {"AdtsLadder", "ladder.aac", 44100, 2, AacNoise},
        {"AdtsSpeechStereo", "adts-speech/stereo.aac", 44100, 2, SpeechAacNoise, SpeechRadius},
        {"AdtsSpeechMono22050", "adts-speech/mono.aac", 22050, 1, SpeechAacNoise, SpeechRadius},
        {"AdtsSpeechCutWithoutReencoding", "adts-speech/cut.aac", 44100, 2, SpeechAacNoise,
         SpeechRadius},
        {"AdtsSpeechCutMidFrameAtBothEnds", "adts-speech/bytes-cut.aac", 44100, 2, SpeechAacNoise,
         SpeechRadius},
        {"AdtsSpeechElevenMinutes", "adts-speech/long.aac", 44100, 2, SpeechAacNoise, SpeechRadius},
        {"Wma", "ladder.wma", 44100, 2, Exact},
        {"Aiff", "ladder.aiff", 44100, 2, Exact},
        {"Ac3", "ladder.ac3", 44100, 2, Ac3Dither},
        {"MpegLayer2", "ladder.mp2", 44100, 2, OtherDecoder, 0, OtherDecoder},
        {"MulawWav", "ladder-mulaw.wav", 44100, 2, Exact},
        {"Amr", "ladder.amr", 8000, 1, AmrPredictors},
        {"Amr3gp", "ladder.3gp", 8000, 1, AmrPredictors},
        // Voice recorders and phones. sox pads the last ADPCM block and its `fact` chunk says
        // what was recorded; FFmpeg's counts its padding too, and its header's byte rate is
        // its bitrate setting (128 kbit/s), far from the data's.
        {"ImaAdpcmSoxStereo", "wav-speech/ima-sox-stereo.wav", 44100, 2, Exact, SpeechRadius, 0.0f,
         SpeechSeconds * 44100},
        {"ImaAdpcmSoxMono8000", "wav-speech/ima-sox-mono-8000.wav", 8000, 1, Exact, SpeechRadius,
         0.0f, SpeechSeconds * 8000},
        {"ImaAdpcmSoxTenMinutes", "wav-speech/ima-sox-long.wav", 8000, 1, Exact, SpeechRadius, 0.0f,
         LongSeconds * 8000},
        {"ImaAdpcmFfmpegStereo", "wav-speech/ima-ffmpeg-stereo.wav", 44100, 2, Exact, SpeechRadius},
        {"ImaAdpcmFfmpegMono8000", "wav-speech/ima-ffmpeg-mono-8000.wav", 8000, 1, Exact,
         SpeechRadius},
        {"ImaAdpcmFfmpegMono16000", "wav-speech/ima-ffmpeg-mono-16000.wav", 16000, 1, Exact,
         SpeechRadius},
        {"ImaAdpcmFfmpegTenMinutes", "wav-speech/ima-ffmpeg-long.wav", 8000, 1, Exact,
         SpeechRadius},
        {"Ima4AiffStereo", "wav-speech/ima4-stereo.aiff", 44100, 2, Ima4Predictor},
        {"Ima4AiffMono22050", "wav-speech/ima4-mono-22050.aiff", 22050, 1, Ima4Predictor},
        {"MsAdpcmSox", "wav-speech/ms-adpcm-sox.wav", 8000, 1, Exact, SpeechRadius},
        {"MsAdpcmFfmpegStereo", "wav-speech/ms-adpcm-ffmpeg.wav", 44100, 2, Exact, SpeechRadius},
        {"GsmWav", "wav-speech/gsm.wav", 8000, 1, Exact, SpeechRadius},
        {"G723Wav", "wav-speech/g723.wav", 8000, 1, Exact, SpeechRadius},
        {"G726Wav", "wav-speech/g726.wav", 8000, 1, Exact, SpeechRadius},
        {"AlawWav", "wav-speech/alaw.wav", 8000, 1, Exact, SpeechRadius},
        {"G722Raw", "wav-speech/raw.g722", 16000, 1, Exact, SpeechRadius},
};

class FfmpegReference : public ::testing::TestWithParam<ReferenceRow>
{
protected:
    void SetUp() override
    {
        path_ = FixturePath(GetParam().fixture);
        ASSERT_TRUE(std::filesystem::exists(path_)) << path_;
        decoder_ = OpenDecoder(path_);
        channels_ = static_cast<std::size_t>(decoder_->channels());
        reference_ = FfmpegStraightDecode(path_);
        ASSERT_FALSE(reference_.empty()) << "FFmpeg does not decode " << path_;
        if (const std::int64_t length = GetParam().length; length > 0) {
            ASSERT_GE(reference_.size(), static_cast<std::size_t>(length) * channels_);
            reference_.resize(static_cast<std::size_t>(length) * channels_);
        }
    }

    std::string path_;
    std::unique_ptr<Decoder> decoder_;
    std::size_t channels_ = 0;
    std::vector<float> reference_;
};

TEST_P(FfmpegReference, RateChannelsAndLengthAreFfmpegsStraightDecode)
{
    const ReferenceRow &row = GetParam();
    EXPECT_EQ(decoder_->sampleRate(), row.sampleRate);
    ASSERT_EQ(decoder_->channels(), row.channels);
    EXPECT_EQ(decoder_->lengthFrames(), static_cast<std::int64_t>(reference_.size() / channels_));
}

TEST_P(FfmpegReference, StraightDecodeIsFfmpegsSampleForSample)
{
    const std::vector<float> ours = ReadToEnd(*decoder_, 997);
    ASSERT_EQ(ours.size(), reference_.size());
    // Sample for sample where they stand: a shift would differ by far more.
    EXPECT_LE(BestAlignment(ours, reference_, 0, channels_, 0).second,
              GetParam().straightTolerance);
}

TEST_P(FfmpegReference, RandomSeeksLandOnTheSampleFfmpegsStraightDecodeHasThere)
{
    const std::int64_t length = decoder_->lengthFrames();
    ASSERT_EQ(length, static_cast<std::int64_t>(reference_.size() / channels_));
    std::vector<std::int64_t> positions = {0, 1, 1023, 1024, 1025, length / 2, length - 1};
    std::uint32_t state = 2718;
    while (positions.size() < 120) {
        state = state * 1664525u + 1013904223u;
        positions.push_back(static_cast<std::int64_t>(state % static_cast<std::uint32_t>(length)));
    }
    // Back to the start, with the codec's state from far into the file: a codec that keeps
    // state a flush does not clear plays it here, where there is nothing to decode ahead.
    positions.push_back(0);
    for (const std::int64_t at : positions) {
        decoder_->seek(at);
        const std::vector<float> ours = ReadFrames(*decoder_, 2048);
        ASSERT_EQ(static_cast<std::int64_t>(ours.size() / channels_),
                  std::min<std::int64_t>(2048, length - at))
                << "after a seek to " << at;
        // A window too short to place by its content is held where it is.
        const std::int64_t radius = ours.size() / channels_ >= 512 ? GetParam().searchRadius : 0;
        EXPECT_EQ(LeastSquaresShift(ours, reference_, at, channels_, radius), 0)
                << "after a seek to " << at;
        EXPECT_LE(BestAlignment(ours, reference_, at, channels_, 0).second, GetParam().tolerance)
                << "after a seek to " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FfmpegReference, ::testing::ValuesIn(ReferenceFormats),
                         [](const ::testing::TestParamInfo<ReferenceRow> &row) {
                             return std::string(row.param.name);
                         });

// The recorder formats held against sox, the other decoder they are made and played with: its
// ADPCM decoders round the predictor's steps their own way, by far less than a sample's shift
// would differ.
struct SoxRow
{
    const char *name;
    const char *fixture;
    std::int64_t length; // 0: all that sox decodes
};

void PrintTo(const SoxRow &row, std::ostream *out)
{
    *out << row.name;
}

// Up to 150 of 32768 apart (sox's Microsoft ADPCM); a shift of one sample differs by 0.2 and
// more on these files.
constexpr float SoxRounding = 0.01f;

const SoxRow SoxFormats[] = {
        {"ImaAdpcmSoxStereo", "wav-speech/ima-sox-stereo.wav", SpeechSeconds * 44100},
        {"ImaAdpcmSoxTenMinutes", "wav-speech/ima-sox-long.wav", LongSeconds * 8000},
        {"ImaAdpcmFfmpegStereo", "wav-speech/ima-ffmpeg-stereo.wav", 0},
        {"ImaAdpcmFfmpegMono8000", "wav-speech/ima-ffmpeg-mono-8000.wav", 0},
        {"MsAdpcmSox", "wav-speech/ms-adpcm-sox.wav", 0},
        {"MsAdpcmFfmpegStereo", "wav-speech/ms-adpcm-ffmpeg.wav", 0},
        {"GsmWav", "wav-speech/gsm.wav", 0},
        {"AlawWav", "wav-speech/alaw.wav", 0},
};

class SoxReference : public ::testing::TestWithParam<SoxRow>
{ };

TEST_P(SoxReference, LengthAndSamplesAreSoxsStraightDecodeAndSeeksLandOnThem)
{
    const SoxRow &row = GetParam();
    const std::string path = FixturePath(row.fixture);
    auto decoder = OpenDecoder(path);
    const auto channels = static_cast<std::size_t>(decoder->channels());
    std::vector<float> reference = SoxStraightDecode(path);
    ASSERT_FALSE(reference.empty()) << "sox does not decode " << path;
    if (row.length > 0) {
        ASSERT_GT(reference.size(), static_cast<std::size_t>(row.length) * channels);
        reference.resize(static_cast<std::size_t>(row.length) * channels);
    }
    ASSERT_EQ(decoder->lengthFrames(), static_cast<std::int64_t>(reference.size() / channels));

    const std::vector<float> ours = ReadToEnd(*decoder, 997);
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_LE(BestAlignment(ours, reference, 0, channels, 0).second, SoxRounding);
    const std::int64_t length = decoder->lengthFrames();
    for (std::int64_t k = 0; k <= 20; ++k) {
        const std::int64_t at = std::min(length * k / 20, length - 1);
        decoder->seek(at);
        const std::vector<float> window = ReadFrames(*decoder, 2048);
        EXPECT_LE(BestAlignment(window, reference, at, channels, 0).second, SoxRounding)
                << "after a seek to " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Recorders, SoxReference, ::testing::ValuesIn(SoxFormats),
                         [](const ::testing::TestParamInfo<SoxRow> &row) {
                             return std::string(row.param.name);
                         });

// An ADPCM recording as a recorder that was cut off, or a tool that wrote its header its own way,
// leaves it: each held to FFmpeg's straight decode of the same bytes, by length, samples and
// seeks. Made from sox's 8 kHz IMA file (256-byte blocks of 505 frames; its `fact` says 240,000).
struct AdpcmEditRow
{
    const char *name;
    // The data chunk's size field, where it is written over.
    std::optional<std::uint32_t> dataSize;
    // The `fact` chunk's count, where it is written over; or the chunk renamed, a chunk of no
    // meaning.
    std::optional<std::uint32_t> fact;
    bool withoutFact = false;
    // The file cut after so many bytes of its data; 0: whole.
    std::size_t cutAfter = 0;
    // The length: the `fact` chunk's, or (0) all that FFmpeg decodes.
    std::int64_t length = 0;
};

void PrintTo(const AdpcmEditRow &row, std::ostream *out)
{
    *out << row.name;
}

constexpr std::int64_t SoxFact = SpeechSeconds * 8000;

const AdpcmEditRow AdpcmEdits[] = {
        {"AsMade", {}, {}, false, 0, SoxFact},
        // Cut mid-block, the sizes as they were meant to be: the last block plays what it holds,
        // and the count the header promised is not reached.
        {"CutMidBlock", {}, {}, false, 256 * 400 + 77},
        {"CutWithinABlockHeader", {}, {}, false, 256 * 400 + 3},
        // Cut off before the sizes were written: the data goes on to the end of the file.
        {"DataSizeZero", 0, {}, false, 0, SoxFact},
        {"DataSizeAllOnes", 0xffffffffu, {}, false, 0, SoxFact},
        // Without a count, or with one the data cannot hold, the last block plays whole, its
        // padding and all.
        {"NoFactChunk", {}, {}, true},
        {"FactBeyondTheData", {}, 10 * SoxFact},
        // A count short of the last block is no count of this data.
        {"FactBlocksShort", {}, SoxFact - 2 * 505},
};

// Where the chunk named `name` begins in a RIFF file's bytes; npos where it has none.
std::size_t ChunkAt(const std::vector<char> &bytes, const char *name)
{
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        if (std::memcmp(bytes.data() + at, name, 4) == 0)
            return at;
        std::uint32_t size = 0;
        for (int i = 3; i >= 0; --i)
            size = size << 8
                   | static_cast<unsigned char>(bytes[at + 4 + static_cast<std::size_t>(i)]);
        at += 8 + size + (size & 1);
    }
    return std::string::npos;
}

void PutLe32(std::vector<char> &bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

class AdpcmWavEdit : public ::testing::TestWithParam<AdpcmEditRow>
{ };

TEST_P(AdpcmWavEdit, PlaysWhatFfmpegDecodesOfItAndSeeksLandOnIt)
{
    const AdpcmEditRow &row = GetParam();
    std::vector<char> bytes = Bytes(FixturePath("wav-speech/ima-sox-mono-8000.wav"));
    const std::size_t data = ChunkAt(bytes, "data");
    const std::size_t fact = ChunkAt(bytes, "fact");
    ASSERT_NE(data, std::string::npos);
    ASSERT_NE(fact, std::string::npos);
    if (row.dataSize)
        PutLe32(bytes, data + 4, *row.dataSize);
    if (row.fact)
        PutLe32(bytes, fact + 8, *row.fact);
    if (row.withoutFact)
        std::memcpy(bytes.data() + fact, "junk", 4);
    if (row.cutAfter > 0)
        bytes.resize(data + 8 + row.cutAfter);
    TempFolder folder;
    const std::string path = folder.file("recording.wav");
    Write(path, bytes);

    auto decoder = OpenDecoder(path);
    ASSERT_EQ(decoder->channels(), 1);
    std::vector<float> reference = FfmpegStraightDecode(path);
    ASSERT_FALSE(reference.empty());
    if (row.length > 0) {
        ASSERT_GT(reference.size(), static_cast<std::size_t>(row.length));
        reference.resize(static_cast<std::size_t>(row.length));
    }
    ASSERT_EQ(decoder->lengthFrames(), static_cast<std::int64_t>(reference.size()));
    const std::vector<float> ours = ReadToEnd(*decoder, 997);
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_LE(BestAlignment(ours, reference, 0, 1, 0).second, Exact);
    const std::int64_t length = decoder->lengthFrames();
    for (const std::int64_t at : {length - 1, length / 3, length - 600, std::int64_t{0}}) {
        decoder->seek(at);
        const std::vector<float> window = ReadFrames(*decoder, 2048);
        ASSERT_EQ(static_cast<std::int64_t>(window.size()),
                  std::min<std::int64_t>(2048, length - at));
        EXPECT_LE(BestAlignment(window, reference, at, 1, 0).second, Exact)
                << "after a seek to " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, AdpcmWavEdit, ::testing::ValuesIn(AdpcmEdits),
                         [](const ::testing::TestParamInfo<AdpcmEditRow> &row) {
                             return std::string(row.param.name);
                         });

TEST(DecoderShortFile, HalfASecondIsExactAndSeekable)
{
    auto decoder = OpenDecoder(FixturePath("short.mp3"));
    EXPECT_EQ(decoder->lengthFrames(), 22050);
    const std::vector<float> all = ReadToEnd(*decoder);
    ASSERT_EQ(all.size(), 22050u * 2);
    EXPECT_EQ(DominantLadderSecond(all.data(), 22050, 2, 44100), 0);
    decoder->seek(20000);
    std::vector<float> tail(2 * 4096);
    ASSERT_EQ(decoder->read(tail.data(), 4096), 2050u);
    EXPECT_EQ(MaxAbsDifference(tail.data(), all.data() + 2 * 20000, 2 * 2050), 0.0f);
}

TEST(DecoderSurround, SixChannelsAreMixedDownToStereo)
{
    auto decoder = OpenDecoder(FixturePath("surround-5.1.flac"));
    EXPECT_EQ(decoder->sampleRate(), 48000);
    EXPECT_EQ(decoder->channels(), 2);
    EXPECT_EQ(decoder->lengthFrames(), 3 * 48000);
    const std::vector<float> all = ReadToEnd(*decoder);
    ASSERT_EQ(all.size(), 2u * 3 * 48000);
    float left = 0;
    float right = 0;
    for (std::size_t i = 0; i < all.size(); i += 2) {
        left = std::max(left, std::abs(all[i]));
        right = std::max(right, std::abs(all[i + 1]));
    }
    // Front, centre and surround all reach both sides, without clipping.
    EXPECT_GT(left, 0.2f);
    EXPECT_GT(right, 0.2f);
    EXPECT_LE(left, 1.0f);
    EXPECT_EQ(DominantLadderSecond(all.data() + 2 * 48000, 4800, 2, 48000), 1);
}

TEST(DecoderExactSamples, LosslessFilesHoldTheLadderItself)
{
    // The wav and flac carry the generated ladder quantized to 16 bits: frame n of the stream
    // is frame n of the ladder, not one sample off.
    for (const char *name : {"ladder.wav", "ladder.flac"}) {
        auto decoder = OpenDecoder(FixturePath(name));
        for (const std::int64_t at :
             {std::int64_t{0}, std::int64_t{44100 * 5 - 100}, std::int64_t{44100 * 12 - 300}}) {
            decoder->seek(at);
            std::vector<float> samples(2 * 256);
            ASSERT_EQ(decoder->read(samples.data(), 256), 256u);
            const LadderMatch match =
                    LocateInLadder(samples.data(), 256, 2, 44100, at - 14, at + 14);
            EXPECT_EQ(match.frame, at) << name;
            EXPECT_LT(match.maxError, 1e-4f) << name;
        }
    }
}

} // namespace
