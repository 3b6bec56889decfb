#include "decoder/ogg/OggTimeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

namespace sulmarix {

namespace {

constexpr std::int64_t NoEnd = std::numeric_limits<std::int64_t>::min();
// Packets waiting for a granule position to place them; past this the file is damaged and they
// are handed out unplaced.
constexpr std::size_t MaxQueuedBytes = 4u << 20;
// A seek bisects down to this many bytes, then reads pages one after the other.
constexpr std::int64_t BisectionEnd = 64 * 1024;
// How far before the end of the range the last page is looked for. A range whose last megabytes
// hold no page at all (a recording followed by junk or zeros) is walked page by page from the
// start instead, which costs what its pages are, not what its junk is.
constexpr std::int64_t EndSearchLimit = 4 * 1024 * 1024;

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

// The first bytes (up to two) of the packet that the page leaves unfinished at its end, and of
// the last packet that both begins and ends on it; empty where there is none.
struct PageTail
{
    std::vector<std::uint8_t> unfinished;
    std::vector<std::uint8_t> lastWhole;
};

PageTail TailOf(const OggPage &page)
{
    PageTail tail;
    const std::uint8_t *body = page.body();
    bool inPacket = page.continued();
    bool begunHere = false;
    std::vector<std::uint8_t> head;
    for (std::size_t i = 0; i < page.segments(); ++i) {
        const std::size_t lacing = page.lacing(i);
        if (!inPacket) {
            inPacket = true;
            begunHere = true;
            head.assign(body, body + std::min<std::size_t>(lacing, 2));
        }
        body += lacing;
        if (lacing < 255) {
            inPacket = false;
            tail.lastWhole = begunHere ? head : std::vector<std::uint8_t>{};
        }
    }
    if (inPacket && begunHere)
        tail.unfinished = head;
    return tail;
}

} // namespace

struct OggTimeline::EndPages
{
    OggPage last;
    OggPage previous;
    OggPage beforePrevious;
    int count = 0;
    void take(const OggPage &page)
    {
        if (count > 1)
            beforePrevious = std::move(previous);
        if (count > 0)
            previous = std::move(last);
        last = page;
        ++count;
    }
};

OggTimeline::OggTimeline(int descriptor, std::int64_t begin, std::int64_t end)
    : fd_(descriptor)
    , begin_(begin)
    , end_(end)
{ }

std::unique_ptr<OggTimeline> OggTimeline::Open(int descriptor, std::int64_t begin, std::int64_t end,
                                               int stream)
{
    std::unique_ptr<OggTimeline> timeline(new OggTimeline(descriptor, begin, end));
    if (!timeline->findSerial(stream) || !timeline->readHeaders() || !timeline->findStart()
        || !timeline->findLength())
        return nullptr;
    timeline->restartAt(timeline->audioPage_, true, 0);
    return timeline;
}

bool OggTimeline::HeadersWithoutSound(int descriptor)
{
    OggTimeline timeline(descriptor, 0, NoLimit);
    // A stream without a first granule position has kept what it read while looking for one.
    return timeline.findSerial(-1) && timeline.readHeaders() && !timeline.findStart()
           && timeline.queued_.empty();
}

std::int64_t OggTimeline::limit() const
{
    return std::min(FileSize(fd_), end_);
}

bool OggTimeline::findSerial(int stream)
{
    // The streams of a link begin together, each with a first page of its own, its first
    // packet alone on it.
    OggPage page;
    int index = 0;
    for (std::int64_t at = begin_;
         FindOggPage(fd_, at, at + static_cast<std::int64_t>(OggPage::MaxSize) + 1, page)
         && page.first() && at < end_;
         at = page.end(), ++index) {
        if (stream >= 0 && index != stream)
            continue;
        std::size_t size = 0;
        for (std::size_t i = 0; i < page.segments(); ++i) {
            size += page.lacing(i);
            if (page.lacing(i) < 255)
                break;
        }
        OggCodec::Kind kind = Codec::Vorbis;
        if (OggCodec::Identify(page.body(), size, kind)) {
            serial_ = page.serial;
            codec_ = OggCodec(kind);
            return true;
        }
        if (stream >= 0)
            return false;
    }
    return false;
}

bool OggTimeline::readHeaders()
{
    restartAt(begin_, false, NoEnd);
    headersLeft_ = codec_.headerCount();
    while (headersLeft_ > 0 && !ended_)
        readNextPage();
    return headersLeft_ == 0 && codec_.valid();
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
        OggPage second;
        OggPage third;
        const std::int64_t size = limit();
        if (skip > 0 || !FindTimedOggPage(fd_, serial_, next_, size, second)
            || follows(probeGranule_, second)
            || !FindTimedOggPage(fd_, serial_, second.end(), size, third)
            || !follows(second.granule, third))
            return true;
    }
}

