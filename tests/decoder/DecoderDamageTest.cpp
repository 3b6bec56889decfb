// Damage in the middle of a recording, as a broken transfer leaves it: 64 KiB written over, or
// inserted, in a speech-like file of every format. A read across it, from a seek to before it,
// lists the frames it could not decode from the file, held against the intact file's decode:
// every frame that plays otherwise is listed, and nothing far from them is. A read far from the
// damage lists nothing, and neither does a whole read of an intact file.

#include "decoder/Decoder.h"
#include "tests/decoder/DecoderTestSupport.h"
#include "tests/fixtures/Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace sulmarix;
using namespace sulmarix::test;

namespace {

constexpr std::size_t DamageBytes = 64 * 1024;
// Far above the rounding between a seek's decode and a straight one, far below the sound.
constexpr float SameSound = 1e-3f;

std::string Quoted(const std::string &path)
{
    std::string quoted = "'";
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The files made here from the speech-like Ogg fixture's sound: the codecs with no speech fixture
// of their own. FFmpeg's AAC encoder is told not to code noise as noise: its decoder draws that
// noise at random, which would make the decodes of two files differ where nothing is damaged.
class MadeFiles
{
public:
    MadeFiles()
    {
        const std::string ffmpeg = std::string(SULMARIX_FFMPEG_PATH) + " -nostdin -v error -y ";
        std::string speech = Quoted(FixturePath("ogg-speech/oggenc.ogg"));
        const auto make = [&](const std::string &name, const std::string &options,
                              const std::string &input = "") {
            const std::string command =
                    ffmpeg + input + " -i " + speech + " " + options + " " + Quoted(file(name));
            ok_ = ok_ && std::system(command.c_str()) == 0;
        };
        // From the Vorbis decode, whose frames come at uneven times: sample tables whose times
        // jitter around the frames.
        make("jittered.m4a", "-c:a aac -b:a 128k -aac_pns 0");
        // The rest from PCM, so that the encoders are given frames of even times.
        make("speech.wav", "-c:a pcm_s16le");
        speech = Quoted(file("speech.wav"));
        make("speech.flac", "-c:a flac");
        make("speech.m4a", "-c:a aac -b:a 128k -aac_pns 0");
        make("speech.aac", "-c:a aac -b:a 128k -aac_pns 0 -f adts");
        make("long.mp3", "-t 200 -c:a libmp3lame -b:a 128k", "-stream_loop 4");
    }

    bool ok() const { return ok_; }
    std::string file(const std::string &name) const { return folder_.file(name); }

private:
    TempFolder folder_;
    bool ok_ = true;
};

const MadeFiles &Made()
{
    static const MadeFiles made;
    return made;
}

enum class Damage { WrittenOver, Inserted };

struct Row
{
    const char *name;
    // A fixture's name, or a file made here (MadeFiles) when it starts with "made:".
    const char *source;
    Damage damage;
    // The samples of a frame, for a format whose frames are their own time (no timestamps):
    // past frames lost, the rest plays sooner by whole frames. 0 where timestamps keep every
    // sample in place.
    std::int64_t frameSamples = 0;
    // Whether the format can see the damage at all: PCM has no check of any kind.
    bool seen = true;
};

void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.name;
}

const Row Rows[] = {
        {"Mp3WrittenOver", "mp3-speech/lame-cbr.mp3", Damage::WrittenOver, 1152},
        {"Mp3VbrWrittenOver", "mp3-speech/ffmpeg-vbr.mp3", Damage::WrittenOver, 1152},
        {"Mp3Inserted", "mp3-speech/lame-vbr.mp3", Damage::Inserted, 1152},
        {"FlacWrittenOver", "made:speech.flac", Damage::WrittenOver},
        {"FlacInserted", "made:speech.flac", Damage::Inserted},
        {"VorbisWrittenOver", "ogg-speech/oggenc.ogg", Damage::WrittenOver},
        {"VorbisInserted", "ogg-speech/ffmpeg.ogg", Damage::Inserted},
        {"OpusWrittenOver", "ogg-speech/opusenc.opus", Damage::WrittenOver},
        {"OpusInserted", "ogg-speech/ffmpeg.opus", Damage::Inserted},
        // Inserted bytes would move every sample an MP4's tables point to: written over only.
        {"M4aWrittenOver", "made:speech.m4a", Damage::WrittenOver},
        {"AdtsWrittenOver", "made:speech.aac", Damage::WrittenOver, 1024},
        {"AdtsInserted", "made:speech.aac", Damage::Inserted, 1024},
        {"WavWrittenOver", "made:speech.wav", Damage::WrittenOver, 0, false},
};

std::string SourcePath(const Row &row)
{
    const std::string source = row.source;
    if (source.rfind("made:", 0) == 0)
        return Made().file(source.substr(5));
    return FixturePath(source);
}

struct Decoded
{
    std::vector<float> samples;
    std::size_t channels = 0;
    int rate = 0;

