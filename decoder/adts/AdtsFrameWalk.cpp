#include "decoder/adts/AdtsFrameWalk.h"

#include "decoder/BlockReader.h"
#include "decoder/FramesInARow.h"

#include <algorithm>
#include <array>
#include <utility>

#include <sys/stat.h>

namespace sulmarix {

namespace {

constexpr std::array<int, 13> Rates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};

// How far from the given start the first frame is searched for: a stream recorded or cut
// mid-frame starts with the rest of one.
constexpr std::int64_t FirstFrameSearchBytes = 64 * 1024;
// How far past a spot that is no frame the walk looks for the stream to go on.
constexpr std::int64_t ResyncSpanBytes = 1 << 20;

// Whether a stream of frames like `key` (any when `anyKey`) starts at `at`: frames in a row, or
// fewer that end exactly at the end of the file.
bool StreamStartsAt(BlockReader &file, std::int64_t at, std::int64_t size, std::uint32_t key,
                    bool anyKey)
{
    return FramesFollowAt(
            at,
            [&](std::int64_t p) -> std::int64_t {
                std::size_t got = 0;
                const unsigned char *head = file.bytes(p, AdtsHeaderBytes, got);
                AdtsHeader header;
                if (got < AdtsHeaderBytes || !ParseAdtsHeader(head, header)
                    || (!anyKey && header.streamKey != key) || p + header.bytes > size)
                    return 0;
                key = header.streamKey;
                anyKey = false;
                return header.bytes;
            },
            [&](std::int64_t p) { return p == size; });
}

// The first place in [from, to) where a stream starts, or -1.
std::int64_t FindStream(BlockReader &file, std::int64_t from, std::int64_t to, std::int64_t size,
                        std::uint32_t key, bool anyKey)
{
    for (std::int64_t at = from; at < to && at < size; ++at)
        if (StreamStartsAt(file, at, size, key, anyKey))
            return at;
    return -1;
}

} // namespace

bool ParseAdtsHeader(const unsigned char *b, AdtsHeader &header)
{
    // Sync word, then the MPEG version bit, the layer (always 00) and protection_absent.
    if (b[0] != 0xff || (b[1] & 0xf6) != 0xf0)
        return false;
    const int profile = b[2] >> 6;
    const int rateIndex = (b[2] >> 2) & 0x0f;
    const int channels = ((b[2] & 1) << 2) | (b[3] >> 6);
    const int bytes = ((b[3] & 3) << 11) | (b[4] << 3) | (b[5] >> 5);
    const bool crc = (b[1] & 1) == 0;
    const int blocks = (b[6] & 3) + 1;
    if (rateIndex >= static_cast<int>(Rates.size()))
        return false;
    // A header, a CRC when there is one (per block when there are several), and some data.
    const int least = static_cast<int>(AdtsHeaderBytes) + (crc ? 2 * blocks : 0) + 1;
    if (bytes < least)
        return false;
    header.crc = crc;
    header.sampleRate = Rates[static_cast<std::size_t>(rateIndex)];
    header.channelConfiguration = channels;
    header.blocks = blocks;
    header.bytes = bytes;
    header.streamKey = (std::uint32_t{b[1]} & 0x08u) << 12 | std::uint32_t(profile) << 8
                       | std::uint32_t(rateIndex) << 4 | std::uint32_t(channels);
    return true;
}

bool AdtsStreamStartsAt(const unsigned char *bytes, std::size_t size, std::size_t at,
                        std::int64_t fileEnd)
{
    std::uint32_t key = 0;
    bool anyKey = true;
    return FramesFollowAt(
            static_cast<std::int64_t>(at),
            [&](std::int64_t p) -> std::int64_t {
                AdtsHeader header;
                if (static_cast<std::size_t>(p) + AdtsHeaderBytes > size
                    || !ParseAdtsHeader(bytes + p, header) || (!anyKey && header.streamKey != key))
                    return 0;
                key = header.streamKey;
                anyKey = false;
                return header.bytes;
            },
            [&](std::int64_t p) { return p == fileEnd; });
}

namespace {

// The length of the walked stream's frame whose header `head` is at `at`: 0 where it is no frame
// of the stream (or one cut short by the end of the file), -1 where it has another count of raw
// data blocks.
int FrameBytes(const AdtsFrameWalk &walk, const unsigned char *head, std::int64_t at)
{
    AdtsHeader header;
    if (!ParseAdtsHeader(head, header) || header.streamKey != walk.streamKey
        || header.crc != walk.crc || at + header.bytes > walk.fileSize)
        return 0;
    return header.blocks == walk.blocksPerFrame ? header.bytes : -1;
}

// Where the walked stream's frame at or after `at` starts: `at` itself where one is there, else
// where the stream goes on after the junk; -1 where it ends (an ID3v1 or APE tag, a cut file).
// `bytes` gets the frame's length, -1 for a frame of another count of blocks.
std::int64_t NextFrame(BlockReader &file, const AdtsFrameWalk &walk, std::int64_t at, int &bytes)
{
    while (at >= 0 && at < walk.fileSize) {
        std::size_t got = 0;
        const unsigned char *head = file.bytes(at, AdtsHeaderBytes, got);
        bytes = got == AdtsHeaderBytes ? FrameBytes(walk, head, at) : 0;
        if (bytes != 0)
            return at;
        at = FindStream(file, at + 1, at + ResyncSpanBytes, walk.fileSize, walk.streamKey, false);
    }
    return -1;
}

} // namespace

