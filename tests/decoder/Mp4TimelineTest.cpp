// MP4 sound tracks read from their sample tables (Mp4Timeline): where the packets lie and when
// they start in every layout, the header FFmpeg reads instead of the file, the files left to
// FFmpeg's demuxer, and files cut short or with damaged tables, through the decoder as played.

#include "decoder/mp4/Mp4Timeline.h"
#include "decoder/Decoder.h"
#include "error/Error.h"
#include "tests/decoder/DecoderTestSupport.h"
#include "tests/fixtures/Fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace sulmarix;
using namespace sulmarix::test;

namespace {

constexpr int Rate = 44100;

// The descriptor of an open file, closed at the end of the test.
class OpenFile
{
public:
    explicit OpenFile(const std::string &path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    { }
    ~OpenFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The timeline of `path` with its sound track chosen, or null; `chosen` counts the track IDs
// (1 to 4) it accepts, which must be the sound track alone.
std::unique_ptr<Mp4Timeline> SoundTimeline(int fd, int &chosen)
{
    std::unique_ptr<Mp4Timeline> timeline = Mp4Timeline::Open(fd);
    chosen = 0;
    std::uint32_t sound = 0;
    for (std::uint32_t id = 1; timeline && id <= 4; ++id)
        if (timeline->choose(id, Rate)) {
            ++chosen;
            sound = id;
        }
    if (timeline && sound != 0)
        timeline->choose(sound, Rate);
    return timeline;
}

struct Packet
{
    std::size_t size;
    std::int64_t start;
};

std::vector<Packet> ReadPackets(Mp4Timeline &timeline)
{
    std::vector<Packet> packets;
    std::vector<std::uint8_t> data;
    std::int64_t start = 0;
    while (timeline.read(data, start) && packets.size() < 100000)
        packets.push_back({data.size(), start});
    return packets;
}

struct LayoutRow
{
    const char *fixture;
    // The samples before the first heard one (the encoder's priming), and a packet's length.
    std::int64_t priming;
    std::int64_t packetFrames;
};

void PrintTo(const LayoutRow &row, std::ostream *out)
{
    *out << row.fixture;
}

const LayoutRow Layouts[] = {
        {"ladder.m4a", 1024, 1024}, // FFmpeg's AAC encoder, tables after the sound
        {"ladder-moov-first.m4a", 1024, 1024}, // tables before the sound
        {"ladder.mp4", 1024, 1024}, // a picture track first
        {"ladder-alac.m4a", 0, 4096}, // lossless, no priming
};

class Mp4Layout : public ::testing::TestWithParam<LayoutRow>
{ };

TEST_P(Mp4Layout, PacketsTileTheTrackFromItsPrimingAndSeeksFindThePacketHoldingTheSample)
{
    const LayoutRow &row = GetParam();
    OpenFile file(FixturePath(row.fixture));
    int chosen = 0;
    const auto timeline = SoundTimeline(file.fd(), chosen);
    ASSERT_TRUE(timeline);
    ASSERT_EQ(chosen, 1) << "only the sound track is read";
    EXPECT_EQ(timeline->lengthFrames(), LadderFrames(Rate));

    const std::vector<Packet> packets = ReadPackets(*timeline);
    ASSERT_GT(packets.size(), 2u);
    EXPECT_EQ(packets.front().start, -row.priming);
    for (std::size_t i = 1; i < packets.size(); ++i) {
        ASSERT_EQ(packets[i].start - packets[i - 1].start, row.packetFrames) << "packet " << i;
        ASSERT_GT(packets[i].size, 0u);
    }
    EXPECT_GE(packets.back().start + row.packetFrames, timeline->lengthFrames());
    EXPECT_LT(packets.back().start, timeline->lengthFrames());

    for (const std::int64_t at :
         {std::int64_t{1}, row.packetFrames - 1, row.packetFrames, std::int64_t{6 * Rate + 12345},
          LadderFrames(Rate) - 1, std::int64_t{3 * Rate}}) {
        ASSERT_TRUE(timeline->seek(at));
        std::vector<std::uint8_t> data;
        std::int64_t start = 0;
        ASSERT_TRUE(timeline->read(data, start)) << "at " << at;
        const auto index = static_cast<std::size_t>((start + row.priming) / row.packetFrames);
        ASSERT_LT(index, packets.size());
        EXPECT_EQ(start, packets[index].start) << "at " << at;
        EXPECT_EQ(data.size(), packets[index].size) << "at " << at;
        EXPECT_LE(start, at);
        EXPECT_GT(start + row.packetFrames, at) << "the packet that holds the sample";
    }
    // At the start or before it: the first packet, priming and all.
    for (const std::int64_t at : {0, -5}) {
        ASSERT_TRUE(timeline->seek(at));
        std::vector<std::uint8_t> data;
        std::int64_t start = 0;
        ASSERT_TRUE(timeline->read(data, start));
        EXPECT_EQ(start, -row.priming);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Mp4Layout, ::testing::ValuesIn(Layouts),
                         [](const ::testing::TestParamInfo<LayoutRow> &row) {
                             std::string name = row.param.fixture;
                             for (char &c : name)
                                 if (std::isalnum(static_cast<unsigned char>(c)) == 0)
                                     c = '_';
                             return name;
                         });

// Checks that the boxes in [from, to) fill it exactly, and those that hold others likewise;
// returns the types met, nested ones included.
std::vector<std::string> CheckBoxes(const std::vector<std::uint8_t> &bytes, std::size_t from,
                                    std::size_t to, const std::string &inside)
{
    std::vector<std::string> types;
    std::size_t at = from;
    while (at < to) {
        if (to - at < 8) {
            ADD_FAILURE() << "a box header cut short in " << inside;
            return types;
        }
        const std::size_t size = std::size_t{bytes[at]} << 24 | std::size_t{bytes[at + 1]} << 16
                                 | std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        const std::string type(reinterpret_cast<const char *>(bytes.data() + at + 4), 4);
        if (size < 8 || size > to - at) {
            ADD_FAILURE() << type << " of " << size << " bytes does not fit in " << inside;
            return types;
        }
        std::string path = inside;
        path += '/';
        path += type;
        types.push_back(path);
        if (type == "moov" || type == "trak" || type == "mdia" || type == "minf"
            || type == "stbl") {
            const auto inner = CheckBoxes(bytes, at + 8, at + size, path);
            types.insert(types.end(), inner.begin(), inner.end());
        }
        at += size;
    }
    return types;
}

TEST(Mp4Header, KeepsEveryBoxButTheSampleTablesWithSizesThatAddUp)
{
    for (const char *fixture : {"ladder.m4a", "ladder-moov-first.m4a", "ladder.mp4"}) {
        SCOPED_TRACE(fixture);
        OpenFile file(FixturePath(fixture));
        const auto timeline = Mp4Timeline::Open(file.fd());
        ASSERT_TRUE(timeline);
        const std::vector<std::uint8_t> &header = timeline->header();
        const std::vector<std::string> types = CheckBoxes(header, 0, header.size(), "");
        ASSERT_GE(types.size(), 2u);
        EXPECT_EQ(types[0], "/ftyp");
        EXPECT_EQ(types[1], "/moov");
        const auto count = [&](const std::string &type) {
            return std::count_if(types.begin(), types.end(),
                                 [&](const std::string &path) { return path.ends_with(type); });
        };
        const bool video = std::string(fixture).ends_with(".mp4");
        EXPECT_EQ(count("/trak/mdia/minf/stbl/stsd"), video ? 2 : 1) << "the codecs stay";
        for (const char *table : {"/stts", "/stsc", "/stsz", "/stco", "/co64", "/stss"})
            EXPECT_EQ(count(table), 0) << table;
        EXPECT_EQ(count("/mdat"), 0) << "no sound in the header";
        EXPECT_LT(header.size(), 16384u);
    }
}

TEST(Mp4Header, FilesOnlyTheDemuxerReadsAreLeftToItAndStillPlayTheirLength)
{
    // Fragmented: the samples are described in pieces after the 'moov'.
    const std::string fragmented = FixturePath("ladder-fragmented.m4a");
    OpenFile file(fragmented);
    EXPECT_FALSE(Mp4Timeline::Open(file.fd()));
    auto decoder = OpenDecoder(fragmented);
    // FFmpeg's demuxer keeps the encoder's priming frame of a fragmented file.
    EXPECT_GE(decoder->lengthFrames(), LadderFrames(Rate));
    EXPECT_LE(decoder->lengthFrames(), LadderFrames(Rate) + 1024);
    const std::vector<float> all = ReadToEnd(*decoder);
    EXPECT_EQ(static_cast<std::int64_t>(all.size() / 2), decoder->lengthFrames());

    // Neither an MP4 nor a file at all.
    for (const char *other : {"ladder.wav", "ladder.flac", "picture.png"}) {
        OpenFile notMp4(FixturePath(other));
        EXPECT_FALSE(Mp4Timeline::Open(notMp4.fd())) << other;
    }
    EXPECT_FALSE(Mp4Timeline::Open(-1));
}

// Where the four bytes `tag` first occur in `bytes`; npos when they do not.
std::size_t Find(const std::vector<char> &bytes, const char *tag)
{
    const auto found = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
    return found == bytes.end() ? std::string::npos
                                : static_cast<std::size_t>(found - bytes.begin());
}

void PutBe32(std::vector<char> &bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
}

TEST(Mp4Damage, AFileCutShortPlaysToItsLastWholePacketAndOneWithoutItsTablesIsRefused)
{
    TempFolder folder;
    const std::vector<char> whole = Bytes(FixturePath("ladder-moov-first.m4a"));
    ASSERT_FALSE(whole.empty());
    for (const double kept : {0.6, 0.25}) {
        SCOPED_TRACE(kept);
        const std::string cut = folder.file("cut.m4a");
        Write(cut, std::vector<char>(whole.begin(),
                                     whole.begin()
                                             + static_cast<std::ptrdiff_t>(
                                                     static_cast<double>(whole.size()) * kept)));
        auto decoder = OpenDecoder(cut);
        const std::int64_t length = decoder->lengthFrames();
        EXPECT_LT(length,
                  static_cast<std::int64_t>(static_cast<double>(LadderFrames(Rate)) * kept));
        EXPECT_GT(length,
                  static_cast<std::int64_t>(static_cast<double>(LadderFrames(Rate)) * kept / 2));
        EXPECT_EQ(static_cast<std::int64_t>(ReadToEnd(*decoder).size() / 2), length)
                << "the length shown is what plays";
        decoder->seek(length - 3000);
        EXPECT_EQ(static_cast<std::int64_t>(ReadToEnd(*decoder).size() / 2), 3000);
    }
    // With the tables after the sound, a cut takes them: nothing tells what the sound is.
    const std::vector<char> tablesLast = Bytes(FixturePath("ladder.m4a"));
    const std::string cut = folder.file("cut-tables.m4a");
    Write(cut, std::vector<char>(tablesLast.begin(),
                                 tablesLast.begin()
                                         + static_cast<std::ptrdiff_t>(tablesLast.size() * 3 / 4)));
    EXPECT_THROW(OpenDecoder(cut), Error);
}

TEST(Mp4Damage, PacketsPlacedOutsideTheFileAreSilenceInTheirPlaceAndTheRestPlaysOn)
{
    TempFolder folder;
    // The sound of the mp4 lies in chunks between the picture's: its chunk table is the second.
    std::vector<char> bytes = Bytes(FixturePath("ladder.mp4"));
    const std::size_t pictureTable = Find(bytes, "stco");
    ASSERT_NE(pictureTable, std::string::npos);
    const std::size_t stco =
            Find(std::vector<char>(bytes.begin() + static_cast<std::ptrdiff_t>(pictureTable) + 4,
                                   bytes.end()),
                 "stco")
            + pictureTable + 4;
    ASSERT_LT(stco, bytes.size());
    // Version and flags, a count, then the offsets: the tenth chunk is sent past the file's end.
    const std::size_t tenth = stco + 4 + 8 + 9 * 4;
    ASSERT_LT(tenth + 4, bytes.size());
    PutBe32(bytes, tenth, 0xfffffff0u);
    const std::string damaged = folder.file("damaged.mp4");
    Write(damaged, bytes);

    auto decoder = OpenDecoder(damaged);
    ASSERT_EQ(decoder->lengthFrames(), LadderFrames(Rate));
    const std::vector<float> all = ReadToEnd(*decoder);
    ASSERT_EQ(static_cast<std::int64_t>(all.size() / 2), LadderFrames(Rate));
    // The longest stretch of silence: where the chunk was.
    std::size_t silentEnd = 0;
    std::size_t silent = 0;
    for (std::size_t frame = 0, run = 0; frame < all.size() / 2; ++frame) {
        run = all[frame * 2] == 0.0f && all[frame * 2 + 1] == 0.0f ? run + 1 : 0;
        if (run > silent) {
            silent = run;
            silentEnd = frame + 1;
        }
    }
    EXPECT_GE(silent, std::size_t{Rate} / 4);
    EXPECT_LE(silent, std::size_t{Rate});
    // Every second of the ladder clear of it is in its place.
    int checked = 0;
    for (int k = 0; k < LadderSeconds; ++k) {
        const std::size_t first = static_cast<std::size_t>(k) * Rate + Rate / 4;
        if (first + Rate / 2 > silentEnd - silent - 2048 && first < silentEnd + 2048)
            continue;
        EXPECT_EQ(DominantLadderSecond(all.data() + first * 2, Rate / 2, 2, Rate), k) << k;
        ++checked;
    }
    EXPECT_GE(checked, LadderSeconds - 2);
}

TEST(Mp4Damage, TablesThatDoNotFitTheirBoxesAreLeftToTheDemuxer)
{
    TempFolder folder;
    for (const char *table : {"stsz", "stco", "stts", "stsc"}) {
        SCOPED_TRACE(table);
        std::vector<char> bytes = Bytes(FixturePath("ladder-moov-first.m4a"));
        const std::size_t at = Find(bytes, table);
        ASSERT_NE(at, std::string::npos);
        // The entry count (after version and flags; after the constant size in 'stsz').
        PutBe32(bytes, at + 4 + (std::strcmp(table, "stsz") == 0 ? 8 : 4), 0x7ffffff0u);
        const std::string damaged = folder.file(std::string(table) + ".m4a");
        Write(damaged, bytes);
        OpenFile file(damaged);
        int chosen = 0;
        const auto timeline = SoundTimeline(file.fd(), chosen);
        ASSERT_TRUE(timeline) << "the 'moov' itself is whole";
        EXPECT_EQ(chosen, 0);
        // The demuxer then refuses it, or plays what it can: never a length that does not play.
        try {
            auto decoder = OpenDecoder(damaged);
            EXPECT_EQ(static_cast<std::int64_t>(ReadToEnd(*decoder).size() / 2),
                      decoder->lengthFrames());
        } catch (const Error &error) {
            EXPECT_NE(std::string(error.what()).find(damaged), std::string::npos)
                    << "a message that names the file";
        }
    }
}

TEST(Mp4Damage, SoundThatStopsDecodingBeforeTheTablesEndIsAsLongAsWhatPlays)
{
    // Found by the fuzzer: the tables give 0.9 s and 3.2 s, the sound decodes to 0.3 s and
    // 0.5 s (a damaged packet, and damaged data to the end).
    for (const char *name :
         {"m4a-aac-tables-longer-than-the-sound.m4a", "m4a-aac-sound-damaged-before-the-end.m4a"}) {
        SCOPED_TRACE(name);
        auto decoder = OpenDecoder(std::string(SULMARIX_FUZZ_CASES) + "/" + name);
        const std::int64_t length = decoder->lengthFrames();
        ASSERT_GT(length, 0);
        const auto channels = static_cast<std::size_t>(decoder->channels());
        EXPECT_EQ(static_cast<std::int64_t>(ReadToEnd(*decoder).size() / channels), length);
        decoder->seek(length / 2);
        EXPECT_EQ(static_cast<std::int64_t>(ReadToEnd(*decoder).size() / channels),
                  length - length / 2);
    }
}

} // namespace
