// The exercise against the player's preparation of each long fragment: a fragment plays on its
// tick only when its sound is ready; one still being read, one that started without its sound
// and one in a damaged region stop the run before it is heard, and the file stays open.
#include "tests/exercise/ExerciseFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace sulmarix::test {
namespace {

// With the default settings on the 60-second file the first trial's cue is [19, 22) and its
// long fragment [19, 34); ticks: 0 cue, 3 stop, 4 long fragment, 19 stop, 20 scored.
struct NotReadyCase
{
    const char *name;
    int atTick; // the player's answer changes before this tick
    Preparation preparation;
    bool soundLate;
    const char *message; // what the tick that stops the run throws
};

const NotReadyCase NotReadyCases[] = {
        {"StillReadingAtTheCue",
         0,
         {Preparation::State::Reading},
         false,
         "Файл «/music/lesson.mp3» читается с диска слишком медленно: звук не был готов к своей "
         "секунде, и упражнение остановлено. Нажмите «Старт», чтобы начать снова"},
        {"StillReadingAtTheLongFragment",
         4,
         {Preparation::State::Reading},
         false,
         "Файл «/music/lesson.mp3» читается с диска слишком медленно: звук не был готов к своей "
         "секунде, и упражнение остановлено. Нажмите «Старт», чтобы начать снова"},
        // Damage is told with whole seconds that hold it, before the cue sounds.
        {"DamagedRegion",
         0,
         {Preparation::State::Damaged, 24400, 26010},
         false,
         "В файле «/music/lesson.mp3» повреждён звук от 0:24 до 0:27: он не воспроизводится, и "
         "упражнение остановлено. Нажмите «Старт», чтобы продолжить с другого места"},
        // A region outside memory that started without its sound: the next tick stops the run.
        {"UnheldCueMissedItsStart",
         1,
         {Preparation::State::Unheld},
         true,
         "Файл «/music/lesson.mp3» читается с диска слишком медленно: звук не был готов к своей "
         "секунде, и упражнение остановлено. Нажмите «Старт», чтобы начать снова"},
        // One that ran dry while it played (a gap in the long fragment) likewise.
        {"UnheldLongFragmentRanDry",
         6,
         {Preparation::State::Unheld},
         true,
         "Файл «/music/lesson.mp3» читается с диска слишком медленно: звук не был готов к своей "
         "секунде, и упражнение остановлено. Нажмите «Старт», чтобы начать снова"},
};

class NotReadyTest : public ExerciseFixture, public ::testing::WithParamInterface<NotReadyCase>
{ };

TEST_P(NotReadyTest, TheRunStopsBeforeTheFragmentIsHeardAndTheNextStartPlays)
{
    const NotReadyCase &c = GetParam();
    state().SoundFileName = "/music/lesson.mp3";
    exercise.ButtonStartClick();
    ticks(c.atTick);
    player.prepared = c.preparation;
    player.missed = c.soundLate;
    take();
    try {
        exercise.Timer1Timer();
        FAIL() << "the tick did not stop the run";
    } catch (const Error &error) {
        EXPECT_EQ(std::string(error.what()), c.message);
    }
    // Stopped as Stop stops it, with no seek or play of the fragment that was not ready, and
    // the file kept: no close.
    CallLog calls = take();
    if (c.atTick == 0 && !c.soundLate) {
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), "Picture.visible=1");
        calls.erase(calls.begin());
    }
    EXPECT_EQ(calls, StopClickCalls);
    EXPECT_FALSE(timer.enabled);
    EXPECT_TRUE(controls.buttonEnabled[ButtonId::Start]);
    // Nothing was scored for the stopped trial.
    EXPECT_EQ(state().WrongScore, 0);

    // Where the storage has recovered, the next Start prepares its fragment and plays it.
    player.prepared = {Preparation::State::Ready};
    player.missed = false;
    exercise.ButtonStartClick();
    EXPECT_EQ(take().back(), Prepare(state().LongSoundStart, 15));
    const CallLog cue = tickLogs(1).front();
    EXPECT_EQ(cue, (CallLog{"Picture.visible=1", SeekTo(state().ShortSoundStart), "Play"}));
}

INSTANTIATE_TEST_SUITE_P(Preparation, NotReadyTest, ::testing::ValuesIn(NotReadyCases),
                         [](const auto &row) { return std::string(row.param.name); });

// A region the player cannot hold, or no region (a file opened during the run), plays through
// the read-ahead as before: only a start that is missed stops the run.
using PreparationTest = ExerciseFixture;

TEST_F(PreparationTest, UnheldOrUnpreparedFragmentsPlayOnTheirTicks)
{
    for (const Preparation::State state : {Preparation::State::Unheld, Preparation::State::None}) {
        SCOPED_TRACE(static_cast<int>(state));
        player.prepared = {state};
        exercise.ButtonStartClick();
        const std::int32_t longStart = this->state().LongSoundStart;
        const std::vector<CallLog> logs = tickLogs(21);
        EXPECT_EQ(logs[0],
                  (CallLog{"Picture.visible=1", SeekTo(this->state().ShortSoundStart), "Play"}));
        EXPECT_EQ(logs[4], (CallLog{SeekTo(longStart), "Play"}));
        exercise.ButtonStopClick();
    }
}

} // namespace
} // namespace sulmarix::test
