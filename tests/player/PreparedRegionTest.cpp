// The player's prepared regions and requests on storage that is slow to seek: a decoder of a
// counter signal whose every seek waits, its output written to a file by SDL's disk driver, so
// that every recorded sample names the frame it came from. What plays is always what the last
// seek asked for, from memory on time, or nothing at all.
#include "player/SoundPlayer.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/player/SyntheticDecoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sulmarix::test {
namespace {

using namespace std::chrono_literals;

constexpr int Rate = 48000;
// Eight minutes: long enough for a region that memory does not hold; only the first minute is read.
constexpr std::int64_t Length = std::int64_t{Rate} * 480;

// A player of a synthetic file with the faults `faults` gives its decoder; `decoder` is the
// decoder it plays, for the test to slow down while it is open.
struct SlowFile
{
    explicit SlowFile(std::function<void(SyntheticDecoder &)> faults = {})
        : player([this, faults = std::move(faults)](const std::string &) {
            auto made = MakeCounterDecoder(Rate, 2, Length, 0);
            if (faults)
                faults(*made);
            decoder = made.get();
            return std::unique_ptr<Decoder>(std::move(made));
        })
    {
        player.setFileName("slow.wav");
        player.open();
    }

    Preparation::State state() { return player.preparation().state; }
    bool waitWhileReading()
    {
        return WaitUntil([this] { return state() != Preparation::State::Reading; });
    }

    SyntheticDecoder *decoder = nullptr;
    SoundPlayer player;
};

std::int64_t Frame(std::int64_t milliseconds)
{
    return milliseconds * Rate / 1000;
}

// Seeks and plays, as a tick does; returns how long the two calls took.
std::chrono::steady_clock::duration SeekAndPlay(SoundPlayer &player, std::int64_t milliseconds)
{
    const auto before = std::chrono::steady_clock::now();
    player.seek(milliseconds);
    player.play();
    return std::chrono::steady_clock::now() - before;
}

// Once read, a region plays from memory: on its tick, from the exact frame, whatever the storage
// does meanwhile; seek and play return at once.
TEST(PreparedRegion, PlaysFromMemoryOnTimeWhileTheStorageStalls)
{
    DiskCapture capture;
    {
        SlowFile file;
        file.decoder->setSeekDelay(300ms);
        file.player.prepare(20000, 35000);
        EXPECT_EQ(file.state(), Preparation::State::Reading);
        ASSERT_TRUE(file.waitWhileReading());
        ASSERT_EQ(file.state(), Preparation::State::Ready);

        // The storage now stalls for longer than any fragment lasts.
        file.decoder->setSeekDelay(5s);
        for (const std::int64_t ms : {23000, 20000, 34000}) {
            SCOPED_TRACE(ms);
            const std::int64_t before = file.player.framesHandedToOutput();
            EXPECT_LT(SeekAndPlay(file.player, ms), 100ms);
            EXPECT_TRUE(WaitForHanded(file.player, before + Rate / 2, 2s));
            file.player.stop();
            EXPECT_FALSE(file.player.soundLate());
        }
    }
    const CounterRecording recording = ReadCounter(capture.samples(), 2, 0, true);
    EXPECT_EQ(recording.badFrames, 0);
    ASSERT_EQ(recording.runs.size(), 3u);
    EXPECT_EQ(recording.runs[0].first, Frame(23000));
    EXPECT_EQ(recording.runs[1].first, Frame(20000));
    EXPECT_EQ(recording.runs[2].first, Frame(34000));
}

// Outside a region every seek is a request of its own: a play whose request the slow storage has
// not served is silent and says so, and never plays what an earlier request read. The one whose
// request was served plays from its exact frame.
TEST(PreparedRegion, NoPlayHearsWhatAnEarlierSeekRead)
{
    DiskCapture capture;
    std::vector<std::int64_t> sought;
    {
        SlowFile file;
        file.decoder->setSeekDelay(400ms);
        // Each seek comes before the one before it is served; each play finds nothing ready.
        for (const std::int64_t ms : {5000, 41000, 12000, 30000}) {
            SCOPED_TRACE(ms);
            EXPECT_LT(SeekAndPlay(file.player, ms), 100ms);
            std::this_thread::sleep_for(150ms);
            EXPECT_TRUE(file.player.soundLate());
            EXPECT_EQ(file.player.framesHandedToOutput(), 0);
        }
        // The last request is served in its time, and then plays from its own frame.
        file.player.seek(50000);
        std::this_thread::sleep_for(1500ms);
        file.player.play();
        EXPECT_TRUE(WaitForHanded(file.player, Rate / 2, 2s));
        file.player.stop();
        EXPECT_FALSE(file.player.soundLate());
    }
    const CounterRecording recording = ReadCounter(capture.samples(), 2, 0, true);
    EXPECT_EQ(recording.badFrames, 0);
    ASSERT_EQ(recording.runs.size(), 1u);
    EXPECT_EQ(recording.runs[0].first, Frame(50000));
}

// What the region holds is told before it plays: damage the decoder listed, frames the stream
// ended without, or a region too long to hold.
struct RegionCase
{
    const char *name;
    std::int64_t fromMs, toMs;
    FrameStretch damage; // frames of the file the decoder reads as damage
    std::int64_t breakAt; // the stream ends here; -1: at the length
    Preparation expected;
};

void PrintTo(const RegionCase &row, std::ostream *out)
{
    *out << row.name;
}

class RegionState : public ::testing::TestWithParam<RegionCase>
{ };

TEST_P(RegionState, TellsWhatTheRegionHolds)
{
    const RegionCase &row = GetParam();
    SlowFile file([&row](SyntheticDecoder &decoder) {
        if (row.damage.to > row.damage.from)
            decoder.damage(row.damage);
        if (row.breakAt >= 0)
            decoder.breakAt(row.breakAt, false);
    });
    file.player.prepare(row.fromMs, row.toMs);
    ASSERT_TRUE(file.waitWhileReading());
    const Preparation got = file.player.preparation();
    EXPECT_EQ(got.state, row.expected.state);
    EXPECT_EQ(got.damagedFromMs, row.expected.damagedFromMs);
    EXPECT_EQ(got.damagedToMs, row.expected.damagedToMs);
}

INSTANTIATE_TEST_SUITE_P(
        Regions, RegionState,
        ::testing::Values(
                RegionCase{"Whole", 10000, 25000, {}, -1, {Preparation::State::Ready}},
                // Damage outside the region (and its margin) is none of its business.
                RegionCase{"DamageOutside",
                           10000,
                           25000,
                           {Frame(40000), Frame(41000)},
                           -1,
                           {Preparation::State::Ready}},
                RegionCase{"DamageInside",
                           10000,
                           25000,
                           {Frame(12500), Frame(13250)},
                           -1,
                           {Preparation::State::Damaged, 12500, 13250}},
                // The stream ends inside the region: the rest of it is missing.
                RegionCase{"EndsInside",
                           10000,
                           25000,
                           {},
                           Frame(20000),
                           {Preparation::State::Damaged, 20000, 25250}},
                // Seven minutes of stereo is more than memory holds for it.
                RegionCase{"TooLongToHold", 0, 420000, {}, -1, {Preparation::State::Unheld}}),
        [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace sulmarix::test
