#include "player/OutputCare.h"

#include <pthread.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

namespace sulmarix::detail {

OutputCare::OutputCare()
    : thread_([this] { run(); })
{ }

OutputCare::~OutputCare()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify();
    thread_.join();
    output_.reset();
}

void OutputCare::attach(int sampleRate, int channels, AudioOutput::RenderFunction source,
                        void *context, Clock::duration restDelay,
                        AudioOutput::AvailableFunction ready)
{
    std::lock_guard lock(mutex_);
    pauseLocked();
    if (output_ && (sampleRate != sampleRate_ || channels != channels_)) {
        toClose_.push_back(std::move(output_));
        wake_.notify();
    }
    sampleRate_ = sampleRate;
    channels_ = channels;
    restDelay_ = restDelay;
    sourceRender_ = source;
    sourceContext_ = context;
    sourceAvailable_ = ready;
    if (!output_)
        deviceWanted_ = false;
    openLocked(false);
    // A kept output has rested since the last file stopped: the rest starts anew.
    restingSince_ = Clock::now();
}

void OutputCare::detach(const void *context)
{
    std::lock_guard lock(mutex_);
    if (sourceContext_ != context)
        return;
    pauseLocked();
    sourceRender_ = nullptr;
    sourceContext_ = nullptr;
    sourceAvailable_ = nullptr;
}

void OutputCare::setMediaName(std::string name)
{
    std::lock_guard lock(mutex_);
    mediaName_ = std::move(name);
    if (output_)
        output_->setMediaName(mediaName_);
}

void OutputCare::prepare(bool retryDevice)
{
    std::lock_guard lock(mutex_);
    openLocked(retryDevice);
}

void OutputCare::resume()
{
    std::lock_guard lock(mutex_);
    openLocked(true);
    output_->resume();
    playing_ = true;
}

void OutputCare::pause()
{
    std::lock_guard lock(mutex_);
    pauseLocked();
}

bool OutputCare::playing()
{
    std::lock_guard lock(mutex_);
    return playing_;
}

bool OutputCare::holdsOutput()
{
    std::lock_guard lock(mutex_);
    return output_ != nullptr;
}

void OutputCare::closeLater(std::shared_ptr<void> thing)
{
    {
        std::lock_guard lock(mutex_);
        toClose_.push_back(std::move(thing));
    }
    wake_.notify();
}

void OutputCare::render(void *context, float *out, std::size_t frames)
{
    auto *self = static_cast<OutputCare *>(context);
    if (self->sourceRender_ != nullptr)
        self->sourceRender_(self->sourceContext_, out, frames);
    else
        std::memset(out, 0, frames * static_cast<std::size_t>(self->channels_) * sizeof(float));
}

std::size_t OutputCare::available(void *context)
{
    const auto *self = static_cast<const OutputCare *>(context);
    if (self->sourceAvailable_ != nullptr)
        return self->sourceAvailable_(self->sourceContext_);
    // A source that does not say, or none (silence): as much as the output has room for.
    return SIZE_MAX;
}

AudioOutput::Client OutputCare::client()
{
    return {&OutputCare::render, &OutputCare::outputLost, this, &OutputCare::available};
}

void OutputCare::outputLost(void *context)
{
    auto *self = static_cast<OutputCare *>(context);
    self->outputLost_.store(true, std::memory_order_release);
    self->wake_.notify();
}

void OutputCare::pauseLocked()
{
    if (!playing_)
        return;
    output_->pause();
    playing_ = false;
    restingSince_ = Clock::now();
    // The care's thread sleeps without a deadline while sound plays: let it start counting.
    wake_.notify();
}

void OutputCare::openLocked(bool retryDevice)
{
    const AudioOutput::Client client = this->client();
    // Only while paused: no period is rendered while outputs change hands. A lost device is
    // closed here and now, before a new one is tried: SDL's audio starts anew, and connects to
    // the server again, only once no device of it is open.
    if (output_ && output_->lost()) {
        output_.reset();
        deviceWanted_ = true;
    }
    if (output_ && deviceWanted_ && retryDevice) {
        if (auto device = AudioOutput::openDevice(sampleRate_, channels_, client, mediaName_)) {
            toClose_.push_back(std::move(output_));
            output_ = std::move(device);
            deviceWanted_ = false;
            wake_.notify();
        }
    }
    if (!output_) {
        // Without a device the clock stands in, and the next play tries one again: a device
        // plugged in or a sound server started after the open is then heard.
        output_ = AudioOutput::openDevice(sampleRate_, channels_, client, mediaName_);
        deviceWanted_ = !output_;
        if (!output_)
            output_ = AudioOutput::openClock(sampleRate_, channels_, client);
        restingSince_ = Clock::now();
        wake_.notify();
    }
    audible_.store(output_->audible(), std::memory_order_release);
}

void OutputCare::replaceLostLocked()
{
    if (!output_ || !output_->lost())
        return;
    // Go on silently, in real time, from the very frame the device stopped at, while the lost
    // device is closed and a new one is tried.
    const AudioOutput::Client client = this->client();
    auto clock = AudioOutput::openClock(sampleRate_, channels_, client);
    output_->pause();
    if (playing_)
        clock->resume();
    output_ = std::move(clock);
    audible_.store(false, std::memory_order_release);
    deviceWanted_ = true;
    if (auto device = AudioOutput::openDevice(sampleRate_, channels_, client, mediaName_)) {
        output_->pause();
        if (playing_)
            device->resume();
        output_ = std::move(device);
        deviceWanted_ = false;
        audible_.store(output_->audible(), std::memory_order_release);
    }
}

void OutputCare::run()
{
    pthread_setname_np(pthread_self(), "sulmarix-output");
    for (;;) {
        // Taken before looking at anything, so that no wake-up after the look is missed.
        const std::uint32_t ticket = wake_.ticket();
        std::vector<std::shared_ptr<void>> closing;
        {
            std::lock_guard lock(mutex_);
            closing.swap(toClose_);
        }
        // Closed first, so that a lost device replaced below is the last one of SDL's open.
        closing.clear();
        std::optional<Clock::time_point> deadline;
        bool quit = false;
        {
            std::lock_guard lock(mutex_);
            if (outputLost_.exchange(false, std::memory_order_acquire))
                replaceLostLocked();
            if (output_ && !playing_) {
                // Nothing has played for the rest delay: a paused device would go on waking the
                // process many times a second to be fed silence.
                const Clock::time_point release = restingSince_ + restDelay_;
                if (Clock::now() >= release)
                    closing.push_back(std::move(output_));
                else
                    deadline = release;
            }
            quit = quit_ && toClose_.empty();
        }
        closing.clear();
        if (quit)
            break;
        if (deadline)
            wake_.waitUntil(ticket, *deadline);
        else
            wake_.wait(ticket);
    }
    AudioOutput::releaseThread();
}

} // namespace sulmarix::detail
