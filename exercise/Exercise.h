#pragma once

#include "exercise/Ports.h"

#include <cstdint>
#include <string>

namespace sulmarix {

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

private:
    Controls &controls_;
    Timer &timer_;
    MediaPlayer &player_;
    ExerciseState state_;
};

} // namespace sulmarix
