#include "decoder/OggTimeline.h"

#include "decoder/InputFile.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>

namespace sulmarix {

namespace {

constexpr std::int64_t NoEnd = std::numeric_limits<std::int64_t>::min();
constexpr std::size_t HeaderSize = 27;
constexpr std::size_t MaxPageSize = HeaderSize + 255 + 255 * 255;
// Larger packets are not kept: no audio packet comes near it, only a comment header with
// pictures in it, which is not needed.
constexpr std::size_t MaxPacketSize = 1u << 20;
// Packets waiting for a granule position to place them; past this the file is damaged and they
// are handed out unplaced.
constexpr std::size_t MaxQueuedBytes = 4u << 20;
constexpr std::int64_t ScanChunk = 16 * 1024;
// A seek bisects down to this many bytes, then reads pages one after the other.
constexpr std::int64_t BisectionEnd = 64 * 1024;
// How far before the end of the file the last page is looked for. A file whose last megabytes
// hold no page at all (a recording followed by junk or zeros) is walked page by page from the
// start instead, which costs what its pages are, not what its junk is.
constexpr std::int64_t EndSearchLimit = 4 * 1024 * 1024;

constexpr std::array<std::uint32_t, 256> MakeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        table[i] = crc;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> CrcTable = MakeCrcTable();

std::uint32_t PageChecksum(const std::uint8_t *data, std::size_t size)
{
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // The checksum field itself counts as zero.
        const std::uint8_t byte = i >= 22 && i < 26 ? 0 : data[i];
        crc = (crc << 8) ^ CrcTable[((crc >> 24) ^ byte) & 0xffu];
    }
    return crc;
}

std::uint32_t Little32(const std::uint8_t *p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16
           | std::uint32_t{p[3]} << 24;
}

std::int64_t FileSize(int fd)
{
    struct stat status
    { };
    return ::fstat(fd, &status) == 0 ? status.st_size : 0;
}

// a - b, or NoEnd where that leaves the 64-bit range.
std::int64_t Difference(std::int64_t a, std::int64_t b)
{
    std::int64_t result = 0;
    return __builtin_sub_overflow(a, b, &result) ? NoEnd : result;
}

// The bits of a packet read backwards from its last one; a field read this way comes most
// significant bit first, so its value reads as it was written.
class BackwardBits
{
public:
    BackwardBits(const std::vector<std::uint8_t> &data)
        : data_(data)
        , left_(data.size() * 8)
    { }
    std::size_t left() const { return left_; }
    unsigned bit()
    {
        if (left_ == 0)
            return 0;
        --left_;
        return static_cast<unsigned>(data_[left_ / 8] >> (left_ % 8)) & 1u;
    }
    unsigned bits(int count)
    {
        unsigned value = 0;
        for (int i = 0; i < count; ++i)
            value = value << 1 | bit();
        return value;
    }

private:
    const std::vector<std::uint8_t> &data_;
    std::size_t left_;
};

// The block flag (short 0, long 1) of each mode in a Vorbis setup header. The modes end the
// header (each: block flag, window type 0, transform type 0, mapping; then the framing bit) and
// the fields before them would need the whole header decoded, so the table is read backwards:
// modes as long as they look valid, their count being the one that the six bits before them
// confirm.
std::vector<bool> VorbisModes(const std::vector<std::uint8_t> &setup)
{
    BackwardBits bits(setup);
    while (bits.left() > 0 && bits.bit() == 0) { }
    const std::size_t framing = bits.left();
    unsigned count = 0;
    unsigned confirmed = 0;
    while (bits.left() >= 41 + 6 && count < 64) {
        if (bits.bits(8) > 63 || bits.bits(16) != 0 || bits.bits(16) != 0)
            break;
        bits.bit();
        ++count;
        BackwardBits ahead = bits;
        if (ahead.bits(6) + 1 == count)
            confirmed = count;
    }
    std::vector<bool> modes(confirmed);
    BackwardBits again(setup);
    while (again.left() > framing)
        again.bit();
    for (unsigned i = confirmed; i > 0; --i) {
        again.bits(40);
        modes[i - 1] = again.bit() != 0;
    }
    return modes;
}

int BitsFor(unsigned value)
{
    int bits = 0;
    for (; value != 0; value >>= 1)
        ++bits;
    return bits;
}

// Samples at 48 kHz in an Opus packet, from its table of contents; -1 if it is not valid.
std::int64_t OpusSamples(const std::vector<std::uint8_t> &packet)
{
    if (packet.empty())
        return -1;
    const unsigned toc = packet[0];
    const unsigned config = toc >> 3;
    static constexpr int Silk[] = {480, 960, 1920, 2880};
    static constexpr int Celt[] = {120, 240, 480, 960};
    const int frame = config < 12   ? Silk[config & 3u]
                      : config < 16 ? ((config & 1u) != 0 ? 960 : 480)
                                    : Celt[config & 3u];
    int frames = 1;
    switch (toc & 3u) {
    case 0:
        frames = 1;
        break;
    case 1:
    case 2:
        frames = 2;
        break;
    default:
        if (packet.size() < 2)
            return -1;
        frames = packet[1] & 0x3f;
        break;
    }
    const int samples = frame * frames;
    return samples > 0 && samples <= 5760 ? samples : -1;
}

} // namespace

