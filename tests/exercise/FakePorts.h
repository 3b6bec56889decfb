#pragma once

#include "exercise/PortErrors.h"
#include "exercise/Ports.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Fakes of the window, the timer and the player that write every call, in order, into one
// shared log, so that tests can compare exact call sequences. (The window's tests use
// WindowPlayer instead, which keeps an open state as the real player does.)

namespace sulmarix::test {

using CallLog = std::vector<std::string>;

// The control's name from the controls' table; "?" for an id without a row.
template<typename Id>
std::string Name(Id control)
{
    const std::string_view name = ControlName(control);
    return name.empty() ? std::string("?") : std::string(name);
}

// Logs "Start.enabled=0", "LongSoundDuration.enabled=1", "LongSoundDuration.read",
// "WrongScore.text=1", "Picture.visible=1", "Status.text=PATH"; keeps what was set.
class FakeControls : public Controls
{
public:
    explicit FakeControls(CallLog &log)
        : log_(log)
    { }

    void setButtonEnabled(ButtonId button, bool enabled) override
    {
        log_.push_back(Name(button) + ".enabled=" + (enabled ? "1" : "0"));
        buttonEnabled[button] = enabled;
    }
    void setEditEnabled(EditId edit, bool enabled) override
    {
        log_.push_back(Name(edit) + ".enabled=" + (enabled ? "1" : "0"));
        editEnabled[edit] = enabled;
    }
    std::string editText(EditId edit) const override
    {
        log_.push_back(Name(edit) + ".read");
        const auto found = text.find(edit);
        return found == text.end() ? std::string() : found->second;
    }
    void setEditText(EditId edit, const std::string &value) override
    {
        log_.push_back(Name(edit) + ".text=" + value);
        text[edit] = value;
    }
    void setPictureVisible(bool visible) override
    {
        log_.push_back(std::string("Picture.visible=") + (visible ? "1" : "0"));
        pictureVisible = visible;
    }
    void setStatusText(const std::string &value) override
    {
        log_.push_back("Status.text=" + value);
        statusText = value;
    }

    std::map<ButtonId, bool> buttonEnabled;
    std::map<EditId, bool> editEnabled;
    std::map<EditId, std::string> text;
    bool pictureVisible = false;
    std::string statusText;

private:
    CallLog &log_;
};

// Logs "Timer.on", "Timer.off", "Timer.interval=1000". With noTimerLeft, switching it on
// throws NoTimerError after logging the attempt.
class FakeTimer : public Timer
{
public:
    explicit FakeTimer(CallLog &log)
        : log_(log)
    { }

    void setEnabled(bool on) override
    {
        log_.push_back(on ? "Timer.on" : "Timer.off");
        if (on && noTimerLeft)
            throw NoTimerError();
        enabled = on;
    }
    void setInterval(int milliseconds) override
    {
        log_.push_back("Timer.interval=" + std::to_string(milliseconds));
        interval = milliseconds;
    }

    bool enabled = false;
    int interval = 0;
    bool noTimerLeft = false;

private:
    CallLog &log_;
};

// How a fake player operation fails.
enum class Failure {
    None,
    NoDevice, // NoDeviceOpenError
    Refused, // DeviceError
    Other, // FakeFailure
};

// An error of a kind the exercise knows nothing about.
class FakeFailure : public Error
{
public:
    using Error::Error;
};

// Logs "FileName PATH", "AutoDeviceType", "Open", "Close", "Length", "Seek MS", "Play", "Stop".
// An operation named in `failures` logs its call, then throws.
class FakePlayer : public MediaPlayer
{
public:
    explicit FakePlayer(CallLog &log)
        : log_(log)
    { }

    void setFileName(const std::string &path) override
    {
        log_.push_back("FileName " + path);
        fileName = path;
    }
    void setAutoDeviceType() override { log_.push_back("AutoDeviceType"); }
    void open() override { call("Open"); }
    void close() override { call("Close"); }
    std::int64_t length() override
    {
        call("Length");
        return lengthMilliseconds;
    }
    void seek(std::int64_t milliseconds) override { call("Seek " + std::to_string(milliseconds)); }
    void play() override { call("Play"); }
    void stop() override { call("Stop"); }
    // A question the exercise asks at every tick: answered from `playable`, not logged.
    std::optional<std::int64_t> playableUntil() override { return playable; }
    void prepare(std::int64_t fromMs, std::int64_t toMs) override
    {
        call("Prepare " + std::to_string(fromMs) + "-" + std::to_string(toMs));
    }
    // Asked before each fragment: answered from `prepared`, not logged.
    Preparation preparation() override { return prepared; }
    // Asked at each tick while a fragment plays: answered from `missed`, not logged.
    bool soundLate() override { return missed; }

    // Makes Seek, Play and Stop fail as they do when no file is open.
    void loseFile()
    {
        failures["Seek"] = Failure::NoDevice;
        failures["Play"] = Failure::NoDevice;
        failures["Stop"] = Failure::NoDevice;
    }

    std::map<std::string, Failure> failures;
    std::int64_t lengthMilliseconds = 60000;
    // What playableUntil() answers: set to tell the exercise the file changed on disk.
    std::optional<std::int64_t> playable;
    // What preparation() answers.
    Preparation prepared{Preparation::State::Ready};
    bool missed = false;
    std::string fileName;

private:
    void call(const std::string &entry)
    {
        log_.push_back(entry);
        const auto found = failures.find(entry.substr(0, entry.find(' ')));
        if (found == failures.end())
            return;
        switch (found->second) {
        case Failure::None:
            return;
        case Failure::NoDevice:
            throw NoDeviceOpenError();
        case Failure::Refused:
            throw DeviceError("The device refused " + entry);
        case Failure::Other:
            throw FakeFailure("Fake failure in " + entry);
        }
    }

    CallLog &log_;
};

} // namespace sulmarix::test
