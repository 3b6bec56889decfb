#pragma once

#include "exercise/Ports.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>

class QThread;

namespace sulmarix {

class ReadCancel;

// Thrown by BackgroundOpenPlayer::open() for an open that was abandoned: the learner chose another
// file, or closed the window, while it was in flight. Nothing to tell the learner.
class OpenAbandoned final : public std::exception
{
public:
    const char *what() const noexcept override { return "the open was abandoned"; }
};

// The window's player. Every operation goes straight to the real player but open(), which runs
// on a worker thread while the window thread waits in a nested event loop: the window stays
// painted and handles timers, posted events and the learner's input, and the window's handlers
// decide what of it may go on meanwhile. An open that takes longer than BusyCursorDelayMs shows
// the wait cursor. open() returns, or throws the open's own error, on the window thread as
// before; an open abandoned meanwhile throws OpenAbandoned, with no file open.
//
// The file's name and device type are kept here and handed to the real player as its open
// begins, so that they never reach it while an open is in flight. While an open runs nothing
// else may touch the player: isOpening() tells the window so.
class BackgroundOpenPlayer final : public MediaPlayer
{
public:
    static constexpr int BusyCursorDelayMs = 150;

    explicit BackgroundOpenPlayer(std::unique_ptr<MediaPlayer> player);
    // An open begun ahead and never taken up is abandoned: its reads end, and it is waited for.
    ~BackgroundOpenPlayer() override;

    BackgroundOpenPlayer(const BackgroundOpenPlayer &) = delete;
    BackgroundOpenPlayer &operator=(const BackgroundOpenPlayer &) = delete;

    // The real player.
    MediaPlayer &player() { return *player_; }

    // Begins the open of the name and device type set so far on the worker at once, without
    // waiting for it: a file named at start opens while the window is being made (even before
    // the application object exists). The next open() of the same name takes it up and ends as
    // if it had begun it itself; an open() of another name abandons it first. Until then nothing
    // may touch the player.
    void openAhead();

    bool isOpening() const { return opening_; }
    // Runs on the window thread when an open has ended, before open() returns or throws.
    void setOpenEndedHandler(std::function<void()> handler) { openEnded_ = std::move(handler); }
    // While an open is in flight: its reads of the file end (the one that waits now is the last),
    // and open() throws OpenAbandoned as soon as the worker has let go of the player, whatever
    // came of it. Nothing otherwise.
    void abandonOpen();

    void setFileName(const std::string &path) override { fileName_ = path; }
    void setAutoDeviceType() override { autoDeviceType_ = true; }
    void open() override;
    void close() override { player_->close(); }
    std::int64_t length() override { return player_->length(); }
    void seek(std::int64_t milliseconds) override { player_->seek(milliseconds); }
    void play() override { player_->play(); }
    void stop() override { player_->stop(); }
    std::optional<std::int64_t> playableUntil() override { return player_->playableUntil(); }
    void prepare(std::int64_t fromMs, std::int64_t toMs) override
    {
        player_->prepare(fromMs, toMs);
    }
    Preparation preparation() override { return player_->preparation(); }
    bool soundLate() override { return player_->soundLate(); }

private:
    struct InFlight;

    // Hands the name and device type to the player and starts its open on a worker.
    void start();
    // Waits for the open in flight in a nested event loop and forgets it; the player holds what
    // came of it. Returns the open's error, if any.
    std::exception_ptr finish();

    std::unique_ptr<MediaPlayer> player_;
    std::function<void()> openEnded_;
    std::string fileName_;
    bool autoDeviceType_ = false;
    bool opening_ = false;
    // abandonOpen() came during this open().
    bool abandoned_ = false;
    // The open running on its worker, begun by open() or ahead of it; none between opens.
    std::unique_ptr<InFlight> inFlight_;
};

} // namespace sulmarix
