// Files laid out as few tools write them but learners' files can be: an m4a whose sound lies
// past 4 GiB (64-bit chunk offsets), a stray ADTS header inside junk, a link that is no sound in
// an Ogg chain. Each is made from a fixture and held against that fixture's own decode.

#include "decoder/Decoder.h"
#include "error/Error.h"
#include "tests/decoder/DecoderTestSupport.h"
#include "tests/decoder/OggFileBytes.h"
#include "tests/decoder/OggReferenceDecoders.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sulmarix::test {
namespace {

float LargestDifference(const std::vector<float> &a, const std::vector<float> &b,
                        std::size_t from = 0)
{
    float largest = 0;
    for (std::size_t i = from; i < std::min(a.size(), b.size()); ++i)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

// Every frame from the start, and a few seeks, are the same in `path` as in `reference`.
void ExpectSameSound(const std::string &path, const std::string &reference, float tolerance)
{
    auto expected = OpenDecoder(reference);
    auto decoder = OpenDecoder(path);
    ASSERT_EQ(decoder->sampleRate(), expected->sampleRate());
    ASSERT_EQ(decoder->channels(), expected->channels());
    EXPECT_EQ(decoder->lengthFrames(), expected->lengthFrames());
    const std::vector<float> all = ReadToEnd(*decoder);
    const std::vector<float> want = ReadToEnd(*expected);
    EXPECT_EQ(all.size(), want.size());
    EXPECT_LE(LargestDifference(all, want), tolerance);
    const std::int64_t length = expected->lengthFrames();
    for (const std::int64_t at : {length / 7, length / 2, length - 3000, std::int64_t{1}}) {
        SCOPED_TRACE(at);
        decoder->seek(at);
        expected->seek(at);
        EXPECT_LE(LargestDifference(ReadFrames(*decoder, 2000), ReadFrames(*expected, 2000)),
                  tolerance);
    }
}

// MP4 boxes, big-endian.
std::uint32_t Read32(const std::vector<char> &bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void Append32(std::vector<char> &out, std::uint64_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void Append64(std::vector<char> &out, std::uint64_t value)
{
    Append32(out, value >> 32);
    Append32(out, value & 0xffffffffu);
}

std::string TypeAt(const std::vector<char> &bytes, std::size_t at)
{
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
}

// The box at `at` (32-bit sizes only, as FFmpeg writes a small file) with every chunk offset
// table written as a 64-bit one whose offsets are moved by `shift`, and every container on the
// way sized anew.
std::vector<char> WithWideOffsets(const std::vector<char> &bytes, std::size_t at,
                                  std::uint64_t shift)
{
    const std::uint32_t size = Read32(bytes, at);
    const std::string type = TypeAt(bytes, at);
    std::vector<char> out;
    if (type == "stco") {
        const std::uint32_t count = Read32(bytes, at + 12);
        std::vector<char> body(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + 16));
        for (std::uint32_t i = 0; i < count; ++i)
            Append64(body, Read32(bytes, at + 16 + 4 * std::size_t{i}) + shift);
        Append32(out, body.size() + 8);
        out.insert(out.end(), {'c', 'o', '6', '4'});
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
    if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl") {
        std::vector<char> body;
        for (std::size_t child = at + 8; child < at + size; child += Read32(bytes, child)) {
            const std::vector<char> rewritten = WithWideOffsets(bytes, child, shift);
            body.insert(body.end(), rewritten.begin(), rewritten.end());
        }
        out.reserve(body.size() + 8);
        Append32(out, body.size() + 8);
        out.insert(out.end(), type.begin(), type.end());
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
    return {bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(at + size)};
}

// An m4a remade with `hole` bytes that were never written (a sparse file) before its sound, in
// an mdat of 64-bit size, with 64-bit chunk offsets; its tables stay before or after the sound.
void WriteSoundPastAHole(const std::string &from, const std::string &to, std::uint64_t hole)
{
    const std::vector<char> bytes = Bytes(from);
    ASSERT_FALSE(bytes.empty());
    std::vector<char> head; // the boxes before the first of the tables and the sound
    std::size_t moovAt = 0;
    std::size_t soundAt = 0;
    std::size_t soundSize = 0;
    for (std::size_t at = 0; at + 8 <= bytes.size(); at += Read32(bytes, at)) {
        const std::string type = TypeAt(bytes, at);
        ASSERT_GE(Read32(bytes, at), 8u) << type;
        if (type == "mdat") {
            soundAt = at + 8;
            soundSize = Read32(bytes, at) - 8;
        } else if (type == "moov") {
            moovAt = at;
        } else if (soundAt == 0 && moovAt == 0) {
            head.insert(head.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + Read32(bytes, at)));
        }
    }
    ASSERT_NE(soundSize, 0u);
    ASSERT_NE(moovAt, 0u);
    const bool tablesFirst = moovAt < soundAt;
    // The sound moves to after the head, the tables when they come first (their size does not
    // depend on the offsets they hold), the wide mdat header and the hole.
    const std::size_t moovSize = WithWideOffsets(bytes, moovAt, 0).size();
    const std::uint64_t mdatAt = head.size() + (tablesFirst ? moovSize : 0);
    const std::uint64_t newSoundAt = mdatAt + 16 + hole;
    const std::vector<char> moov = WithWideOffsets(bytes, moovAt, newSoundAt - soundAt);
    const auto holds = [&moov](const char *type) {
        return std::search(moov.begin(), moov.end(), type, type + 4) != moov.end();
    };
    ASSERT_TRUE(holds("co64") && !holds("stco")) << "the offsets are 64-bit ones";

    std::vector<char> mdat;
    Append32(mdat, 1);
    mdat.insert(mdat.end(), {'m', 'd', 'a', 't'});
    Append64(mdat, 16 + hole + soundSize);
    const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const auto put = [fd](const char *data, std::size_t size, std::uint64_t at) {
        return pwrite(fd, data, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
    };
    EXPECT_TRUE(put(head.data(), head.size(), 0));
    EXPECT_TRUE(put(moov.data(), moov.size(), tablesFirst ? head.size() : newSoundAt + soundSize));
    EXPECT_TRUE(put(mdat.data(), mdat.size(), mdatAt));
    EXPECT_TRUE(put(bytes.data() + soundAt, soundSize, newSoundAt));
    close(fd);
}

struct PastFourGiBRow
{
    const char *name;
    const char *fixture;
};

void PrintTo(const PastFourGiBRow &row, std::ostream *out)
{
    *out << row.name;
}

const PastFourGiBRow PastFourGiB[] = {
        {"AacTablesAfterTheSound", "ladder.m4a"},
        {"AacTablesFirst", "ladder-moov-first.m4a"},
        {"AppleLossless", "ladder-alac.m4a"},
};

class Mp4PastFourGiB : public ::testing::TestWithParam<PastFourGiBRow>
{ };

// A lesson recorded for hours: its sound past 4 GiB, found through 64-bit chunk offsets.
TEST_P(Mp4PastFourGiB, PlaysAsTheSameSoundBelowIt)
{
    TempFolder folder;
    const std::string path = folder.file("long.m4a");
    constexpr std::uint64_t Hole = (std::uint64_t{1} << 32) + 12345;
    WriteSoundPastAHole(FixturePath(GetParam().fixture), path, Hole);
    ASSERT_GT(std::filesystem::file_size(path), Hole);
    ExpectSameSound(path, FixturePath(GetParam().fixture), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Files, Mp4PastFourGiB, ::testing::ValuesIn(PastFourGiB),
                         [](const ::testing::TestParamInfo<PastFourGiBRow> &row) {
                             return std::string(row.param.name);
                         });

// ADTS frames as they lie in a file: offsets and sizes, while headers follow one another.
std::vector<std::pair<std::size_t, std::size_t>> AdtsFrames(const std::vector<char> &bytes)
{
    std::vector<std::pair<std::size_t, std::size_t>> frames;
    std::size_t at = 0;
    while (at + 7 <= bytes.size()) {
        const auto byte = [&](std::size_t i) {
            return std::size_t{static_cast<unsigned char>(bytes[at + i])};
        };
        if (byte(0) != 0xffu || (byte(1) & 0xf6u) != 0xf0u)
            break;
        const std::size_t size = ((byte(3) & 3u) << 11u) | (byte(4) << 3u) | (byte(5) >> 5u);
        if (size < 7 || at + size > bytes.size())
            break;
        frames.emplace_back(at, size);
        at += size;
    }
    return frames;
}

// Text junk (no byte of it a sync byte), with one ADTS header copied from the file in its
// middle: a header that no frame follows.
std::vector<char> JunkWithAStrayHeader(const std::vector<char> &header, std::size_t size)
{
    std::vector<char> junk;
    const std::string words = "junk from a broken download ";
    while (junk.size() < size)
        junk.insert(junk.end(), words.begin(), words.end());
    junk.resize(size);
    std::copy(header.begin(), header.end(), junk.begin() + static_cast<std::ptrdiff_t>(size / 2));
    return junk;
}

struct StrayHeaderRow
{
    const char *name;
    const char *fixture;
    // Where the junk goes: before the frame at this share of the frames; 0 is before the first.
    double at;
};

void PrintTo(const StrayHeaderRow &row, std::ostream *out)
{
    *out << row.name;
}

const StrayHeaderRow StrayHeaders[] = {
        {"AdtsMidFile", "ladder.aac", 0.4},
        {"AdtsBeforeTheFirstFrame", "ladder.aac", 0.0},
        {"AdtsSpeechMidFile", "adts-speech/stereo.aac", 0.6},
};

class StrayAdtsHeader : public ::testing::TestWithParam<StrayHeaderRow>
{ };

// The junk holds no frame: the header in it is not taken for one, and every frame of the file
// plays, in place.
TEST_P(StrayAdtsHeader, IsNoFrameAndEveryFramePlaysInPlace)
{
    const StrayHeaderRow &row = GetParam();
    const std::string source = FixturePath(row.fixture);
    std::vector<char> bytes = Bytes(source);
    const auto frames = AdtsFrames(bytes);
    ASSERT_GT(frames.size(), 100u);
    ASSERT_EQ(frames.back().first + frames.back().second, bytes.size()) << "ADTS frames only";
    const std::vector<char> header(bytes.begin(), bytes.begin() + 7);
    const auto frame = static_cast<std::size_t>(row.at * static_cast<double>(frames.size()));
    const std::vector<char> junk = JunkWithAStrayHeader(header, 3000);
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(frames[frame].first), junk.begin(),
                 junk.end());
    TempFolder folder;
    const std::string path = folder.file("lesson.aac");
    Write(path, bytes);
    ExpectSameSound(path, source, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Files, StrayAdtsHeader, ::testing::ValuesIn(StrayHeaders),
                         [](const ::testing::TestParamInfo<StrayHeaderRow> &row) {
                             return std::string(row.param.name);
                         });

// Junk between frames at two places a second apart, each where a seek finds its frame by
// walking on from the frame headers before it: every seek on either side of them, to the start
// of a frame and into one, plays what a straight decode of the file without the junk has there.
TEST(AdtsJunkBetweenFrames, SeeksOnBothSidesPlayAsWithoutIt)
{
    const std::string source = FixturePath("ladder.aac");
    std::vector<char> bytes = Bytes(source);
    const auto frames = AdtsFrames(bytes);
    ASSERT_GT(frames.size(), 200u);
    const std::vector<char> header(bytes.begin(), bytes.begin() + 7);
    for (const std::size_t frame : {std::size_t{110}, std::size_t{70}}) {
        const std::vector<char> junk = JunkWithAStrayHeader(header, 1500 + frame);
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(frames[frame].first), junk.begin(),
                     junk.end());
    }
    TempFolder folder;
    const std::string path = folder.file("lesson.aac");
    Write(path, bytes);
    auto expected = OpenDecoder(source);
    auto decoder = OpenDecoder(path);
    ASSERT_EQ(decoder->lengthFrames(), expected->lengthFrames());
    const auto channels = static_cast<std::size_t>(expected->channels());
    const std::vector<float> straight = ReadToEnd(*expected);
    constexpr std::int64_t Frame = 1024;
    constexpr std::size_t Window = 1500;
    // What the decoder's state after a seek's pre-roll differs by from a straight decode's; a
    // frame out of place differs by the tone itself.
    constexpr float AfterPreroll = 1e-3f;
    for (std::int64_t frame = 60; frame < 130; frame += 3) {
        for (const std::int64_t into : {std::int64_t{0}, std::int64_t{517}}) {
            const std::int64_t at = frame * Frame + into;
            SCOPED_TRACE(at);
            decoder->seek(at);
            const auto from = straight.begin() + at * static_cast<std::ptrdiff_t>(channels);
            const std::vector<float> want(from,
                                          from + static_cast<std::ptrdiff_t>(Window * channels));
            const std::vector<float> got = ReadFrames(*decoder, Window);
            ASSERT_EQ(got.size(), want.size());
            EXPECT_LE(LargestDifference(got, want), AfterPreroll);
        }
    }
}

// An mp3 behind such junk is still an mp3: the stray header does not make it ADTS.
TEST(StrayAdtsHeaderBeforeMp3, OpensAsTheMp3)
{
    const std::string source = FixturePath("ladder-cbr.mp3");
    const std::vector<char> mp3 = Bytes(source);
    const std::vector<char> adts = Bytes(FixturePath("ladder.aac"));
    ASSERT_GT(adts.size(), 7u);
    std::vector<char> bytes =
            JunkWithAStrayHeader(std::vector<char>(adts.begin(), adts.begin() + 7), 3000);
    bytes.insert(bytes.end(), mp3.begin(), mp3.end());
    TempFolder folder;
    const std::string path = folder.file("lesson.mp3");
    Write(path, bytes);
    ExpectSameSound(path, source, 0.0f);
}

// One Ogg page of a single packet, with its checksum.
std::vector<unsigned char> OggPage(std::uint32_t serial, std::uint32_t sequence,
                                   unsigned char flags, const std::string &packet)
{
    std::vector<unsigned char> page = {'O', 'g', 'g', 'S', 0, flags};
    page.insert(page.end(), 8, 0); // granule position
    for (int i = 0; i < 4; ++i)
        page.push_back(static_cast<unsigned char>(serial >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        page.push_back(static_cast<unsigned char>(sequence >> (8 * i)));
    page.insert(page.end(), 4, 0); // checksum
    page.push_back(1);
    page.push_back(static_cast<unsigned char>(packet.size()));
    page.insert(page.end(), packet.begin(), packet.end());
    SetOggPageChecksum(page, 0, page.size());
    return page;
}

// A link of a stream that is no sound: the first headers of a Theora picture stream.
std::vector<unsigned char> PictureLink()
{
    std::string identification = "\x80theora";
    identification += std::string("\x03\x02\x01\x00\x02\x00\x02", 7);
    identification.resize(42, '\0');
    std::string comment = "\x81theora";
    comment.resize(40, '\0');
    std::vector<unsigned char> link = OggPage(0x7e0a1234, 0, 0x02, identification);
    const std::vector<unsigned char> last = OggPage(0x7e0a1234, 1, 0x04, comment);
    link.insert(link.end(), last.begin(), last.end());
    return link;
}

enum class PictureAt { Between, Last };

struct PictureLinkRow
{
    const char *name;
    const char *first;
    const char *second;
    ReferenceKind kind;
    PictureAt at;
};

void PrintTo(const PictureLinkRow &row, std::ostream *out)
{
    *out << row.name;
}

const PictureLinkRow PictureLinks[] = {
        {"VorbisBetween", "ogg-speech/oggenc.ogg", "ogg-speech/ffmpeg.ogg", ReferenceKind::Vorbis,
         PictureAt::Between},
        {"VorbisLast", "ogg-speech/oggenc.ogg", "ogg-speech/ffmpeg.ogg", ReferenceKind::Vorbis,
         PictureAt::Last},
        {"OpusBetween", "ogg-speech/opusenc.opus", "ogg-speech/ffmpeg.opus", ReferenceKind::Opus,
         PictureAt::Between},
        {"OpusLast", "ogg-speech/opusenc.opus", "ogg-speech/ffmpeg.opus", ReferenceKind::Opus,
         PictureAt::Last},
};

class OggChainWithAPictureLink : public ::testing::TestWithParam<PictureLinkRow>
{ };

// A picture stream's link between or after two sound links (a video's stream joined in with
// `cat`): the sound links play one after the other, as each plays alone, and the picture link
// adds nothing. (libvorbisfile and libopusfile refuse such a file whole.)
TEST_P(OggChainWithAPictureLink, PlaysTheSoundLinksAndNothingForThePicture)
{
    const PictureLinkRow &row = GetParam();
    const std::vector<ReferenceLink> first = DecodeLinks(FixturePath(row.first), row.kind);
    const std::vector<ReferenceLink> second = DecodeLinks(FixturePath(row.second), row.kind);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(first[0].rate, second[0].rate);
    ASSERT_EQ(first[0].channels, second[0].channels);

    const std::vector<unsigned char> picture = PictureLink();
    std::vector<unsigned char> bytes;
    const auto append = [&bytes](const std::vector<unsigned char> &part) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    };
    append(FileBytes(FixturePath(row.first)));
    if (row.at == PictureAt::Between)
        append(picture);
    append(FileBytes(FixturePath(row.second)));
    if (row.at == PictureAt::Last)
        append(picture);
    TempFolder folder;
    const std::string path = folder.file(std::string("lesson")
                                         + (row.kind == ReferenceKind::Vorbis ? ".ogg" : ".opus"));
    WriteBytes(path, bytes);

    std::unique_ptr<Decoder> decoder;
    try {
        decoder = OpenDecoder(path);
    } catch (const Error &error) {
        FAIL() << error.what();
    }
    ASSERT_EQ(decoder->sampleRate(), first[0].rate);
    ASSERT_EQ(decoder->channels(), first[0].channels);
    std::vector<float> expected = first[0].samples;
    expected.insert(expected.end(), second[0].samples.begin(), second[0].samples.end());
    const auto channels = static_cast<std::size_t>(first[0].channels);
    EXPECT_EQ(decoder->lengthFrames(), static_cast<std::int64_t>(expected.size() / channels));
    const std::vector<float> all = ReadToEnd(*decoder);
    EXPECT_EQ(all.size(), expected.size());
    const float tolerance = row.kind == ReferenceKind::Vorbis ? VorbisTolerance : OpusTolerance;
    EXPECT_LE(LargestDifference(all, expected), tolerance);
    // Into the second sound link, past the picture.
    const std::int64_t second0 = first[0].frames();
    for (const std::int64_t at : {second0, second0 + 4321, second0 - 1000}) {
        SCOPED_TRACE(at);
        decoder->seek(at);
        const std::vector<float> got = ReadFrames(*decoder, 1500);
        ASSERT_EQ(got.size(), 1500 * channels);
        const auto from =
                static_cast<std::ptrdiff_t>(at) * std::ssize(first[0].samples) / first[0].frames();
        const std::vector<float> want(expected.begin() + from,
                                      expected.begin() + from + std::ssize(got));
        EXPECT_LE(LargestDifference(got, want), tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, OggChainWithAPictureLink, ::testing::ValuesIn(PictureLinks),
                         [](const ::testing::TestParamInfo<PictureLinkRow> &row) {
                             return std::string(row.param.name);
                         });

} // namespace
} // namespace sulmarix::test
