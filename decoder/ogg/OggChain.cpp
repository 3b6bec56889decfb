#include "decoder/ogg/OggChain.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace sulmarix {

namespace {

// The bisection for a link's end narrows down to this many bytes, then reads page by page.
constexpr std::int64_t BisectionEnd = 64 * 1024;
// How far a step of the bisection looks for a page: where a link is, pages are closer than
// that, so what finds none is past the sound (junk, zeros) and is not read on.
constexpr std::int64_t BisectionWindow = 2 * static_cast<std::int64_t>(OggPage::MaxSize);
// How far damage between two pages of a link is looked past, as the timeline looks past it.
constexpr std::int64_t DamageLimit = 4 * 1024 * 1024;

std::int64_t FileSize(int fd)
{
    struct stat status
    { };
    return ::fstat(fd, &status) == 0 ? status.st_size : 0;
}

// The streams of a link, from its first pages, and the last page known of each: its sequence
// number and where it ends.
class LinkStreams
{
public:
    // The first pages at `begin`; false when there are none.
    bool readFirstPages(int fd, std::int64_t begin, std::int64_t &after)
    {
        OggPage page;
        for (std::int64_t at = begin;
             FindOggPage(fd, at, at + static_cast<std::int64_t>(OggPage::MaxSize) + 1, page)
             && page.first();
             at = page.end()) {
            streams_.push_back({page.serial, page.sequence, page.end()});
            after = page.end();
        }
        return !streams_.empty();
    }
    // Whether the page belongs to the link. Read one after another, any page does but a first
    // one: a page of another stream amid the link's is damage, and damage also repeats and
    // reorders pages. Found by a bisection step (`sampled`), only a page of one of its streams
    // does, numbered at least as far past the last page known of its stream as the bytes
    // between them hold pages: a next link with the same serial number starts its sequence
    // anew. (Where streams share a link, the bytes hold fewer pages of each, and a page may be
    // taken for the next link's; the pages after the bisection are read one by one then.)
    bool holds(const OggPage &page, bool sampled) const
    {
        if (page.first())
            return false;
        for (const Known &known : streams_)
            if (known.serial == page.serial) {
                const std::int64_t between = std::max<std::int64_t>(page.offset - known.end, 0)
                                             / static_cast<std::int64_t>(OggPage::MaxSize);
                return !sampled
                       || std::int64_t{page.sequence} > std::int64_t{known.sequence} + between;
            }
        return !sampled;
    }
    void saw(const OggPage &page)
    {
        for (Known &known : streams_)
            if (known.serial == page.serial) {
                known.sequence = page.sequence;
                known.end = page.end();
            }
    }

private:
    struct Known
    {
        std::uint32_t serial;
        std::uint32_t sequence;
        std::int64_t end;
    };
    std::vector<Known> streams_;
};

// Where the link that begins at `begin` ends: the first page after its own first pages that
// begins a stream, or `size`.
std::int64_t LinkEnd(int fd, std::int64_t begin, std::int64_t size)
{
    LinkStreams streams;
    std::int64_t low = begin;
    if (!streams.readFirstPages(fd, begin, low))
        return size;
    OggPage page;
    std::int64_t high = size;
    while (high - low > BisectionEnd) {
        const std::int64_t middle = low + (high - low) / 2;
        if (!FindOggPage(fd, middle, std::min(high, middle + BisectionWindow), page)) {
            high = middle;
        } else if (streams.holds(page, true)) {
            streams.saw(page);
            low = page.end();
        } else {
            high = page.offset;
        }
    }
    for (std::int64_t at = low; FindOggPage(fd, at, std::min(size, at + DamageLimit), page);
         at = page.end()) {
        if (!streams.holds(page, false))
            return page.offset;
        streams.saw(page);
    }
    return size;
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

} // namespace

std::int64_t ScaleFrames(std::int64_t frames, int to, int from)
{
    if (to == from || from <= 0)
        return frames;
    std::int64_t whole = 0;
    if (__builtin_mul_overflow(frames / from, std::int64_t{to}, &whole))
        return std::numeric_limits<std::int64_t>::max();
    return SaturatingAdd(whole, frames % from * to / from);
}

std::unique_ptr<OggChain> OggChain::Open(int descriptor, int stream)
{
    auto chain = std::make_unique<OggChain>();
    const std::int64_t size = FileSize(descriptor);
    int rate = 0;
    for (std::int64_t at = 0; at < size;) {
        const std::int64_t end = LinkEnd(descriptor, at, size);
        if (end <= at)
            break;
        Link link;
        link.begin = at;
        link.timeline = OggTimeline::Open(descriptor, at, end, at == 0 ? stream : -1);
        at = end;
        if (!link.timeline) {
            if (chain->links_.empty())
                return nullptr;
            continue; // a link without sound, or of another codec: passed over
        }
        if (chain->links_.empty())
            rate = link.timeline->codec().rate();
        link.start = chain->length_;
        link.frames =
                ScaleFrames(link.timeline->lengthFrames(), rate, link.timeline->codec().rate());
        chain->length_ = SaturatingAdd(chain->length_, link.frames);
        chain->links_.push_back(std::move(link));
    }
    if (chain->links_.empty())
        return nullptr;
    chain->links_.front().timeline->seek(0);
    return chain;
}

bool OggChain::seek(std::int64_t frame)
{
    std::size_t link = 0;
    while (link + 1 < links_.size() && frame >= links_[link + 1].start)
        ++link;
    current_ = static_cast<int>(link);
    const Link &target = links_[link];
    const int rate = links_.front().timeline->codec().rate();
    return target.timeline->seek(ScaleFrames(std::max<std::int64_t>(frame - target.start, 0),
                                             target.timeline->codec().rate(), rate));
}

bool OggChain::read(OggPacket &packet)
{
    for (;;) {
        if (links_[static_cast<std::size_t>(current_)].timeline->read(packet)) {
            packet.link = current_;
            return true;
        }
        if (current_ + 1 >= linkCount())
            return false;
        ++current_;
        if (!links_[static_cast<std::size_t>(current_)].timeline->seek(0))
            return false;
    }
}

} // namespace sulmarix
