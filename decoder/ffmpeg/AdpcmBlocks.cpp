#include "decoder/ffmpeg/AdpcmBlocks.h"

#include "decoder/ByteOrder.h"
#include "decoder/InputFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

namespace sulmarix {

namespace {

constexpr std::uint16_t ImaAdpcm = 0x0011;
constexpr std::uint16_t MicrosoftAdpcm = 0x0002;
// Chunks looked at before the data at most: a header has a handful.
constexpr int MaxChunks = 64;
constexpr int MaxChannels = 8;
// Apple's IMA4: per channel, a two-byte header and 32 bytes of 64 samples.
constexpr int Ima4ChannelBytes = 34;
constexpr std::int64_t Ima4Frames = 64;

// Frames one WAV block of `bytes` decodes to, as the codec lays it out: a header per channel
// with its first sample (IMA: 4 bytes, one sample; Microsoft: 7 bytes, two), then four bits a
// sample. 0 for a block too small to hold the headers.
std::int64_t FramesPerBlock(std::uint16_t tag, int channels, int bytes)
{
    const int header = tag == ImaAdpcm ? 4 : 7;
    const int headerFrames = tag == ImaAdpcm ? 1 : 2;
    if (bytes <= header * channels)
        return 0;
    return std::int64_t{bytes - header * channels} * 2 / channels + headerFrames;
}

bool Named(const unsigned char *chunk, const char *name)
{
    return std::equal(chunk, chunk + 4, name);
}

} // namespace

std::unique_ptr<AdpcmBlocks> AdpcmBlocks::Open(int descriptor)
{
    struct stat info
    { };
    if (::fstat(descriptor, &info) != 0)
        return nullptr;
    std::array<unsigned char, 12> head{};
    if (ReadAt(descriptor, 0, head.data(), head.size()) != head.size())
        return nullptr;
    std::unique_ptr<AdpcmBlocks> blocks(new AdpcmBlocks(descriptor));
    const bool read = Named(head.data(), "RIFF") && Named(head.data() + 8, "WAVE")
                              ? blocks->readWav(descriptor, info.st_size)
                              : Named(head.data(), "FORM") && Named(head.data() + 8, "AIFC")
                                        && blocks->readAiff(descriptor, info.st_size);
    if (!read || blocks->dataBytes_ <= 0)
        return nullptr;
    blocks->blocks_ = (blocks->dataBytes_ + blocks->blockBytes_ - 1) / blocks->blockBytes_;
    return blocks;
}

void AdpcmBlocks::setData(std::int64_t start, std::int64_t bytes, std::int64_t fileSize)
{
    // A recorder that was cut off leaves the size it meant to write, or none (0, or all ones):
    // the data then goes to the end of the file.
    dataStart_ = start;
    const std::int64_t inFile = std::max<std::int64_t>(fileSize - start, 0);
    dataBytes_ = bytes == 0 ? inFile : std::min(bytes, inFile);
}

bool AdpcmBlocks::readWav(int descriptor, std::int64_t size)
{
    std::uint16_t tag = 0;
    std::int64_t at = 12;
    for (int chunk = 0; chunk < MaxChunks; ++chunk) {
        std::array<unsigned char, 28> head{};
        const std::size_t got = ReadAt(descriptor, at, head.data(), head.size());
        if (got < 8)
            return false;
        const std::int64_t bytes = ReadLittleEndian32(head.data() + 4);
        const unsigned char *body = head.data() + 8;
        if (Named(head.data(), "fmt ")) {
            if (bytes < 16 || got < 24)
                return false;
            tag = ReadLittleEndian16(body);
            channels_ = ReadLittleEndian16(body + 2);
            blockBytes_ = ReadLittleEndian16(body + 12);
            const int bits = ReadLittleEndian16(body + 14);
            if ((tag != ImaAdpcm && tag != MicrosoftAdpcm) || bits != 4 || channels_ < 1
                || channels_ > MaxChannels)
                return false;
            blockFrames_ = FramesPerBlock(tag, channels_, blockBytes_);
            // The frames a block holds, where the header gives them, must be what it decodes to.
            if (blockFrames_ == 0
                || (bytes >= 20 && got >= 28 && ReadLittleEndian16(body + 16) >= 2
                    && ReadLittleEndian16(body + 18) != blockFrames_))
                return false;
        } else if (Named(head.data(), "fact") && bytes >= 4) {
            factFrames_ = ReadLittleEndian32(body);
        } else if (Named(head.data(), "data")) {
            if (tag == 0)
                return false;
            setData(at + 8, bytes, size);
            return true;
        }
        // Chunks are padded to an even size.
        at += 8 + bytes + (bytes & 1);
    }
    return false;
}

bool AdpcmBlocks::readAiff(int descriptor, std::int64_t size)
{
    bool ima4 = false;
    std::int64_t at = 12;
    for (int chunk = 0; chunk < MaxChunks; ++chunk) {
        std::array<unsigned char, 30> head{};
        const std::size_t got = ReadAt(descriptor, at, head.data(), head.size());
        if (got < 8)
            return false;
        const std::int64_t bytes = ReadBigEndian32(head.data() + 4);
        const unsigned char *body = head.data() + 8;
        if (Named(head.data(), "COMM")) {
            // Channels, frames, bits, the rate in 80 bits, then the compression's type.
            if (bytes < 22 || got < 30)
                return false;
            channels_ = static_cast<int>(body[0]) << 8 | body[1];
            ima4 = Named(body + 18, "ima4");
            if (!ima4 || channels_ < 1 || channels_ > MaxChannels)
                return false;
            blockBytes_ = Ima4ChannelBytes * channels_;
            blockFrames_ = Ima4Frames;
        } else if (Named(head.data(), "SSND")) {
            // The data starts `offset` bytes into it, after the offset and a block size.
            if (!ima4 || bytes < 8 || got < 16)
                return false;
            const std::int64_t offset = ReadBigEndian32(body);
            setData(at + 16 + offset,
                    bytes == 0 ? 0 : std::max<std::int64_t>(bytes - 8 - offset, 0), size);
            return true;
        }
        at += 8 + bytes + (bytes & 1);
    }
    return false;
}

std::int64_t AdpcmBlocks::lengthFrom(std::int64_t end) const
{
    if (factFrames_ > 0 && factFrames_ <= end && factFrames_ > end - blockFrames_)
        return factFrames_;
    return end;
}

void AdpcmBlocks::seek(std::int64_t index)
{
    next_ = std::clamp<std::int64_t>(index, 0, blocks_);
}

bool AdpcmBlocks::read(std::vector<unsigned char> &data, std::int64_t &index)
{
    if (next_ >= blocks_)
        return false;
    const std::int64_t offset = next_ * blockBytes_;
    const std::int64_t want = std::min<std::int64_t>(blockBytes_, dataBytes_ - offset);
    data.resize(static_cast<std::size_t>(want));
    const std::int64_t got = reader_.read(dataStart_ + offset, data.data(), data.size());
    // The file shrank since the open: the data ends here.
    if (got <= 0)
        return false;
    data.resize(static_cast<std::size_t>(got));
    index = next_++;
    return true;
}

} // namespace sulmarix
