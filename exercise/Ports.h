#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The small interfaces through which the exercise drives the window, the timer and the player.
// The window (ui/) and the player (player/) implement them; the tests implement them with fakes.

namespace sulmarix {

enum class ButtonId { Start, Stop, Found };

enum class EditId {
    LongSoundDuration,
    ShortSoundDuration,
    NumberOfTrials,
    RightScore,
    WrongScore,
    SoundFileDuration,
};

// A control and its name. The window names the control's widget after it ("ButtonStart",
// "EditLongSoundDuration"), and the tests' fakes log it.
template<typename Id>
struct ControlEntry
{
    Id id;
    std::string_view name;
};

// Every control, once, in the order of its id.
inline constexpr auto ButtonControls = std::to_array<ControlEntry<ButtonId>>({
        {ButtonId::Start, "Start"},
        {ButtonId::Stop, "Stop"},
        {ButtonId::Found, "Found"},
});

inline constexpr auto EditControls = std::to_array<ControlEntry<EditId>>({
        {EditId::LongSoundDuration, "LongSoundDuration"},
        {EditId::ShortSoundDuration, "ShortSoundDuration"},
        {EditId::NumberOfTrials, "NumberOfTrials"},
        {EditId::RightScore, "RightScore"},
        {EditId::WrongScore, "WrongScore"},
        {EditId::SoundFileDuration, "SoundFileDuration"},
});

// A control's row in its table: its id is its index.
template<typename Id>
constexpr std::size_t ControlIndex(Id id)
{
    return static_cast<std::size_t>(id);
}

// Each row sits at its id's index, and no two controls share a name.
template<typename Id, std::size_t N>
constexpr bool IsControlTable(const std::array<ControlEntry<Id>, N> &table)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (ControlIndex(table[i].id) != i || table[i].name.empty())
            return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (table[j].name == table[i].name)
                return false;
        }
    }
    return true;
}

static_assert(IsControlTable(ButtonControls));
static_assert(IsControlTable(EditControls));

// The name in the control's row; an empty one for an id without a row.
template<typename Id, std::size_t N>
constexpr std::string_view NameIn(const std::array<ControlEntry<Id>, N> &table, Id id)
{
    const std::size_t index = ControlIndex(id);
    return index < N ? table[index].name : std::string_view();
}

constexpr std::string_view ControlName(ButtonId id)
{
    return NameIn(ButtonControls, id);
}

constexpr std::string_view ControlName(EditId id)
{
    return NameIn(EditControls, id);
}

// The controls of the main window that the exercise and the opening of a file touch.
class Controls
{
public:
    virtual ~Controls() = default;

    virtual void setButtonEnabled(ButtonId button, bool enabled) = 0;
    virtual void setEditEnabled(EditId edit, bool enabled) = 0;
    // Edit texts are UTF-8.
    virtual std::string editText(EditId edit) const = 0;
    virtual void setEditText(EditId edit, const std::string &text) = 0;
    virtual void setPictureVisible(bool visible) = 0;
    // The single panel of the status bar.
    virtual void setStatusText(const std::string &text) = 0;
};

// The one-second timer. Switching it on when it is on, or setting the interval it already
// has, changes nothing: the ticks keep their rhythm. setEnabled(true) may throw NoTimerError.
class Timer
{
public:
    virtual ~Timer() = default;

    virtual void setEnabled(bool enabled) = 0;
    virtual void setInterval(int milliseconds) = 0;
};

// Where the sound of the region that MediaPlayer::prepare() was given stands.
struct Preparation
{
    enum class State {
        None, // no region asked for since the open, or no file open
        Reading, // being read and decoded
        Ready, // held in memory whole: every fragment inside it plays on time
        Damaged, // read, but [damagedFromMs, damagedToMs) of it did not decode from the file
        Unheld, // too long to hold: its fragments play through the read-ahead
    };

    State state = State::None;
    std::int64_t damagedFromMs = 0;
    std::int64_t damagedToMs = 0;
};

// The media player. Every operation but setFileName, setAutoDeviceType and close throws
// NoDeviceOpenError when no file is open; a refusal by the device throws DeviceError.
class MediaPlayer
{
public:
    virtual ~MediaPlayer() = default;

    // The path (UTF-8) that the next open() uses.
    virtual void setFileName(const std::string &path) = 0;
    // Let the player pick its decoder from the file's type.
    virtual void setAutoDeviceType() = 0;
    // Closes any open file, then opens the named one; returns when it is open.
    // On failure throws Error with a readable message, and no file is open.
    virtual void open() = 0;
    virtual void close() = 0;
    // Total length of the open file in milliseconds.
    virtual std::int64_t length() = 0;
    // Moves to a position in milliseconds from the start; returns when done.
    virtual void seek(std::int64_t milliseconds) = 0;
    // Starts playback from the current position and returns at once. Sound runs until stop()
    // or the end of the file; at the very end of the file playback first goes back to the start.
    virtual void play() = 0;
    // Stops playback; returns when it has stopped.
    virtual void stop() = 0;
    // Once the open file was found changed on disk since it was opened (truncated, or written
    // over in place), how far from its start, in milliseconds, it still plays as it did then;
    // nothing while it is as it was, and with no file open. A file that another one replaced
    // under its name is still played as it was opened. Never throws.
    virtual std::optional<std::int64_t> playableUntil() = 0;

    // The plan ahead: the stretch [fromMs, toMs) that the next fragments are played from. The
    // player reads and decodes it into memory and returns at once; a seek() and play() inside
    // it then play from there on time, whatever the storage does. A new region replaces the
    // last one. Never throws.
    virtual void prepare(std::int64_t fromMs, std::int64_t toMs) = 0;
    // How the last region given to prepare() stands. Never throws.
    virtual Preparation preparation() = 0;
    // True when a play() since the last seek() did not find its sound read from the storage in
    // time (outside a prepared region): at its start, when it stays silent rather than start
    // late, or on the way, where it has a gap. Never throws.
    virtual bool soundLate() = 0;
};

} // namespace sulmarix
