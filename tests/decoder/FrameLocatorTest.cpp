// Placing decoded frames on the sample timeline from their timestamps, fed (timestamp, frames)
// sequences as a demuxer and a codec would give them.

#include "decoder/FrameLocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using sulmarix::FrameLocator;

namespace {

constexpr std::int64_t None = FrameLocator::NoTimestamp;
constexpr std::int64_t Unplaced = FrameLocator::NoSample;

struct Frame
{
    std::int64_t pts;
    std::size_t frames;
};

// The opening frames, then the frames after a seek with the sample each must be placed at.
struct LocateRow
{
    const char *name;
    int rate;
    int timeBaseNum;
    int timeBaseDen;
    std::vector<Frame> opening;
    std::vector<Frame> afterSeek;
    std::vector<std::int64_t> expected;
};

void PrintTo(const LocateRow &row, std::ostream *out)
{
    *out << row.name;
}

const LocateRow LocateRows[] = {
        {"SampleTimestampsPlaceFramesAtThem",
         48000,
         1,
         48000,
         {{0, 1024}, {1024, 1024}, {2048, 1024}},
         {{4096, 1024}, {5120, 1024}},
         {4096, 5120}},
        {"FirstFrameAgainIsSampleZero",
         48000,
         1,
         48000,
         {{0, 1024}, {1024, 1024}, {2048, 1024}},
         {{0, 1024}, {1024, 1024}},
         {0, 1024}},
        // The first frame lost 576 priming samples at open; its timestamp does not count.
        {"PrimingShiftsTheTimeline",
         44100,
         1,
         44100,
         {{0, 576}, {1152, 1152}, {2304, 1152}},
         {{3456, 1152}, {4608, 1152}},
         {2880, 4032}},
        // After a seek to the start the same packet comes with its priming samples.
        {"PrimingSamplesGivenAgainComeBeforeZero",
         44100,
         1,
         44100,
         {{0, 576}, {1152, 1152}, {2304, 1152}},
         {{0, 1152}, {1152, 1152}},
         {-576, 576}},
        {"OneOpeningFrameSetsTheOriginByItself",
         48000,
         1,
         48000,
         {{100, 1024}},
         {{1124, 1024}, {2148, 1024}},
         {1024, 2048}},
        {"NoTimestampsNoOrigin",
         48000,
         1,
         48000,
         {{None, 1024}, {None, 1024}},
         {{48000, 1024}},
         {48000}},
        {"UnstampedFrameFollowsTheOneBefore",
         48000,
         1,
         48000,
         {{0, 1024}, {1024, 1024}},
         {{None, 1024}, {2048, 1024}, {None, 1024}, {None, 512}, {None, 1024}},
         {Unplaced, 2048, 3072, 4096, 4608}},
        {"JumpedTimestampStartsAgainFromItsOwn",
         48000,
         1,
         48000,
         {{0, 1024}, {1024, 1024}},
         {{2048, 1024}, {10240, 1024}, {11264, 1024}},
         {2048, 10240, 11264}},
        // Frames lost to damage at open, the timestamps jumping on past them: the frames before
        // the jump pin the timeline, and a frame past it is placed at its own timestamp.
        {"JumpAtOpenLeavesTheTimelineToTheFramesBefore",
         44100,
         1,
         44100,
         {{0, 4608}, {4608, 4608}, {9216, 4608}, {36864, 4608}, {41472, 4608}},
         {{36864, 4608}, {4608, 4608}},
         {36864, 4608}},
        // Millisecond timestamps: a frame alone is placed in the middle of what its timestamp
        // allows (48 samples either side); the next one where both ranges meet.
        {"CoarseTimestampNarrowedByTheFrameBefore",
         48000,
         1,
         1000,
         {{0, 960}, {20, 960}, {40, 960}},
         {{100, 960}, {121, 960}},
         {4800, 5784}},
};

class FrameLocatorPlaces : public ::testing::TestWithParam<LocateRow>
{ };

TEST_P(FrameLocatorPlaces, EachFrameAfterASeek)
{
    const LocateRow &row = GetParam();
    FrameLocator locator(row.rate, row.timeBaseNum, row.timeBaseDen);
    for (const Frame &frame : row.opening)
        locator.addOpeningFrame(frame.pts, frame.frames);
    locator.settleOrigin();
    locator.restart();
    ASSERT_EQ(row.afterSeek.size(), row.expected.size());
    for (std::size_t i = 0; i < row.afterSeek.size(); ++i)
        EXPECT_EQ(locator.locate(row.afterSeek[i].pts, row.afterSeek[i].frames), row.expected[i])
                << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Sequences, FrameLocatorPlaces, ::testing::ValuesIn(LocateRows),
                         [](const ::testing::TestParamInfo<LocateRow> &row) {
                             return std::string(row.param.name);
                         });

// A stream of equal frames whose timestamps are the start samples rounded to the time base, the
// first `priming` samples dropped at open, sought into at frame `seekFrame`.
struct StreamRow
{
    const char *name;
    int rate;
    int timeBaseNum;
    int timeBaseDen;
    std::size_t frameSize;
    std::int64_t priming;
    int seekFrame;
    // Timestamps coarser than a sample that frames narrow down, so that after two seconds of
    // them the place is exact; otherwise it stays within what the timestamps allow.
    bool narrowsDown;
};

void PrintTo(const StreamRow &row, std::ostream *out)
{
    *out << row.name;
}

const StreamRow StreamRows[] = {
        {"SampleTimeBase", 44100, 1, 44100, 1152, 0, 300, false},
        {"MpegTsTicks", 44100, 1, 90000, 1152, 0, 300, false},
        {"MillisecondsMp3", 44100, 1, 1000, 1152, 0, 300, true},
        {"MillisecondsMp3WithPriming", 44100, 1, 1000, 1152, 576, 300, true},
        {"MillisecondsAac", 48000, 1, 1000, 1024, 0, 500, true},
        {"MillisecondsVorbisShortBlocks", 44100, 1, 1000, 128, 0, 5000, true},
        {"MillisecondsOpusWholeTicks", 48000, 1, 1000, 960, 312, 300, false},
};

class FrameLocatorStream : public ::testing::TestWithParam<StreamRow>
{ };

TEST_P(FrameLocatorStream, PlacesFramesWhereTheyAre)
{
    const StreamRow &row = GetParam();
    const double ticksPerSample = static_cast<double>(row.timeBaseDen) / row.timeBaseNum / row.rate;
    const auto frameSize = static_cast<std::int64_t>(row.frameSize);
    // Frame k starts at sample k * frameSize - priming of the decoded sound.
    const auto startOf = [&](int k) {
        return k * frameSize - row.priming;
    };
    const auto ptsOf = [&](int k) {
        return std::llround(static_cast<double>(k * frameSize) * ticksPerSample);
    };

    FrameLocator locator(row.rate, row.timeBaseNum, row.timeBaseDen);
    for (int k = 0; locator.wantsOpeningFrame(); ++k)
        locator.addOpeningFrame(ptsOf(k), k == 0 ? static_cast<std::size_t>(frameSize - row.priming)
                                                 : row.frameSize);
    locator.settleOrigin();
    EXPECT_EQ(locator.narrowsDownOverFrames(), row.narrowsDown);

    // Within what one timestamp allows, from the first frame after the seek on.
    const double slack = std::max(1.0, 1.0 / ticksPerSample);
    locator.restart();
    const int twoSeconds = static_cast<int>(2 * row.rate / frameSize) + 1;
    std::int64_t last = Unplaced;
    for (int k = row.seekFrame; k < row.seekFrame + twoSeconds; ++k) {
        last = locator.locate(ptsOf(k), row.frameSize);
        ASSERT_LE(std::abs(static_cast<double>(last - startOf(k))), slack) << "frame " << k;
    }
    if (row.narrowsDown || ticksPerSample >= 1.0) {
        EXPECT_EQ(last, startOf(row.seekFrame + twoSeconds - 1));
    }

    // A seek target's timestamp is the last one at or before it.
    for (const std::int64_t sample : {startOf(row.seekFrame), startOf(row.seekFrame) + 7}) {
        const std::int64_t pts = locator.timestampAt(sample);
        EXPECT_LE(locator.sampleAt(static_cast<double>(pts)), static_cast<double>(sample) + 1e-6);
        EXPECT_GT(locator.sampleAt(static_cast<double>(pts + 1)), static_cast<double>(sample));
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, FrameLocatorStream, ::testing::ValuesIn(StreamRows),
                         [](const ::testing::TestParamInfo<StreamRow> &row) {
                             return std::string(row.param.name);
                         });

struct OpeningRow
{
    const char *name;
    int rate;
    std::size_t frameSize;
    int expectedFrames;
};

void PrintTo(const OpeningRow &row, std::ostream *out)
{
    *out << row.name;
}

const OpeningRow OpeningRows[] = {
        {"SixtyFourFramesAtMost", 44100, 1152, 64},
        // 13 frames are 14976 samples, short of two seconds at 8 kHz; 14 are past it.
        {"TwoSecondsAtMost", 8000, 1152, 14},
};

class FrameLocatorOpening : public ::testing::TestWithParam<OpeningRow>
{ };

TEST_P(FrameLocatorOpening, TakesFramesUntilEnough)
{
    const OpeningRow &row = GetParam();
    FrameLocator locator(row.rate, 1, row.rate);
    std::int64_t pts = 0;
    while (locator.wantsOpeningFrame() && locator.openingFrames() < 1000) {
        locator.addOpeningFrame(pts, row.frameSize);
        pts += static_cast<std::int64_t>(row.frameSize);
    }
    EXPECT_EQ(locator.openingFrames(), row.expectedFrames);
}

INSTANTIATE_TEST_SUITE_P(Limits, FrameLocatorOpening, ::testing::ValuesIn(OpeningRows),
                         [](const ::testing::TestParamInfo<OpeningRow> &row) {
                             return std::string(row.param.name);
                         });

} // namespace

// Streams of equal frames whose timestamps are not the frames' starts rounded: raw AC-3's add
// up one rounded duration per frame (1536 samples as 3134 units of 90 kHz), so they drift off
// the samples; ASF's milliseconds are rounded down, and now and then up. Each frame
// after a seek is placed on its exact sample all the same.
struct EqualFramesRow
{
    const char *name;
    int rate;
    int timeBaseDen;
    std::size_t frameSize;
    std::int64_t (*ptsOf)(int frame);
};

void PrintTo(const EqualFramesRow &row, std::ostream *out)
{
    *out << row.name;
}

const EqualFramesRow EqualFramesRows[] = {
        {"RoundedDurationsAddedUp", 44100, 90000, 1536,
         [](int k) {
             return std::int64_t{k} * 3134;
         }},
        {"MillisecondsRoundedEitherWay", 44100, 1000, 2048,
         [](int k) {
             const auto exact = static_cast<double>(k) * 2048.0 / 44.1;
             return static_cast<std::int64_t>(std::floor(exact)) + (k % 7 == 3 ? 1 : 0);
         }},
};

class FrameLocatorEqualFrames : public ::testing::TestWithParam<EqualFramesRow>
{ };

TEST_P(FrameLocatorEqualFrames, PlacesEveryFrameOnItsSampleAfterASeek)
{
    const EqualFramesRow &row = GetParam();
    FrameLocator locator(row.rate, 1, row.timeBaseDen);
    for (int k = 0; locator.wantsOpeningFrame(); ++k)
        locator.addOpeningFrame(row.ptsOf(k), row.frameSize);
    locator.settleOrigin();
    for (const int seekFrame : {300, 2000, 9000}) {
        locator.restart();
        for (int k = seekFrame; k < seekFrame + 50; ++k)
            ASSERT_EQ(locator.locate(row.ptsOf(k), row.frameSize),
                      std::int64_t{k} * static_cast<std::int64_t>(row.frameSize))
                    << "frame " << k << " after a seek to frame " << seekFrame;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, FrameLocatorEqualFrames, ::testing::ValuesIn(EqualFramesRows),
                         [](const ::testing::TestParamInfo<EqualFramesRow> &row) {
                             return std::string(row.param.name);
                         });
