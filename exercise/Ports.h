#pragma once

#include <cstdint>
#include <string>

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
};

} // namespace sulmarix
