#pragma once

#include "tests/exercise/FakePorts.h"

#include "exercise/Exercise.h"
#include "exercise/RandomGenerator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sulmarix::test {

// An exercise wired to fakes, as after a 60-second file was opened, with the default settings
// typed in the edits and the random sequence at its start.
class ExerciseFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SeedRandomGenerator();
        setSettings("15", "3", "3");
        exercise.state().SoundFileDuration = 60;
    }

    void setSettings(const std::string &longText, const std::string &shortText,
                     const std::string &trialsText)
    {
        controls.text[EditId::LongSoundDuration] = longText;
        controls.text[EditId::ShortSoundDuration] = shortText;
        controls.text[EditId::NumberOfTrials] = trialsText;
    }

    // The calls logged since the last take.
    CallLog take()
    {
        CallLog taken;
        taken.swap(log);
        return taken;
    }

    void ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            exercise.Timer1Timer();
    }

    // Runs `count` ticks and returns the calls of each.
    std::vector<CallLog> tickLogs(int count)
    {
        take();
        std::vector<CallLog> logs;
        for (int i = 0; i < count; ++i) {
            exercise.Timer1Timer();
            logs.push_back(take());
        }
        return logs;
    }

    ExerciseState &state() { return exercise.state(); }

    CallLog log;
    FakeControls controls{log};
    FakeTimer timer{log};
    FakePlayer player{log};
    Exercise exercise{controls, timer, player};
};

inline std::string SeekTo(std::int64_t seconds)
{
    return "Seek " + std::to_string(seconds * 1000);
}

// The player told to prepare the long fragment at `seconds`, `duration` seconds long.
inline std::string Prepare(std::int64_t seconds, std::int64_t duration)
{
    return "Prepare " + std::to_string(seconds * 1000) + "-"
           + std::to_string((seconds + duration) * 1000);
}

// The calls of each tick of one trial with the default settings (S = 3, L = 15).
inline std::vector<CallLog> DefaultTrial(std::int32_t cueSecond, std::int32_t longSecond,
                                         std::int32_t wrongScoreAtEnd)
{
    std::vector<CallLog> trial(21);
    trial[0] = {"Picture.visible=1", SeekTo(cueSecond), "Play"};
    trial[3] = {"Stop", "Picture.visible=0"};
    trial[4] = {SeekTo(longSecond), "Play"};
    trial[19] = {"Stop"};
    if (wrongScoreAtEnd > 0)
        trial[20] = {"WrongScore.text=" + std::to_string(wrongScoreAtEnd)};
    return trial;
}

inline const CallLog StopClickCalls = {
        "Stop",
        "Start.enabled=1",
        "Stop.enabled=0",
        "Found.enabled=0",
        "LongSoundDuration.enabled=1",
        "ShortSoundDuration.enabled=1",
        "NumberOfTrials.enabled=1",
        "Picture.visible=0",
        "Timer.off",
};

} // namespace sulmarix::test
