#include "player/Playback.h"

#include "decoder/Decoder.h"
#include "exercise/PortErrors.h"

#include <algorithm>
#include <cstring>
#include <exception>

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
// At most this much is decoded between two looks at the requests, so a request waits for less
// than a millisecond of decoding.
constexpr std::size_t ChunkFrames = 1024;
// Decoded before a seek is served: enough for the output's first periods, while the rest of the
// ring is filled behind them.
constexpr std::size_t PrefillPeriods = 4;

std::size_t RingFrames(int sampleRate, int channels)
{
    const auto rate = static_cast<std::size_t>(std::max(sampleRate, 1));
    const auto width = static_cast<std::size_t>(std::max(channels, 1));
    return std::clamp(rate * RingSeconds, MinimumRingFrames,
                      std::max(MaximumRingSamples / width, MinimumRingFrames));
}

void Silence(float *out, std::size_t frames, int channels)
{
    std::memset(out, 0, frames * static_cast<std::size_t>(channels) * sizeof(float));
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
    // waits for no other thread to be scheduled. It is request 0, the one the output wants.
    serveSeek(SeekRequest{});
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "sulmarix-decode");
        decodeLoop();
    });
}

Playback::~Playback()
{
    care_.detach(this);
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify();
    thread_.join();
}

void Playback::seek(std::int64_t frame)
{
    stop();
    // The output is paused, so nothing reads these until the next play().
    position_.store(frame, std::memory_order_relaxed);
    finished_.store(false, std::memory_order_relaxed);
    late_.store(false, std::memory_order_relaxed);
    silenced_.store(false, std::memory_order_relaxed);
    {
        std::lock_guard lock(mutex_);
        const Region *region = region_.get();
        const bool inRegion = region != nullptr && regionStatus_.state != RegionState::Reading
                              && region->from <= frame && frame < region->to;
        // Whatever the outcome, no frame in the ring is for this seek.
        const std::uint64_t number = ++lastSeek_;
        wanted_.store(number, std::memory_order_release);
        if (inRegion) {
            playing_ = region_;
            source_.store(region, std::memory_order_relaxed);
            regionFrame_.store(frame, std::memory_order_relaxed);
        } else {
            playing_.reset();
            source_.store(nullptr, std::memory_order_relaxed);
            pendingSeek_ = SeekRequest{number, frame};
        }
    }
    wake_.notify();
    care_.prepare(false);
}

void Playback::play()
{
    if (care_.playing() && !endReached())
        return;
    care_.pause();
    if (endReached())
        seek(0);
    if (source_.load(std::memory_order_relaxed) == nullptr) {
        // A seek outside a region that the file answers at once plays at once; one that waits
        // on the storage is not waited for.
        std::unique_lock lock(mutex_);
        servedChanged_.wait_for(lock, StartGrace, [this] {
            return quit_
                   || served_.load(std::memory_order_acquire)
                              == wanted_.load(std::memory_order_relaxed);
        });
    }
    starting_.store(true, std::memory_order_relaxed);
    care_.resume();
}

void Playback::stop()
{
    care_.pause();
}

void Playback::prepare(std::int64_t from, std::int64_t to)
{
    from = std::clamp<std::int64_t>(from, 0, lengthFrames_);
    to = std::clamp<std::int64_t>(to, from, lengthFrames_);
    const auto samples =
            static_cast<std::uint64_t>(to - from) * static_cast<std::uint64_t>(channels_);
    {
        std::lock_guard lock(mutex_);
        const std::uint64_t number = ++lastPrepare_;
        pendingPrepare_.reset();
        // The last region stays playable where the output plays from it until the next seek.
        region_.reset();
        if (to == from) {
            regionStatus_ = RegionStatus{RegionState::None};
            return;
        }
        if (samples > MaxRegionSamples) {
            regionStatus_ = RegionStatus{RegionState::Unheld};
            return;
        }
        regionStatus_ = RegionStatus{RegionState::Reading};
        pendingPrepare_ = PrepareRequest{number, from, to};
    }
    wake_.notify();
}

