/*
 * Checks how a press of FOUND is scored and what the end of a trial adds to the counters. The
 * tests drive the exercise by hand with Start, a number of timer ticks and a press, then compare
 * the logged calls and the state. A press is judged by the second of the file it answers, heard =
 * SecondInTrial - 3 + LongSoundStart - 2, and is right from ShortSoundStart to ShortSoundStart +
 * 3, both ends included. It also sets FoundPressed, which spares the trial its miss; the flag is
 * cleared when a trial ends and at the first tick of the next.
 */
#include "tests/exercise/ExerciseFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace sulmarix::test {
namespace {

struct PressCase
{
    const char *name;
    int trial; // 1, 2 or 3 of the default 60-second run: cue offsets d = 0, 2 and 4
    std::int32_t secondInTrial; // when FOUND is pressed
    // In trial 2 the cue starts at 21: second 7 gives heard = 7 - 3 + 19 - 2 = 21, the first right
    // moment, and second 10 gives 24, the last.
    bool right; // right exactly while SecondInTrial is d + 5 ... d + 8
};

// GoogleTest's messages name the row.
void PrintTo(const PressCase &row, std::ostream *out)
{
    *out << row.name;
}

class PressTest : public ExerciseFixture, public ::testing::WithParamInterface<PressCase>
{ };

TEST_P(PressTest, ScoredAgainstTheCue)
{
    const PressCase &c = GetParam();
    exercise.ButtonStartClick();
    // A trial takes 21 ticks and leaves SecondInTrial at 0 again, so second 7 of trial 2 is
    // reached after 21 + 7 = 28 ticks.
    ticks(21 * (c.trial - 1) + c.secondInTrial);
    ASSERT_EQ(state().SecondInTrial, c.secondInTrial);
    // Nothing is pressed on the way, so every earlier trial has added one miss.
    const std::int32_t misses = c.trial - 1;
    // Empties the log, so that the next take() holds the calls of the press alone.
    take();

    exercise.ButtonFoundClick();
    if (c.right) {
        EXPECT_EQ(take(), CallLog{"RightScore.text=1"});
        EXPECT_EQ(state().RightScore, 1);
        EXPECT_EQ(state().WrongScore, misses);
    } else {
        EXPECT_EQ(take(), CallLog{"WrongScore.text=" + std::to_string(misses + 1)});
        EXPECT_EQ(state().RightScore, 0);
        EXPECT_EQ(state().WrongScore, misses + 1);
    }
    EXPECT_TRUE(state().FoundPressed);
    EXPECT_EQ(state().SecondInTrial, c.secondInTrial);

    // The trial then ends without a miss.
    ticks(21 - c.secondInTrial);
    EXPECT_EQ(state().WrongScore, c.right ? misses : misses + 1);
    EXPECT_FALSE(state().FoundPressed);
}

// For each of the three cue offsets the rows include the last wrong second before the cue, both
// ends of the right range and the first wrong second after it, so a range shifted by one second
// fails.
INSTANTIATE_TEST_SUITE_P(
        Phases, PressTest,
        ::testing::Values(PressCase{"CueFirstSecond", 1, 1, false},
                          PressCase{"CueLastSecond", 1, 3, false}, PressCase{"Gap", 1, 4, false},
                          PressCase{"LongFirstSecondHearsCueStart", 1, 5, true},
                          PressCase{"LongHearsCueEnd", 1, 8, true},
                          PressCase{"LongAfterCue", 1, 9, false},
                          PressCase{"LongLastSecond", 1, 19, false},
                          PressCase{"Tail", 1, 20, false}, PressCase{"SecondTrialGap", 2, 4, false},
                          PressCase{"SecondTrialBeforeCue", 2, 6, false},
                          PressCase{"SecondTrialCueStart", 2, 7, true},
                          PressCase{"SecondTrialCueEnd", 2, 10, true},
                          PressCase{"SecondTrialAfterCue", 2, 11, false},
                          PressCase{"ThirdTrialBeforeCue", 3, 8, false},
                          PressCase{"ThirdTrialCueStart", 3, 9, true},
                          PressCase{"ThirdTrialCueEnd", 3, 12, true},
                          PressCase{"ThirdTrialAfterCue", 3, 13, false}),
        [](const ::testing::TestParamInfo<PressCase> &row) { return row.param.name; });

using AnswerTest = ExerciseFixture;

TEST_F(AnswerTest, PressChangesNeitherTimelineNorSound)
{
    exercise.ButtonStartClick();
    ticks(6);
    // A copy, since state() refers to the live state and would change with the press.
    const ExerciseState before = state();
    take();
    exercise.ButtonFoundClick();
    EXPECT_EQ(take(), CallLog{"RightScore.text=1"});
    EXPECT_EQ(state().SecondInTrial, before.SecondInTrial);
    EXPECT_EQ(state().LongSoundStart, before.LongSoundStart);
    EXPECT_EQ(state().ShortSoundStart, before.ShortSoundStart);
    EXPECT_EQ(state().TrialNumber, before.TrialNumber);
}

// At second 6 heard is 20, inside 19 ... 22, and at second 15 it is 29, past the cue. The
// remaining 6 ticks complete the 21.
TEST_F(AnswerTest, TwoPressesInOneTrialAreTwoScoresAndNoMiss)
{
    exercise.ButtonStartClick();
    ticks(6);
    exercise.ButtonFoundClick();
    ticks(9);
    exercise.ButtonFoundClick();
    EXPECT_EQ(state().RightScore, 1);
    EXPECT_EQ(state().WrongScore, 1);

    const std::vector<CallLog> rest = tickLogs(6);
    EXPECT_EQ(rest.back(), CallLog{}); // the end of the trial writes no score
    EXPECT_EQ(state().SecondInTrial, 0);
    EXPECT_EQ(state().WrongScore, 1);
    EXPECT_FALSE(state().FoundPressed);
}

TEST_F(AnswerTest, TrialWithoutPressAddsExactlyOneMiss)
{
    exercise.ButtonStartClick();
    ticks(20);
    EXPECT_EQ(state().WrongScore, 0);
    // The miss is written by the tick that starts at second 20, and it is that tick's only call.
    EXPECT_EQ(tickLogs(1), std::vector<CallLog>{{"WrongScore.text=1"}});
    EXPECT_EQ(state().WrongScore, 1);
    ticks(20);
    EXPECT_EQ(state().WrongScore, 1);
}

TEST_F(AnswerTest, PressBetweenTrialsIsWrongAndDoesNotSpareTheNextMiss)
{
    exercise.ButtonStartClick();
    ticks(21);
    ASSERT_EQ(state().SecondInTrial, 0);
    ASSERT_EQ(state().WrongScore, 1);

    // heard = 0 - 3 + 19 - 2 = 14, before the previous cue at 19.
    exercise.ButtonFoundClick();
    EXPECT_EQ(state().WrongScore, 2);
    EXPECT_TRUE(state().FoundPressed);

    ticks(1);
    EXPECT_FALSE(state().FoundPressed);
    // The press between trials cost a point of its own, and the new trial still adds its miss: 1 +
    // 1 + 1 = 3.
    ticks(20);
    EXPECT_EQ(state().WrongScore, 3);
}

TEST_F(AnswerTest, PressBeforeFirstTickIsScoredAgainstEarlierCue)
{
    exercise.ButtonStartClick();
    ASSERT_EQ(state().LongSoundStart, 19);
    // heard = 0 - 3 + 19 - 2 = 14; no cue yet, so ShortSoundStart is still 0.
    exercise.ButtonFoundClick();
    EXPECT_EQ(state().WrongScore, 1);
    EXPECT_EQ(state().RightScore, 0);
}

TEST_F(AnswerTest, PressJustAfterNewFragmentCanBeRight)
{
    // A 41-second file: the first fragment is placed at RandomBelow(26) = 7, so a press before
    // the first tick hears second 2, inside the cue 0 ... 3 of "the trial before".
    state().SoundFileDuration = 41;
    // Start places the first fragment, so the file's length must be set before it. The limit 26 is
    // 41 - 15, the file less the long fragment, and heard becomes 0 - 3 + 7 - 2 = 2.
    exercise.ButtonStartClick();
    ASSERT_EQ(state().LongSoundStart, 7);
    ASSERT_EQ(state().ShortSoundStart, 0);
    take();
    exercise.ButtonFoundClick();
    EXPECT_EQ(take(), CallLog{"RightScore.text=1"});

    // The first tick clears the flag: the trial still ends with a miss.
    ticks(21);
    EXPECT_EQ(state().WrongScore, 1);
    EXPECT_EQ(state().RightScore, 1);
}

} // namespace
} // namespace sulmarix::test