    std::int64_t frames() const { return static_cast<std::int64_t>(samples.size() / channels); }
};

// Whether frame `f` of `ours` is frame `g` of `reference`.
bool SameFrame(const Decoded &ours, std::int64_t f, const Decoded &reference, std::int64_t g)
{
    if (f < 0 || g < 0 || f >= ours.frames() || g >= reference.frames())
        return false;
    for (std::size_t c = 0; c < ours.channels; ++c)
        if (std::abs(ours.samples[static_cast<std::size_t>(f) * ours.channels + c]
                     - reference.samples[static_cast<std::size_t>(g) * reference.channels + c])
            > SameSound)
            return false;
    return true;
}

// Reads `frames` frames from `at`, and what the decoder lists as damage in them.
Decoded ReadRegion(Decoder &decoder, std::int64_t at, std::int64_t frames,
                   std::vector<FrameStretch> &damage)
{
    decoder.seek(at);
    Decoded region;
    region.channels = static_cast<std::size_t>(decoder.channels());
    region.rate = decoder.sampleRate();
    region.samples = ReadFrames(decoder, static_cast<std::size_t>(frames));
    damage = decoder.damageSinceSeek();
    return region;
}

std::string Listed(const std::vector<FrameStretch> &damage)
{
    std::string text;
    for (const FrameStretch &stretch : damage)
        text += " [" + std::to_string(stretch.from) + ", " + std::to_string(stretch.to) + ")";
    return text.empty() ? " nothing" : text;
}

class DecoderDamageListed : public ::testing::TestWithParam<Row>
{ };

TEST_P(DecoderDamageListed, ReadsAcrossItListTheFramesThatDoNotPlayAsTheIntactFile)
{
    const Row &row = GetParam();
    ASSERT_TRUE(Made().ok()) << "FFmpeg could not make the test's files";
    const std::string source = SourcePath(row);

    // The intact file, whole: nothing is listed.
    auto intactDecoder = OpenDecoder(source);
    Decoded intact;
    intact.channels = static_cast<std::size_t>(intactDecoder->channels());
    intact.rate = intactDecoder->sampleRate();
    intact.samples = ReadToEnd(*intactDecoder);
    EXPECT_EQ(Listed(intactDecoder->damageSinceSeek()), Listed({}));
    const std::int64_t rate = intact.rate;

    std::vector<char> bytes = Bytes(source);
    const std::size_t at = bytes.size() / 2;
    const std::vector<char> noise = Noise(DamageBytes, 7);
    if (row.damage == Damage::WrittenOver)
        std::copy(noise.begin(), noise.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    else
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), noise.begin(), noise.end());
    TempFolder folder;
    const std::string path = folder.file("damaged" + source.substr(source.find_last_of('.')));
    Write(path, bytes);
    auto decoder = OpenDecoder(path);
    ASSERT_EQ(static_cast<std::size_t>(decoder->channels()), intact.channels);

    // A region of 15 s from some seconds before the damage (near the middle in time too).
    const std::int64_t regionStart = intact.frames() / 2 - 6 * rate;
    std::vector<FrameStretch> damage;
    const Decoded region = ReadRegion(*decoder, regionStart, 15 * rate, damage);
    ASSERT_EQ(region.frames(), 15 * rate);

