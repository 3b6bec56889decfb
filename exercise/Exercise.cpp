#include "exercise/Exercise.h"

#include "exercise/IntegerText.h"
#include "exercise/PortErrors.h"
#include "exercise/RandomGenerator.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace sulmarix {

namespace {

// These stand in when ReadInteger cannot make a number of an edit's text.
constexpr std::int32_t DefaultLongSoundDuration = 15;
constexpr std::int32_t DefaultShortSoundDuration = 3;
constexpr std::int32_t DefaultNumberOfTrials = 3;
constexpr int TickMilliseconds = 1000;

// Sums and differences of seconds wrap around at 32 bits, as the timeline expects for extreme
// settings; going through unsigned keeps that well defined.
std::int32_t Plus(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t Minus(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// A position in the file for the player; 64 bits so that no second count can wrap.
std::int64_t Milliseconds(std::int32_t seconds)
{
    return std::int64_t{seconds} * 1000;
}

// A refusal by the sound device leaves the run going as if the operation had succeeded; a
// missing file and any other failure end the operation.
template<typename Operation>
void IgnoringRefusal(Operation operation)
{
    try {
        operation();
    } catch (const DeviceError &) { }
}

void SetSettingEditsEnabled(Controls &controls, bool enabled)
{
    controls.setEditEnabled(EditId::LongSoundDuration, enabled);
    controls.setEditEnabled(EditId::ShortSoundDuration, enabled);
    controls.setEditEnabled(EditId::NumberOfTrials, enabled);
}

// A time in the file as the learner reads it: "1:05", "1:02:03".
std::string ClockText(std::int64_t seconds)
{
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ":%02" PRId64, seconds / 3600,
                      seconds / 60 % 60, seconds % 60);
    } else {
        std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64, seconds / 60, seconds % 60);
    }
    return text;
}

} // namespace

DamagedSoundError::DamagedSoundError(const std::string &path, std::int64_t from, std::int64_t to)
    // Whole seconds that hold the whole stretch.
    : Error("В файле «" + path + "» повреждён звук от " + ClockText(from / 1000) + " до "
            + ClockText((to + 999) / 1000)
            + ": он не воспроизводится, и упражнение остановлено. Нажмите «Старт», чтобы "
              "продолжить с другого места")
{ }

Exercise::Exercise(Controls &controls, Timer &timer, MediaPlayer &player)
    : controls_(controls)
    , timer_(timer)
    , player_(player)
{ }

void Exercise::ButtonStartClick()
{
    controls_.setButtonEnabled(ButtonId::Start, false);
    controls_.setButtonEnabled(ButtonId::Stop, true);
    controls_.setButtonEnabled(ButtonId::Found, true);
    SetSettingEditsEnabled(controls_, false);

    state_.SecondInTrial = 0;

    timer_.setEnabled(true);
    timer_.setInterval(TickMilliseconds);

    std::int32_t longDuration =
            ReadInteger(controls_.editText(EditId::LongSoundDuration), DefaultLongSoundDuration);
    if (longDuration > state_.SoundFileDuration)
        longDuration = state_.SoundFileDuration;
    state_.LongSoundDuration = longDuration;
    controls_.setEditText(EditId::LongSoundDuration, WriteInteger(longDuration));

    std::int32_t shortDuration =
            ReadInteger(controls_.editText(EditId::ShortSoundDuration), DefaultShortSoundDuration);
    if (shortDuration > state_.LongSoundDuration)
        shortDuration = state_.LongSoundDuration;
    state_.ShortSoundDuration = shortDuration;
    controls_.setEditText(EditId::ShortSoundDuration, WriteInteger(shortDuration));

    state_.NumberOfTrials =
            ReadInteger(controls_.editText(EditId::NumberOfTrials), DefaultNumberOfTrials);
    controls_.setEditText(EditId::NumberOfTrials, WriteInteger(state_.NumberOfTrials));

    state_.TrialNumber = 1;
    state_.LongSoundStart = RandomBelow(Minus(state_.SoundFileDuration, state_.LongSoundDuration));
    prepareLongFragment();
}

void Exercise::ButtonStopClick()
{
    IgnoringRefusal([this] { player_.stop(); });
    // With no fragment recorded, later ticks have nothing to check against the file.
    playing_.reset();

    controls_.setButtonEnabled(ButtonId::Start, true);
    controls_.setButtonEnabled(ButtonId::Stop, false);
    controls_.setButtonEnabled(ButtonId::Found, false);
    SetSettingEditsEnabled(controls_, true);

    controls_.setPictureVisible(false);

    timer_.setEnabled(false);
}

// Each press is scored at once, so one trial can add several points. FoundPressed only spares the
// trial the wrong point for giving no answer.
void Exercise::ButtonFoundClick()
{
    state_.FoundPressed = true;

    const std::int32_t shortDuration = state_.ShortSoundDuration;
    // The second of the file being heard: the long fragment was started by the tick that left
    // SecondInTrial at S + 2.
    const std::int32_t heard =
            Minus(Plus(Minus(state_.SecondInTrial, shortDuration), state_.LongSoundStart), 2);

    // Both ends count. With a short duration of 3, a long start of 20 and a short start of 24,
    // SecondInTrial 9 gives 9 - 3 + 20 - 2 = 24, and the presses from 9 to 12 are right.
    if (state_.ShortSoundStart <= heard && heard <= Plus(state_.ShortSoundStart, shortDuration)) {
        state_.RightScore = Plus(state_.RightScore, 1);
        controls_.setEditText(EditId::RightScore, WriteInteger(state_.RightScore));
    } else {
        state_.WrongScore = Plus(state_.WrongScore, 1);
        controls_.setEditText(EditId::WrongScore, WriteInteger(state_.WrongScore));
    }
}