struct OggTimeline::Page
{
    std::int64_t offset = 0;
    std::size_t size = 0;
    std::uint8_t flags = 0;
    std::int64_t granule = -1;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    std::vector<std::uint8_t> bytes;

    bool continued() const { return (flags & 1u) != 0; }
    bool first() const { return (flags & 2u) != 0; }
    bool last() const { return (flags & 4u) != 0; }
};

struct OggTimeline::EndPages
{
    Page last;
    Page previous;
    Page beforePrevious;
    int count = 0;
    void take(const Page &page);
};

void OggTimeline::EndPages::take(const Page &page)
{
    if (count > 1)
        beforePrevious = std::move(previous);
    if (count > 0)
        previous = std::move(last);
    last = page;
    ++count;
}

namespace {

using Page = OggTimeline::Page;

// The page at `offset`, if a whole and valid one is there.
bool ReadPageAt(int fd, std::int64_t offset, Page &page)
{
    page.bytes.resize(HeaderSize + 255);
    if (ReadAt(fd, offset, page.bytes.data(), HeaderSize) != HeaderSize)
        return false;
    const std::uint8_t *header = page.bytes.data();
    if (std::memcmp(header, "OggS", 4) != 0 || header[4] != 0)
        return false;
    const std::size_t segments = header[26];
    if (ReadAt(fd, offset + static_cast<std::int64_t>(HeaderSize), page.bytes.data() + HeaderSize,
               segments)
        != segments)
        return false;
    std::size_t size = HeaderSize + segments;
    for (std::size_t i = 0; i < segments; ++i)
        size += page.bytes[HeaderSize + i];
    page.bytes.resize(size);
    const std::size_t body = size - HeaderSize - segments;
    if (ReadAt(fd, offset + static_cast<std::int64_t>(HeaderSize + segments),
               page.bytes.data() + HeaderSize + segments, body)
        != body)
        return false;
    header = page.bytes.data();
    if (PageChecksum(header, size) != Little32(header + 22))
        return false;
    page.offset = offset;
    page.size = size;
    page.flags = header[5];
    std::uint64_t granule = 0;
    for (int i = 7; i >= 0; --i)
        granule = granule << 8 | header[6 + i];
    page.granule = static_cast<std::int64_t>(granule);
    page.serial = Little32(header + 14);
    page.sequence = Little32(header + 18);
    return true;
}

// How many packets end on the page.
int PacketsEnding(const Page &page)
{
    const std::size_t segments = page.bytes[26];
    int packets = 0;
    for (std::size_t i = 0; i < segments; ++i)
        packets += page.bytes[HeaderSize + i] < 255 ? 1 : 0;
    return packets;
}

// The first valid page that starts at or after `from` and before `limit`.
bool FindPage(int fd, std::int64_t from, std::int64_t limit, Page &page)
{
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(ScanChunk) + 3);
    for (std::int64_t at = from; at < limit;) {
        const auto want = static_cast<std::size_t>(std::min(ScanChunk, limit - at) + 3);
        const std::size_t got = ReadAt(fd, at, chunk.data(), want);
        if (got < 4)
            return false;
        for (std::size_t i = 0; i + 4 <= got && at + static_cast<std::int64_t>(i) < limit; ++i)
            if (std::memcmp(chunk.data() + i, "OggS", 4) == 0
                && ReadPageAt(fd, at + static_cast<std::int64_t>(i), page))
                return true;
        at += static_cast<std::int64_t>(got) - 3;
    }
    return false;
}

