/*
 * Tests FileOpen1Accept, the step that opens a sound file for the exercise, against a fake player
 * and fake controls that log what is called on them. A test sets the length the player will
 * report, opens a path, then compares the logged calls, in order, with OpenCalls, and checks the
 * exercise's state and texts. Parameterised tests built on the same fixture cover the conversion
 * of lengths to seconds and the player's errors. Other tests tick a running exercise first, so
 * they depend on its settings: a trial takes 21 ticks and a run has 3 trials.
 */
#include "soundfile/SoundFile.h"

#include "tests/exercise/ExerciseFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace sulmarix::test {
namespace {

constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();

// Paths with letters and signs that a careless shell or parser would trip over.
const std::string FirstPath = "Уроки/lesson 1 $HOME; a|b 'x'.mp3";
const std::string SecondPath = "-second file.ogg";

// The whole log of one successful opening, in order. The path reaches the status text before the
// player is asked to open it, so it shows even when Open fails; Start is enabled and the scores
// cleared only once the length is known.
CallLog OpenCalls(const std::string &path, std::int32_t seconds)
{
    return {"Status.text=" + path,
            "FileName " + path,
            "AutoDeviceType",
            "Open",
            "Length",
            "SoundFileDuration.text=" + std::to_string(seconds),
            "Start.enabled=1",
            "RightScore.text=0",
            "WrongScore.text=0"};
}

// Nothing opened yet: the exercise as the window creates it.
class SoundFileTest : public ExerciseFixture
{
protected:
    // The base fixture is set up first so that the two assignments after it hold. With "----" in
    // the edit, a number found there later must have come from an opening.
    void SetUp() override
    {
        ExerciseFixture::SetUp();
        state().SoundFileDuration = 0;
        controls.text[EditId::SoundFileDuration] = "----";
    }

