#include "player/Playback.h"

#include "decoder/Decoder.h"
#include "exercise/PortErrors.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include <pthread.h>

namespace sulmarix::detail {
namespace {

// Seconds of sound decoded ahead of the output: the ring is refilled once half of it has played,
// so whatever stalls the decode thread (a busy disk, a busy processor) for less than half of it
// is never heard. Rounded up to a power of two frames: 4 to 8 seconds.
constexpr std::size_t RingSeconds = 4;
constexpr std::size_t MinimumRingFrames = 4096;
// Files of many channels are held to fewer seconds, so that no ring passes this many samples.
constexpr std::size_t MaximumRingSamples = std::size_t{8} << 20;
// At most this much is decoded between two looks at the request queue, so a seek request
// waits for less than a millisecond of decoding.
constexpr std::size_t ChunkFrames = 1024;
// Decoded before a seek returns: enough for the output's first periods, while the rest of the
// ring is filled behind them.
constexpr std::size_t PrefillPeriods = 4;

std::size_t RingFrames(int sampleRate, int channels)
{
    const auto rate = static_cast<std::size_t>(std::max(sampleRate, 1));
    const auto width = static_cast<std::size_t>(std::max(channels, 1));
    return std::clamp(rate * RingSeconds, MinimumRingFrames,
                      std::max(MaximumRingSamples / width, MinimumRingFrames));
}

} // namespace

Playback::Playback(std::unique_ptr<Decoder> decoder, OutputCare &care, Clock::duration restDelay)
    : decoder_(std::move(decoder))
    , care_(care)
    , sampleRate_(decoder_->sampleRate())
    , channels_(decoder_->channels())
    , lengthFrames_(decoder_->lengthFrames())
    , ring_(RingFrames(sampleRate_, channels_), channels_)
    , refillMark_(ring_.capacityFrames() / 2)
    , prefillFrames_(std::min(PrefillPeriods * AudioOutput::periodFor(sampleRate_),
                              ring_.capacityFrames()))
{
    if (sampleRate_ <= 0 || channels_ <= 0)
        throw Error("В файле нет звука, который можно воспроизвести");
    care_.attach(sampleRate_, channels_, &Playback::render, this, restDelay, &Playback::available);
    // The start is buffered here, before the decode thread takes the decoder over: the open
    // waits for no other thread to be scheduled.
    serve(Request{});
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "sulmarix-decode");
        decodeLoop();
    });
}

Playback::~Playback()
{
    care_.detach(this);
    {
        std::lock_guard lock(requestMutex_);
        quit_ = true;
    }
    wake_.notify();
    thread_.join();
}

void Playback::seek(std::int64_t frame)
{
    stop();
    const std::string error = requestAndWait(frame);
    // The output is paused, so nothing reads these until the next play().
    position_.store(frame, std::memory_order_relaxed);
    finished_.store(false, std::memory_order_relaxed);
    care_.prepare(false);
    if (!error.empty())
        throw DeviceError(error);
}

void Playback::play()
{
    if (care_.playing() && !endReached())
        return;
    care_.pause();
    if (endReached())
        seek(0);
    care_.resume();
}

void Playback::stop()
{
    care_.pause();
}

bool Playback::endReached() const
{
    // The end counts once the last frame was handed out, even if the output has not yet asked
    // for the period after it, which is where it notices the end.
    return finished_.load(std::memory_order_acquire)
           || position_.load(std::memory_order_relaxed) >= lengthFrames_;
}

void Playback::render(void *context, float *out, std::size_t frames)
{
    static_cast<Playback *>(context)->renderPeriod(out, frames);
}

std::size_t Playback::available(void *context)
{
    return static_cast<const Playback *>(context)->ring_.readableFrames();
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
        if (!streamEnded_.load(std::memory_order_relaxed)
            && ring_.capacityFrames() - ring_.readableFrames() >= ChunkFrames) {
            decodeChunk();
            continue;
        }
        // Once per refill: a file written over in place reads on without a fault.
        noticeFileChange(-1);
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
