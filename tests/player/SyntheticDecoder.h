#pragma once

#include "decoder/Decoder.h"
#include "error/Error.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sulmarix::test {

// Counter signal: frame f carries (base + f + 1) * 2^-24 on the first channel and the same value
// negated on the others, exactly representable for every frame below 2^24 - base, and never
// zero, so a recording of the output tells exactly which frame every sample came from.
constexpr double CounterStep = 1.0 / 16777216.0;

inline float CounterSample(std::int64_t base, std::int64_t frame, int channel)
{
    const auto value = static_cast<float>(static_cast<double>(base + frame + 1) * CounterStep);
    return channel == 0 ? value : -value;
}

// -1 for silence (0.0), otherwise the frame the sample stands for.
inline std::int64_t CounterFrame(std::int64_t base, float sample)
{
    if (sample == 0.0f)
        return -1;
    return std::llround(static_cast<double>(sample) / CounterStep) - 1 - base;
}

// An in-memory decoder of a synthetic signal, with faults to order.
class SyntheticDecoder final : public Decoder
{
public:
    using Signal = std::function<float(std::int64_t frame, int channel)>;

    SyntheticDecoder(int sampleRate, int channels, std::int64_t lengthFrames, Signal signal)
        : rate_(sampleRate)
        , channels_(channels)
        , length_(lengthFrames)
        , signal_(std::move(signal))
    { }

    // The stream ends (or, with `throws`, read() throws) once this frame is reached, as with a
    // file truncated while it plays.
    void breakAt(std::int64_t frame, bool throws)
    {
        breakAt_ = frame;
        throwAtBreak_ = throws;
    }
    // Seeks to this frame or beyond (after clamping) fail, as to a place the decoder cannot
    // reach.
    void failSeeksFrom(std::int64_t frame) { failSeeksFrom_ = frame; }
    // Each seek waits this long first, as on storage that is slow to seek; may be changed from
    // another thread while the decoder is in use.
    void setSeekDelay(std::chrono::milliseconds delay) { seekDelayMs_.store(delay.count()); }
    // The frames [from, to) read as undecodable damage: silence, listed by damageSinceSeek().
    void damage(FrameStretch stretch) { damaged_.push_back(stretch); }

    int sampleRate() const override { return rate_; }
    int channels() const override { return channels_; }
    std::int64_t lengthFrames() const override { return length_; }

    // As the real decoders do, a position outside the file is taken to its nearer end: refusing
    // one is the player's own business.
    void seek(std::int64_t frame) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(seekDelayMs_.load()));
        const std::int64_t target = std::clamp<std::int64_t>(frame, 0, length_);
        if (target >= failSeeksFrom_)
            throw Error("Cannot seek in this file");
        next_ = target;
        soughtAt_ = target;
    }

    std::vector<FrameStretch> damageSinceSeek() const override
    {
        std::vector<FrameStretch> read;
        for (const FrameStretch &stretch : damaged_) {
            const FrameStretch inside{std::max(stretch.from, soughtAt_),
                                      std::min(stretch.to, next_)};
            if (inside.from < inside.to)
                read.push_back(inside);
        }
        return read;
    }

    std::size_t read(float *out, std::size_t frames) override
    {
        const std::int64_t end = std::min(length_, breakAt_);
        if (next_ >= end && throwAtBreak_ && next_ < length_)
            throw Error("The file can no longer be read");
        const auto count = static_cast<std::size_t>(
                std::clamp<std::int64_t>(end - next_, 0, static_cast<std::int64_t>(frames)));
        const auto channels = static_cast<std::size_t>(channels_);
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t frame = next_ + static_cast<std::int64_t>(i);
            const bool damaged = std::any_of(damaged_.begin(), damaged_.end(), [&](const auto &d) {
                return d.from <= frame && frame < d.to;
            });
            for (std::size_t c = 0; c < channels; ++c)
                out[i * channels + c] = damaged ? 0.0F : signal_(frame, static_cast<int>(c));
        }
        next_ += static_cast<std::int64_t>(count);
        return count;
    }

private:
    int rate_;
    int channels_;
    std::int64_t length_;
    Signal signal_;
    std::int64_t next_ = 0;
    std::int64_t breakAt_ = INT64_MAX;
    bool throwAtBreak_ = false;
    std::int64_t failSeeksFrom_ = INT64_MAX;
    std::atomic<std::int64_t> seekDelayMs_{0};
    std::vector<FrameStretch> damaged_;
    std::int64_t soughtAt_ = 0;
};

inline std::unique_ptr<SyntheticDecoder>
MakeCounterDecoder(int sampleRate, int channels, std::int64_t lengthFrames, std::int64_t base = 0)
{
    return std::make_unique<SyntheticDecoder>(sampleRate, channels, lengthFrames,
                                              [base](std::int64_t frame, int channel) {
                                                  return CounterSample(base, frame, channel);
                                              });
}

} // namespace sulmarix::test