void OggTimeline::pageSamples(const OggPage &page, std::int64_t &least, std::int64_t &most,
                              const OggPage *before) const
{
    // Known for the packets that begin on the page (a Vorbis packet's, but for the first one,
    // from its block size and the one before), and for one that began on the page before when
    // that is given; otherwise anything a packet can give.
    const PageTail tail = before != nullptr ? TailOf(*before) : PageTail{};
    const std::uint8_t *body = page.body();
    least = 0;
    most = 0;
    bool inPacket = page.continued();
    bool known = inPacket && !tail.unfinished.empty();
    std::vector<std::uint8_t> head = tail.unfinished;
    int previousBlock = 0; // unknown
    if (codec_.kind() == Codec::Vorbis && !tail.lastWhole.empty() && (!inPacket || known))
        previousBlock = std::max(codec_.blockSize(tail.lastWhole.data(), tail.lastWhole.size()), 0);
    for (std::size_t i = 0; i < page.segments(); ++i) {
        const std::size_t lacing = page.lacing(i);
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
            most += codec_.packetMost();
            previousBlock = 0;
            continue;
        }
        if (codec_.kind() == Codec::Opus) {
            const std::int64_t samples =
                    std::max<std::int64_t>(OpusPacketSamples(head.data(), head.size()), 0);
            least += samples;
            most += samples;
            continue;
        }
        const int block = codec_.blockSize(head.data(), head.size());
        if (block < 0)
            continue;
        least += (previousBlock > 0 ? previousBlock : codec_.shortBlock()) / 4 + block / 4;
        most += (previousBlock > 0 ? previousBlock : codec_.longBlock()) / 4 + block / 4;
        previousBlock = block;
    }
}

bool OggTimeline::follows(std::int64_t granule, const OggPage &page) const
{
    if (page.granule < granule)
        return false;
    std::int64_t least = 0;
    std::int64_t most = 0;
    pageSamples(page, least, most, nullptr);
    // The last page may end before its packets do: the rest is padding.
    const std::int64_t samples = page.granule - granule;
    return samples <= most && (page.last() || samples >= least);
}

