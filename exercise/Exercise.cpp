#include "Exercise.h"

#include "Error.h"
#include "IntegerText.h"
#include "RandomGenerator.h"

namespace sulmarix {

namespace {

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

} // namespace

Exercise::Exercise(Controls &controls, Timer &timer, MediaPlayer &player)
    : m_controls(controls)
    , m_timer(timer)
    , m_player(player)
{ }

void Exercise::ButtonStartClick()
{
    m_controls.setButtonEnabled(ButtonId::Start, false);
    m_controls.setButtonEnabled(ButtonId::Stop, true);
    m_controls.setButtonEnabled(ButtonId::Found, true);
    SetSettingEditsEnabled(m_controls, false);

    m_state.SecondInTrial = 0;

    m_timer.setEnabled(true);
    m_timer.setInterval(TickMilliseconds);

    std::int32_t longDuration =
            ReadInteger(m_controls.editText(EditId::LongSoundDuration), DefaultLongSoundDuration);
    if (longDuration > m_state.SoundFileDuration)
        longDuration = m_state.SoundFileDuration;
    m_state.LongSoundDuration = longDuration;
    m_controls.setEditText(EditId::LongSoundDuration, WriteInteger(longDuration));

    std::int32_t shortDuration =
            ReadInteger(m_controls.editText(EditId::ShortSoundDuration), DefaultShortSoundDuration);
    if (shortDuration > m_state.LongSoundDuration)
        shortDuration = m_state.LongSoundDuration;
    m_state.ShortSoundDuration = shortDuration;
    m_controls.setEditText(EditId::ShortSoundDuration, WriteInteger(shortDuration));

    m_state.NumberOfTrials =
            ReadInteger(m_controls.editText(EditId::NumberOfTrials), DefaultNumberOfTrials);
    m_controls.setEditText(EditId::NumberOfTrials, WriteInteger(m_state.NumberOfTrials));

    m_state.TrialNumber = 1;
    m_state.LongSoundStart =
            RandomBelow(Minus(m_state.SoundFileDuration, m_state.LongSoundDuration));
}

void Exercise::ButtonStopClick()
{
    IgnoringRefusal([this] { m_player.stop(); });

    m_controls.setButtonEnabled(ButtonId::Start, true);
    m_controls.setButtonEnabled(ButtonId::Stop, false);
    m_controls.setButtonEnabled(ButtonId::Found, false);
    SetSettingEditsEnabled(m_controls, true);

    m_controls.setPictureVisible(false);

    m_timer.setEnabled(false);
}

void Exercise::ButtonFoundClick()
{
    m_state.FoundPressed = true;

    const std::int32_t shortDuration = m_state.ShortSoundDuration;
    // The second of the file being heard: the long fragment was started by the tick that left
    // SecondInTrial at S + 2.
    const std::int32_t heard =
            Minus(Plus(Minus(m_state.SecondInTrial, shortDuration), m_state.LongSoundStart), 2);

    if (m_state.ShortSoundStart <= heard && heard <= Plus(m_state.ShortSoundStart, shortDuration)) {
        m_state.RightScore = Plus(m_state.RightScore, 1);
        m_controls.setEditText(EditId::RightScore, WriteInteger(m_state.RightScore));
    } else {
        m_state.WrongScore = Plus(m_state.WrongScore, 1);
        m_controls.setEditText(EditId::WrongScore, WriteInteger(m_state.WrongScore));
    }
}

void Exercise::Timer1Timer()
{
    TrialTick();
}

void Exercise::TrialTick()
{
    const std::int32_t shortDuration = m_state.ShortSoundDuration;
    const std::int32_t longDuration = m_state.LongSoundDuration;
    const std::int32_t second = m_state.SecondInTrial;

    // Every mark is tested against the same second, so several may act in one tick.
    if (second == 0) {
        m_state.FoundPressed = false;
        m_controls.setPictureVisible(true);
        m_state.ShortSoundStart =
                Plus(m_state.LongSoundStart, RandomBelow(Minus(longDuration, shortDuration)));
        IgnoringRefusal([this] { m_player.seek(Milliseconds(m_state.ShortSoundStart)); });
        IgnoringRefusal([this] { m_player.play(); });
    }
    if (second == shortDuration) {
        IgnoringRefusal([this] { m_player.stop(); });
        m_controls.setPictureVisible(false);
    }
    if (second == Plus(shortDuration, 1)) {
        IgnoringRefusal([this] { m_player.seek(Milliseconds(m_state.LongSoundStart)); });
        IgnoringRefusal([this] { m_player.play(); });
    }
    if (second == Plus(Plus(shortDuration, longDuration), 1))
        IgnoringRefusal([this] { m_player.stop(); });

    m_state.SecondInTrial = Plus(second, 1);

    if (m_state.SecondInTrial != Plus(Plus(shortDuration, longDuration), 3))
        return;

    m_state.SecondInTrial = 0;
    if (m_state.FoundPressed) {
        m_state.FoundPressed = false;
    } else {
        m_state.WrongScore = Plus(m_state.WrongScore, 1);
        m_controls.setEditText(EditId::WrongScore, WriteInteger(m_state.WrongScore));
    }
    if (m_state.TrialNumber < m_state.NumberOfTrials) {
        ++m_state.TrialNumber;
    } else {
        m_state.TrialNumber = 1;
        m_state.LongSoundStart = RandomBelow(Minus(m_state.SoundFileDuration, longDuration));
    }
}

void Exercise::SoundFileLost()
{
    m_timer.setEnabled(false);
    m_controls.setPictureVisible(false);
    m_controls.setButtonEnabled(ButtonId::Stop, false);
    m_controls.setButtonEnabled(ButtonId::Found, false);
    SetSettingEditsEnabled(m_controls, true);
    m_controls.setButtonEnabled(ButtonId::Start, false);
}

} // namespace sulmarix
