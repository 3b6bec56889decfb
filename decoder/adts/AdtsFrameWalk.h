#pragma once

#include "decoder/BlockReader.h"
#include "decoder/ReadAhead.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sulmarix {

// AAC in ADTS frames (.aac files, radio and recorder streams): each frame starts with a header of
// its own (the 12-bit sync word, as MPEG audio's, but with the layer bits 00) that gives the
// frame's length, rate and channels. The one place that reads these headers.

// One ADTS frame header, decoded.
struct AdtsHeader
{
    int sampleRate = 0;
    // 0: the channels are given by a program config element inside the frame.
    int channelConfiguration = 0;
    // Raw data blocks in the frame, 1024 samples each (before SBR doubles them).
    int blocks = 1;
    // The whole frame, header included.
    int bytes = 0;
    // A CRC follows the header (per raw data block when there are several).
    bool crc = false;
    // The fields that stay the same from frame to frame of one stream (but the protection).
    std::uint32_t streamKey = 0;
};

constexpr std::size_t AdtsHeaderBytes = 7;

// Parses the AdtsHeaderBytes at `b`; false when they are no ADTS header.
bool ParseAdtsHeader(const unsigned char *b, AdtsHeader &header);

// Whether an ADTS stream starts at `at` within `bytes[0, size)`: frames of one stream in a row
// (FramesInARow), each header where the one before it ends, or fewer that end at `fileEnd`, the
// end of the file counted from `bytes`.
bool AdtsStreamStartsAt(const unsigned char *bytes, std::size_t size, std::size_t at,
                        std::int64_t fileEnd);

// What a walk over the frame headers of an ADTS file found: where the frames are, without
// decoding any. Costs little more than reading the file once.
struct AdtsFrameWalk
{
    // Frames were found and all have the same number of raw data blocks, so each frame's
    // place on the timeline is its index times the samples of one frame.
    bool usable = false;
    int sampleRate = 0;
    int channelConfiguration = 0;
    int blocksPerFrame = 1;
    std::int64_t frameCount = 0;
    // Where every indexStep-th frame's header starts in the file (frames 0, indexStep,
    // 2 indexStep...): one entry for about a second of sound, whatever the file's length. The
    // frames between are found again by walking on from the entry before them, as the walk
    // did: from one header to the next, past junk (damage) where the stream goes on after it.
    std::int64_t indexStep = 1;
    std::vector<std::int64_t> frameOffsets;
    // The index of the first frame after each stretch of junk skipped, in order.
    std::vector<std::int64_t> breaks;

    // What the walk followed: the fields that mark the stream and whether its frames carry a
    // CRC (with blocksPerFrame, what every frame of it has in common), and the size of the file
    // at the walk.
    bool crc = false;
    std::uint32_t streamKey = 0;
    std::int64_t fileSize = 0;

    std::int64_t frames() const { return frameCount; }
};

// Walks the ADTS frames of the open file `descriptor` from the first frame at or after `from`
// (found within a bounded search) to the end of the file or the first spot after which the
// stream does not go on. Reads with pread, so the descriptor's position is left alone.
AdtsFrameWalk WalkAdtsFrames(int descriptor, std::int64_t from);

// The frames of a walked ADTS stream, read one at a time as packets for the AAC decoder.
class AdtsPackets
{
public:
    // Null when the walk is not usable.
    static std::unique_ptr<AdtsPackets> Open(int descriptor, std::int64_t from);

    const AdtsFrameWalk &walk() const { return walk_; }
    // The next packet read is frame `index` (clamped to the frames there are).
    void seek(std::int64_t index);
    // The next frame, header included, and its index; false at the end of the frames or of the
    // readable data. Read through a block ahead of this many bytes.
    bool read(std::vector<unsigned char> &data, std::int64_t &index);
    void setAheadBytes(std::size_t bytes) { reader_.setAheadBytes(bytes); }

private:
    AdtsPackets(int descriptor, AdtsFrameWalk walk);

    // Where the frame of index next_ starts, walked on from the index entry before it.
    bool place();
    // Where the walk's frame at or after `at` starts (`at` itself in a stream without junk), and
    // its length; -1 past the last one.
    std::int64_t frameAt(std::int64_t at, int &bytes);

    int descriptor_;
    ReadAhead reader_;
    AdtsFrameWalk walk_;
    std::int64_t next_ = 0;
    // Where frame next_ starts and its length, once placed (-1: past the frames).
    bool placed_ = false;
    std::int64_t nextAt_ = 0;
    int nextBytes_ = 0;
    // The file in blocks for a search past junk, as the walk searched; made at the first.
    std::unique_ptr<BlockReader> blocks_;
};

} // namespace sulmarix
