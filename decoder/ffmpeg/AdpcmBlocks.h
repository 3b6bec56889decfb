#pragma once

#include "decoder/ReadAhead.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sulmarix {

// ADPCM in blocks, as voice recorders and older Macs wrote it: IMA and Microsoft ADPCM in WAV,
// Apple's IMA4 in AIFF-C. The data is a run of blocks of one size, each of which decodes on its
// own to the same number of frames, so a frame's place is its block's index times that number.
// FFmpeg's demuxers place them by the header's byte rate instead, which sox rounds and FFmpeg's
// own muxer fills with its bitrate setting: seeks land early or on the wrong block. These are
// read from the block layout, and a WAV's length from its `fact` chunk where it fits the blocks.
class AdpcmBlocks
{
public:
    // The ADPCM WAV or AIFF-C file open at `descriptor`; null when it is none this reads
    // (another codec, a block size that does not fit the channels, no data). Reads with pread.
    static std::unique_ptr<AdpcmBlocks> Open(int descriptor);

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
    explicit AdpcmBlocks(int descriptor)
        : reader_(descriptor)
    { }
    // The chunks of a RIFF WAVE or an AIFF-C file, after its first 12 bytes; false where they
    // are none this reads.
    bool readWav(int descriptor, std::int64_t size);
    bool readAiff(int descriptor, std::int64_t size);
    // The data at `start`, `bytes` long as its chunk says (0 or beyond the file: to its end).
    void setData(std::int64_t start, std::int64_t bytes, std::int64_t fileSize);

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
