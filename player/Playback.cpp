#include "player/Playback.h"

#include "decoder/Decoder.h"
#include "exercise/Error.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

namespace sulmarix::detail {
namespace {

// Half a second of sound ahead of the output: far more than any stall of the decode thread.
constexpr int RingDivisor = 2;
constexpr std::size_t MinimumRingFrames = 4096;
// At most this much is decoded between two looks at the request queue, so a seek request
// waits for less than a millisecond of decoding.
constexpr std::size_t ChunkFrames = 1024;
// How often a decode thread with a full ring looks again for room.
constexpr auto RefillInterval = std::chrono::milliseconds(5);

} // namespace

Playback::Playback(std::unique_ptr<Decoder> decoder)
    : decoder_(std::move(decoder))
    , sampleRate_(decoder_->sampleRate())
    , channels_(decoder_->channels())
    , lengthFrames_(decoder_->lengthFrames())
    , ring_(std::max(static_cast<std::size_t>(std::max(sampleRate_, 1) / RingDivisor),
                     MinimumRingFrames),
            channels_)
{
    if (sampleRate_ <= 0 || channels_ <= 0)
        throw Error("The file has no sound that can be played");
    output_ = AudioOutput::open(sampleRate_, channels_, &Playback::render, this);
    prefillFrames_ = std::min(2 * output_->periodFrames(), ring_.capacityFrames());
    thread_ = std::thread([this] { decodeLoop(); });
    requestAndWait(-1);
}

Playback::~Playback()
{
    output_.reset();
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    requestReady_.notify_all();
    thread_.join();
}

void Playback::seek(std::int64_t frame)
{
    stop();
    const std::string error = requestAndWait(frame);
    // The output is paused, so nothing reads these until the next play().
    position_.store(frame, std::memory_order_relaxed);
    finished_.store(false, std::memory_order_relaxed);
    if (!error.empty())
        throw DeviceError(error);
}

void Playback::play()
{
    // The end counts once the last frame was handed out, even if the output has not yet asked
    // for the period after it, which is where it notices the end.
    if (playing_ && !finished_.load(std::memory_order_acquire)
        && position_.load(std::memory_order_relaxed) < lengthFrames_)
        return;
    stop();
    if (finished_.load(std::memory_order_acquire)
        || position_.load(std::memory_order_relaxed) >= lengthFrames_)
        seek(0);
    output_->resume();
    playing_ = true;
}

void Playback::stop()
{
    if (!playing_)
        return;
    output_->pause();
    playing_ = false;
}

void Playback::render(void *context, float *out, std::size_t frames)
{
    static_cast<Playback *>(context)->renderPeriod(out, frames);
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
    if (got < frames) {
        const auto channels = static_cast<std::size_t>(channels_);
        std::memset(out + got * channels, 0, (frames - got) * channels * sizeof(float));
        // The end flag is set after the last frame was committed, so with the flag seen and the
        // ring empty, the whole stream has been handed out.
        if (streamEnded_.load(std::memory_order_acquire) && ring_.readableFrames() == 0)
            finished_.store(true, std::memory_order_release);
    }
}

std::string Playback::requestAndWait(std::int64_t frame)
{
    std::unique_lock lock(mutex_);
    const std::uint64_t id = ++lastRequestId_;
    pending_ = Request{id, frame};
    hasPending_ = true;
    requestReady_.notify_all();
    requestDone_.wait(lock, [&] { return doneRequestId_ == id; });
    return doneError_;
}

void Playback::decodeLoop()
{
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (hasPending_) {
            const Request request = pending_;
            hasPending_ = false;
            lock.unlock();
            std::string error = serve(request);
            lock.lock();
            doneRequestId_ = request.id;
            doneError_ = std::move(error);
            requestDone_.notify_all();
            continue;
        }
        if (!streamEnded_.load(std::memory_order_relaxed)
            && ring_.capacityFrames() - ring_.readableFrames() >= ChunkFrames) {
            lock.unlock();
            decodeChunk();
            lock.lock();
            continue;
        }
        requestReady_.wait_for(lock, RefillInterval, [this] { return quit_ || hasPending_; });
    }
}

std::string Playback::serve(const Request &request)
{
    ring_.reset();
    streamEnded_.store(false, std::memory_order_relaxed);
    if (request.frame >= 0) {
        try {
            decoder_->seek(request.frame);
        } catch (const std::exception &e) {
            streamEnded_.store(true, std::memory_order_release);
            const std::string message = e.what();
            return message.empty() ? "The position cannot be reached in the file" : message;
        }
    }
    while (!streamEnded_.load(std::memory_order_relaxed) && ring_.readableFrames() < prefillFrames_)
        decodeChunk();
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
    if (got > 0)
        ring_.commitWrite(got);
    else if (room > 0)
        streamEnded_.store(true, std::memory_order_release);
}

} // namespace sulmarix::detail