void Exercise::Timer1Timer()
{
    TrialTick();
}

void Exercise::TrialTick()
{
    const std::int32_t shortDuration = state_.ShortSoundDuration;
    const std::int32_t longDuration = state_.LongSoundDuration;
    const std::int32_t second = state_.SecondInTrial;

    // What played during the last second, before it is stopped or scored.
    checkPlayingFragment();

    // Every mark is tested against the same second, so several may act in one tick.
    if (second == 0) {
        state_.FoundPressed = false;
        controls_.setPictureVisible(true);
        state_.ShortSoundStart =
                Plus(state_.LongSoundStart, RandomBelow(Minus(longDuration, shortDuration)));
        playFragment(state_.ShortSoundStart, shortDuration);
    }
    if (second == shortDuration) {
        IgnoringRefusal([this] { player_.stop(); });
        playing_.reset();
        controls_.setPictureVisible(false);
    }
    if (second == Plus(shortDuration, 1))
        playFragment(state_.LongSoundStart, longDuration);
    if (second == Plus(Plus(shortDuration, longDuration), 1)) {
        IgnoringRefusal([this] { player_.stop(); });
        playing_.reset();
    }

    state_.SecondInTrial = Plus(second, 1);

    if (state_.SecondInTrial != Plus(Plus(shortDuration, longDuration), 3))
        return;

    state_.SecondInTrial = 0;
    if (state_.FoundPressed) {
        state_.FoundPressed = false;
    } else {
        state_.WrongScore = Plus(state_.WrongScore, 1);
        controls_.setEditText(EditId::WrongScore, WriteInteger(state_.WrongScore));
    }
    if (state_.TrialNumber < state_.NumberOfTrials) {
        ++state_.TrialNumber;
    } else {
        state_.TrialNumber = 1;
        state_.LongSoundStart = RandomBelow(Minus(state_.SoundFileDuration, longDuration));
        prepareLongFragment();
    }
}

void Exercise::prepareLongFragment()
{
    const std::int64_t from = Milliseconds(state_.LongSoundStart);
    // Every cue of the block lies inside the long fragment.
    player_.prepare(from, from + std::max<std::int64_t>(0, Milliseconds(state_.LongSoundDuration)));
}

void Exercise::requireReady()
{
    const Preparation preparation = player_.preparation();
    switch (preparation.state) {
    case Preparation::State::None:
    case Preparation::State::Ready:
    case Preparation::State::Unheld:
        return;
    case Preparation::State::Reading:
        ButtonStopClick();
        throw SlowStorageError(state_.SoundFileName);
    case Preparation::State::Damaged:
        ButtonStopClick();
        throw DamagedSoundError(state_.SoundFileName, preparation.damagedFromMs,
                                preparation.damagedToMs);
    }
}

void Exercise::playFragment(std::int32_t start, std::int32_t duration)
{
    const std::int64_t from = Milliseconds(start);
    const Fragment fragment{from, std::max(from, Milliseconds(Plus(start, duration)))};
    // A file changed on disk is told as such, before anything the preparation found in it.
    if (!stillPlays(fragment))
        stopForChangedFile();
    requireReady();
    IgnoringRefusal([this, start] { player_.seek(Milliseconds(start)); });
    // The seek has found out whatever the player can tell about the file before it plays.
    if (!stillPlays(fragment))
        stopForChangedFile();
    IgnoringRefusal([this] { player_.play(); });
    playing_ = fragment;
}

void Exercise::checkPlayingFragment()
{
    if (!playing_)
        return;
    if (!stillPlays(*playing_))
        stopForChangedFile();
    if (player_.soundLate()) {
        ButtonStopClick();
        throw SlowStorageError(state_.SoundFileName);
    }
}

bool Exercise::stillPlays(const Fragment &fragment)
{
    const std::optional<std::int64_t> playable = player_.playableUntil();
    // No answer from the player counts as still playable. A fragment ending at 23000 passes when
    // the limit is 23000 and fails at 22999.
    return !playable || fragment.to <= *playable;
}

void Exercise::stopForChangedFile()
{
    playing_.reset();
    // The run is halted before the player is closed, so the timer and controls are already settled
    // if closing throws.
    SoundFileLost();
    player_.close();
    throw FileChangedError(state_.SoundFileName);
}

void Exercise::SoundFileLost()
{
    playing_.reset();
    timer_.setEnabled(false);
    controls_.setPictureVisible(false);
    controls_.setButtonEnabled(ButtonId::Stop, false);
    controls_.setButtonEnabled(ButtonId::Found, false);
    SetSettingEditsEnabled(controls_, true);
    controls_.setButtonEnabled(ButtonId::Start, false);
}

} // namespace sulmarix