// The first page of stream `serial` with a granule position, starting in [from, limit).
bool FindTimedPage(int fd, std::uint32_t serial, std::int64_t from, std::int64_t limit, Page &page)
{
    while (FindPage(fd, from, limit, page)) {
        if (page.serial == serial && page.granule >= 0)
            return true;
        from = page.offset + static_cast<std::int64_t>(page.size);
    }
    return false;
}

} // namespace

OggTimeline::OggTimeline(int descriptor, Codec codec)
    : fd_(descriptor)
    , codec_(codec)
{ }

std::unique_ptr<OggTimeline> OggTimeline::Open(int descriptor, int stream, Codec codec)
{
    std::unique_ptr<OggTimeline> timeline(new OggTimeline(descriptor, codec));
    if (!timeline->findSerial(stream) || !timeline->readHeaders() || !timeline->findStart()
        || !timeline->findLength())
        return nullptr;
    timeline->restartAt(timeline->audioPage_, true, 0);
    return timeline;
}

bool OggTimeline::HeadersWithoutSound(int descriptor, Codec codec)
{
    OggTimeline timeline(descriptor, codec);
    // A stream without a first granule position has kept what it read while looking for one.
    return timeline.findSerial(0) && timeline.readHeaders() && !timeline.findStart()
           && timeline.queued_.empty();
}

bool OggTimeline::findSerial(int stream)
{
    // The streams of a file begin together, each with a first page of its own.
    Page page;
    int index = 0;
    for (std::int64_t at = 0;
         FindPage(fd_, at, at + static_cast<std::int64_t>(MaxPageSize) + 1, page) && page.first();
         at = page.offset + static_cast<std::int64_t>(page.size)) {
        if (index++ == stream) {
            serial_ = page.serial;
            return true;
        }
    }
    return false;
}

bool OggTimeline::readHeaders()
{
    restartAt(0, false, NoEnd);
    headersLeft_ = codec_ == Codec::Vorbis ? 3 : 2;
    while (headersLeft_ > 0 && !ended_)
        readNextPage();
    return headersLeft_ == 0 && headersValid_;
}

bool OggTimeline::findStart()
{
    for (int skip = 0;; ++skip) {
        restartAt(audioPage_, true, 0);
        knownEnd_ = NoEnd;
        probing_ = true;
        probeSkip_ = skip;
        while (probing_ && !ended_)
            readNextPage();
        if (probing_)
            return false;
        // A first granule position that the two pages after it contradict, while they agree
        // with each other, is damaged: the stream is placed from the next one instead.
        Page second;
        Page third;
        const std::int64_t size = FileSize(fd_);
        if (skip > 0 || !FindTimedPage(fd_, serial_, next_, size, second)
            || follows(probeGranule_, second)
            || !FindTimedPage(fd_, serial_, second.offset + static_cast<std::int64_t>(second.size),
                              size, third)
            || !follows(second.granule, third))
            return true;
    }
}

