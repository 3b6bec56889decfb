#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sulmarix::detail {

// A lock-free ring of interleaved float frames for exactly one producer thread and one consumer
// thread. The indices only grow (64 bits do not wrap in any real run), so full and empty are
// told apart without a spare slot.
class FrameRing
{
public:
    // Capacity is rounded up to a power of two frames.
    FrameRing(std::size_t minimumFrames, int channels);

    FrameRing(const FrameRing &) = delete;
    FrameRing &operator=(const FrameRing &) = delete;

    std::size_t capacityFrames() const { return capacity_; }

    // Producer: the contiguous free region at the write position, then how much of it was filled.
    float *writeRegion(std::size_t &frames);
    void commitWrite(std::size_t frames);

    // Consumer: copies up to `frames` frames out and returns how many.
    std::size_t read(float *out, std::size_t frames);

    // Either side.
    std::size_t readableFrames() const;

    // Empties the ring. Only while the other side is known to be idle (the caller synchronises).
    void reset();

private:
    std::size_t capacity_;
    std::size_t channels_;
    // Not cleared: a ring of seconds is megabytes, and only what was written is ever read.
    std::unique_ptr<float[]> samples_;
    alignas(64) std::atomic<std::uint64_t> written_{0};
    alignas(64) std::atomic<std::uint64_t> read_{0};
};

} // namespace sulmarix::detail
