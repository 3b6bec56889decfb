#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace sulmarix {

// Places decoded frames on the sample timeline from their timestamps, which a container may give
// coarser than a sample (Matroska's milliseconds), shifted by the codec's priming, or not at all.
//
// At open, the first frames pin down how timestamps map to samples: the first frame is sample 0
// and the ones after it are counted exactly. After each seek, a frame is placed within the range
// its timestamp allows, narrowed by the frames located before it since the seek.
class FrameLocator
{
public:
    // A frame without a timestamp; the same value as FFmpeg's AV_NOPTS_VALUE.
    static constexpr std::int64_t NoTimestamp = std::numeric_limits<std::int64_t>::min();
    // A frame that cannot be placed.
    static constexpr std::int64_t NoSample = std::numeric_limits<std::int64_t>::min();

    FrameLocator() = default;
    // Timestamps count in units of timeBaseNum / timeBaseDen seconds.
    FrameLocator(int rate, int timeBaseNum, int timeBaseDen);

    // Whether the opening wants another frame to pin the origin down.
    bool wantsOpeningFrame() const;
    // The next frame decoded at open, from the file's first one on.
    void addOpeningFrame(std::int64_t pts, std::size_t frames);
    int openingFrames() const { return openingFrames_; }
    // Fixes the origin once the opening frames are in.
    void settleOrigin();

    // Decoding starts again after a seek: the next frame may be the file's first one again.
    void restart();
    // The sample index the frame with this timestamp and length starts at, or NoSample.
    std::int64_t locate(std::int64_t pts, std::size_t frames);

    // The sample a (fractional) timestamp stands for.
    double sampleAt(double pts) const;
    // The timestamp at or before a sample.
    std::int64_t timestampAt(std::int64_t sample) const;
    // The middle of the range of origins the opening frames allow.
    double origin() const { return (originLow_ + originHigh_) / 2.0; }
    // Timestamps are coarser than a sample, and frames of unequal rounding narrow a frame's
    // place down to the exact sample.
    bool narrowsDownOverFrames() const { return halfTick_ > 0.5 && !wholeTickFrames_; }

private:
    // Timestamps to samples: sample = pts * samplesPerTick_ - origin, origin within
    // [originLow_, originHigh_]. A timestamp stands for any sample within halfTick_ of it.
    double samplesPerTick_ = 1.0;
    double halfTick_ = 0.5;
    double originLow_ = 0.0;
    double originHigh_ = 0.0;
    std::int64_t rate_ = 0;

    // The opening frames so far; the origin range they allow (from the second frame on).
    int openingFrames_ = 0;
    std::int64_t openingSample_ = 0;
    double openingLow_ = -std::numeric_limits<double>::infinity();
    double openingHigh_ = std::numeric_limits<double>::infinity();

    // Timestamps as sums of one rounded duration per frame: from the second opening frame on
    // (the anchor), every frame stepSamples_ long and stepTicks_ on from the one before it,
    // equalSteps_ times in a row (-1: not so).
    void addOpeningStep(std::int64_t pts, std::size_t frames);
    bool settleOnRoundedSteps();
    std::int64_t previousPts_ = NoTimestamp;
    std::int64_t anchorPts_ = NoTimestamp;
    std::int64_t anchorSample_ = 0;
    std::size_t stepSamples_ = 0;
    std::int64_t stepTicks_ = 0;
    int equalSteps_ = -1;
    // Opening frames from the second on as long as it; whether frames are placed on their grid.
    int equalFrames_ = 0;
    bool onGrid_ = false;

    // The first frame decoded at open. A seek that lands on the first packet again gives this
    // frame again, or the same packet with its priming samples (the demuxer marks them to be
    // dropped only once): either way it ends at the same sample.
    std::int64_t firstFramePts_ = NoTimestamp;
    std::size_t firstFrameSamples_ = 0;
    bool atStart_ = false;
    bool wholeTickFrames_ = true;

    // The range of sample indices the last located frame can start at.
    bool tracking_ = false;
    double trackLow_ = 0.0;
    double trackHigh_ = 0.0;
    std::size_t trackFrames_ = 0;
};

} // namespace sulmarix
