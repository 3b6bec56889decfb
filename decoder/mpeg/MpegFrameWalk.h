#pragma once

#include <cstdint>
#include <vector>

#include <sys/types.h>

namespace sulmarix {

// What a walk over the frame headers of an MPEG audio file found. The walk reads the file in
// large blocks and hops from one frame header to the next without decoding anything, so it
// costs little more than reading the file once.
//
// Where something that is no frame of the stream stands between frames (damage, junk from a
// broken download, the ID3v2 tag of a file joined on with cat), the walk looks for the stream
// to go on past it within DamageSpanBytes, and further on at a few places each twice as far,
// and goes on there. What it found is the stream as it is played: the frames of `runs` (with
// the tags between joined files, which libmpg123 reads past), one run after the other, and
// nothing in between.
struct MpegFrameWalk
{
    // The walk found a first frame it can follow (not free format): the rest is to be trusted.
    bool followed = false;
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
    // The frames, from the first sound frame on, form one run to the end of the file (or to an
    // ID3v1 tag there): a plain file, nothing skipped, nothing cut.
    bool plain = false;

    // Frames back to back in the file, from byte `from` up to `to`.
    struct Run
    {
        off_t from = 0;
        off_t to = 0;
    };
    // The runs of frames, the Info frame's first, in file order.
    std::vector<Run> runs;
    // The sound frames from the first on.
    std::int64_t soundFrameCount = 0;
    // Where every indexStep-th sound frame's header starts (frames 0, indexStep, 2 indexStep...),
    // counted in the runs one after the other (the stream without what lies between them): the
    // index libmpg123 seeks with. It seeks to the entry at or before a frame and walks the
    // frame headers from there, so the place stays exact, and the index holds one entry for
    // about a second of sound whatever the file's length.
    std::int64_t indexStep = 1;
    std::vector<off_t> frameOffsets;

    // Sound frames, counted from the first, [from, to), that may not decode as the
    // file was made, around each place where the walk went on past something that is no frame:
    // the frames before it, into which the damage may reach, and those after it whose bit
    // reservoir reaches back across it.
    struct Frames
    {
        std::int64_t from = 0;
        std::int64_t to = 0;
    };
    std::vector<Frames> damaged;

    std::int64_t soundFrames() const { return soundFrameCount; }
};

// How far past a spot that is no frame the walk looks for the stream to go on byte by byte;
// past that, it looks in ProbeBytes at twice that distance, four times, and so on to the end
// of the file, so that junk of any length costs a bounded amount of reading where no stream
// follows it. Where none does, the stream ends at the spot.
constexpr std::int64_t DamageSpanBytes = 1 << 20;
constexpr std::int64_t ProbeBytes = 64 * 1024;

// Walks the MPEG audio frames of the open file `descriptor` from its start (after any ID3v2
// tags). Reads with pread, so the descriptor's position is left alone.
MpegFrameWalk WalkMpegFrames(int descriptor);

} // namespace sulmarix
