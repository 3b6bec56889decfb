#include "decoder/WavBlocks.h"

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

// Frames one block of `bytes` decodes to, as the codec lays it out: a header per channel with
// its first sample (IMA: 4 bytes, one sample; Microsoft: 7 bytes, two), then four bits a sample.
// 0 for a block too small to hold the headers.
std::int64_t FramesPerBlock(std::uint16_t tag, int channels, int bytes)
{
    const int header = tag == ImaAdpcm ? 4 : 7;
    const int headerFrames = tag == ImaAdpcm ? 1 : 2;
    if (bytes <= header * channels)
        return 0;
    return std::int64_t{bytes - header * channels} * 2 / channels + headerFrames;
}

} // namespace

std::unique_ptr<WavBlocks> WavBlocks::Open(int descriptor)
{
    struct stat info
    { };
    if (::fstat(descriptor, &info) != 0)
        return nullptr;
    const std::int64_t size = info.st_size;
    std::array<unsigned char, 12> riff{};
    if (ReadAt(descriptor, 0, riff.data(), riff.size()) != riff.size()
        || !std::equal(riff.begin(), riff.begin() + 4, "RIFF")
        || !std::equal(riff.begin() + 8, riff.end(), "WAVE"))
        return nullptr;

    std::unique_ptr<WavBlocks> blocks(new WavBlocks(descriptor));
    std::uint16_t tag = 0;
    std::int64_t at = 12;
    for (int chunk = 0; chunk < MaxChunks && blocks->dataStart_ == 0; ++chunk) {
        std::array<unsigned char, 28> head{};
        const std::size_t got = ReadAt(descriptor, at, head.data(), head.size());
        if (got < 8)
            return nullptr;
        const std::int64_t bytes = ReadLittleEndian32(head.data() + 4);
        const unsigned char *body = head.data() + 8;
        if (std::equal(head.begin(), head.begin() + 4, "fmt ")) {
            if (bytes < 16 || got < 24)
                return nullptr;
            tag = ReadLittleEndian16(body);
            blocks->channels_ = ReadLittleEndian16(body + 2);
            blocks->blockBytes_ = ReadLittleEndian16(body + 12);
            const int bits = ReadLittleEndian16(body + 14);
            if ((tag != ImaAdpcm && tag != MicrosoftAdpcm) || bits != 4 || blocks->channels_ < 1
                || blocks->channels_ > MaxChannels)
                return nullptr;
            blocks->blockFrames_ = FramesPerBlock(tag, blocks->channels_, blocks->blockBytes_);
            // The frames a block holds, where the header gives them, must be what it decodes to.
            if (blocks->blockFrames_ == 0
                || (bytes >= 20 && got >= 28 && ReadLittleEndian16(body + 16) >= 2
                    && ReadLittleEndian16(body + 18) != blocks->blockFrames_))
                return nullptr;
        } else if (std::equal(head.begin(), head.begin() + 4, "fact") && bytes >= 4) {
            blocks->factFrames_ = ReadLittleEndian32(body);
        } else if (std::equal(head.begin(), head.begin() + 4, "data")) {
            if (tag == 0)
                return nullptr;
            blocks->dataStart_ = at + 8;
            // A recorder that was cut off leaves the size it meant to write, or none (0, or
            // all ones): the data then goes to the end of the file.
            const std::int64_t inFile = std::max<std::int64_t>(size - blocks->dataStart_, 0);
            blocks->dataBytes_ = bytes == 0 ? inFile : std::min(bytes, inFile);
        }
        // Chunks are padded to an even size.
        at += 8 + bytes + (bytes & 1);
    }
    if (blocks->dataBytes_ <= 0)
        return nullptr;
    blocks->blocks_ = (blocks->dataBytes_ + blocks->blockBytes_ - 1) / blocks->blockBytes_;
    return blocks;
}

std::int64_t WavBlocks::lengthFrom(std::int64_t end) const
{
    if (factFrames_ > 0 && factFrames_ <= end && factFrames_ > end - blockFrames_)
        return factFrames_;
    return end;
}

void WavBlocks::seek(std::int64_t index)
{
    next_ = std::clamp<std::int64_t>(index, 0, blocks_);
}

bool WavBlocks::read(std::vector<unsigned char> &data, std::int64_t &index)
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
