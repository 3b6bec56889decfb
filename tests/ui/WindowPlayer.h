#pragma once

#include "exercise/PortErrors.h"
#include "exercise/Ports.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sulmarix::test {

// The player behind the window in the window's tests: opens any name instantly with a set length,
// keeps whether a file is open as the real player does, and records what it was told by name.
// Each operation can be made to fail as the real player's would. (The exercise's tests use
// FakePlayer instead, which writes into the log it shares with the other fake ports.)
class WindowPlayer final : public MediaPlayer
{
public:
    std::int64_t lengthMs = 60000;
    bool failOpen = false; // open() throws Error(openError), leaving no file open
    std::string openError = "Cannot open the file";
    bool failStop = false; // stop() throws NoDeviceOpenError
    bool throwNonStd = false; // open() throws an int
    // Runs inside open(), on the thread that opens, before it succeeds or fails: lets a test
    // make an open take as long as it likes.
    std::function<void()> whileOpening;

    // What playableUntil() answers while a file is open.
    std::optional<std::int64_t> playable;

    std::string fileName;
    bool isOpen = false;
    std::vector<std::string> calls;

    void setFileName(const std::string &path) override
    {
        calls.push_back("setFileName");
        fileName = path;
    }
    void setAutoDeviceType() override { calls.push_back("setAutoDeviceType"); }
    void open() override
    {
        calls.push_back("open");
        isOpen = false;
        if (whileOpening)
            whileOpening();
        if (throwNonStd)
            throw 42;
        if (failOpen)
            throw Error(openError);
        isOpen = true;
    }
    void close() override
    {
        calls.push_back("close");
        isOpen = false;
    }
    std::int64_t length() override
    {
        calls.push_back("length");
        requireOpen();
        return lengthMs;
    }
    void seek(std::int64_t) override
    {
        calls.push_back("seek");
        requireOpen();
    }
    void play() override
    {
        calls.push_back("play");
        requireOpen();
    }
    void stop() override
    {
        calls.push_back("stop");
        if (failStop)
            throw NoDeviceOpenError();
        requireOpen();
    }

    std::optional<std::int64_t> playableUntil() override
    {
        return isOpen ? playable : std::nullopt;
    }
    void prepare(std::int64_t fromMs, std::int64_t toMs) override
    {
        calls.push_back("prepare");
        prepared = {fromMs, toMs};
    }
    // A region is ready as soon as it is asked for, unless a test says otherwise.
    Preparation preparation() override
    {
        if (!isOpen || !prepared)
            return {};
        return preparationState;
    }

    bool soundLate() override { return isOpen && missed; }

    std::optional<std::pair<std::int64_t, std::int64_t>> prepared;
    bool missed = false;
    Preparation preparationState{Preparation::State::Ready};

private:
    void requireOpen() const
    {
        if (!isOpen)
            throw NoDeviceOpenError();
    }
};

} // namespace sulmarix::test
