#include "player/Playback.h"

#include "decoder/Decoder.h"
#include "exercise/PortErrors.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <pthread.h>

namespace sulmarix::detail {
namespace {

// Half a second of sound ahead of the output: far more than any stall of the decode thread.
constexpr int RingDivisor = 2;
constexpr std::size_t MinimumRingFrames = 4096;
// At most this much is decoded between two looks at the request queue, so a seek request
// waits for less than a millisecond of decoding.
constexpr std::size_t ChunkFrames = 1024;

} // namespace

Playback::Playback(std::unique_ptr<Decoder> decoder, Clock::duration restDelay)
    : decoder_(std::move(decoder))
    , sampleRate_(decoder_->sampleRate())
    , channels_(decoder_->channels())
    , lengthFrames_(decoder_->lengthFrames())
    , restDelay_(restDelay)
    , ring_(std::max(static_cast<std::size_t>(std::max(sampleRate_, 1) / RingDivisor),
                     MinimumRingFrames),
            channels_)
    , refillMark_(ring_.capacityFrames() / 2)
    , prefillFrames_(std::min(2 * AudioOutput::periodFor(sampleRate_), ring_.capacityFrames()))
{
    if (sampleRate_ <= 0 || channels_ <= 0)
        throw Error("В файле нет звука, который можно воспроизвести");
    {
        std::lock_guard lock(outputMutex_);
        openOutputLocked(false);
    }
    // The first request is there before the decode thread starts: one taken after it had begun
    // filling the ring on its own would empty the ring and lose the start of the file.
    {
        std::lock_guard lock(requestMutex_);
        pending_ = Request{++lastRequestId_, -1};
        hasPending_ = true;
    }
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "sulmarix-decode");
        decodeLoop();
        AudioOutput::releaseThread();
    });
    std::unique_lock lock(requestMutex_);
    requestDone_.wait(lock, [this] { return doneRequestId_ == lastRequestId_; });
}

Playback::~Playback()
{
    {
        std::lock_guard lock(requestMutex_);
        quit_ = true;
    }
    wake_.notify();
    thread_.join();
    output_.reset();
}

void Playback::seek(std::int64_t frame)
{
    stop();
    const std::string error = requestAndWait(frame);
    // The output is paused, so nothing reads these until the next play().
    position_.store(frame, std::memory_order_relaxed);
    finished_.store(false, std::memory_order_relaxed);
    {
        std::lock_guard lock(outputMutex_);
        openOutputLocked(false);
    }
    if (!error.empty())
        throw DeviceError(error);
}

void Playback::play()
{
    bool restart = false;
    {
        std::lock_guard lock(outputMutex_);
        if (playing_ && !endReached())
            return;
        pauseLocked();
        restart = endReached();
    }
    if (restart)
        seek(0);
    std::lock_guard lock(outputMutex_);
    openOutputLocked(true);
    output_->resume();
    playing_ = true;
}

void Playback::stop()
{
    std::lock_guard lock(outputMutex_);
    pauseLocked();
}

bool Playback::holdsOutput()
{
    std::lock_guard lock(outputMutex_);
    return output_ != nullptr;
}

bool Playback::endReached() const
{
    // The end counts once the last frame was handed out, even if the output has not yet asked
    // for the period after it, which is where it notices the end.
    return finished_.load(std::memory_order_acquire)
           || position_.load(std::memory_order_relaxed) >= lengthFrames_;
}

void Playback::pauseLocked()
{
    if (!playing_)
        return;
    output_->pause();
    playing_ = false;
    restingSince_ = Clock::now();
    // The decode thread sleeps without a deadline while sound plays: let it start counting.
    wake_.notify();
}

void Playback::openOutputLocked(bool retryDevice)
{
    const AudioOutput::Client client{&Playback::render, &Playback::outputLost, this};
    // Only while paused: no period is rendered while outputs change hands.
    if (output_ && output_->lost()) {
        output_.reset();
        deviceWanted_ = true;
    }
    if (output_ && deviceWanted_ && retryDevice) {
        if (auto device = AudioOutput::openDevice(sampleRate_, channels_, client)) {
            output_ = std::move(device);
            deviceWanted_ = false;
        }
    }
    if (!output_) {
        // Without a device the clock stands in, and the next play tries one again: a device
        // plugged in or a sound server started after the open is then heard.
        output_ = AudioOutput::openDevice(sampleRate_, channels_, client);
        deviceWanted_ = !output_;
        if (!output_)
            output_ = AudioOutput::openClock(sampleRate_, channels_, client);
        restingSince_ = Clock::now();
        wake_.notify();
    }
    audible_.store(output_->audible(), std::memory_order_release);
}

std::optional<Playback::Clock::time_point> Playback::tendOutput()
{
    std::lock_guard lock(outputMutex_);
    if (outputLost_.exchange(false, std::memory_order_acquire) && output_ && output_->lost()) {
        // Go on silently, in real time, from the very frame the device stopped at, while the
        // lost device is closed and a new one is tried: SDL's audio starts anew, and connects to
        // the server again, only once no device of it is open.
        const AudioOutput::Client client{&Playback::render, &Playback::outputLost, this};
        auto clock = AudioOutput::openClock(sampleRate_, channels_, client);
        output_->pause();
        if (playing_)
            clock->resume();
        output_ = std::move(clock);
        audible_.store(false, std::memory_order_release);
        deviceWanted_ = true;
        if (auto device = AudioOutput::openDevice(sampleRate_, channels_, client)) {
            output_->pause();
            if (playing_)
                device->resume();
            output_ = std::move(device);
            deviceWanted_ = false;
            audible_.store(output_->audible(), std::memory_order_release);
        }
    }
    if (!output_ || playing_)
        return std::nullopt;
    const Clock::time_point release = restingSince_ + restDelay_;
    if (Clock::now() < release)
        return release;
    // Nothing has played for the rest delay: a paused device would go on waking the process
    // many times a second to be fed silence.
    output_.reset();
    return std::nullopt;
}