AdtsFrameWalk WalkAdtsFrames(int descriptor, std::int64_t from)
{
    AdtsFrameWalk walk;
    struct stat info
    { };
    if (::fstat(descriptor, &info) != 0)
        return walk;
    const std::int64_t size = info.st_size;
    BlockReader file(descriptor, size);

    std::int64_t at = FindStream(file, from, from + FirstFrameSearchBytes, size, 0, true);
    if (at < 0)
        return walk;
    std::size_t got = 0;
    const unsigned char *found = file.bytes(at, AdtsHeaderBytes, got);
    AdtsHeader first;
    if (found == nullptr || got < AdtsHeaderBytes || !ParseAdtsHeader(found, first))
        return walk;
    walk.sampleRate = first.sampleRate;
    walk.channelConfiguration = first.channelConfiguration;
    walk.blocksPerFrame = first.blocks;
    walk.crc = first.crc;
    walk.streamKey = first.streamKey;
    walk.fileSize = size;
    // One index entry a second of sound or more often, at a power of two frames.
    while (walk.indexStep * 1024 * first.blocks < first.sampleRate)
        walk.indexStep *= 2;
    // Room for the index at the first frame's size and an eighth more.
    const auto estimate = static_cast<std::size_t>((size - at) / first.bytes / walk.indexStep);
    walk.frameOffsets.reserve(estimate + estimate / 8 + 16);

    int bytes = 0;
    for (std::int64_t expected = at; (at = NextFrame(file, walk, at, bytes)) >= 0; expected = at) {
        if (bytes < 0)
            return walk; // frames of unequal length: not placed by their index
        // The stream went on after junk (damage) between two of its frames.
        if (at != expected)
            walk.breaks.push_back(walk.frames());
        if (walk.frameCount % walk.indexStep == 0)
            walk.frameOffsets.push_back(at);
        ++walk.frameCount;
        at += bytes;
    }
    walk.usable = walk.frameCount > 0;
    return walk;
}

std::unique_ptr<AdtsPackets> AdtsPackets::Open(int descriptor, std::int64_t from)
{
    AdtsFrameWalk walk = WalkAdtsFrames(descriptor, from);
    if (!walk.usable)
        return nullptr;
    return std::unique_ptr<AdtsPackets>(new AdtsPackets(descriptor, std::move(walk)));
}

AdtsPackets::AdtsPackets(int descriptor, AdtsFrameWalk walk)
    : descriptor_(descriptor)
    , reader_(descriptor)
    , walk_(std::move(walk))
{ }

void AdtsPackets::seek(std::int64_t index)
{
    next_ = std::clamp<std::int64_t>(index, 0, walk_.frames());
    placed_ = false;
}

std::int64_t AdtsPackets::frameAt(std::int64_t at, int &bytes)
{
    // A frame straight after the one before is read through the block ahead; junk is searched
    // past in blocks of the file, as the walk searched.
    std::array<unsigned char, AdtsHeaderBytes> head{};
    if (at < walk_.fileSize && reader_.read(at, head.data(), head.size()) == AdtsHeaderBytes) {
        bytes = FrameBytes(walk_, head.data(), at);
        if (bytes > 0)
            return at;
    }
    if (!blocks_)
        blocks_ = std::make_unique<BlockReader>(descriptor_, walk_.fileSize);
    at = NextFrame(*blocks_, walk_, at, bytes);
    return bytes > 0 ? at : -1;
}

bool AdtsPackets::place()
{
    const std::int64_t entry = next_ / walk_.indexStep;
    if (entry >= static_cast<std::int64_t>(walk_.frameOffsets.size()))
        return false;
    std::int64_t at = frameAt(walk_.frameOffsets[static_cast<std::size_t>(entry)], nextBytes_);
    for (std::int64_t i = entry * walk_.indexStep; i < next_ && at >= 0; ++i)
        at = frameAt(at + nextBytes_, nextBytes_);
    nextAt_ = at;
    placed_ = true;
    return at >= 0;
}

bool AdtsPackets::read(std::vector<unsigned char> &data, std::int64_t &index)
{
    if (next_ >= walk_.frames() || (!placed_ && !place()) || nextAt_ < 0)
        return false;
    const auto bytes = static_cast<std::size_t>(nextBytes_);
    data.resize(bytes);
    const std::int64_t read = reader_.read(nextAt_, data.data(), bytes);
    AdtsHeader header;
    // The file shrank or changed under the walk: the data ends here.
    if (read != static_cast<std::int64_t>(bytes) || !ParseAdtsHeader(data.data(), header)
        || static_cast<std::size_t>(header.bytes) != bytes)
        return false;
    index = next_++;
    if (next_ < walk_.frames())
        nextAt_ = frameAt(nextAt_ + nextBytes_, nextBytes_);
    return true;
}

} // namespace sulmarix