    // The length must be set before the call, because the opening asks the player for it.
    void open(const std::string &path, std::int64_t milliseconds)
    {
        player.lengthMilliseconds = milliseconds;
        FileOpen1Accept(exercise, player, path);
    }
};

TEST_F(SoundFileTest, OpensMeasuresShowsAndResets)
{
    // Scores other than 0, so that the zeros expected below can only come from the opening.
    state().RightScore = 4;
    state().WrongScore = 2;
    open(FirstPath, 60000);

    EXPECT_EQ(take(), OpenCalls(FirstPath, 60));
    EXPECT_EQ(state().SoundFileName, FirstPath);
    EXPECT_EQ(state().SoundFileDuration, 60);
    EXPECT_EQ(state().RightScore, 0);
    EXPECT_EQ(state().WrongScore, 0);
    EXPECT_EQ(player.fileName, FirstPath);
    EXPECT_EQ(controls.statusText, FirstPath);
    // The settings keep their text.
    EXPECT_EQ(controls.text[EditId::LongSoundDuration], "15");
    EXPECT_EQ(controls.text[EditId::ShortSoundDuration], "3");
    EXPECT_EQ(controls.text[EditId::NumberOfTrials], "3");
}

// One length the player reports and the whole seconds expected from it; milliseconds are 64-bit
// because some rows exceed what 32 bits hold.
struct LengthCase
{
    const char *name;
    std::int64_t milliseconds;
    std::int32_t seconds;
};

// GoogleTest's messages name the row.
void PrintTo(const LengthCase &row, std::ostream *out)
{
    *out << row.name;
}

class LengthTest : public SoundFileTest, public ::testing::WithParamInterface<LengthCase>
{ };

TEST_P(LengthTest, WholeSecondsTruncated)
{
    open(FirstPath, GetParam().milliseconds);
    EXPECT_EQ(state().SoundFileDuration, GetParam().seconds);
    EXPECT_EQ(controls.text[EditId::SoundFileDuration], std::to_string(GetParam().seconds));
}

// 2147483647999 ms is 2147483647 whole seconds, exactly Max, with 999 ms dropped. One millisecond
// more would give 2147483648, which no longer fits, so it stays at Max. A negative length counts
// as 0.
INSTANTIATE_TEST_SUITE_P(
        Lengths, LengthTest,
        ::testing::Values(LengthCase{"Empty", 0, 0}, LengthCase{"ShorterThanASecond", 999, 0},
                          LengthCase{"OneSecond", 1000, 1},
                          LengthCase{"TwoAndAHalfSeconds", 2500, 2},
                          LengthCase{"ThreeHours", 10800999, 10800},
                          LengthCase{"LargestCount", 2147483647999, Max},
                          LengthCase{"BeyondLargestCount", 2147483648000, Max},
                          LengthCase{"Largest64Bit", std::numeric_limits<std::int64_t>::max(), Max},
                          LengthCase{"NegativeMeansNothing", -5000, 0}),
        [](const ::testing::TestParamInfo<LengthCase> &row) { return row.param.name; });

TEST_F(SoundFileTest, SecondFileReplacesFirstAndResetsScores)
{
    open(FirstPath, 60000);
    exercise.ButtonStartClick();
    // 6 + 36 = 42 ticks are two whole trials of 21.
    ticks(6);
    exercise.ButtonFoundClick(); // right
    ticks(36); // the first trial ends scored, the second with a miss
    ASSERT_EQ(state().RightScore, 1);
    ASSERT_EQ(state().WrongScore, 1);
    exercise.ButtonStopClick();
    // Drops the calls logged by the run, so that the next take() holds the second opening alone.
    take();

    open(SecondPath, 30500);
    EXPECT_EQ(take(), OpenCalls(SecondPath, 30));
    EXPECT_EQ(state().SoundFileName, SecondPath);
    EXPECT_EQ(state().RightScore, 0);
    EXPECT_EQ(state().WrongScore, 0);
    EXPECT_EQ(player.fileName, SecondPath);
}

TEST_F(SoundFileTest, OpeningWhileRunningLeavesRunGoing)
{
    open(FirstPath, 60000);
    exercise.ButtonStartClick();
    ticks(25); // one miss, then into the second trial
    ASSERT_EQ(state().WrongScore, 1);
    take();

    open(SecondPath, 20000);
    // No timer or player call beyond the opening itself.
    EXPECT_EQ(take(), OpenCalls(SecondPath, 20));
    EXPECT_TRUE(timer.enabled);
    EXPECT_TRUE(controls.buttonEnabled[ButtonId::Start]);
    EXPECT_TRUE(controls.buttonEnabled[ButtonId::Stop]);
    EXPECT_TRUE(controls.buttonEnabled[ButtonId::Found]);

    // The ticks go on with the current settings; the scores count again from 0, and the
    // next long fragment is placed in the new file.
    ASSERT_EQ(state().SecondInTrial, 4);
    // 25 ticks were one trial of 21 and 4 more; 17 more complete the second. Its miss makes
    // WrongScore 1, where it would be 2 had the opening not cleared the first.
    ticks(17);
    EXPECT_EQ(state().SecondInTrial, 0);
    EXPECT_EQ(state().WrongScore, 1);
    EXPECT_EQ(state().TrialNumber, 3);
    // The third trial ends the round, so the number wraps to 1 and a new long fragment is chosen.
    // In a 20-second file a 15-second fragment must start before second 5.
    ticks(21);
    EXPECT_EQ(state().TrialNumber, 1);
    EXPECT_LT(state().LongSoundStart, 20 - 15);
}

struct OpenFailureCase
{
    const char *name;
    Failure failure;
};

// GoogleTest's messages name the row.
void PrintTo(const OpenFailureCase &row, std::ostream *out)
{
    *out << row.name;
}

class OpenFailureTest : public SoundFileTest, public ::testing::WithParamInterface<OpenFailureCase>
{ };

TEST_P(OpenFailureTest, HaltsRunAndRethrowsPlayerError)
{
    open(FirstPath, 60000);
    exercise.ButtonStartClick();
    ticks(23);
    ASSERT_EQ(state().WrongScore, 1);
    ASSERT_TRUE(controls.pictureVisible);
    take();

    // From here the fake's Open throws. The 5000 ms set next would show as 5 seconds if the length
    // were still read after the failure.
    player.failures["Open"] = GetParam().failure;
    player.lengthMilliseconds = 5000;
    bool thrown = false;
    try {
        FileOpen1Accept(exercise, player, SecondPath);
    } catch (const FakeFailure &error) {
        // True only when the handler that ran matches the row, so an error turned into the other
        // type fails the test.
        thrown = GetParam().failure == Failure::Other;
        EXPECT_STREQ(error.what(), "Fake failure in Open");
    } catch (const DeviceError &error) {
        thrown = GetParam().failure == Failure::Refused;
        EXPECT_STREQ(error.what(), "The device refused Open");
    }
    EXPECT_TRUE(thrown) << "the player's error did not come through unchanged";

    // The log has no Length and no score entries: the opening ends at Open, then the run is halted
    // and Start disabled. The parentheses keep the commas in the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(take(), (CallLog{"Status.text=" + SecondPath, "FileName " + SecondPath,
                               "AutoDeviceType", "Open", "Timer.off", "Picture.visible=0",
                               "Stop.enabled=0", "Found.enabled=0", "LongSoundDuration.enabled=1",
                               "ShortSoundDuration.enabled=1", "NumberOfTrials.enabled=1",
                               "Start.enabled=0"}));
    EXPECT_FALSE(timer.enabled);
    EXPECT_EQ(state().SoundFileName, SecondPath);
    EXPECT_EQ(controls.statusText, SecondPath);
    // The length and the scores of the earlier file stay.
    EXPECT_EQ(state().SoundFileDuration, 60);
    EXPECT_EQ(controls.text[EditId::SoundFileDuration], "60");
    EXPECT_EQ(state().WrongScore, 1);
    EXPECT_EQ(controls.text[EditId::WrongScore], "1");

    // A file that opens makes Start available again.
    player.failures.clear();
    // open() also sets the length back to 60000, replacing the 5000 left from the failure.
    open(FirstPath, 60000);
    EXPECT_EQ(take(), OpenCalls(FirstPath, 60));
}

INSTANTIATE_TEST_SUITE_P(Errors, OpenFailureTest,
                         ::testing::Values(OpenFailureCase{"Unreadable", Failure::Other},
                                           OpenFailureCase{"RefusedByDevice", Failure::Refused}),
                         [](const ::testing::TestParamInfo<OpenFailureCase> &row) {
                             return row.param.name;
                         });

} // namespace
} // namespace sulmarix::test
