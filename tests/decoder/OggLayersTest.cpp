// The layers under the Ogg timeline, alone: pages and their checksum, packets joined from pages,
// and what the codec headers and packets say.

#include "decoder/ogg/OggCodec.h"
#include "decoder/ogg/OggPackets.h"
#include "decoder/ogg/OggPage.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace sulmarix;
using sulmarix::test::FixturePath;

namespace {

std::vector<std::uint8_t> Bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The file's bytes written to a file of the folder, open for reading.
class OpenBytes
{
public:
    OpenBytes(sulmarix::test::TempFolder &folder, const std::vector<std::uint8_t> &bytes)
    {
        const std::string path = folder.file("page.ogg");
        std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char *>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        fd_ = ::open(path.c_str(), O_RDONLY);
    }
    ~OpenBytes() { ::close(fd_); }
    OpenBytes(const OpenBytes &) = delete;
    OpenBytes &operator=(const OpenBytes &) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

void SetChecksum(std::vector<std::uint8_t> &bytes, std::size_t at, std::size_t size)
{
    std::uint32_t crc = OggPageChecksum(bytes.data() + at, size);
    for (std::size_t i = 0; i < 4; ++i, crc >>= 8)
        bytes[at + 22 + i] = static_cast<std::uint8_t>(crc & 0xffu);
}

TEST(OggPage, ACorruptedBodyIsRefusedAndTheSearchGoesOnToTheNextPage)
{
    sulmarix::test::TempFolder folder;
    std::vector<std::uint8_t> bytes = Bytes(FixturePath("ogg-speech/oggenc.ogg"));
    std::vector<OggPage> pages;
    {
        OpenBytes file(folder, bytes);
        OggPage page;
        for (std::int64_t at = 0; pages.size() < 8 && ReadOggPage(file.fd(), at, page);
             at = page.end())
            pages.push_back(page);
    }
    ASSERT_EQ(pages.size(), 8u);
    const OggPage &victim = pages[5];
    ASSERT_GT(victim.size, OggPage::HeaderSize + victim.segments() + 10);
    // One bit of the body, in its middle.
    const auto body =
            static_cast<std::size_t>(victim.offset) + OggPage::HeaderSize + victim.segments();
    const std::size_t flipped =
            body + (victim.size - (body - static_cast<std::size_t>(victim.offset))) / 2;
    bytes[flipped] ^= 0x10u;
    {
        OpenBytes file(folder, bytes);
        OggPage page;
        EXPECT_FALSE(ReadOggPage(file.fd(), victim.offset, page));
        ASSERT_TRUE(FindOggPage(file.fd(), victim.offset, victim.offset + 100000, page));
        EXPECT_EQ(page.offset, pages[6].offset);
        EXPECT_EQ(page.sequence, pages[6].sequence);
    }
    // With the checksum made again, the same bytes are a page: the checksum is what refused it.
    SetChecksum(bytes, static_cast<std::size_t>(victim.offset), victim.size);
    {
        OpenBytes file(folder, bytes);
        OggPage page;
        ASSERT_TRUE(ReadOggPage(file.fd(), victim.offset, page));
        EXPECT_EQ(page.granule, victim.granule);
        EXPECT_EQ(page.sequence, victim.sequence);
        EXPECT_NE(page.bytes, victim.bytes);
    }
}

TEST(OggPackets, JoinsPacketsAcrossPagesAndTellsAMissingPage)
{
    sulmarix::test::TempFolder folder;
    OpenBytes file(folder, Bytes(FixturePath("ogg-speech/oggenc.ogg")));
    std::vector<OggPage> pages;
    OggPage page;
    for (std::int64_t at = 0; pages.size() < 12 && ReadOggPage(file.fd(), at, page);
         at = page.end())
        pages.push_back(page);
    ASSERT_EQ(pages.size(), 12u);

    // Every page's packets, read in order: the three headers first, whole, then audio packets;
    // the bytes of all packets are the bytes of all bodies.
    OggPacketAssembler assembler;
    assembler.restart(0);
    std::vector<OggPacketAssembler::Packet> packets;
    std::size_t bodies = 0;
    std::size_t unfinished = 0;
    for (const OggPage &each : pages) {
        EXPECT_TRUE(assembler.take(each, packets));
        bodies += each.size - OggPage::HeaderSize - each.segments();
        unfinished = each.lacing(each.segments() - 1) == 255 ? 1 : 0;
    }
    ASSERT_GE(packets.size(), 10u);
    std::size_t joined = 0;
    for (const auto &packet : packets) {
        EXPECT_TRUE(packet.whole);
        joined += packet.data.size();
    }
    EXPECT_EQ(unfinished, 0u) << "the twelfth page should end a packet for the sums to agree";
    EXPECT_EQ(joined, bodies);
    ASSERT_GE(packets[0].data.size(), 7u);
    EXPECT_EQ(packets[0].data[0], 1);
    EXPECT_EQ(packets[1].data[0], 3);
    EXPECT_EQ(packets[2].data[0], 5);

    // Without page 4 the sequence jumps: told, and a packet it began is not handed out whole.
    OggPacketAssembler gap;
    gap.restart(0);
    std::vector<OggPacketAssembler::Packet> after;
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(gap.take(pages[i], after));
    after.clear();
    EXPECT_FALSE(gap.take(pages[5], after));
    for (const auto &packet : after)
        EXPECT_TRUE(packet.whole || packet.data.empty());

    // Skipping: the first two packets that begin are passed over.
    OggPacketAssembler skipping;
    skipping.restart(2);
    std::vector<OggPacketAssembler::Packet> skipped;
    for (const OggPage &each : pages)
        skipping.take(each, skipped);
    ASSERT_EQ(skipped.size(), packets.size() - 2);
    EXPECT_EQ(skipped[0].data, packets[2].data);
}

struct OpusRow
{
    const char *name;
    std::vector<std::uint8_t> packet;
    std::int64_t samples;
};

void PrintTo(const OpusRow &row, std::ostream *out)
{
    *out << row.name;
}

// TOC: config (5 bits), stereo flag, frame count code (2 bits).
constexpr std::uint8_t Toc(unsigned config, unsigned code)
{
    return static_cast<std::uint8_t>(config << 3 | code);
}

const OpusRow OpusPackets[] = {
        {"SilkTenMsOneFrame", {Toc(0, 0)}, 480},
        {"SilkSixtyMsOneFrame", {Toc(3, 0)}, 2880},
        {"HybridTwentyMsTwoEqualFrames", {Toc(13, 1)}, 1920},
        {"CeltTwentyMsTwoFrames", {Toc(19, 2), 10}, 1920},
        {"CeltTwoAndAHalfMsThirtyOneFrames", {Toc(16, 3), 31}, 31 * 120},
        // Thirty-two frames and more: the count takes the sixth bit.
        {"CeltTwoAndAHalfMsThirtyTwoFrames", {Toc(16, 3), 32}, 32 * 120},
        {"CeltTwoAndAHalfMsFortyEightFrames", {Toc(16, 3), 48}, 5760},
        {"CeltTwoAndAHalfMsFortyEightFramesPaddedAndVbr", {Toc(16, 3), 0xc0 | 48}, 5760},
        {"CeltFiveMsTwentyFourFrames", {Toc(17, 3), 24}, 5760},
        {"CeltFiveMsThirtyThreeFramesIsTooLong", {Toc(17, 3), 33}, -1},
        {"CeltTwoAndAHalfMsFortyNineFramesIsTooLong", {Toc(16, 3), 49}, -1},
        {"CeltTwentyMsSixFrames", {Toc(19, 3), 6}, 5760},
        {"CeltTwentyMsSevenFramesIsTooLong", {Toc(19, 3), 7}, -1},
        {"CodeThreeWithoutFrames", {Toc(19, 3), 0}, -1},
        {"CodeThreeWithoutItsCount", {Toc(19, 3)}, -1},
        {"Empty", {}, -1},
};

class OpusPacket : public ::testing::TestWithParam<OpusRow>
{ };

TEST_P(OpusPacket, GivesTheSamplesItsTableOfContentsSays)
{
    const OpusRow &row = GetParam();
    EXPECT_EQ(OpusPacketSamples(row.packet.data(), row.packet.size()), row.samples);
}

INSTANTIATE_TEST_SUITE_P(Packets, OpusPacket, ::testing::ValuesIn(OpusPackets),
                         [](const ::testing::TestParamInfo<OpusRow> &row) {
                             return std::string(row.param.name);
                         });

// The headers of real streams: rate, channels, pre-skip, block sizes, and the block size of
// every audio packet is one of the two.
TEST(OggCodec, ReadsTheHeadersOfRealStreams)
{
    struct Case
    {
        const char *file;
        OggCodec::Kind kind;
        int rate;
        int channels;
    };
    for (const Case &each : {Case{"ogg-speech/oggenc.ogg", OggCodec::Kind::Vorbis, 44100, 2},
                             Case{"ogg-speech/oggenc-mono.ogg", OggCodec::Kind::Vorbis, 22050, 1},
                             Case{"ogg-speech/opusenc.opus", OggCodec::Kind::Opus, 48000, 2}}) {
        SCOPED_TRACE(each.file);
        sulmarix::test::TempFolder folder;
        OpenBytes file(folder, Bytes(FixturePath(each.file)));
        OggPacketAssembler assembler;
        assembler.restart(0);
        std::vector<OggPacketAssembler::Packet> packets;
        OggPage page;
        for (std::int64_t at = 0; packets.size() < 40 && ReadOggPage(file.fd(), at, page);
             at = page.end())
            assembler.take(page, packets);
        ASSERT_GE(packets.size(), 40u);
        OggCodec::Kind kind = OggCodec::Kind::Opus;
        ASSERT_TRUE(OggCodec::Identify(packets[0].data.data(), packets[0].data.size(), kind));
        EXPECT_EQ(kind, each.kind);
        OggCodec codec(kind);
        for (int i = 0; i < codec.headerCount(); ++i)
            codec.takeHeader(i, packets[static_cast<std::size_t>(i)].data, true);
        ASSERT_TRUE(codec.valid());
        EXPECT_EQ(codec.rate(), each.rate);
        EXPECT_EQ(codec.channels(), each.channels);
        const auto first = static_cast<std::size_t>(codec.headerCount());
        if (kind == OggCodec::Kind::Opus) {
            EXPECT_EQ(codec.preSkip(), 312);
            for (std::size_t i = first; i < packets.size(); ++i)
                EXPECT_EQ(OpusPacketSamples(packets[i].data.data(), packets[i].data.size()), 960);
            continue;
        }
        EXPECT_LT(codec.shortBlock(), codec.longBlock());
        int shortBlocks = 0;
        int longBlocks = 0;
        for (std::size_t i = first; i < packets.size(); ++i) {
            const int block = codec.blockSize(packets[i].data.data(), packets[i].data.size());
            EXPECT_TRUE(block == codec.shortBlock() || block == codec.longBlock()) << block;
            shortBlocks += block == codec.shortBlock() ? 1 : 0;
            longBlocks += block == codec.longBlock() ? 1 : 0;
        }
        // Speech switches between the two.
        EXPECT_GT(shortBlocks, 0);
        EXPECT_GT(longBlocks, 0);
        // The comments are left out of what a decoder is opened with; the other two are there.
        const std::vector<std::uint8_t> configuration = codec.decoderConfiguration();
        EXPECT_EQ(configuration[0], 2);
        EXPECT_EQ(configuration.size(),
                  1 + 1 + 1 + packets[0].data.size() + 16 + packets[2].data.size());
        // A setup header made to look like an audio packet is not one.
        const std::vector<std::uint8_t> header = packets[2].data;
        EXPECT_EQ(codec.blockSize(header.data(), header.size()), -1);
    }
}

} // namespace