bool OggTimeline::follows(std::int64_t granule, const Page &page) const
{
    // The samples of the packets that end on the page: known for those that begin on it (a
    // Vorbis packet's, but for the first one, from its block size and the one before), and for
    // one that began on an earlier page, anything a packet can give.
    const std::size_t segments = page.bytes[26];
    const std::uint8_t *body = page.bytes.data() + HeaderSize + segments;
    const std::int64_t packetMost = codec_ == Codec::Vorbis ? blockSizes_[1] / 2 : 5760;
    std::int64_t least = 0;
    std::int64_t most = 0;
    bool inPacket = page.continued();
    bool known = false;
    std::vector<std::uint8_t> head;
    int previousBlock = 0; // unknown
    for (std::size_t i = 0; i < segments; ++i) {
        const std::size_t lacing = page.bytes[HeaderSize + i];
        if (!inPacket) {
            inPacket = true;
            known = true;
            head.assign(body, body + std::min<std::size_t>(lacing, 2));
        }
        body += lacing;
        if (lacing == 255)
            continue;
        inPacket = false;
        if (!known) {
            most += packetMost;
            continue;
        }
        if (codec_ == Codec::Opus) {
            const std::int64_t samples = std::max<std::int64_t>(OpusSamples(head), 0);
            least += samples;
            most += samples;
            continue;
        }
        const int block = blockSize(head);
        if (block < 0)
            continue;
        least += (previousBlock > 0 ? previousBlock : blockSizes_[0]) / 4 + block / 4;
        most += (previousBlock > 0 ? previousBlock : blockSizes_[1]) / 4 + block / 4;
        previousBlock = block;
    }
    if (page.granule < granule)
        return false;
    // The last page may end before its packets do: the rest is padding.
    const std::int64_t samples = page.granule - granule;
    return samples <= most && (page.last() || samples >= least);
}

bool OggTimeline::findLength()
{
    const std::int64_t size = FileSize(fd_);
    Page page;
    std::int64_t end = size;
    std::int64_t chunk = BisectionEnd;
    while (end > audioPage_ && size - end < EndSearchLimit) {
        const std::int64_t begin = std::max({audioPage_, end - chunk, size - EndSearchLimit});
        EndPages pages;
        for (std::int64_t at = begin; FindTimedPage(fd_, serial_, at, end, page);
             at = page.offset + static_cast<std::int64_t>(page.size))
            if (page.offset != audioPage_ || audioPageTimed_)
                pages.take(page);
        // The last page is held against the one before it: with only one found, the search
        // widens, as far as it goes.
        if (pages.count > 1
            || (pages.count == 1 && (begin <= audioPage_ || size - begin >= EndSearchLimit)))
            return takeEnd(pages);
        if (pages.count == 0)
            end = begin;
        chunk *= 2;
    }
    if (end <= audioPage_)
        return false;

    // Nothing near the end: follow the pages from the first audio page for as long as they
    // follow one another.
    EndPages pages;
    for (std::int64_t at = audioPage_; ReadPageAt(fd_, at, page);
         at += static_cast<std::int64_t>(page.size))
        if (page.serial == serial_ && page.granule >= 0
            && (page.offset != audioPage_ || audioPageTimed_))
            pages.take(page);
    return takeEnd(pages);
}

bool OggTimeline::takeEnd(const EndPages &pages)
{
    if (pages.count == 0)
        return false;
    // A last granule position that cannot follow the page before (more samples after it than
    // its packets hold, or fewer than none while the page before follows its own) is damaged:
    // the stream ends where the page before says.
    std::int64_t last = pages.last.granule;
    if (pages.count > 1 && !follows(pages.previous.granule, pages.last)
        && (pages.last.granule > pages.previous.granule
            || (pages.count > 2 && follows(pages.beforePrevious.granule, pages.previous))))
        last = pages.previous.granule;
    length_ = last > origin_ ? last - origin_ : 0;
    streamEnd_ = pages.last.offset + static_cast<std::int64_t>(pages.last.size);
    // Every packet takes a byte at least: a length beyond what the stream's bytes can hold
    // comes from granule positions damaged all the way to the end. The packets are counted
    // instead, which reads the whole stream, but only for such a file.
    const std::int64_t packetMost = codec_ == Codec::Vorbis ? blockSizes_[1] / 2 : 5760;
    const std::int64_t bytes = streamEnd_ - audioPage_;
    if (bytes < std::numeric_limits<std::int64_t>::max() / packetMost
        && length_ > bytes * packetMost) {
        restartAt(audioPage_, true, 0);
        counted_ = 0;
        OggPacket packet;
        while (read(packet)) { }
        const std::int64_t counted = std::min(counted_, bytes * packetMost);
        const std::int64_t end = startBase_ > std::numeric_limits<std::int64_t>::max() - counted
                                         ? std::numeric_limits<std::int64_t>::max()
                                         : startBase_ + counted;
        length_ = end > origin_ ? end - origin_ : 0;
    }
    return length_ > 0;
}