    // Past frames lost, the rest plays sooner by whole frames: how many, from the region's end.
    std::int64_t shift = 0;
    if (row.frameSamples > 0) {
        const std::int64_t tail = region.frames() - rate;
        const auto alike = [&](std::int64_t by) {
            for (std::int64_t f = tail; f < tail + rate / 10; ++f)
                if (!SameFrame(region, f, intact, regionStart + f + by))
                    return false;
            return true;
        };
        for (std::int64_t by = 0; by < 400 * row.frameSamples && !alike(shift);
             by += row.frameSamples)
            shift = by + row.frameSamples;
        ASSERT_TRUE(alike(shift)) << "the sound past the damage is not the intact file's";
    }
    std::vector<std::int64_t> differing;
    for (std::int64_t f = 0; f < region.frames(); ++f)
        if (!SameFrame(region, f, intact, regionStart + f)
            && !SameFrame(region, f, intact, regionStart + f + shift))
            differing.push_back(regionStart + f);
    ASSERT_FALSE(differing.empty()) << "the damage is not in the region: the test damages nothing";

    if (!row.seen) {
        // Nothing tells PCM's damage from sound: it plays, and only where its bytes were.
        EXPECT_EQ(Listed(damage), Listed({}));
        const std::int64_t frameBytes = 2 * static_cast<std::int64_t>(intact.channels);
        EXPECT_LE(differing.back() - differing.front() + 1,
                  static_cast<std::int64_t>(DamageBytes) / frameBytes + 1);
        return;
    }
    for (const std::int64_t f : differing) {
        const bool listed = std::any_of(damage.begin(), damage.end(), [&](const FrameStretch &s) {
            return s.from <= f && f < s.to;
        });
        if (!listed) {
            ADD_FAILURE() << "frame " << f << " plays otherwise than the intact file's and is not"
                          << " listed; differing from " << differing.front() << " to "
                          << differing.back() << ", listed" << Listed(damage);
            break;
        }
    }
    // Nothing far from the frames that differ is listed: a few frames of any of these codecs,
    // or the time a predictor takes to settle, which differs from file to file.
    const std::int64_t near = rate * 3 / 20;
    for (const FrameStretch &stretch : damage) {
        EXPECT_GE(stretch.from, differing.front() - near) << Listed(damage);
        EXPECT_LE(stretch.to, differing.back() + 1 + near) << Listed(damage);
        EXPECT_LT(stretch.from, stretch.to) << Listed(damage);
    }

    // A region far before the damage plays as the intact file does, and lists nothing.
    const Decoded early = ReadRegion(*decoder, 2 * rate, 3 * rate, damage);
    EXPECT_EQ(Listed(damage), Listed({}));
    for (std::int64_t f = 0; f < early.frames(); ++f)
        if (!SameFrame(early, f, intact, 2 * rate + f)) {
            ADD_FAILURE() << "frame " << 2 * rate + f << " far before the damage plays otherwise";
            break;
        }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecoderDamageListed, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<Row> &row) {
                             return std::string(row.param.name);
                         });

