#pragma once

#include "player/FrameRing.h"
#include "player/OutputCare.h"
#include "player/WakeSignal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sulmarix {
class Decoder;
}

namespace sulmarix::detail {

// One open file being played. Three threads share it, each with its own part:
// - the caller (the window thread) runs seek/play/stop;
// - the decode thread owns the decoder and is the ring's only producer. It keeps the ring full
//   on its own, as fast as the decoder goes, so sound never runs dry while the caller is blocked
//   or the disk stalls, and serves seek requests. It sleeps until woken: by a request, or by the
//   output once the ring is half empty;
// - the output's thread runs render(), the ring's only consumer.
// The ring is emptied only while the output is paused, by the decode thread serving a request
// that the caller makes and waits for, so no side ever sees it change under its hands. The
// output itself is the care's (OutputCare), which outlives the file.
class Playback
{
public:
    using Clock = std::chrono::steady_clock;

    // Attaches itself to the care's output (paused) and buffers the start of the file. The output
    // is kept for `restDelay` once nothing plays.
    Playback(std::unique_ptr<Decoder> decoder, OutputCare &care, Clock::duration restDelay);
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

    // Frames the ring holds, and how many it can hold: what is decoded ahead of the output.
    std::size_t bufferedFrames() const { return ring_.readableFrames(); }
    std::size_t bufferFrames() const { return ring_.capacityFrames(); }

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
    static std::size_t available(void *context);
    void renderPeriod(float *out, std::size_t frames);

    void decodeLoop();
    std::string serve(const Request &request);
    void decodeChunk();
    // On the decode thread: takes note of a change of the file on disk; `endedAt` is where the
    // stream ended before the length, or -1.
    void noticeFileChange(std::int64_t endedAt);
    std::string requestAndWait(std::int64_t frame);

    bool endReached() const;

    std::unique_ptr<Decoder> decoder_; // the decode thread's once it runs
    OutputCare &care_;
    const int sampleRate_;
    const int channels_;
    const std::int64_t lengthFrames_;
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

    std::thread thread_;
};

} // namespace sulmarix::detail
