#include "decoder/MpegFrameWalk.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace sulmarix {

namespace {

// One frame header, decoded.
struct FrameHeader
{
    int version = 0; // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
    int layer = 0; // 1, 2 or 3
    bool crc = false;
    int sampleRate = 0;
    int channels = 0;
    int samplesPerFrame = 0;
    std::int64_t bytes = 0;
    // The bits that must stay the same from frame to frame in one stream.
    std::uint32_t streamKey = 0;
};

constexpr std::array<std::array<int, 16>, 5> Kilobits = {{
        // MPEG 1 layer I, II, III
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
        // MPEG 2 and 2.5 layer I, then II and III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
}};

constexpr std::array<int, 3> Mpeg1Rates = {44100, 48000, 32000};

// False for anything that is not a frame header this walk can follow (free format included).
bool ParseHeader(const unsigned char *b, FrameHeader &header)
{
    if (b[0] != 0xff || (b[1] & 0xe0) != 0xe0)
        return false;
    const int version = (b[1] >> 3) & 3;
    const int layerBits = (b[1] >> 1) & 3;
    const int bitrateIndex = b[2] >> 4;
    const int rateIndex = (b[2] >> 2) & 3;
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;
    const int layer = 4 - layerBits;
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
    const std::int64_t bitrate = std::int64_t{Kilobits[static_cast<std::size_t>(table)]
                                                      [static_cast<std::size_t>(bitrateIndex)]}
                                 * 1000;
    const int shift = version == 3 ? 0 : (version == 2 ? 1 : 2);
    const int rate = Mpeg1Rates[static_cast<std::size_t>(rateIndex)] >> shift;
    const int padding = (b[2] >> 1) & 1;

    header.version = version;
    header.layer = layer;
    header.crc = (b[1] & 1) == 0;
    header.sampleRate = rate;
    header.channels = (b[3] >> 6) == 3 ? 1 : 2;
    if (layer == 1) {
        header.samplesPerFrame = 384;
        header.bytes = (12 * bitrate / rate + padding) * 4;
    } else if (layer == 2 || mpeg1) {
        header.samplesPerFrame = 1152;
        header.bytes = 144 * bitrate / rate + padding;
    } else {
        header.samplesPerFrame = 576;
        header.bytes = 72 * bitrate / rate + padding;
    }
    header.streamKey = ((std::uint32_t{b[1]} & 0x1eu) << 8) | (std::uint32_t{b[2]} & 0x0cu)
                       | (header.channels == 1 ? 1u : 0u);
    return header.bytes >= 4;
}

// The file in blocks of a fixed size, read as the walk moves forward.
class BlockReader
{
public:
    BlockReader(int descriptor, std::int64_t size)
        : descriptor_(descriptor)
        , size_(size)
    { }

    // `count` bytes at `at`, or nullptr when they cannot be read.
    const unsigned char *bytes(std::int64_t at, std::size_t count)
    {
        if (at >= start_ && at + static_cast<std::int64_t>(count) <= start_ + fill_)
            return block_.data() + (at - start_);
        if (count > block_.size() || at + static_cast<std::int64_t>(count) > size_)
            return nullptr;
        start_ = at;
        fill_ = 0;
        while (fill_ < static_cast<std::int64_t>(count)) {
            const ssize_t got =
                    ::pread(descriptor_, block_.data() + fill_,
                            block_.size() - static_cast<std::size_t>(fill_), start_ + fill_);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return nullptr;
            fill_ += got;
        }
        return block_.data();
    }

private:
    // Small enough to stay in the processor's cache while the walk runs over it.
    std::array<unsigned char, 256 * 1024> block_{};
    int descriptor_;
    std::int64_t size_;
    std::int64_t start_ = 0;
    std::int64_t fill_ = 0;
};

// Where the side information of a layer III frame ends, counted from the frame's start: where
// an Info/Xing frame keeps its tag.
std::size_t InfoTagOffset(const FrameHeader &header)
{
    const std::size_t side = header.version == 3 ? (header.channels == 1 ? 17 : 32)
                                                 : (header.channels == 1 ? 9 : 17);
    return 4 + (header.crc ? 2 : 0) + side;
}

std::uint32_t BigEndian32(const unsigned char *b)
{
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8)
           | std::uint32_t{b[3]};
}

bool Contains(const unsigned char *bytes, std::size_t count, std::string_view text)
{
    const std::string_view haystack(reinterpret_cast<const char *>(bytes), count);
    return haystack.find(text) != std::string_view::npos;
}

// Reads the first frame for an Info/Xing tag.
void ReadFirstFrame(const unsigned char *frame, const FrameHeader &header, MpegFrameWalk &walk)
{
    const auto size = static_cast<std::size_t>(header.bytes);
    const std::size_t at = InfoTagOffset(header);
    if (header.layer == 3 && at + 12 <= size
        && (std::memcmp(frame + at, "Xing", 4) == 0 || std::memcmp(frame + at, "Info", 4) == 0)) {
        walk.infoFrame = true;
        if ((BigEndian32(frame + at + 4) & 1u) != 0)
            walk.infoFrames = BigEndian32(frame + at + 8);
        return;
    }
    walk.oddTag = Contains(frame, size, "Xing") || Contains(frame, size, "Info")
                  || Contains(frame, size, "LAME") || Contains(frame, size, "VBRI");
}