Playback::RegionStatus Playback::regionStatus() const
{
    std::lock_guard lock(mutex_);
    return regionStatus_;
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
    const auto &self = *static_cast<const Playback *>(context);
    if (const Region *region = self.source_.load(std::memory_order_relaxed)) {
        const std::int64_t left = region->to - self.regionFrame_.load(std::memory_order_relaxed);
        return static_cast<std::size_t>(std::max<std::int64_t>(left, 0));
    }
    if (self.silenced_.load(std::memory_order_relaxed))
        return 0;
    if (self.served_.load(std::memory_order_acquire)
        != self.wanted_.load(std::memory_order_relaxed))
        // Not yet read: a play's first period is still rendered, to find its sound missing.
        return self.starting_.load(std::memory_order_relaxed) ? 1 : 0;
    return self.ring_.readableFrames();
}

void Playback::renderPeriod(float *out, std::size_t frames)
{
    const bool first = starting_.exchange(false, std::memory_order_relaxed);
    std::size_t got = 0;
    if (source_.load(std::memory_order_relaxed) != nullptr) {
        got = renderFromRegion(out, frames);
    } else if (!silenced_.load(std::memory_order_relaxed)) {
        // The ring holds frames of the request the caller made last, or of none.
        if (served_.load(std::memory_order_acquire) == wanted_.load(std::memory_order_relaxed)) {
            got = renderFromRing(out, frames);
        } else if (first) {
            // Not yet read: this play stays silent rather than start late.
            silenced_.store(true, std::memory_order_relaxed);
            late_.store(true, std::memory_order_release);
        }
    }
    if (got > 0) {
        const auto count = static_cast<std::int64_t>(got);
        position_.store(position_.load(std::memory_order_relaxed) + count,
                        std::memory_order_relaxed);
        // Released after the position, so whoever sees these frames counted sees the position too.
        handed_.store(handed_.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }
    if (got < frames)
        Silence(out + got * static_cast<std::size_t>(channels_), frames - got, channels_);
}

std::size_t Playback::renderFromRegion(float *out, std::size_t frames)
{
    const Region &region = *source_.load(std::memory_order_relaxed);
    const std::int64_t frame = regionFrame_.load(std::memory_order_relaxed);
    const auto count = static_cast<std::size_t>(
            std::clamp<std::int64_t>(region.to - frame, 0, static_cast<std::int64_t>(frames)));
    const auto width = static_cast<std::size_t>(channels_);
    if (count > 0) {
        std::memcpy(out,
                    region.samples.data() + static_cast<std::size_t>(frame - region.from) * width,
                    count * width * sizeof(float));
        regionFrame_.store(frame + static_cast<std::int64_t>(count), std::memory_order_relaxed);
    }
    // A region that reaches the end of the file ends the play there; one that ends before it
    // goes on in silence until the stop that the plan gives it.
    if (count < frames && region.to >= lengthFrames_)
        finished_.store(true, std::memory_order_release);
    return count;
}

std::size_t Playback::renderFromRing(float *out, std::size_t frames)
{
    const std::size_t got = ring_.read(out, frames);
    const std::size_t left = ring_.readableFrames();
    // The decode thread sleeps only with a full ring, so it is woken once per refill: when this
    // period took the ring below the mark.
    if (left < refillMark_ && left + got >= refillMark_)
        wake_.notify();
    if (got < frames) {
        // The end flag is set after the last frame was committed, so with the flag seen and the
        // ring empty, the whole stream has been handed out.
        if (streamEnded_.load(std::memory_order_acquire)) {
            if (ring_.readableFrames() == 0)
                finished_.store(true, std::memory_order_release);
        } else {
            dropouts_.store(dropouts_.load(std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
            late_.store(true, std::memory_order_release);
            wake_.notify();
        }
    }
    return got;
}

void Playback::decodeLoop()
{
    for (;;) {
        // Taken before looking at anything, so that no wake-up after the look is missed.
        const std::uint32_t ticket = wake_.ticket();
        std::optional<PrepareRequest> prepare;
        std::optional<SeekRequest> seek;
        {
            std::lock_guard lock(mutex_);
            if (quit_)
                return;
            // A region is read first: the plan needs it before its tick, and a seek that waits
            // behind it has already missed its start.
            if (pendingPrepare_)
                prepare.swap(pendingPrepare_);
            else if (pendingSeek_)
                seek.swap(pendingSeek_);
        }
        if (prepare) {
            readRegion(*prepare);
            continue;
        }
        if (seek) {
            serveSeek(*seek);
            continue;
        }
        // The ring is refilled only for the request the output wants from it.
        if (served_.load(std::memory_order_relaxed) == wanted_.load(std::memory_order_acquire)
            && !streamEnded_.load(std::memory_order_relaxed)
            && ring_.capacityFrames() - ring_.readableFrames() >= ChunkFrames) {
            decodeChunk();
            continue;
        }
        // Once per refill: a file written over in place reads on without a fault.
        noticeFileChange(-1);
        wake_.wait(ticket);
    }
}

void Playback::serveSeek(const SeekRequest &request)
{
    // The output reads the ring only while this request is the one wanted, and it is not yet
    // served: nothing reads the ring while it is emptied.
    ring_.reset();
    ringNext_ = request.frame;
    streamEnded_.store(false, std::memory_order_relaxed);
    bool reached = true;
    if (decodedTo_ != request.frame) {
        try {
            decoder_->seek(request.frame);
            decodedTo_ = request.frame;
        } catch (const std::exception &) {
            // Where the decoder cannot go, the stream has ended: the play there is silent.
            decodedTo_ = -1;
            streamEnded_.store(true, std::memory_order_release);
            noticeFileChange(request.frame);
            reached = false;
        }
    }
    while (reached && !streamEnded_.load(std::memory_order_relaxed)
           && ring_.readableFrames() < prefillFrames_)
        decodeChunk();
    // What the read found is known before the output plays it.
    noticeFileChange(-1);
    {
        std::lock_guard lock(mutex_);
        served_.store(request.number, std::memory_order_release);
    }
    servedChanged_.notify_all();
}

bool Playback::regionSuperseded(std::uint64_t number)
{
    std::lock_guard lock(mutex_);
    return quit_ || lastPrepare_ != number;
}

void Playback::readRegion(const PrepareRequest &request)
{
    auto region = std::make_shared<Region>();
    region->from = request.from;
    region->to = request.to;
    const auto width = static_cast<std::size_t>(channels_);
    const auto frames = static_cast<std::size_t>(request.to - request.from);
    region->samples.assign(frames * width, 0.0F);

    // The ring's read-ahead is left where it stands: the decoder goes back there before it
    // refills the ring.
    std::size_t got = 0;
    bool reached = true;
    decodedTo_ = -1;
    try {
        decoder_->seek(request.from);
        decodedTo_ = request.from;
    } catch (const std::exception &) {
        reached = false;
    }
    // Read in pieces of a quarter second, so that a newer region is taken up soon.
    const std::size_t piece = std::max<std::size_t>(static_cast<std::size_t>(sampleRate_) / 4, 1);
    while (reached && got < frames) {
        if (regionSuperseded(request.number))
            return;
        std::size_t read = 0;
        try {
            read = decoder_->read(region->samples.data() + got * width,
                                  std::min(piece, frames - got));
        } catch (const std::exception &) {
            // Where the decoder stands now is not known.
            decodedTo_ = -1;
            break;
        }
        if (read == 0)
            break;
        got += std::min(read, frames - got);
        decodedTo_ = request.from + static_cast<std::int64_t>(got);
    }

    // The frames the region lacks or holds undecoded.
    RegionStatus status{RegionState::Ready};
    std::vector<FrameStretch> damage =
            reached ? decoder_->damageSinceSeek() : std::vector<FrameStretch>{};
    // A file that changed on disk is told as such (intactFrames), not as damage.
    const bool changed = decoder_->fileChange() != FileChange::None;
    if (got < frames && !changed)
        damage.push_back({request.from + static_cast<std::int64_t>(got), request.to});
    for (const FrameStretch &stretch : damage) {
        const std::int64_t from = std::max(stretch.from, request.from);
        const std::int64_t to = std::min(stretch.to, request.to);
        if (from >= to)
            continue;
        if (status.state != RegionState::Damaged) {
            status = RegionStatus{RegionState::Damaged, from, to};
        } else {
            status.damagedFrom = std::min(status.damagedFrom, from);
            status.damagedTo = std::max(status.damagedTo, to);
        }
    }
    noticeFileChange(got < frames ? request.from + static_cast<std::int64_t>(got) : -1);
    {
        std::lock_guard lock(mutex_);
        if (quit_ || lastPrepare_ != request.number)
            return;
        region_ = std::move(region);
        regionStatus_ = status;
    }
}

void Playback::decodeChunk()
{
    if (decodedTo_ != ringNext_) {
        // A region was read since the ring was last filled: back to where the ring goes on.
        try {
            decoder_->seek(ringNext_);
            decodedTo_ = ringNext_;
        } catch (const std::exception &) {
            decodedTo_ = -1;
            streamEnded_.store(true, std::memory_order_release);
            return;
        }
    }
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
        ringNext_ = decodedTo_;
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