bool OggTimeline::findLength()
{
    const std::int64_t size = limit();
    OggPage page;
    std::int64_t end = size;
    std::int64_t chunk = BisectionEnd;
    while (end > audioPage_ && size - end < EndSearchLimit) {
        const std::int64_t begin = std::max({audioPage_, end - chunk, size - EndSearchLimit});
        EndPages pages;
        for (std::int64_t at = begin; FindTimedOggPage(fd_, serial_, at, end, page);
             at = page.end())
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
    for (std::int64_t at = audioPage_; at < size && ReadOggPage(fd_, at, page); at = page.end())
        if (page.serial == serial_ && page.granule >= 0
            && (page.offset != audioPage_ || audioPageTimed_))
            pages.take(page);
    return takeEnd(pages);
}

bool OggTimeline::takeEnd(const EndPages &pages)
{
    if (pages.count == 0)
        return false;
    std::int64_t last = pages.last.granule;
    if (pages.count > 1 && !follows(pages.previous.granule, pages.last)) {
        std::int64_t least = 0;
        std::int64_t most = 0;
        pageSamples(pages.last, least, most, &pages.previous);
        // Where the packets end, unless the page before's granule position is so large that
        // they cannot: then it is damaged.
        std::int64_t packetsEnd = 0;
        const bool packetsFit = !__builtin_add_overflow(pages.previous.granule, most, &packetsEnd);
        if (pages.last.granule > pages.previous.granule && least == most && packetsFit
            && pages.last.sequence == pages.previous.sequence + 1) {
            // The last granule position runs past what the last page's packets give, right
            // after the page before: the stream ends where they do, nothing trimmed.
            last = packetsEnd;
        } else if (pages.last.granule > pages.previous.granule
                   || (pages.count > 2 && follows(pages.beforePrevious.granule, pages.previous))) {
            // A last granule position that cannot follow the page before (fewer samples than
            // none while the page before follows its own) is damaged: the stream ends where
            // the page before says.
            last = pages.previous.granule;
        }
    }
    length_ = last > origin_ ? last - origin_ : 0;
    streamEnd_ = pages.last.end();
    // Every packet takes a byte at least: a length beyond what the stream's bytes can hold
    // comes from granule positions damaged all the way to the end. The packets are counted
    // instead, which reads the whole stream, but only for such a file.
    const std::int64_t packetMost = codec_.packetMost();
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
    assembler_.restart(fromStart ? audioSkip_ : 0);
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
    const std::int64_t size = std::min(limit(), streamEnd_);
    for (int pass = 0;; ++pass) {
        OggPage page;
        if (target == NoEnd || target <= startBase_) {
            restartAt(audioPage_, true, 0);
            return ReadOggPage(fd_, audioPage_, page);
        }
        // The last page whose granule position is not past the target: decoding starts with
        // the packets after it.
        std::int64_t low = audioPage_;
        std::int64_t high = size;
        OggPage best;
        bool found = false;
        while (high - low > BisectionEnd) {
            const std::int64_t middle = low + (high - low) / 2;
            if (!FindTimedOggPage(fd_, serial_, middle, high, page)) {
                high = middle;
                continue;
            }
            if (page.granule <= target) {
                best = page;
                found = true;
                low = page.end();
            } else {
                high = middle;
            }
        }
        bool beforeLast = false;
        for (std::int64_t at = low; FindTimedOggPage(fd_, serial_, at, size, page);
             at = page.end()) {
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
        restartAt(best.end(), false, NoEnd);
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
    OggPage page;
    // Until the last page is known, damage is looked past for as far as the end is looked for:
    // a file whose headers are followed by gigabytes of zeros is refused soon.
    const std::int64_t searchEnd =
            std::min(streamEnd_ != NoLimit ? streamEnd_ : next_ + EndSearchLimit, end_);
    if (next_ >= streamEnd_ || next_ >= end_
        || (!ReadOggPage(fd_, next_, page) && !FindOggPage(fd_, next_ + 1, searchEnd, page))) {
        // The end of the data, or data that can no longer be read.
        ended_ = true;
        releaseQueued();
        return false;
    }
    next_ = page.end();
    if (page.serial == serial_) {
        takePage(page);
    } else if (page.first() && headersLeft_ == 0) {
        // The next stream of a chain.
        ended_ = true;
        releaseQueued();
    }
    return true;
}

void OggTimeline::takePage(const OggPage &page)
{
    packets_.clear();
    if (!assembler_.take(page, packets_))
        lose();
    int begun = 0;
    for (OggPacketAssembler::Packet &packet : packets_) {
        begun += packet.begunHere ? 1 : 0;
        if (headersLeft_ > 0)
            takeHeader(packet);
        else if (packet.whole)
            takePacket(std::move(packet.data));
        else if (!atStreamStart_)
            lose();
        if (headersLeft_ == 0 && !headersRead_) {
            headersRead_ = true;
            audioPage_ = page.offset;
            audioSkip_ = begun;
            audioPageTimed_ = page.packetsEnding() > begun + (page.continued() ? 1 : 0);
        }
    }
    if (headersLeft_ == 0 && page.granule >= 0)
        placeQueued(page.granule, page.last());
    if (page.last()) {
        ended_ = true;
        releaseQueued();
    }
}

void OggTimeline::takeHeader(const OggPacketAssembler::Packet &packet)
{
    const int index = codec_.headerCount() - headersLeft_;
    --headersLeft_;
    codec_.takeHeader(index, packet.data, packet.whole);
}

void OggTimeline::takePacket(std::vector<std::uint8_t> &&data)
{
    std::int64_t samples = -1;
    if (codec_.kind() == Codec::Vorbis) {
        const int block = codec_.blockSize(data.data(), data.size());
        if (block < 0)
            return; // not audio: the decoder would refuse it too
        if (atStreamStart_)
            samples = 0;
        else if (previousBlock_ > 0)
            samples = (previousBlock_ + block) / 4;
        previousBlock_ = block;
    } else {
        samples = OpusPacketSamples(data.data(), data.size());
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
        origin_ = late > std::numeric_limits<std::int64_t>::max() - codec_.preSkip()
                          ? std::numeric_limits<std::int64_t>::max()
                          : std::max<std::int64_t>(late, 0) + codec_.preSkip();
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
