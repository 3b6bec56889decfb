#pragma once

#include "player/AudioOutput.h"
#include "player/WakeSignal.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sulmarix::detail {

// The player's sound output, from one open file to the next: opening it, keeping it, replacing
// it and releasing it. A file attaches itself as the source of the samples; the next file with
// the same rate and channel count plays through the same output, with nothing opened or closed
// in between. Whatever is to be closed (an output that no longer fits, one that rested, a lost
// device, a file that was replaced) is closed on the care's own thread, where no caller waits
// for it. That thread also replaces a device lost while playing and releases an output that has
// rested for the rest delay; it sleeps until woken, so at rest it costs nothing.
//
// One caller (the player's) attaches, plays and stops; the output's thread renders; the care's
// thread tends. The source changes only while the output is paused.
class OutputCare
{
public:
    using Clock = std::chrono::steady_clock;

    OutputCare();
    ~OutputCare();

    OutputCare(const OutputCare &) = delete;
    OutputCare &operator=(const OutputCare &) = delete;

    // Pauses the output and hands its periods to `source` from then on. The output held is kept
    // when it plays at this rate and channel count; otherwise one is opened (a device, else the
    // software clock) and the old one is closed later. `restDelay` is how long the output is
    // kept once nothing plays.
    // `ready`, where given, tells how many frames the source has ready (see AudioOutput).
    void attach(int sampleRate, int channels, AudioOutput::RenderFunction source, void *context,
                Clock::duration restDelay, AudioOutput::AvailableFunction ready = nullptr);
    // Pauses the output if `context` is the source, and forgets it: its render function is not
    // called again.
    void detach(const void *context);

    // Opens an output where there is none (released at rest, or its device lost); with
    // `retryDevice`, also a device in place of the clock that stands in for a missing one.
    void prepare(bool retryDevice);
    // prepare(true), then resumes.
    void resume();
    // Returns once the render function is not running and will not be called until resume().
    void pause();
    bool playing();

    // True when the last output opened reaches a real sound device; it stays as it was while
    // the output is released at rest.
    bool audible() const { return audible_.load(std::memory_order_acquire); }
    bool holdsOutput();

    // What the sound settings show for the stream: the open file's name, for the outputs held
    // and opened from now on.
    void setMediaName(std::string name);

    // Destroyed later on the care's thread.
    void closeLater(std::shared_ptr<void> thing);

private:
    static void render(void *context, float *out, std::size_t frames);
    static std::size_t available(void *context);
    AudioOutput::Client client();
    static void outputLost(void *context);

    void run();
    // With mutex_ held.
    void openLocked(bool retryDevice);
    void replaceLostLocked();
    void pauseLocked();

    // The source, read by the output's thread; changed only while it is paused.
    AudioOutput::RenderFunction sourceRender_ = nullptr;
    void *sourceContext_ = nullptr;
    AudioOutput::AvailableFunction sourceAvailable_ = nullptr;

    std::atomic<bool> outputLost_{false}; // output thread, taken by the care's thread
    std::atomic<bool> audible_{false}; // whoever opens an output, under mutex_
    WakeSignal wake_;

    std::mutex mutex_;
    std::unique_ptr<AudioOutput> output_; // null while released at rest
    int sampleRate_ = 0;
    int channels_ = 0;
    std::string mediaName_;
    bool playing_ = false;
    // Playing silently for want of a device (none at the open, or it was lost): the next play
    // tries a device again.
    bool deviceWanted_ = false;
    Clock::duration restDelay_{};
    Clock::time_point restingSince_;
    std::vector<std::shared_ptr<void>> toClose_;
    bool quit_ = false;

    std::thread thread_;
};

} // namespace sulmarix::detail