// Junk longer than the walk looks through byte by byte, inserted in the middle of a 200-s mp3:
// the sound past it is found and plays whole, where it once was cut off at the junk in silence,
// and the read across the junk lists the frames around it.
TEST(DecoderDamageMp3, JunkLongerThanTheByteSearchIsPlayedRound)
{
    ASSERT_TRUE(Made().ok()) << "FFmpeg could not make the test's files";
    const std::string source = Made().file("long.mp3");
    auto intactDecoder = OpenDecoder(source);
    Decoded intact;
    intact.channels = static_cast<std::size_t>(intactDecoder->channels());
    intact.rate = intactDecoder->sampleRate();
    intact.samples = ReadToEnd(*intactDecoder);
    const std::int64_t rate = intact.rate;
    ASSERT_GT(intact.frames(), 190 * rate);

    for (const std::size_t junk : {std::size_t{3} << 19, std::size_t{5} << 20}) {
        SCOPED_TRACE(junk);
        std::vector<char> bytes = Bytes(source);
        const std::vector<char> noise = Noise(junk, 11);
        const auto at = static_cast<std::ptrdiff_t>(bytes.size() / 2);
        bytes.insert(bytes.begin() + at, noise.begin(), noise.end());
        TempFolder folder;
        Write(folder.file("junk.mp3"), bytes);
        auto decoder = OpenDecoder(folder.file("junk.mp3"));
        // Inserted junk takes no frame away: the frame it cuts into is still counted.
        EXPECT_EQ(decoder->lengthFrames(), intact.frames());

        const std::int64_t regionStart = intact.frames() / 2 - 6 * rate;
        std::vector<FrameStretch> damage;
        const Decoded region = ReadRegion(*decoder, regionStart, 15 * rate, damage);
        ASSERT_EQ(region.frames(), 15 * rate);
        std::vector<std::int64_t> differing;
        for (std::int64_t f = 0; f < region.frames(); ++f)
            if (!SameFrame(region, f, intact, regionStart + f))
                differing.push_back(regionStart + f);
        ASSERT_FALSE(differing.empty());
        ASSERT_EQ(damage.size(), 1u) << Listed(damage);
        EXPECT_LE(damage[0].from, differing.front()) << Listed(damage);
        EXPECT_GT(damage[0].to, differing.back()) << Listed(damage);
        EXPECT_LT(damage[0].to - damage[0].from, rate / 5) << Listed(damage);

        // The last seconds play as the intact file's.
        const Decoded end = ReadRegion(*decoder, intact.frames() - 3 * rate, 3 * rate, damage);
        ASSERT_EQ(end.frames(), 3 * rate);
        EXPECT_EQ(Listed(damage), Listed({}));
        for (std::int64_t f = 0; f < end.frames(); ++f)
            if (!SameFrame(end, f, intact, intact.frames() - 3 * rate + f)) {
                ADD_FAILURE() << "frame " << intact.frames() - 3 * rate + f << " plays otherwise";
                break;
            }
    }
}

// Every kind of file the other tests read, intact: reads from the start to the end, and from
// seeks all over, list nothing (the codecs' own delays, edit lists, chains, cut excerpts, files
// joined and sample tables whose times jitter are no damage).
TEST(DecoderIntactFiles, ListNoDamage)
{
    const char *const files[] = {"short.mp3",
                                 "surround-5.1.flac",
                                 "ogg-speech/chained-rates.ogg",
                                 "ogg-speech/chained-opus-mono.opus",
                                 "ogg-speech/ffmpeg-cut-7.77.ogg",
                                 "ogg-speech/opusenc-cut-7.77.opus",
                                 "ogg-speech/ffmpeg-native.ogg",
                                 "ogg-speech/oggenc-cut-short.ogg",
                                 "mp3-speech/ffmpeg-vbr.mp3",
                                 "mp3-speech/part-c.mp3",
                                 "adts-speech/cut.aac",
                                 "adts-speech/mono.aac"};
    std::vector<std::string> paths;
    for (const char *name : LadderFiles)
        paths.push_back(FixturePath(name));
    for (const char *name : files)
        paths.push_back(FixturePath(name));
    ASSERT_TRUE(Made().ok()) << "FFmpeg could not make the test's files";
    paths.push_back(Made().file("jittered.m4a"));
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        auto decoder = OpenDecoder(path);
        const std::vector<float> all = ReadToEnd(*decoder);
        EXPECT_EQ(static_cast<std::int64_t>(all.size()) / decoder->channels(),
                  decoder->lengthFrames());
        EXPECT_EQ(Listed(decoder->damageSinceSeek()), Listed({}));
        const std::int64_t length = decoder->lengthFrames();
        for (int i = 1; i < 8; ++i) {
            const std::int64_t at = length * i / 8 + i * 331;
            std::vector<FrameStretch> damage;
            ReadRegion(*decoder, at, decoder->sampleRate(), damage);
            EXPECT_EQ(Listed(damage), Listed({})) << "from frame " << at;
        }
    }
}

} // namespace