// Whether frames of the stream `key` go on at `at`: three headers in a row, each where the
// one before it ends, mono or stereo (libmpg123 plays both in one stream). Noise passes for one
// header now and then, for three in a row next to never.
bool StreamGoesOnAt(BlockReader &file, std::int64_t at, std::uint32_t key)
{
    constexpr std::uint32_t AnyChannels = ~std::uint32_t{1};
    for (int i = 0; i < 3; ++i) {
        FrameHeader header;
        const unsigned char *head = file.bytes(at, 4);
        if (head == nullptr || !ParseHeader(head, header)
            || (header.streamKey & AnyChannels) != (key & AnyChannels))
            return false;
        at += header.bytes;
    }
    return true;
}

// Where junk begins when the stream stops at `stop` of a file of `size` bytes: `stop` when no
// run of its frames starts within DamageSpanBytes after it, else -1 (damage, or the end near).
// ID3v2 tags there (files joined, each with its tag) are skipped, as libmpg123 skips them.
std::int64_t JunkFrom(BlockReader &file, std::int64_t stop, std::int64_t size, std::uint32_t key)
{
    std::int64_t from = stop;
    while (const unsigned char *tag = file.bytes(from, 10)) {
        if (std::memcmp(tag, "ID3", 3) != 0 || ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80) != 0)
            break;
        from += 10
                + ((std::int64_t{tag[6]} << 21) | (std::int64_t{tag[7]} << 14) | (tag[8] << 7)
                   | tag[9])
                + ((tag[5] & 0x10) != 0 ? 10 : 0);
    }
    if (size - from <= DamageSpanBytes)
        return -1;
    for (std::int64_t at = from; at < from + DamageSpanBytes; ++at) {
        const unsigned char *head = file.bytes(at, 4);
        if (head == nullptr)
            return -1;
        if (head[0] == 0xff && StreamGoesOnAt(file, at, key))
            return -1;
    }
    return stop;
}

} // namespace

MpegFrameWalk WalkMpegFrames(int descriptor)
{
    MpegFrameWalk walk;
    struct stat info
    { };
    if (::fstat(descriptor, &info) != 0)
        return walk;
    const std::int64_t size = info.st_size;
    BlockReader file(descriptor, size);

    // ID3v2 tags before the first frame: "ID3", version, flags, a 28-bit size, a footer when
    // flag 0x10 is set.
    std::int64_t at = 0;
    while (const unsigned char *tag = file.bytes(at, 10)) {
        if (std::memcmp(tag, "ID3", 3) != 0)
            break;
        if (((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80) != 0)
            return walk;
        const std::int64_t body = (std::int64_t{tag[6]} << 21) | (std::int64_t{tag[7]} << 14)
                                  | (tag[8] << 7) | tag[9];
        at += 10 + body + ((tag[5] & 0x10) != 0 ? 10 : 0);
    }

    FrameHeader first;
    const unsigned char *head = file.bytes(at, 4);
    if (head == nullptr || !ParseHeader(head, first))
        return walk;
    const unsigned char *frame = file.bytes(at, static_cast<std::size_t>(first.bytes));
    if (frame == nullptr)
        return walk;
    ReadFirstFrame(frame, first, walk);
    walk.sampleRate = first.sampleRate;
    walk.channels = first.channels;
    walk.samplesPerFrame = first.samplesPerFrame;
    if (walk.infoFrame)
        at += first.bytes;

    FrameHeader header;
    // Room for the index at the first sound frame's size and an eighth more, so that a file
    // whose frames are all alike (CBR) never grows the array: libmpg123 copies it, and the
    // index is the only memory that grows with the file's length.
    head = file.bytes(at, 4);
    if (head != nullptr && ParseHeader(head, header)) {
        const auto estimate = static_cast<std::size_t>((size - at) / header.bytes);
        walk.frameOffsets.reserve(estimate + estimate / 8 + 16);
    }
    while (at < size) {
        head = file.bytes(at, 4);
        if (head == nullptr || !ParseHeader(head, header) || header.streamKey != first.streamKey) {
            // Only an ID3v1 tag may follow the last frame.
            const unsigned char *tag = size - at == 128 ? file.bytes(at, 3) : nullptr;
            walk.clean = tag != nullptr && std::memcmp(tag, "TAG", 3) == 0;
            if (!walk.clean)
                walk.junkFrom = JunkFrom(file, at, size, first.streamKey);
            return walk;
        }
        if (at + header.bytes > size)
            return walk; // the last frame is cut short
        walk.frameOffsets.push_back(at);
        at += header.bytes;
    }
    walk.clean = true;
    return walk;
}

} // namespace sulmarix
