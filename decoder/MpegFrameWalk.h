#pragma once

#include <cstdint>
#include <vector>

#include <sys/types.h>

namespace sulmarix {

// What a walk over the frame headers of an MPEG audio file found. The walk reads the file in
// large blocks and hops from one frame header to the next without decoding anything, so it
// costs little more than reading the file once.
struct MpegFrameWalk
{
    // Every byte from the first frame on is a frame of one stream (one version, layer, rate and
    // channel count, no free-format frames), up to the end of the file or an ID3v1 tag there.
    // Anything else (damage, a cut last frame, files joined with other formats, junk) leaves
    // it false, and the walk's counts are not to be trusted.
    bool clean = false;
    int sampleRate = 0;
    int channels = 0;
    int samplesPerFrame = 0;
    // The first frame is an Info/Xing frame (no sound); infoFrames is the count of frames it
    // declares, or -1 when it declares none.
    bool infoFrame = false;
    std::int64_t infoFrames = -1;
    // The first frame holds text that marks a tag of some kind ("Xing", "Info", "LAME",
    // "VBRI") where an Info frame cannot be read: the file is not plain.
    bool oddTag = false;
    // Where the stream stops for good when the walk met something that is no frame: no run of
    // frames of the stream starts again within DamageSpanBytes after it, so what follows is
    // junk (noise, a large tag) rather than damage the stream recovers from. -1 otherwise.
    std::int64_t junkFrom = -1;
    // Where each sound frame's header starts in the file (the Info frame not counted).
    std::vector<off_t> frameOffsets;

    std::int64_t soundFrames() const { return static_cast<std::int64_t>(frameOffsets.size()); }
};

// How far past a spot that is no frame the walk looks for the stream to go on.
constexpr std::int64_t DamageSpanBytes = 1 << 20;

// Walks the MPEG audio frames of the open file `descriptor` from its start (after any ID3v2
// tags). Reads with pread, so the descriptor's position is left alone.
MpegFrameWalk WalkMpegFrames(int descriptor);

} // namespace sulmarix
