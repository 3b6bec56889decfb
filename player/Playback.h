#pragma once

#include "player/AudioOutput.h"
#include "player/FrameRing.h"

#include <atomic>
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
// - the caller (the window thread) runs seek/play/stop and owns `playing_`;
// - the decode thread owns the decoder and is the ring's only producer; it keeps the ring full
//   on its own, so sound never runs dry while the caller is blocked, and serves seek requests;
// - the output's thread runs render(), the ring's only consumer.
// The ring is emptied only while the output is paused, by the decode thread serving a request
// that the caller makes and waits for, so no side ever sees it change under its hands.
class Playback
{
public:
    // Opens the output (paused) and waits until the start of the file is buffered.
    explicit Playback(std::unique_ptr<Decoder> decoder);
    ~Playback();

    Playback(const Playback &) = delete;
    Playback &operator=(const Playback &) = delete;

    int sampleRate() const { return sampleRate_; }
    std::int64_t lengthFrames() const { return lengthFrames_; }

    // Stops playback, moves to `frame` (0 <= frame <= lengthFrames()) and waits until a few
    // periods from there are buffered. Throws DeviceError if the decoder cannot get there.
    void seek(std::int64_t frame);
    // Resumes from the current position; from the start when the position is at the end.
    void play();
    // Pauses the output; the frames not yet handed to it stay buffered for the next play().
    void stop();

    // True when the output reaches a real sound device rather than playing silently.
    bool audible() const { return output_->audible(); }

    // File frames handed to the output since the file was opened.
    std::int64_t handedFrames() const { return handed_.load(std::memory_order_acquire); }

private:
    struct Request
    {
        std::uint64_t id = 0;
        std::int64_t frame = -1; // -1: buffer from where the decoder stands
    };

    static void render(void *context, float *out, std::size_t frames);
    void renderPeriod(float *out, std::size_t frames);

    void decodeLoop();
    std::string serve(const Request &request);
    void decodeChunk();
    std::string requestAndWait(std::int64_t frame);

    std::unique_ptr<Decoder> decoder_; // the decode thread's once it runs
    const int sampleRate_;
    const int channels_;
    const std::int64_t lengthFrames_;
    FrameRing ring_;
    std::size_t prefillFrames_ = 0;

    // Shared with the output thread.
    std::atomic<bool> streamEnded_{false}; // decode thread: the decoder has no more frames
    std::atomic<bool> finished_{false}; // output thread: everything decoded was handed out
    std::atomic<std::int64_t> position_{0}; // frame of the next sample to hand out
    std::atomic<std::int64_t> handed_{0};

    // Between the caller and the decode thread.
    std::mutex mutex_;
    std::condition_variable requestReady_;
    std::condition_variable requestDone_;
    Request pending_;
    bool hasPending_ = false;
    std::uint64_t lastRequestId_ = 0;
    std::uint64_t doneRequestId_ = 0;
    std::string doneError_;
    bool quit_ = false;

    // The caller's.
    bool playing_ = false;

    std::unique_ptr<AudioOutput> output_;
    std::thread thread_;
};

} // namespace sulmarix::detail
