#include "decoder/FrameLocator.h"

#include <algorithm>
#include <cmath>

namespace sulmarix {

namespace {

// Frames the origin is pinned down from at most, and seconds of them.
constexpr int MaxOpeningFrames = 64;
constexpr std::int64_t OpeningSeconds = 2;
// Equal steps between opening frames that show a stream's timestamps to be sums of rounded
// durations.
constexpr int LeastEqualSteps = 8;

} // namespace

FrameLocator::FrameLocator(int rate, int timeBaseNum, int timeBaseDen)
    : samplesPerTick_(static_cast<double>(rate) * timeBaseNum / timeBaseDen)
    , halfTick_(std::max(0.5, samplesPerTick_ / 2.0))
    , rate_(rate)
{ }

bool FrameLocator::wantsOpeningFrame() const
{
    return openingFrames_ < MaxOpeningFrames && openingSample_ < rate_ * OpeningSeconds;
}

void FrameLocator::addOpeningFrame(std::int64_t pts, std::size_t frames)
{
    // The first decoded frame is sample 0; the frames after it, whose sample indices are
    // counted exactly, pin down how timestamps map to samples. Its own timestamp may have been
    // shifted by the dropped priming samples, so it counts only when it is the only one.
    if (openingFrames_ == 0) {
        firstFramePts_ = pts;
        firstFrameSamples_ = frames;
    } else {
        addOpeningStep(pts, frames);
        // Frames that all last a whole number of timestamp units keep the same rounding,
        // so more of them would not narrow a position down.
        const double ticks = static_cast<double>(frames) / samplesPerTick_;
        if (std::abs(ticks - std::round(ticks)) > 1e-9)
            wholeTickFrames_ = false;
        if (pts != NoTimestamp) {
            const double origin = static_cast<double>(pts) * samplesPerTick_
                                  - static_cast<double>(openingSample_);
            const double newLow = std::max(openingLow_, origin - halfTick_);
            const double newHigh = std::min(openingHigh_, origin + halfTick_);
            // One that disagrees with the frames before it has jumped (damage, or files joined
            // on): the start of the file is where sample 0 is, so those frames keep the origin.
            if (newLow <= newHigh) {
                openingLow_ = newLow;
                openingHigh_ = newHigh;
            }
        }
    }
    previousPts_ = pts;
    openingSample_ += static_cast<std::int64_t>(frames);
    ++openingFrames_;
}

void FrameLocator::addOpeningStep(std::int64_t pts, std::size_t frames)
{
    if (openingFrames_ == 1)
        equalFrames_ = 1;
    else if (equalFrames_ > 0 && frames == stepSamples_)
        ++equalFrames_;
    else
        equalFrames_ = 0;
    if (openingFrames_ == 1) {
        anchorPts_ = pts;
        anchorSample_ = openingSample_;
        stepSamples_ = frames;
        equalSteps_ = pts == NoTimestamp ? -1 : 0;
        return;
    }
    if (equalSteps_ < 0)
        return;
    if (pts == NoTimestamp || previousPts_ == NoTimestamp) {
        equalSteps_ = -1;
        return;
    }
    // Timestamps from the file may be anything: their difference wraps (through unsigned)
    // rather than overflows, and a wrapped one is no equal step.
    const auto step = static_cast<std::int64_t>(static_cast<std::uint64_t>(pts)
                                                - static_cast<std::uint64_t>(previousPts_));
    if (frames != stepSamples_ || (equalSteps_ > 0 && step != stepTicks_)) {
        equalSteps_ = -1;
        return;
    }
    stepTicks_ = step;
    ++equalSteps_;
}

bool FrameLocator::settleOnRoundedSteps()
{
    if (equalSteps_ < LeastEqualSteps || stepTicks_ <= 0)
        return false;
    const double samples = static_cast<double>(stepSamples_);
    const double ticks = static_cast<double>(stepTicks_);
    // Only where one rounding is all that tells the steps from the frames' true duration.
    if (std::abs(ticks - samples / samplesPerTick_) >= 1.0
        || std::abs(samples / ticks - samplesPerTick_) < 1e-12)
        return false;
    samplesPerTick_ = samples / ticks;
    originLow_ = originHigh_ =
            static_cast<double>(anchorPts_) * samplesPerTick_ - static_cast<double>(anchorSample_);
    return true;
}

void FrameLocator::settleOrigin()
{
    // A raw stream whose demuxer adds one rounded duration per frame (AC-3's 1536 samples at
    // 44.1 kHz as 3134 units of 90 kHz): its timestamps drift off the samples by that rounding
    // at every frame, so they are read at the rate they actually advance.
    if (settleOnRoundedSteps())
        return;
    // Frames of one length, from the second on, under timestamps coarser than a sample (ASF's
    // milliseconds, which its muxer rounds either way): each frame starts on their grid, and
    // a timestamp's range holds one point of it.
    onGrid_ = halfTick_ > 0.5 && equalFrames_ >= LeastEqualSteps
              && static_cast<double>(stepSamples_) > 4.0 * halfTick_;
    double low = openingLow_;
    double high = openingHigh_;
    if (std::isinf(low)) {
        const double origin = firstFramePts_ != NoTimestamp
                                      ? static_cast<double>(firstFramePts_) * samplesPerTick_
                                      : 0.0;
        low = origin - halfTick_;
        high = origin + halfTick_;
    }
    originLow_ = low;
    originHigh_ = high;
}

void FrameLocator::restart()
{
    tracking_ = false;
    atStart_ = true;
}

std::int64_t FrameLocator::locate(std::int64_t pts, std::size_t frames)
{
    if (atStart_) {
        atStart_ = false;
        const bool sameFrame = pts == firstFramePts_ && frames == firstFrameSamples_;
        const bool withPriming =
                frames > firstFrameSamples_
                && (pts == NoTimestamp || firstFramePts_ == NoTimestamp || pts <= firstFramePts_);
        if (sameFrame || withPriming) {
            const auto at = static_cast<std::int64_t>(firstFrameSamples_)
                            - static_cast<std::int64_t>(frames);
            tracking_ = true;
            trackLow_ = trackHigh_ = static_cast<double>(at);
            trackFrames_ = frames;
            return at;
        }
    }
    double low = 0.0;
    double high = 0.0;
    const bool stamped = pts != NoTimestamp;
    if (stamped) {
        const double at = static_cast<double>(pts) * samplesPerTick_;
        low = at - halfTick_ - originHigh_;
        high = at + halfTick_ - originLow_;
    }
    if (tracking_) {
        const double nextLow = trackLow_ + static_cast<double>(trackFrames_);
        const double nextHigh = trackHigh_ + static_cast<double>(trackFrames_);
        if (!stamped) {
            low = nextLow;
            high = nextHigh;
        } else if (std::max(low, nextLow) <= std::min(high, nextHigh) + 1e-6) {
            low = std::max(low, nextLow);
            high = std::min(high, nextHigh);
        }
        // Otherwise the timestamps jumped: start again from this frame's own.
    } else if (!stamped) {
        return NoSample;
    }
    if (onGrid_ && frames == stepSamples_) {
        const double step = static_cast<double>(stepSamples_);
        const double first = static_cast<double>(firstFrameSamples_);
        const double point = first + step * std::round(((low + high) / 2.0 - first) / step);
        if (point >= low - 2.0 * halfTick_ && point <= high + 2.0 * halfTick_) {
            low = high = point;
        }
    }
    tracking_ = true;
    trackLow_ = low;
    trackHigh_ = high;
    trackFrames_ = frames;
    // The middle one of the whole sample indices in the range.
    const auto first = static_cast<std::int64_t>(std::ceil(low - 1e-6));
    const auto last = static_cast<std::int64_t>(std::floor(high + 1e-6));
    if (first > last)
        return std::llround((low + high) / 2.0);
    return first + (last - first) / 2;
}

double FrameLocator::sampleAt(double pts) const
{
    return pts * samplesPerTick_ - origin();
}

std::int64_t FrameLocator::timestampAt(std::int64_t sample) const
{
    return static_cast<std::int64_t>(
            std::floor((static_cast<double>(sample) + origin()) / samplesPerTick_));
}

} // namespace sulmarix