void Playback::render(void *context, float *out, std::size_t frames)
{
    static_cast<Playback *>(context)->renderPeriod(out, frames);
}

void Playback::outputLost(void *context)
{
    auto *self = static_cast<Playback *>(context);
    self->outputLost_.store(true, std::memory_order_release);
    self->wake_.notify();
}

void Playback::renderPeriod(float *out, std::size_t frames)
{
    const std::size_t got = ring_.read(out, frames);
    if (got > 0) {
        const auto count = static_cast<std::int64_t>(got);
        position_.store(position_.load(std::memory_order_relaxed) + count,
                        std::memory_order_relaxed);
        // Released after the position, so whoever sees these frames counted sees the position too.
        handed_.store(handed_.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }
    const std::size_t left = ring_.readableFrames();
    // The decode thread sleeps only with a full ring, so it is woken once per refill: when this
    // period took the ring below the mark.
    if (left < refillMark_ && left + got >= refillMark_)
        wake_.notify();
    if (got < frames) {
        const auto channels = static_cast<std::size_t>(channels_);
        std::memset(out + got * channels, 0, (frames - got) * channels * sizeof(float));
        // The end flag is set after the last frame was committed, so with the flag seen and the
        // ring empty, the whole stream has been handed out.
        if (streamEnded_.load(std::memory_order_acquire)) {
            if (ring_.readableFrames() == 0)
                finished_.store(true, std::memory_order_release);
        } else {
            dropouts_.store(dropouts_.load(std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
            wake_.notify();
        }
    }
}

std::string Playback::requestAndWait(std::int64_t frame)
{
    std::unique_lock lock(requestMutex_);
    const std::uint64_t id = ++lastRequestId_;
    pending_ = Request{id, frame};
    hasPending_ = true;
    wake_.notify();
    requestDone_.wait(lock, [&] { return doneRequestId_ == id; });
    return doneError_;
}

void Playback::decodeLoop()
{
    for (;;) {
        // Taken before looking at anything, so that no wake-up after the look is missed.
        const std::uint32_t ticket = wake_.ticket();
        std::optional<Request> request;
        {
            std::lock_guard lock(requestMutex_);
            if (quit_)
                return;
            if (hasPending_) {
                request = pending_;
                hasPending_ = false;
            }
        }
        if (request) {
            std::string error = serve(*request);
            {
                std::lock_guard lock(requestMutex_);
                doneRequestId_ = request->id;
                doneError_ = std::move(error);
            }
            requestDone_.notify_all();
            continue;
        }
        if (outputLost_.load(std::memory_order_relaxed))
            tendOutput();
        if (!streamEnded_.load(std::memory_order_relaxed)
            && ring_.capacityFrames() - ring_.readableFrames() >= ChunkFrames) {
            decodeChunk();
            continue;
        }
        // Once per refill: a file written over in place reads on without a fault.
        noticeFileChange(-1);
        if (const auto deadline = tendOutput())
            wake_.waitUntil(ticket, *deadline);
        else
            wake_.wait(ticket);
    }
}

std::string Playback::serve(const Request &request)
{
    ring_.reset();
    streamEnded_.store(false, std::memory_order_relaxed);
    if (request.frame >= 0) {
        decodedTo_ = request.frame;
        try {
            decoder_->seek(request.frame);
        } catch (const std::exception &e) {
            streamEnded_.store(true, std::memory_order_release);
            noticeFileChange(request.frame);
            const std::string message = e.what();
            return message.empty() ? "Не удаётся перейти к этому месту файла" : message;
        }
    }
    while (!streamEnded_.load(std::memory_order_relaxed) && ring_.readableFrames() < prefillFrames_)
        decodeChunk();
    // The player's seek returns after this: what it finds is known before the play.
    noticeFileChange(-1);
    return {};
}

void Playback::decodeChunk()
{
    std::size_t room = 0;
    float *region = ring_.writeRegion(room);
    std::size_t got = 0;
    if (room > 0) {
        try {
            got = decoder_->read(region, std::min(room, ChunkFrames));
        } catch (const std::exception &) {
            // Whatever can no longer be decoded ends the stream, quietly.
            got = 0;
        }
        got = std::min(got, room);
    }
    if (got > 0) {
        ring_.commitWrite(got);
        decodedTo_ += static_cast<std::int64_t>(got);
    } else if (room > 0) {
        streamEnded_.store(true, std::memory_order_release);
        if (decodedTo_ < lengthFrames_)
            noticeFileChange(decodedTo_);
    }
}

void Playback::noticeFileChange(std::int64_t endedAt)
{
    std::int64_t intact = -1;
    switch (decoder_->fileChange()) {
    case FileChange::None:
        // A stream that ends early in a file as it was is the decoder's matter.
        return;
    case FileChange::Rewritten:
        intact = 0;
        break;
    case FileChange::Shrunk:
        // What is left plays as it did, up to where reads now end; until one gets there, that
        // is not known.
        if (endedAt < 0)
            return;
        intact = endedAt;
        break;
    }
    const std::int64_t known = intactFrames_.load(std::memory_order_relaxed);
    if (known < 0 || intact < known)
        intactFrames_.store(intact, std::memory_order_release);
}

} // namespace sulmarix::detail
