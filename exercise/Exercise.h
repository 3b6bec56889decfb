#pragma once

#include "error/Error.h"
#include "exercise/Ports.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sulmarix {

// The open file changed on disk during a run, so that a fragment no longer plays as it was
// placed: the run was stopped and the file closed.
class FileChangedError : public Error
{
public:
    explicit FileChangedError(const std::string &path)
        : Error("Файл «" + path
                + "» изменился на диске во время упражнения, и упражнение остановлено. "
                  "Откройте файл снова")
    { }
};

// The sound of the next fragment was not read from the storage in time: the run was stopped,
// and the file stays open for the next Start.
class SlowStorageError : public Error
{
public:
    explicit SlowStorageError(const std::string &path)
        : Error("Файл «" + path
                + "» читается с диска слишком медленно: звук не был готов к своей секунде, и "
                  "упражнение остановлено. Нажмите «Старт», чтобы начать снова")
    { }
};

// Part of the long fragment placed for the next trials does not decode from the file: the run
// was stopped before it sounded. `from` and `to` are the stretch affected, in milliseconds.
class DamagedSoundError : public Error
{
public:
    DamagedSoundError(const std::string &path, std::int64_t from, std::int64_t to);
};

// The exercise state; all times in whole seconds.
struct ExerciseState
{
    std::string SoundFileName;
    std::int32_t SoundFileDuration = 0;
    std::int32_t LongSoundDuration = 0;
    std::int32_t LongSoundStart = 0;
    std::int32_t ShortSoundDuration = 0;
    std::int32_t ShortSoundStart = 0;
    std::int32_t NumberOfTrials = 0;
    std::int32_t TrialNumber = 0;
    std::int32_t SecondInTrial = 0;
    std::int32_t RightScore = 0;
    std::int32_t WrongScore = 0;
    bool FoundPressed = false;
};

// The listening exercise: reads the settings on Start, runs the trial timeline one tick at a
// time, scores the answers. An operation that throws ends at that step and keeps the state it
// had reached.
class Exercise
{
public:
    Exercise(Controls &controls, Timer &timer, MediaPlayer &player);

    ExerciseState &state() { return state_; }
    const ExerciseState &state() const { return state_; }
    Controls &controls() { return controls_; }

    void ButtonStartClick();
    void ButtonStopClick();
    void ButtonFoundClick();
    void Timer1Timer();
    void TrialTick();

    // The player lost its file (an open failed): halts a running exercise without touching the
    // player, and leaves Start disabled until a file opens.
    void SoundFileLost();

    // While a fragment plays, and before each one starts, the exercise asks the player whether
    // the file changed on disk (MediaPlayer::playableUntil). Where the fragment no longer plays
    // as it was placed, the run stops as after a failed open, the file is closed, and the tick
    // throws FileChangedError, whose message the window shows once; a fragment that the changed
    // file still holds plays on.
    //
    // Each long fragment placed (by Start, and at the end of a block of trials) is given to the
    // player to prepare, so that its cues and the long fragment itself play from memory on their
    // tick. A fragment whose sound is still being read when its tick comes, or that started
    // without its sound, stops the run (SlowStorageError); one whose region did not decode whole
    // stops it before it sounds (DamagedSoundError). Either way the file stays open.

private:
    // A fragment of the file, in milliseconds: [from, to).
    struct Fragment
    {
        std::int64_t from = 0;
        std::int64_t to = 0;
    };

    // Seeks to a fragment and plays it, unless the file has changed so that it cannot play.
    void playFragment(std::int32_t start, std::int32_t duration);
    // The fragment that plays since the last tick still plays as it was placed.
    void checkPlayingFragment();
    // Whether the file still plays `fragment` as it was when it was opened.
    bool stillPlays(const Fragment &fragment);
    // Stops the run as after a failed open, closes the file and throws FileChangedError.
    [[noreturn]] void stopForChangedFile();
    // Gives the player the long fragment of the next block of trials.
    void prepareLongFragment();
    // Stops the run as Stop does, unless the fragment about to play is ready to; throws then.
    void requireReady();

    Controls &controls_;
    Timer &timer_;
    MediaPlayer &player_;
    ExerciseState state_;
    std::optional<Fragment> playing_;
};

} // namespace sulmarix
