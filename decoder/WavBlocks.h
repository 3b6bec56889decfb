#pragma once

#include "decoder/ReadAhead.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sulmarix {

// ADPCM in WAV (IMA and Microsoft ADPCM, what many voice recorders write): the data is a run of
// blocks of one size, each of which decodes on its own to the same number of frames, so a
// frame's place is its block's index times that number. FFmpeg's demuxer places them by the
// header's byte rate instead, which sox rounds and FFmpeg's own muxer fills with its bitrate
// setting: seeks land early or on the wrong block. These are read from the block layout, and
// the length from the `fact` chunk where it fits the blocks.
class WavBlocks
{
public:
    // The ADPCM WAV file open at `descriptor`; null when it is none this reads (another codec,
    // a block size that does not fit the channels, no data). Reads with pread.
    static std::unique_ptr<WavBlocks> Open(int descriptor);

    int channels() const { return channels_; }
    int blockBytes() const { return blockBytes_; }
    // Frames each whole block decodes to.
    std::int64_t blockFrames() const { return blockFrames_; }
    // Blocks in the data, the last one perhaps cut short.
    std::int64_t blocks() const { return blocks_; }
    // The stream's length given the end of its last decoded frame: the `fact` chunk's count of
    // frames where it lies within the last block (the encoder padded that block), else `end`.
    std::int64_t lengthFrom(std::int64_t end) const;

    // The next block read is block `index` (clamped to the blocks there are).
    void seek(std::int64_t index);
    // The next block into `data` and its index; false at the end of the data or of what can be
    // read. Read through a block ahead of this many bytes.
    bool read(std::vector<unsigned char> &data, std::int64_t &index);
    void setAheadBytes(std::size_t bytes) { reader_.setAheadBytes(bytes); }

private:
    explicit WavBlocks(int descriptor)
        : reader_(descriptor)
    { }

    ReadAhead reader_;
    int channels_ = 0;
    int blockBytes_ = 0;
    std::int64_t blockFrames_ = 0;
    std::int64_t dataStart_ = 0;
    std::int64_t dataBytes_ = 0;
    std::int64_t blocks_ = 0;
    // The `fact` chunk's frames; -1 without one.
    std::int64_t factFrames_ = -1;
    std::int64_t next_ = 0;
};

} // namespace sulmarix
