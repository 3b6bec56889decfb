/*
 * Passes audio frames between two threads using two growing counters, whose low bits give the
 * place in the buffer. The producer fills a region and then commits it; the consumer copies frames
 * out and then advances its own counter. Each release store pairs with the other side's acquire
 * load, so samples are complete before they are counted, and copied before their slots are reused.
 */
#include "player/FrameRing.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace sulmarix::detail {

FrameRing::FrameRing(std::size_t minimumFrames, int channels)
    : capacity_(std::bit_ceil(std::max<std::size_t>(minimumFrames, 1)))
    , channels_(static_cast<std::size_t>(std::max(channels, 1)))
    , samples_(std::make_unique_for_overwrite<float[]>(capacity_ * channels_))
{ }

float *FrameRing::writeRegion(std::size_t &frames)
{
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    const std::uint64_t r = read_.load(std::memory_order_acquire);
    const std::size_t used = w - r;
    const auto offset = static_cast<std::size_t>(w) & (capacity_ - 1);
    // With capacity 8, w = 13 and r = 10, five frames are free but only three lie before the
    // buffer's end, so the other two need a second call.
    frames = std::min(capacity_ - used, capacity_ - offset);
    return samples_.get() + offset * channels_;
}

void FrameRing::commitWrite(std::size_t frames)
{
    written_.store(written_.load(std::memory_order_relaxed) + frames, std::memory_order_release);
}

std::size_t FrameRing::read(float *out, std::size_t frames)
{
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    const std::size_t count = std::min<std::size_t>(frames, w - r);
    // memcpy wants a buffer even for nothing, and a caller with nothing to take may pass none.
    if (count == 0)
        return 0;
    const auto offset = static_cast<std::size_t>(r) & (capacity_ - 1);
    const std::size_t first = std::min(count, capacity_ - offset);
    std::memcpy(out, samples_.get() + offset * channels_, first * channels_ * sizeof(float));
    // The part that wrapped to the buffer's start; zero bytes when nothing wrapped.
    std::memcpy(out + first * channels_, samples_.get(),
                (count - first) * channels_ * sizeof(float));
    read_.store(r + count, std::memory_order_release);
    return count;
}

std::size_t FrameRing::readableFrames() const
{
    // Loaded before written_, which never falls behind it, so the difference cannot wrap below
    // zero.
    const std::uint64_t r = read_.load(std::memory_order_acquire);
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    return w - r;
}

void FrameRing::reset()
{
    read_.store(0, std::memory_order_relaxed);
    written_.store(0, std::memory_order_relaxed);
}

} // namespace sulmarix::detail
