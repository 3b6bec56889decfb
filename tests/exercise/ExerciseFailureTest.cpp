/*
 * Checks what is left behind when the timer or the player fails in the middle of an operation. The
 * tests bring the exercise to a chosen point, make a fake fail, and compare the log, the controls
 * and the state with how far the operation had got. The log ends with the failing call itself,
 * because the fakes record a call before they throw. A missing device or an unclassified error
 * ends the operation at that call, so a failing tick does not advance SecondInTrial; a refused
 * call is passed over and the run goes on.
 */
#include "tests/exercise/ExerciseFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace sulmarix::test {
namespace {

using FailureTest = ExerciseFixture;

TEST_F(FailureTest, NoTimerLeftEndsStartAfterSwitchingControls)
{
    timer.noTimerLeft = true;
    // Values unlike those a successful Start would leave, so that any field it writes before the
    // timer fails shows up below.
    state().SecondInTrial = 7;
    state().LongSoundDuration = 11;
    state().ShortSoundDuration = 2;
    state().NumberOfTrials = 5;
    state().TrialNumber = 4;
    state().LongSoundStart = 33;

    try {
        exercise.ButtonStartClick();
        FAIL() << "Start did not fail";
    } catch (const NoTimerError &error) {
        EXPECT_STREQ(error.what(), "Not enough timers available");
    }
    // The timer is switched on last, after the controls, so they stay switched as for a running
    // exercise.
    EXPECT_EQ(take(), (CallLog{"Start.enabled=0", "Stop.enabled=1", "Found.enabled=1",
                               "LongSoundDuration.enabled=0", "ShortSoundDuration.enabled=0",
                               "NumberOfTrials.enabled=0", "Timer.on"}));
    EXPECT_EQ(state().SecondInTrial, 0);
    // The settings were not read and no fragment was placed.
    EXPECT_EQ(state().LongSoundDuration, 11);
    EXPECT_EQ(state().ShortSoundDuration, 2);
    EXPECT_EQ(state().NumberOfTrials, 5);
    EXPECT_EQ(state().TrialNumber, 4);
    EXPECT_EQ(state().LongSoundStart, 33);
    // The tests rely on a fixed random sequence; this number shows that the failed Start took none
    // from it to place a fragment.
    EXPECT_EQ(RandomBelow(1000), 549);
}

struct MarkCase
{
    const char *name;
    std::int32_t mark; // T on entry of the failing tick, in the second trial of the default run
    const char *failing; // the player operation that finds no file
    CallLog calls; // what the failing tick did before it failed
    bool pictureVisible;
};

// GoogleTest's messages name the row.
void PrintTo(const MarkCase &row, std::ostream *out)
{
    *out << row.name;
}

class MarkFailureTest : public ExerciseFixture, public ::testing::WithParamInterface<MarkCase>
{ };

TEST_P(MarkFailureTest, TickFailsAtMarkWithoutAdvancing)
{
    const MarkCase &c = GetParam();
    exercise.ButtonStartClick();
    // One whole trial of 21 ticks comes first: mark 4 is reached after 25 ticks, with the long
    // fragment still at 19 and the cue now at 21.
    ticks(21 + c.mark);
    ASSERT_EQ(state().SecondInTrial, c.mark);
    if (c.mark == 0)
        exercise.ButtonFoundClick(); // the failing first tick still clears the flag
    // Set only now, so that the ticks leading up to the mark meet a working player.
    player.failures[c.failing] = Failure::NoDevice;
    take();

    try {
        exercise.Timer1Timer();
        FAIL() << "the tick did not fail";
    } catch (const NoDeviceOpenError &error) {
        EXPECT_STREQ(error.what(), "No MCI device open");
    }
    EXPECT_EQ(take(), c.calls);
    // The second is counted only after the player's calls have succeeded.
    EXPECT_EQ(state().SecondInTrial, c.mark);
    EXPECT_EQ(controls.pictureVisible, c.pictureVisible);
    if (c.mark == 0) {
        EXPECT_FALSE(state().FoundPressed);
        // The cue is placed before the player is asked to seek, so its new start stays although
        // nothing played.
        EXPECT_EQ(state().ShortSoundStart, 21);
    }

    // Every later tick fails at the same mark.
    EXPECT_THROW(exercise.Timer1Timer(), NoDeviceOpenError);
    EXPECT_EQ(state().SecondInTrial, c.mark);
    // The first tick of a trial also places the cue, so a repeat need not seek to the same second;
    // the other marks repeat the same calls.
    if (c.mark != 0) {
        EXPECT_EQ(take(), c.calls);
    }
}

// Seek takes milliseconds, so the cue at second 21 gives 21000. A failed Seek keeps Play from
// being called. At mark 3 the picture is still visible because it is hidden only after Stop has
// succeeded; by mark 4 it has gone.
INSTANTIATE_TEST_SUITE_P(
        Marks, MarkFailureTest,
        ::testing::Values(
                MarkCase{"CueSeek", 0, "Seek", {"Picture.visible=1", "Seek 21000"}, true},
                MarkCase{"CuePlay", 0, "Play", {"Picture.visible=1", "Seek 21000", "Play"}, true},
                MarkCase{"CueStop", 3, "Stop", {"Stop"}, true},
                MarkCase{"LongSeek", 4, "Seek", {"Seek 19000"}, false},
                MarkCase{"LongPlay", 4, "Play", {"Seek 19000", "Play"}, false},
                MarkCase{"LongStop", 19, "Stop", {"Stop"}, false}),
        [](const ::testing::TestParamInfo<MarkCase> &row) { return row.param.name; });

TEST_F(FailureTest, TicksOffTheMarksRunWithoutAFile)
{
    exercise.ButtonStartClick();
    ticks(1);
    player.loseFile();
    // The ticks at seconds 1 and 2 make no player call, so the lost file goes unnoticed until the
    // cue has to be stopped at second 3.
    EXPECT_EQ(tickLogs(2), (std::vector<CallLog>{{}, {}}));
    EXPECT_EQ(state().SecondInTrial, 3);
    EXPECT_THROW(exercise.Timer1Timer(), NoDeviceOpenError);
    EXPECT_EQ(state().SecondInTrial, 3);
}

TEST_F(FailureTest, StopWithoutAFileFailsAtItsFirstStep)
{
    exercise.ButtonStartClick();
    ticks(2);
    player.loseFile();
    take();
    // The player is stopped before the timer and the controls are touched, so a failure here
    // leaves the exercise running with the picture shown.
    EXPECT_THROW(exercise.ButtonStopClick(), NoDeviceOpenError);
    EXPECT_EQ(take(), CallLog{"Stop"});
    EXPECT_TRUE(timer.enabled);
    EXPECT_TRUE(controls.pictureVisible);
    EXPECT_FALSE(controls.buttonEnabled[ButtonId::Start]);
    EXPECT_TRUE(controls.buttonEnabled[ButtonId::Stop]);
}

struct RefusalCase
{
    const char *name;
    const char *refused;
};

// GoogleTest's messages name the row.
void PrintTo(const RefusalCase &row, std::ostream *out)
{
    *out << row.name;
}

class RefusalTest : public ExerciseFixture, public ::testing::WithParamInterface<RefusalCase>
{ };

TEST_P(RefusalTest, RunGoesOnAsIfItSucceeded)
{
    // Set before Start and left in place, so the operation is refused at every mark of both
    // trials, yet the log must match that of an undisturbed run.
    player.failures[GetParam().refused] = Failure::Refused;
    exercise.ButtonStartClick();
    EXPECT_EQ(tickLogs(21), DefaultTrial(19, 19, 1));
    EXPECT_EQ(tickLogs(21), DefaultTrial(21, 19, 2));
    take();
    exercise.ButtonStopClick();
    EXPECT_EQ(take(), StopClickCalls);
    EXPECT_FALSE(timer.enabled);
}

INSTANTIATE_TEST_SUITE_P(Operations, RefusalTest,
                         ::testing::Values(RefusalCase{"Seek", "Seek"}, RefusalCase{"Play", "Play"},
                                           RefusalCase{"Stop", "Stop"}),
                         [](const ::testing::TestParamInfo<RefusalCase> &row) {
                             return row.param.name;
                         });

TEST_F(FailureTest, OtherPlayerErrorsEndTheOperation)
{
    exercise.ButtonStartClick();
    // Second 4 is where the long fragment is sought and played.
    ticks(4);
    player.failures["Play"] = Failure::Other;
    take();
    EXPECT_THROW(exercise.Timer1Timer(), FakeFailure);
    EXPECT_EQ(take(), (CallLog{"Seek 19000", "Play"}));
    EXPECT_EQ(state().SecondInTrial, 4);

    player.failures["Stop"] = Failure::Other;
    EXPECT_THROW(exercise.ButtonStopClick(), FakeFailure);
    EXPECT_EQ(take(), CallLog{"Stop"});
    EXPECT_TRUE(timer.enabled);
}

} // namespace
} // namespace sulmarix::test