void OggTimeline::restartAt(std::int64_t offset, bool fromStart, std::int64_t knownEnd)
{
    next_ = offset;
    ended_ = false;
    haveSequence_ = false;
    partial_.clear();
    inPacket_ = false;
    dropPartial_ = false;
    skipPackets_ = fromStart ? audioSkip_ : 0;
    atStreamStart_ = fromStart;
    knownEnd_ = fromStart ? startBase_ : knownEnd;
    previousBlock_ = 0;
    queued_.clear();
    queuedBytes_ = 0;
    ready_.clear();
}

bool OggTimeline::seek(std::int64_t sample)
{
    std::int64_t target = sample > 0 && sample <= std::numeric_limits<std::int64_t>::max() - origin_
                                  ? sample + origin_
                                  : NoEnd;
    // Whatever follows the stream's last page (junk, zeros, the next stream of a chain) is
    // not searched.
    const std::int64_t size = std::min(FileSize(fd_), streamEnd_);
    for (int pass = 0;; ++pass) {
        Page page;
        if (target == NoEnd || target <= startBase_) {
            restartAt(audioPage_, true, 0);
            return ReadPageAt(fd_, audioPage_, page);
        }
        // The last page whose granule position is not past the target: decoding starts with
        // the packets after it.
        std::int64_t low = audioPage_;
        std::int64_t high = size;
        Page best;
        bool found = false;
        while (high - low > BisectionEnd) {
            const std::int64_t middle = low + (high - low) / 2;
            if (!FindTimedPage(fd_, serial_, middle, high, page)) {
                high = middle;
                continue;
            }
            if (page.granule <= target) {
                best = page;
                found = true;
                low = page.offset + static_cast<std::int64_t>(page.size);
            } else {
                high = middle;
            }
        }
        bool beforeLast = false;
        for (std::int64_t at = low; FindTimedPage(fd_, serial_, at, size, page);
             at = page.offset + static_cast<std::int64_t>(page.size)) {
            if (page.granule > target) {
                beforeLast = page.last();
                break;
            }
            best = page;
            found = true;
        }
        if (!found || best.offset <= audioPage_) {
            target = NoEnd;
            continue;
        }
        // The last page's granule position is where the sound ends, not where its last packet
        // does: its packets are placed from the page before.
        if (beforeLast && pass == 0) {
            target = best.granule - 1;
            continue;
        }
        restartAt(best.offset + static_cast<std::int64_t>(best.size), false, NoEnd);
        ended_ = best.last();
        return true;
    }
}

