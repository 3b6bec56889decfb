// The exercise when the player finds the open file changed on disk: a fragment the file still
// holds plays and is scored; one it no longer holds stops the run, once, as a failed open does.
#include "tests/exercise/ExerciseFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace sulmarix::test {
namespace {

// With the default settings on the 60-second file the first trial's cue is [19, 22) and its
// long fragment [19, 34); the second trial's cue is [21, 24) on the same long fragment. Its
// ticks: 0 cue, 3 stop, 4 long fragment, 19 stop, 20 scored; the second trial starts at 21.
struct ChangeCase
{
    const char *name;
    int changedAfterTicks; // the player learns of the change once this many ticks have run
    std::int64_t playableMs;
    int failingTick; // the tick (counted from 0) that stops the run; -1: none in the ticks run
    int wrongScore; // trials scored by the end
};

// GoogleTest's messages name the row.
void PrintTo(const ChangeCase &row, std::ostream *out)
{
    *out << row.name;
}

const ChangeCase ChangeCases[] = {
        // Written over: nothing plays as placed, so not even the first cue is played.
        {"WrittenOverBeforeTheRun", 0, 0, 0, 0},
        // Cut behind everything that is placed: both trials play and are scored.
        {"CutPastEveryFragment", 0, 34000, -1, 2},
        // Learnt while the cue plays (a read ended at 20.5 s): the next tick stops the run.
        {"CutInsideThePlayingCue", 1, 20500, 1, 0},
        // The cue, in the cut file's part, ends; the long fragment reaches past the cut, which
        // its seek found: it is not played.
        {"CutBeforeTheLongFragmentIsSought", 3, 30000, 4, 0},
        // Learnt while the long fragment plays, at its last tick before the stop.
        {"CutInsideThePlayingLongFragment", 19, 33000, 19, 0},
        // Learnt after the long fragment ended: its trial is scored, the next cue still fits
        // and plays, the long fragment after it does not.
        {"CutAfterTheLongFragmentEnded", 20, 30000, 25, 1},
        // Learnt exactly at the end of the long fragment: it was heard whole.
        {"CutAtTheEndOfTheLongFragment", 5, 34000, -1, 2},
};

class FileChangeTest : public ExerciseFixture, public ::testing::WithParamInterface<ChangeCase>
{ };

TEST_P(FileChangeTest, FragmentsPlayWhereTheFileHoldsThemElseTheRunStopsOnce)
{
    const ChangeCase &c = GetParam();
    state().SoundFileName = "/music/lesson.mp3";
    exercise.ButtonStartClick();
    const int ticksToRun = 42; // two whole trials
    int failedAt = -1;
    CallLog failingCalls;
    for (int tick = 0; tick < ticksToRun; ++tick) {
        if (tick == c.changedAfterTicks)
            player.playable = c.playableMs;
        take();
        try {
            exercise.Timer1Timer();
        } catch (const FileChangedError &error) {
            failedAt = tick;
            failingCalls = take();
            EXPECT_STREQ(error.what(),
                         "Файл «/music/lesson.mp3» изменился на диске во время упражнения, и "
                         "упражнение остановлено. Откройте файл снова");
            break;
        }
    }
    EXPECT_EQ(failedAt, c.failingTick);
    EXPECT_EQ(state().WrongScore, c.wrongScore);
    if (c.failingTick < 0)
        return;

    // The run stopped as after a failed open and the file was closed; the tick played nothing.
    const auto has = [&failingCalls](const std::string &call) {
        return std::find(failingCalls.begin(), failingCalls.end(), call) != failingCalls.end();
    };
    EXPECT_FALSE(has("Play"));
    EXPECT_TRUE(has("Close"));
    EXPECT_FALSE(timer.enabled);
    EXPECT_FALSE(controls.pictureVisible);
    EXPECT_FALSE(controls.buttonEnabled[ButtonId::Start]);
    EXPECT_FALSE(controls.buttonEnabled[ButtonId::Stop]);
    EXPECT_FALSE(controls.buttonEnabled[ButtonId::Found]);
    EXPECT_TRUE(controls.editEnabled[EditId::LongSoundDuration]);
    EXPECT_EQ(failingCalls.back(), "Close");
}

INSTANTIATE_TEST_SUITE_P(Changes, FileChangeTest, ::testing::ValuesIn(ChangeCases),
                         [](const auto &row) { return std::string(row.param.name); });

// A change that the player reports after the run was stopped says nothing: no fragment plays.
TEST_F(ExerciseFixture, ChangeLearntAfterStopIsNotTold)
{
    exercise.ButtonStartClick();
    ticks(2);
    exercise.ButtonStopClick();
    player.playable = 0;
    EXPECT_NO_THROW(exercise.ButtonStopClick());
    exercise.ButtonStartClick();
    take();
    EXPECT_THROW(exercise.Timer1Timer(), FileChangedError);
    const CallLog calls = take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Play"), 0);
}

} // namespace
} // namespace sulmarix::test
