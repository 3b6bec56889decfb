#include "decoder/mpeg/MpegFrameWalk.h"

#include "decoder/BlockReader.h"
#include "decoder/ByteOrder.h"
#include "decoder/FramesInARow.h"
#include "decoder/mpeg/MpegHeader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include <sys/stat.h>

namespace sulmarix {

namespace {

// The frame header at `at`, if one is there.
std::optional<MpegFrameHeader> HeaderAt(BlockReader &file, std::int64_t at)
{
    const unsigned char *head = file.bytes(at, 4);
    if (head == nullptr)
        return std::nullopt;
    return ParseMpegFrameHeader(head);
}

// A frame the walk can follow: a known length, within the file.
bool Followable(const std::optional<MpegFrameHeader> &header, std::int64_t at, std::int64_t size)
{
    return header && header->bytes >= 4 && at + header->bytes <= size;
}

// Where the side information of a layer III frame ends, counted from the frame's start: where
// an Info/Xing frame keeps its tag.
std::size_t InfoTagOffset(const MpegFrameHeader &header)
{
    const std::size_t side = header.version == 3 ? (header.channels == 1 ? 17 : 32)
                                                 : (header.channels == 1 ? 9 : 17);
    return 4 + (header.crc ? 2 : 0) + side;
}

bool Contains(const unsigned char *bytes, std::size_t count, std::string_view text)
{
    const std::string_view haystack(reinterpret_cast<const char *>(bytes), count);
    return haystack.find(text) != std::string_view::npos;
}

// Reads the first frame for an Info/Xing tag.
void ReadFirstFrame(const unsigned char *frame, const MpegFrameHeader &header, MpegFrameWalk &walk)
{
    const auto size = static_cast<std::size_t>(header.bytes);
    const std::size_t at = InfoTagOffset(header);
    if (header.layer == 3 && at + 12 <= size
        && (std::memcmp(frame + at, "Xing", 4) == 0 || std::memcmp(frame + at, "Info", 4) == 0)) {
        walk.infoFrame = true;
        if ((ReadBigEndian32(frame + at + 4) & 1u) != 0)
            walk.infoFrames = ReadBigEndian32(frame + at + 8);
        return;
    }
    walk.oddTag = Contains(frame, size, "Xing") || Contains(frame, size, "Info")
                  || Contains(frame, size, "LAME") || Contains(frame, size, "VBRI");
}

// Whether the file ends at `at`, or only an ID3v1 tag follows.
bool EndsFile(BlockReader &file, std::int64_t at)
{
    if (at == file.size())
        return true;
    const unsigned char *tag = file.size() - at == 128 ? file.bytes(at, 3) : nullptr;
    return tag != nullptr && std::memcmp(tag, "TAG", 3) == 0;
}

// Whether a stream goes on at `at`: frames in a row, all of one stream (of `stream`'s when
// given), or fewer that end the file.
bool StreamGoesOnAt(BlockReader &file, std::int64_t at, const MpegFrameHeader *stream)
{
    std::optional<MpegFrameHeader> first;
    return FramesFollowAt(
            at,
            [&](std::int64_t p) -> std::int64_t {
                const std::optional<MpegFrameHeader> header = HeaderAt(file, p);
                if (!Followable(header, p, file.size()))
                    return 0;
                if (!first)
                    first = header;
                return header->sameStream(stream != nullptr ? *stream : *first) ? header->bytes : 0;
            },
            [&](std::int64_t p) { return EndsFile(file, p); });
}

// Past the ID3v2 tags at `at` (those before the first frame, or of a file joined on), and past
// an ID3v1 tag that ends a file joined on before the end.
std::int64_t SkipTags(BlockReader &file, std::int64_t at)
{
    for (;;) {
        const unsigned char *tag = file.bytes(at, 10);
        if (tag == nullptr)
            return at;
        if (const std::int64_t bytes = Id3v2TagBytes(tag); bytes > 0)
            at += bytes;
        else if (std::memcmp(tag, "TAG", 3) == 0 && at + 128 < file.size())
            at += 128;
        else
            return at;
    }
}

// The first place in [from, until) where the stream goes on, or -1.
std::int64_t Scan(BlockReader &file, std::int64_t from, std::int64_t until,
                  const MpegFrameHeader *stream)
{
    until = std::min(file.size(), until);
    for (std::int64_t p = from; p + 4 <= until; ++p) {
        const unsigned char *head = file.bytes(p, 4);
        if (head == nullptr)
            return -1;
        if (head[0] == 0xff && StreamGoesOnAt(file, p, stream))
            return p;
    }
    return -1;
}

// Where the stream (of `stream`, or any when null) goes on at or after `at`: past tags, then
// within DamageSpanBytes, then (past the first frame) where a probe further on finds it. -1
// when it does not: the stream ends at `at`.
std::int64_t Resume(BlockReader &file, std::int64_t at, const MpegFrameHeader *stream)
{
    const std::int64_t from = SkipTags(file, at);
    if (const std::int64_t next = Scan(file, from, from + DamageSpanBytes, stream); next >= 0)
        return next;
    if (stream == nullptr)
        return -1; // no first frame near the start: not a stream to look far into
    const std::int64_t last = file.size() - ProbeBytes; // the last probe, at the end
    std::int64_t scanned = from + DamageSpanBytes;
    for (std::int64_t distance = 2 * DamageSpanBytes; scanned <= last; distance *= 2) {
        const std::int64_t probe = std::min(from + distance, last);
        if (Scan(file, probe, probe + ProbeBytes, stream) >= 0)
            return Scan(file, scanned, probe + ProbeBytes, stream); // the first place
        scanned = probe + ProbeBytes;
    }
    return -1;
}

// The main_data_begin of a layer III frame: how many bytes of its sound lie in the frames
// before it (the bit reservoir); and how many bytes of sound the frame itself carries.
struct Reservoir
{
    std::int64_t reachesBack = 0;
    std::int64_t carries = 0;
};

Reservoir ReservoirOf(BlockReader &file, std::int64_t at, const MpegFrameHeader &header)
{
    if (header.layer != 3)
        return {0, header.bytes};
    const std::size_t side = InfoTagOffset(header);
    const unsigned char *b = file.bytes(at + 4 + (header.crc ? 2 : 0), 2);
    if (b == nullptr || static_cast<std::int64_t>(side) > header.bytes)
        return {0, 0};
    const std::int64_t reachesBack =
            header.version == 3 ? (std::int64_t{b[0]} << 1) | (b[1] >> 7) : std::int64_t{b[0]};
    return {reachesBack, header.bytes - static_cast<std::int64_t>(side)};
}

// How many frames from the one at `at` on (the first after a break) take sound from before it,
// up to the last that does. Reads a few frames.
std::int64_t FramesReachingBack(BlockReader &file, std::int64_t at, const MpegFrameHeader &stream)
{
    // A reservoir holds at most 511 bytes; once that many follow the break, no frame reaches
    // across it.
    constexpr std::int64_t MostReservoir = 511;
    std::int64_t since = 0; // bytes of sound from the break on
    std::int64_t reaching = 0;
    for (std::int64_t frame = 0; since < MostReservoir; ++frame) {
        const std::optional<MpegFrameHeader> header = HeaderAt(file, at);
        if (!Followable(header, at, file.size()) || !header->sameStream(stream))
            break;
        const Reservoir reservoir = ReservoirOf(file, at, *header);
        if (reservoir.reachesBack > since)
            reaching = frame + 1;
        since += reservoir.carries;
        at += header->bytes;
    }
    return reaching;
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

    // The first frame: right after the tags in a plain file, else where a stream starts.
    std::int64_t at = SkipTags(file, 0);
    bool skipped = false;
    if (!StreamGoesOnAt(file, at, nullptr)) {
        // A free-format first frame is one the walk cannot follow: libmpg123 scans such files.
        if (const std::optional<MpegFrameHeader> header = HeaderAt(file, at);
            header && header->bytes == 0)
            return walk;
        at = Resume(file, at, nullptr);
        skipped = true;
        if (at < 0)
            return walk;
    }
    const MpegFrameHeader first = *HeaderAt(file, at);
    const unsigned char *frame = file.bytes(at, static_cast<std::size_t>(first.bytes));
    if (frame == nullptr)
        return walk;
    ReadFirstFrame(frame, first, walk);
    walk.followed = true;
    walk.sampleRate = first.sampleRate;
    walk.channels = first.channels;
    walk.samplesPerFrame = first.samplesPerFrame;
    // The stream libmpg123 reads starts with the Info frame, which it reads for the tag.
    MpegFrameWalk::Run run{at, at};
    off_t streamAt = 0; // where `at` lies in the stream without what the walk skipped
    if (walk.infoFrame) {
        at += first.bytes;
        streamAt += first.bytes;
        run.to = at;
    }

    // One index entry a second of sound or more often, at a power of two frames.
    while (walk.indexStep * first.samplesPerFrame < first.sampleRate)
        walk.indexStep *= 2;
    // Room for the index at the first sound frame's size and an eighth more, so that a file
    // whose frames are all alike (CBR) never grows the array.
    if (const std::optional<MpegFrameHeader> header = HeaderAt(file, at);
        header && header->bytes >= 4) {
        const auto estimate =
                static_cast<std::size_t>((size - at) / header->bytes / walk.indexStep);
        walk.frameOffsets.reserve(estimate + estimate / 8 + 16);
    }

    bool endsEarly = false;
    while (at < size) {
        const std::optional<MpegFrameHeader> header = HeaderAt(file, at);
        if (Followable(header, at, size) && header->sameStream(first)) {
            if (walk.soundFrameCount % walk.indexStep == 0)
                walk.frameOffsets.push_back(streamAt);
            ++walk.soundFrameCount;
            streamAt += header->bytes;
            at += header->bytes;
            run.to = at;
            continue;
        }
        // An ID3v1 tag after the last frame ends a plain file.
        if (EndsFile(file, at))
            break;
        const std::int64_t next = Resume(file, at, &first);
        if (next < 0) {
            endsEarly = true;
            break;
        }
        skipped = true;
        const bool onlyTags = next == SkipTags(file, at);
        if (!onlyTags) {
            // The frames on each side of the break may not decode as made: the last two before
            // it (the damage may have cut into the one, and junk passed for the other), those
            // after it that take their sound from before it, and one more, whose samples
            // overlap with theirs.
            const std::int64_t after = walk.soundFrames();
            MpegFrameWalk::Frames around{std::max<std::int64_t>(0, after - 2),
                                         after + FramesReachingBack(file, next, first) + 1};
            if (!walk.damaged.empty() && walk.damaged.back().to >= around.from)
                walk.damaged.back().to = std::max(walk.damaged.back().to, around.to);
            else
                walk.damaged.push_back(around);
        }
        if (onlyTags) {
            // Only tags lie between (files joined): libmpg123 reads past them itself, as it
            // does in the file, and decodes on from the same state.
            streamAt += next - at;
            at = next;
            run.to = at;
            continue;
        }
        if (run.to > run.from)
            walk.runs.push_back(run);
        run = {next, next};
        at = next;
    }
    if (run.to > run.from)
        walk.runs.push_back(run);
    walk.plain = !skipped && !endsEarly;
    return walk;
}

} // namespace sulmarix