bool OggTimeline::read(OggPacket &packet)
{
    while (ready_.empty()) {
        if (ended_)
            return false;
        readNextPage();
    }
    packet = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

bool OggTimeline::readNextPage()
{
    Page page;
    // Until the last page is known, damage is looked past for as far as the end is looked for:
    // a file whose headers are followed by gigabytes of zeros is refused soon.
    const std::int64_t searchEnd = streamEnd_ != std::numeric_limits<std::int64_t>::max()
                                           ? streamEnd_
                                           : next_ + EndSearchLimit;
    if (next_ >= streamEnd_
        || (!ReadPageAt(fd_, next_, page) && !FindPage(fd_, next_ + 1, searchEnd, page))) {
        // The end of the data, or data that can no longer be read.
        ended_ = true;
        releaseQueued();
        return false;
    }
    next_ = page.offset + static_cast<std::int64_t>(page.size);
    if (page.serial == serial_) {
        takePage(page);
    } else if (page.first() && haveSequence_ && headersLeft_ == 0) {
        // The next stream of a chain.
        ended_ = true;
        releaseQueued();
    }
    return true;
}

void OggTimeline::takePage(const Page &page)
{
    if (haveSequence_ && page.sequence != sequence_ + 1)
        lose(); // pages are missing
    haveSequence_ = true;
    sequence_ = page.sequence;
    if (page.continued() != inPacket_) {
        if (inPacket_)
            lose(); // the end of the packet in progress is missing
        else
            dropPartial_ = true; // the start of the one that continues here is
        partial_.clear();
        inPacket_ = page.continued();
    }
    const std::size_t segments = page.bytes[26];
    const std::uint8_t *body = page.bytes.data() + HeaderSize + segments;
    int begun = 0;
    for (std::size_t i = 0; i < segments; ++i) {
        const std::size_t lacing = page.bytes[HeaderSize + i];
        if (!inPacket_) {
            inPacket_ = true;
            ++begun;
            partial_.clear();
            dropPartial_ = false;
            skipping_ = skipPackets_ > 0;
            if (skipping_)
                --skipPackets_;
        }
        if (!dropPartial_ && !skipping_) {
            if (partial_.size() + lacing > MaxPacketSize) {
                dropPartial_ = true;
                partial_.clear();
            } else {
                partial_.insert(partial_.end(), body, body + lacing);
            }
        }
        body += lacing;
        if (lacing < 255) {
            inPacket_ = false;
            if (skipping_) {
                skipping_ = false;
            } else if (dropPartial_) {
                dropPartial_ = false;
                if (headersLeft_ > 0)
                    takeHeader({}, false);
                else if (!atStreamStart_)
                    lose();
            } else if (headersLeft_ > 0) {
                takeHeader(partial_, true);
            } else {
                takePacket(std::move(partial_));
            }
            partial_.clear();
            if (headersLeft_ == 0 && !headersRead_) {
                headersRead_ = true;
                audioPage_ = page.offset;
                audioSkip_ = begun;
                audioPageTimed_ = PacketsEnding(page) > begun + (page.continued() ? 1 : 0);
            }
        }
    }
    if (headersLeft_ == 0 && page.granule >= 0)
        placeQueued(page.granule, page.last());
    if (page.last()) {
        ended_ = true;
        releaseQueued();
    }
}

void OggTimeline::takeHeader(const std::vector<std::uint8_t> &data, bool whole)
{
    const int index = (codec_ == Codec::Vorbis ? 3 : 2) - headersLeft_;
    --headersLeft_;
    if (codec_ == Codec::Opus) {
        if (index == 0) {
            headersValid_ =
                    whole && data.size() >= 19 && std::memcmp(data.data(), "OpusHead", 8) == 0;
            if (headersValid_)
                preSkip_ = data[10] | data[11] << 8;
        }
        return;
    }
    if (index == 0) {
        headersValid_ = whole && data.size() >= 30 && data[0] == 1
                        && std::memcmp(data.data() + 1, "vorbis", 6) == 0;
        if (headersValid_) {
            blockSizes_[0] = 1 << (data[28] & 0x0f);
            blockSizes_[1] = 1 << (data[28] >> 4);
            headersValid_ = blockSizes_[0] >= 64 && blockSizes_[0] <= blockSizes_[1]
                            && blockSizes_[1] <= 8192;
        }
    } else if (index == 2) {
        headersValid_ = headersValid_ && whole && data.size() >= 7 && data[0] == 5
                        && std::memcmp(data.data() + 1, "vorbis", 6) == 0;
        if (headersValid_) {
            modeLong_ = VorbisModes(data);
            modeBits_ =
                    modeLong_.empty() ? 0 : BitsFor(static_cast<unsigned>(modeLong_.size() - 1));
            headersValid_ = !modeLong_.empty();
        }
    }
}

int OggTimeline::blockSize(const std::vector<std::uint8_t> &data) const
{
    if (data.empty() || (data[0] & 1u) != 0)
        return -1;
    const unsigned mode = (data[0] >> 1) & ((1u << modeBits_) - 1u);
    if (mode >= modeLong_.size())
        return -1;
    return blockSizes_[modeLong_[mode] ? 1 : 0];
}

void OggTimeline::takePacket(std::vector<std::uint8_t> &&data)
{
    std::int64_t samples = -1;
    if (codec_ == Codec::Vorbis) {
        const int block = blockSize(data);
        if (block < 0)
            return; // not audio: the decoder would refuse it too
        if (atStreamStart_)
            samples = 0;
        else if (previousBlock_ > 0)
            samples = (previousBlock_ + block) / 4;
        previousBlock_ = block;
    } else {
        samples = OpusSamples(data);
        if (samples < 0)
            return;
    }
    atStreamStart_ = false;
    counted_ += std::max<std::int64_t>(samples, 0);
    if (queued_.empty() && knownEnd_ != NoEnd && samples >= 0
        && knownEnd_ <= std::numeric_limits<std::int64_t>::max() - samples) {
        OggPacket packet;
        packet.data = std::move(data);
        const std::int64_t start = Difference(knownEnd_, origin_);
        packet.start = start == NoEnd ? OggPacket::NoStart : start;
        knownEnd_ += samples;
        ready_.push_back(std::move(packet));
        return;
    }
    queuedBytes_ += data.size();
    queued_.push_back({std::move(data), samples});
    if (queuedBytes_ > MaxQueuedBytes)
        lose();
}

void OggTimeline::placeQueued(std::int64_t granule, bool lastPage)
{
    if (queued_.empty()) {
        if (knownEnd_ == NoEnd && !probing_)
            knownEnd_ = granule;
        return;
    }
    if (probing_ && probeSkip_ > 0) {
        --probeSkip_; // a damaged granule position: its packets count towards the next one
        return;
    }
    if (probing_) {
        // The first granule position of the stream: the packets before it tell where it starts.
        std::int64_t total = 0;
        for (const Queued &packet : queued_)
            total += std::max<std::int64_t>(packet.samples, 0);
        const std::int64_t late = granule - total;
        // A stream that starts and ends on one page is padded at its end, not at its start.
        startBase_ = late < 0 && lastPage ? 0 : late;
        probeGranule_ = granule;
        // (A start beyond any real length leaves no length, and so no timeline.)
        origin_ = late > std::numeric_limits<std::int64_t>::max() - preSkip_
                          ? std::numeric_limits<std::int64_t>::max()
                          : std::max<std::int64_t>(late, 0) + preSkip_;
        probing_ = false;
        queued_.clear();
        queuedBytes_ = 0;
        return;
    }
    std::vector<std::int64_t> starts(queued_.size(), NoEnd);
    std::int64_t end = granule;
    for (std::size_t i = queued_.size(); i > 0 && end != NoEnd; --i) {
        const std::int64_t samples = queued_[i - 1].samples;
        if (samples < 0)
            break;
        end -= samples;
        starts[i - 1] = end;
    }
    for (std::size_t i = 0; i < queued_.size(); ++i) {
        OggPacket packet;
        packet.data = std::move(queued_[i].data);
        const std::int64_t start = starts[i] == NoEnd ? NoEnd : Difference(starts[i], origin_);
        packet.start = start == NoEnd ? OggPacket::NoStart : start;
        ready_.push_back(std::move(packet));
    }
    queued_.clear();
    queuedBytes_ = 0;
    knownEnd_ = granule;
}

void OggTimeline::releaseQueued()
{
    if (probing_)
        return;
    for (Queued &queued : queued_) {
        OggPacket packet;
        packet.data = std::move(queued.data);
        ready_.push_back(std::move(packet));
    }
    queued_.clear();
    queuedBytes_ = 0;
}

void OggTimeline::lose()
{
    // What was waiting for a granule position cannot be placed across the gap; it is still heard.
    releaseQueued();
    knownEnd_ = NoEnd;
    previousBlock_ = 0;
}

} // namespace sulmarix
