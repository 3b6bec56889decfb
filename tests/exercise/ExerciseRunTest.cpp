#include "tests/exercise/ExerciseFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace sulmarix::test {
namespace {

constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();

// Start with the default settings, whose long fragment is placed at `longStart`.
CallLog StartClickCalls(std::int32_t longStart)
{
    CallLog calls = {
            "Start.enabled=0",
            "Stop.enabled=1",
            "Found.enabled=1",
            "LongSoundDuration.enabled=0",
            "ShortSoundDuration.enabled=0",
            "NumberOfTrials.enabled=0",
            "Timer.on",
            "Timer.interval=1000",
            "LongSoundDuration.read",
            "LongSoundDuration.text=15",
            "ShortSoundDuration.read",
            "ShortSoundDuration.text=3",
            "NumberOfTrials.read",
            "NumberOfTrials.text=3",
    };
    calls.push_back(Prepare(longStart, 15));
    return calls;
}

using ExerciseRunTest = ExerciseFixture;

TEST_F(ExerciseRunTest, NewExerciseStateIsEmpty)
{
    Exercise fresh(controls, timer, player);
    const ExerciseState &s = fresh.state();
    EXPECT_EQ(s.SoundFileName, "");
    EXPECT_EQ(s.SoundFileDuration, 0);
    EXPECT_EQ(s.LongSoundDuration, 0);
    EXPECT_EQ(s.LongSoundStart, 0);
    EXPECT_EQ(s.ShortSoundDuration, 0);
    EXPECT_EQ(s.ShortSoundStart, 0);
    EXPECT_EQ(s.NumberOfTrials, 0);
    EXPECT_EQ(s.TrialNumber, 0);
    EXPECT_EQ(s.SecondInTrial, 0);
    EXPECT_EQ(s.RightScore, 0);
    EXPECT_EQ(s.WrongScore, 0);
    EXPECT_FALSE(s.FoundPressed);
    EXPECT_TRUE(log.empty());
}

TEST_F(ExerciseRunTest, StartSwitchesControlsStartsTimerReadsSettingsAndPlacesFragment)
{
    state().SecondInTrial = 9;
    state().TrialNumber = 4;
    exercise.ButtonStartClick();

    EXPECT_EQ(take(), StartClickCalls(19));
    EXPECT_EQ(state().SecondInTrial, 0);
    EXPECT_EQ(state().LongSoundDuration, 15);
    EXPECT_EQ(state().ShortSoundDuration, 3);
    EXPECT_EQ(state().NumberOfTrials, 3);
    EXPECT_EQ(state().TrialNumber, 1);
    EXPECT_EQ(state().LongSoundStart, 19);
    EXPECT_TRUE(timer.enabled);
    EXPECT_EQ(timer.interval, 1000);
}

// Four trials of a 60-second file with the default settings, from the first Start of the
// program, then Stop.
TEST_F(ExerciseRunTest, WholeRunWithDefaults)
{
    exercise.ButtonStartClick();
    ASSERT_EQ(state().LongSoundStart, 19);

    struct Trial
    {
        std::int32_t cue, longStart, trialNumberAfter;
    };
    // The third trial ends the block of three: a new long fragment is placed at 12, and the
    // player is given it to prepare.
    const Trial trials[] = {{19, 19, 2}, {21, 19, 3}, {23, 19, 1}, {15, 12, 2}};
    std::int32_t misses = 0;
    for (const Trial &trial : trials) {
        ++misses;
        SCOPED_TRACE("trial " + std::to_string(misses));
        std::vector<CallLog> expected = DefaultTrial(trial.cue, trial.longStart, misses);
        if (trial.trialNumberAfter == 1)
            expected[20].push_back(Prepare(12, 15));
        EXPECT_EQ(tickLogs(21), expected);
        EXPECT_EQ(state().ShortSoundStart, trial.cue);
        EXPECT_EQ(state().TrialNumber, trial.trialNumberAfter);
        EXPECT_EQ(state().SecondInTrial, 0);
        EXPECT_EQ(state().WrongScore, misses);
        EXPECT_EQ(state().RightScore, 0);
    }
    EXPECT_EQ(state().LongSoundStart, 12);

    ticks(2);
    take();
    exercise.ButtonStopClick();
    EXPECT_EQ(take(), StopClickCalls);
    EXPECT_FALSE(timer.enabled);
    EXPECT_FALSE(controls.pictureVisible);
    EXPECT_EQ(state().WrongScore, 4);
}

struct TimelineCase
{
    const char *name;
    std::int32_t fileSeconds;
    const char *longText;
    const char *shortText;
    int trialTicks; // S + L + 3
    std::map<int, CallLog> calls; // by T on entry; every other tick calls nothing
    std::int32_t nextDraw; // RandomBelow(1000) after the trial: shows how many draws it took
};

// GoogleTest's messages name the row.
void PrintTo(const TimelineCase &row, std::ostream *out)
{
    *out << row.name;
}

class TimelineTest : public ExerciseFixture, public ::testing::WithParamInterface<TimelineCase>
{ };

TEST_P(TimelineTest, OneTrialTickByTick)
{
    const TimelineCase &c = GetParam();
    state().SoundFileDuration = c.fileSeconds;
    setSettings(c.longText, c.shortText, "3");
    exercise.ButtonStartClick();

    const std::vector<CallLog> logs = tickLogs(c.trialTicks);
    for (int t = 0; t < c.trialTicks; ++t) {
        const auto expected = c.calls.find(t);
        EXPECT_EQ(logs[static_cast<std::size_t>(t)],
                  expected == c.calls.end() ? CallLog{} : expected->second)
                << "T = " << t;
    }
    for (const auto &[t, calls] : c.calls)
        EXPECT_LT(t, c.trialTicks) << "mark outside the trial";
    EXPECT_EQ(state().SecondInTrial, 0);
    EXPECT_EQ(state().TrialNumber, 2);
    EXPECT_EQ(state().WrongScore, 1);
    EXPECT_EQ(RandomBelow(1000), c.nextDraw);
}

INSTANTIATE_TEST_SUITE_P(
        Settings, TimelineTest,
        ::testing::Values(
                TimelineCase{"Defaults",
                             60,
                             "15",
                             "3",
                             21,
                             {{0, {"Picture.visible=1", "Seek 19000", "Play"}},
                              {3, {"Stop", "Picture.visible=0"}},
                              {4, {"Seek 19000", "Play"}},
                              {19, {"Stop"}},
                              {20, {"WrongScore.text=1"}}},
                             986},
                // The cue offset is RandomBelow(0): no draw, the cue starts with the fragment.
                TimelineCase{"ShortEqualsLong",
                             60,
                             "5",
                             "5",
                             13,
                             {{0, {"Picture.visible=1", "Seek 4000", "Play"}},
                              {5, {"Stop", "Picture.visible=0"}},
                              {6, {"Seek 4000", "Play"}},
                              {11, {"Stop"}},
                              {12, {"WrongScore.text=1"}}},
                             604},
                // The long fragment is placed by RandomBelow(0): at 0, without a draw.
                TimelineCase{"LongIsWholeFile",
                             60,
                             "60",
                             "3",
                             66,
                             {{0, {"Picture.visible=1", "Seek 46000", "Play"}},
                              {3, {"Stop", "Picture.visible=0"}},
                              {4, {"Seek 0", "Play"}},
                              {64, {"Stop"}},
                              {65, {"WrongScore.text=1"}}},
                             604},
                // L and S clamp to 0: cue started and stopped in one tick, the long fragment
                // in the next, and the trial ends when SecondInTrial reaches 3.
                TimelineCase{
                        "FileShorterThanASecond",
                        0,
                        "15",
                        "3",
                        3,
                        {{0, {"Picture.visible=1", "Seek 0", "Play", "Stop", "Picture.visible=0"}},
                         {1, {"Seek 0", "Play", "Stop"}},
                         {2, {"WrongScore.text=1"}}},
                        549},
                TimelineCase{
                        "ShortZero",
                        60,
                        "1",
                        "0",
                        4,
                        {{0,
                          {"Picture.visible=1", "Seek 2000", "Play", "Stop", "Picture.visible=0"}},
                         {1, {"Seek 2000", "Play"}},
                         {2, {"Stop"}},
                         {3, {"WrongScore.text=1"}}},
                        986},
                // The mark S + 1 is 0: the first tick starts the cue and at once the long
                // fragment; the mark S is never met, so the picture stays shown.
                TimelineCase{
                        "ShortMinusOne",
                        60,
                        "15",
                        "-1",
                        17,
                        {{0, {"Picture.visible=1", "Seek 31000", "Play", "Seek 19000", "Play"}},
                         {15, {"Stop"}},
                         {16, {"WrongScore.text=1"}}},
                        986},
                // Neither S nor S + 1 is ever met: the long fragment never starts.
                TimelineCase{"ShortMinusTwo",
                             60,
                             "15",
                             "-2",
                             16,
                             {{0, {"Picture.visible=1", "Seek 23000", "Play"}},
                              {14, {"Stop"}},
                              {15, {"WrongScore.text=1"}}},
                             986}),
        [](const ::testing::TestParamInfo<TimelineCase> &row) { return row.param.name; });

TEST_F(ExerciseRunTest, TrialThatCannotEndKeepsCounting)
{
    // S is clamped to L = -5, so S + L + 3 = -7 is never reached.
    setSettings("-5", "3", "3");
    exercise.ButtonStartClick();
    ASSERT_EQ(state().ShortSoundDuration, -5);

    const std::vector<CallLog> logs = tickLogs(200);
    EXPECT_EQ(logs[0], (CallLog{"Picture.visible=1", SeekTo(state().LongSoundStart), "Play"}));
    for (std::size_t t = 1; t < logs.size(); ++t)
        EXPECT_EQ(logs[t], CallLog{}) << "T = " << t;
    EXPECT_EQ(state().SecondInTrial, 200);
    EXPECT_EQ(state().WrongScore, 0);
    EXPECT_EQ(state().TrialNumber, 1);
    EXPECT_TRUE(controls.pictureVisible);
}

TEST_F(ExerciseRunTest, SecondInTrialWrapsAround)
{
    setSettings("-5", "3", "3");
    exercise.ButtonStartClick();
    state().SecondInTrial = Max;
    ticks(1);
    EXPECT_EQ(state().SecondInTrial, Min);
}

struct BlockCase
{
    const char *name;
    const char *trialsText;
};

// GoogleTest's messages name the row.
void PrintTo(const BlockCase &row, std::ostream *out)
{
    *out << row.name;
}

class SingleTrialBlockTest : public ExerciseFixture, public ::testing::WithParamInterface<BlockCase>
{ };

TEST_P(SingleTrialBlockTest, NewLongFragmentAfterEveryTrial)
{
    setSettings("15", "3", GetParam().trialsText);
    exercise.ButtonStartClick();

    struct Trial
    {
        std::int32_t cue, longStart, longStartAfter;
    };
    const Trial trials[] = {{19, 19, 41}, {45, 41, 12}, {15, 12, 11}, {17, 11, 6}};
    std::int32_t misses = 0;
    for (const Trial &trial : trials) {
        ++misses;
        SCOPED_TRACE("trial " + std::to_string(misses));
        std::vector<CallLog> expected = DefaultTrial(trial.cue, trial.longStart, misses);
        expected[20].push_back(Prepare(trial.longStartAfter, 15));
        EXPECT_EQ(tickLogs(21), expected);
        EXPECT_EQ(state().TrialNumber, 1);
        EXPECT_EQ(state().LongSoundStart, trial.longStartAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(NumberOfTrials, SingleTrialBlockTest,
                         ::testing::Values(BlockCase{"One", "1"}, BlockCase{"Zero", "0"},
                                           BlockCase{"Negative", "-5"},
                                           BlockCase{"Smallest", "-2147483648"}),
                         [](const ::testing::TestParamInfo<BlockCase> &row) {
                             return row.param.name;
                         });

TEST_F(ExerciseRunTest, TwoTrialBlocksCountTrialNumbers)
{
    setSettings("15", "3", "2");
    exercise.ButtonStartClick();
    ticks(21);
    EXPECT_EQ(state().TrialNumber, 2);
    EXPECT_EQ(state().LongSoundStart, 19);
    ticks(21);
    EXPECT_EQ(state().TrialNumber, 1);
    // Four draws: the first fragment, two cues, the second fragment.
    EXPECT_EQ(RandomBelow(1000), 712);
}

struct SettingsCase
{
    const char *name;
    std::int32_t fileSeconds;
    const char *longText, *shortText, *trialsText;
    std::int32_t longDuration, shortDuration, numberOfTrials;
};

// GoogleTest's messages name the row.
void PrintTo(const SettingsCase &row, std::ostream *out)
{
    *out << row.name;
}

class SettingsTest : public ExerciseFixture, public ::testing::WithParamInterface<SettingsCase>
{ };

TEST_P(SettingsTest, ReadClampedAndWrittenBack)
{
    const SettingsCase &c = GetParam();
    state().SoundFileDuration = c.fileSeconds;
    setSettings(c.longText, c.shortText, c.trialsText);
    exercise.ButtonStartClick();

    EXPECT_EQ(state().LongSoundDuration, c.longDuration);
    EXPECT_EQ(state().ShortSoundDuration, c.shortDuration);
    EXPECT_EQ(state().NumberOfTrials, c.numberOfTrials);
    EXPECT_EQ(controls.text[EditId::LongSoundDuration], std::to_string(c.longDuration));
    EXPECT_EQ(controls.text[EditId::ShortSoundDuration], std::to_string(c.shortDuration));
    EXPECT_EQ(controls.text[EditId::NumberOfTrials], std::to_string(c.numberOfTrials));
}

INSTANTIATE_TEST_SUITE_P(
        Edits, SettingsTest,
        ::testing::Values(
                SettingsCase{"UnreadableLongTenSecondFile", 10, "abc", "3", "3", 10, 3, 3},
                SettingsCase{"EmptyLongTakesDefault", 60, "", "3", "3", 15, 3, 3},
                SettingsCase{"LeadingSpacesRead", 60, " 12", " 2", " 4", 12, 2, 4},
                SettingsCase{"TrailingBlankTakesDefault", 60, "12 ", "2 ", "4 ", 15, 3, 3},
                SettingsCase{"HexWrittenBackInDecimal", 60, "$1e", "0x2", "X4", 30, 2, 4},
                SettingsCase{"PlusSignDropped", 60, "+20", "+4", "+5", 20, 4, 5},
                SettingsCase{"LongClampedToFile", 10, "15", "3", "3", 10, 3, 3},
                SettingsCase{"ShortClampedToLong", 60, "5", "9", "3", 5, 5, 3},
                SettingsCase{"UnreadableShortDefaultClampedToLong", 60, "2", "?", "3", 2, 2, 3},
                SettingsCase{"UnreadableTrialsTakeDefault", 60, "15", "3", "three", 15, 3, 3},
                SettingsCase{"NoLowerBound", 60, "-7", "-9", "-4", -7, -9, -4},
                SettingsCase{"ShortClampedToNegativeLong", 60, "-7", "0x7FFFFFFF", "3", -7, -7, 3},
                SettingsCase{"SignBeforeHexTakesDefault", 60, "-$5", "+0x1", "3", 15, 3, 3}),
        [](const ::testing::TestParamInfo<SettingsCase> &row) { return row.param.name; });

// The runs below reach the wrapping sums and differences; the sanitizer build checks that
// none of them is undefined.
TEST_F(ExerciseRunTest, SmallestSettings)
{
    setSettings("-2147483648", "2147483647", "-2147483648");
    exercise.ButtonStartClick();
    ASSERT_EQ(state().LongSoundDuration, Min);
    ASSERT_EQ(state().ShortSoundDuration, Min);
    ASSERT_EQ(state().NumberOfTrials, Min);
    // RandomBelow(60 - Min) wraps to a negative bound; the first draw stays below it.
    ASSERT_EQ(state().LongSoundStart, 1410184549);

    // S + L wraps to 0: the marks S + L + 1 and S + L + 3 are 1 and 3. The position in
    // milliseconds is beyond 32 bits.
    const std::vector<CallLog> logs = tickLogs(1);
    EXPECT_EQ(logs[0], (CallLog{"Picture.visible=1", "Seek 1410184549000", "Play"}));
    EXPECT_EQ(state().ShortSoundStart, 1410184549);

    // heard = 1 - Min + 1410184549 - 2 wraps below ShortSoundStart: wrong.
    exercise.ButtonFoundClick();
    EXPECT_EQ(state().WrongScore, 1);
    EXPECT_EQ(state().RightScore, 0);

    // One trial a block: the next long fragment is drawn and given to the player, a region of
    // nothing for a negative length.
    EXPECT_EQ(tickLogs(2), (std::vector<CallLog>{{"Stop"}, {"Prepare 672584604000-672584604000"}}));
    EXPECT_EQ(state().SecondInTrial, 0);
    EXPECT_EQ(state().TrialNumber, 1);
    EXPECT_EQ(state().WrongScore, 1);
}

TEST_F(ExerciseRunTest, LargestSettings)
{
    state().SoundFileDuration = Max;
    setSettings("2147483647", "$7FFFFFFF", "2147483647");
    exercise.ButtonStartClick();
    ASSERT_EQ(state().LongSoundDuration, Max);
    ASSERT_EQ(state().ShortSoundDuration, Max);
    ASSERT_EQ(state().LongSoundStart, 0);

    // S + 1 and S + L + 1 wrap to negative marks; S + L + 3 wraps to 1: each trial is one tick.
    EXPECT_EQ(tickLogs(1),
              (std::vector<CallLog>{{"Picture.visible=1", "Seek 0", "Play", "WrongScore.text=1"}}));
    EXPECT_EQ(state().SecondInTrial, 0);
    EXPECT_EQ(state().TrialNumber, 2);

    // heard = 0 - Max + 0 - 2 wraps to Max, which is ShortSoundStart + S: right.
    take();
    exercise.ButtonFoundClick();
    EXPECT_EQ(take(), CallLog{"RightScore.text=1"});
}

TEST_F(ExerciseRunTest, CueStartWrapsAround)
{
    state().SoundFileDuration = Max;
    setSettings("10", "-2147483648", "3");
    exercise.ButtonStartClick();
    state().LongSoundStart = Max - 5;
    take();
    // L - S wraps to a negative bound; the second draw is 672584604, and the sum wraps.
    ticks(1);
    EXPECT_EQ(state().ShortSoundStart, -1474899050);
    EXPECT_EQ(take(), (CallLog{"Picture.visible=1", "Seek -1474899050000", "Play"}));
}

TEST_F(ExerciseRunTest, ScoresWrapAround)
{
    state().SoundFileDuration = 0;
    exercise.ButtonStartClick();
    state().RightScore = Max;
    state().WrongScore = Max;
    // L = S = 0, ShortSoundStart = LongSoundStart = 0: after two ticks heard is 0.
    ticks(2);
    take();
    exercise.ButtonFoundClick();
    EXPECT_EQ(state().RightScore, Min);
    state().FoundPressed = false;
    ticks(1); // ends the trial with a miss
    EXPECT_EQ(state().WrongScore, Min);
    EXPECT_EQ(take(), (CallLog{"RightScore.text=-2147483648", "WrongScore.text=-2147483648"}));
}

TEST_F(ExerciseRunTest, StopMidTrialScoresNothing)
{
    exercise.ButtonStartClick();
    ticks(10);
    take();
    exercise.ButtonStopClick();
    EXPECT_EQ(take(), StopClickCalls);
    EXPECT_EQ(state().WrongScore, 0);
    EXPECT_EQ(state().SecondInTrial, 10);
    EXPECT_EQ(state().TrialNumber, 1);
    EXPECT_FALSE(timer.enabled);
}

TEST_F(ExerciseRunTest, StartAfterStopContinuesScoresAndRandomSequence)
{
    exercise.ButtonStartClick();
    ticks(21);
    ASSERT_EQ(state().WrongScore, 1);
    exercise.ButtonStopClick();
    take();

    exercise.ButtonStartClick();
    EXPECT_EQ(take(), StartClickCalls(41)); // the scores are not touched
    EXPECT_EQ(state().WrongScore, 1);
    EXPECT_EQ(state().SecondInTrial, 0);
    EXPECT_EQ(state().TrialNumber, 1);
    // Draws so far: the first fragment and one cue; this is the third, RandomBelow(45).
    EXPECT_EQ(state().LongSoundStart, 41);

    EXPECT_EQ(tickLogs(21), DefaultTrial(45, 41, 2));
}

TEST_F(ExerciseRunTest, StartDuringRunBeginsAgain)
{
    exercise.ButtonStartClick();
    ticks(10);
    take();
    exercise.ButtonStartClick();
    // The timer is switched on and set to 1000 ms again; a running timer keeps its rhythm.
    EXPECT_EQ(take(), StartClickCalls(41));
    EXPECT_EQ(state().SecondInTrial, 0);
    EXPECT_EQ(state().LongSoundStart, 41);

    // The unfinished trial is not scored; the next tick begins a new one.
    EXPECT_EQ(tickLogs(21), DefaultTrial(45, 41, 1));
}

TEST_F(ExerciseRunTest, SoundFileLostHaltsRunWithoutTouchingPlayer)
{
    exercise.ButtonStartClick();
    ticks(2);
    ASSERT_TRUE(controls.pictureVisible);
    const ExerciseState before = state();
    take();

    exercise.SoundFileLost();
    EXPECT_EQ(take(),
              (CallLog{"Timer.off", "Picture.visible=0", "Stop.enabled=0", "Found.enabled=0",
                       "LongSoundDuration.enabled=1", "ShortSoundDuration.enabled=1",
                       "NumberOfTrials.enabled=1", "Start.enabled=0"}));
    EXPECT_FALSE(timer.enabled);
    EXPECT_EQ(state().SecondInTrial, before.SecondInTrial);
    EXPECT_EQ(state().WrongScore, before.WrongScore);
    EXPECT_EQ(state().LongSoundStart, before.LongSoundStart);
}

} // namespace
} // namespace sulmarix::test
