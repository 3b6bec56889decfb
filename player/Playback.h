#pragma once

#include "player/AudioOutput.h"
#include "player/FrameRing.h"
#include "player/WakeSignal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace sulmarix {
class Decoder;
}

namespace sulmarix::detail {

// One open file being played. Three threads share it, each with its own part:
// - the caller (the window thread) runs seek/play/stop;
// - the decode thread owns the decoder and is the ring's only producer. It keeps the ring full
//   on its own, so sound never runs dry while the caller is blocked, and serves seek requests.
//   It sleeps until woken: by a request, by the output once the ring is half empty, by a lost
//   device, and by a stop, after which it releases the output when nothing has played for the
//   rest delay;
// - the output's thread runs render(), the ring's only consumer.
// The ring is emptied only while the output is paused, by the decode thread serving a request
// that the caller makes and waits for, so no side ever sees it change under its hands.
class Playback
{
public:
    using Clock = std::chrono::steady_clock;

    // Opens the output (paused) and waits until the start of the file is buffered.
    Playback(std::unique_ptr<Decoder> decoder, Clock::duration restDelay);
    ~Playback();

    Playback(const Playback &) = delete;
    Playback &operator=(const Playback &) = delete;

    int sampleRate() const { return sampleRate_; }
    std::int64_t lengthFrames() const { return lengthFrames_; }

    // Stops playback, moves to `frame` (0 <= frame <= lengthFrames()) and waits until a few
    // periods from there are buffered; opens an output again if it was released or lost.
    // Throws DeviceError if the decoder cannot get there.
    void seek(std::int64_t frame);
    // Resumes from the current position; from the start when the position is at the end.
    void play();
    // Pauses the output; the frames not yet handed to it stay buffered for the next play().
    void stop();

    // True when the last output opened reaches a real sound device rather than playing
    // silently; it stays as it was while the output is released at rest.
    bool audible() const { return audible_.load(std::memory_order_acquire); }
    // True while an output (a device or the silent clock) is held open.
    bool holdsOutput();

    // File frames handed to the output since the file was opened.
    std::int64_t handedFrames() const { return handed_.load(std::memory_order_acquire); }
    // Periods the output asked for that the ring could not fill before the end of the stream.
    std::int64_t dropouts() const { return dropouts_.load(std::memory_order_relaxed); }
    // Once the file was found changed on disk since the open, the frames from its start that
    // still play as they did: up to where reads of a truncated file end, none of one written
    // over. -1 while it is as it was. Looked at by the decode thread at each seek, each refill
    // and where the stream ends before the length.
    std::int64_t intactFrames() const { return intactFrames_.load(std::memory_order_acquire); }

private:
    struct Request
    {
        std::uint64_t id = 0;
        std::int64_t frame = -1; // -1: buffer from where the decoder stands
    };

    static void render(void *context, float *out, std::size_t frames);
    static void outputLost(void *context);
    void renderPeriod(float *out, std::size_t frames);

    void decodeLoop();
    std::string serve(const Request &request);
    void decodeChunk();
    // On the decode thread: takes note of a change of the file on disk; `endedAt` is where the
    // stream ended before the length, or -1.
    void noticeFileChange(std::int64_t endedAt);
    std::string requestAndWait(std::int64_t frame);

    // With outputMutex_ held.
    bool endReached() const;
    void pauseLocked();
    // Opens an output where there is none (released at rest, or its device lost); with
    // `retryDevice`, also a device in place of the clock that stands in for a missing one.
    void openOutputLocked(bool retryDevice);
    // The decode thread's care of the output: replaces a device lost while playing by a new
    // one, or by the clock while there is none, and releases an output that has rested.
    // Returns when to look again, if ever.
    std::optional<Clock::time_point> tendOutput();

    std::unique_ptr<Decoder> decoder_; // the decode thread's once it runs
    const int sampleRate_;
    const int channels_;
    const std::int64_t lengthFrames_;
    const Clock::duration restDelay_;
    FrameRing ring_;
    // The output wakes the decode thread when the ring falls below this many frames.
    const std::size_t refillMark_;
    const std::size_t prefillFrames_;

    // Written by one thread each, read by the others.
    std::atomic<bool> streamEnded_{false}; // decode thread: the decoder has no more frames
    std::atomic<bool> finished_{false}; // output thread: everything decoded was handed out
    std::atomic<std::int64_t> position_{0}; // output thread: frame of the next sample to hand out
    std::atomic<std::int64_t> handed_{0}; // output thread
    std::atomic<std::int64_t> dropouts_{0}; // output thread
    std::atomic<bool> outputLost_{false}; // output thread, taken by the decode thread
    std::atomic<bool> audible_{false}; // whoever opens an output, under outputMutex_
    std::atomic<std::int64_t> intactFrames_{-1}; // decode thread
    std::int64_t decodedTo_ = 0; // decode thread: the frame the decoder reads next

    // Wakes the decode thread; never blocks, so the output's thread may use it.
    WakeSignal wake_;

    // Requests, between the caller and the decode thread.
    std::mutex requestMutex_;
    std::condition_variable requestDone_;
    Request pending_;
    bool hasPending_ = false;
    std::uint64_t lastRequestId_ = 0;
    std::uint64_t doneRequestId_ = 0;
    std::string doneError_;
    bool quit_ = false;

    // The output, between the caller and the decode thread. Never held while waiting for a
    // request, since the decode thread takes it between requests.
    std::mutex outputMutex_;
    std::unique_ptr<AudioOutput> output_; // null while released at rest
    bool playing_ = false;
    Clock::time_point restingSince_;
    // Playing silently for want of a device (none at the open, or it was lost): the next play
    // tries a device again.
    bool deviceWanted_ = false;

    std::thread thread_;
};

} // namespace sulmarix::detail
