#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

namespace sulmarix {

// One audio packet of an Ogg Vorbis or Opus stream, with the sample index (0: the first sample
// the stream is heard from) of the first sample its decoding gives; NoStart when that is not
// known (the first packet after a seek, which a Vorbis decoder only primes itself with).
struct OggPacket
{
    static constexpr std::int64_t NoStart = std::numeric_limits<std::int64_t>::min();
    std::vector<std::uint8_t> data;
    std::int64_t start = NoStart;
};

// The timeline of an Ogg Vorbis or Opus stream read straight from its pages, by the rules of the
// format as the reference decoders (libvorbisfile, libopusfile) apply them: a page's granule
// position is the sample count at the end of its last complete packet; the first audio page
// tells how many samples the stream starts late (a stream cut from a longer one) or, when it is
// also the last page, how many at its end are padding; the last page tells where the stream
// ends. A Vorbis packet gives a quarter of the previous and of its own block size (from its mode
// and the setup header's mode table), the very first packet nothing; an Opus packet gives what
// its table of contents says, at 48 kHz, and the header's pre-skip samples are dropped first.
//
// Reads the file through its own offsets (pread), so it can share a descriptor with another
// reader. Memory does not grow with the file's length: a seek bisects the file by granule
// positions, and the length comes from the last page, found by reading backwards from the end.
// Only the first logical stream of a chain is read.
class OggTimeline
{
public:
    enum class Codec { Vorbis, Opus };

    // The timeline of the stream that begins `stream`-th (from 0) in the Ogg file open at
    // `descriptor`; null when its headers or its first granule position cannot be read.
    static std::unique_ptr<OggTimeline> Open(int descriptor, int stream, Codec codec);
    // Whether the file's first stream has its whole headers, as `codec`, and then not one audio
    // packet: a recording that never began.
    static bool HeadersWithoutSound(int descriptor, Codec codec);

    // Samples from the first heard one to the end of the last page.
    std::int64_t lengthFrames() const { return length_; }

    // Prepares reading so that the packets read next start at or before `sample` (from the start
    // of the stream when `sample` <= 0); false when the file can no longer be read there.
    bool seek(std::int64_t sample);
    // The next audio packet; false at the end of the stream or of the readable data.
    bool read(OggPacket &packet);

    struct Page;

private:
    OggTimeline(int descriptor, Codec codec);
    bool findSerial(int stream);
    bool readHeaders();
    bool findStart();
    bool findLength();
    // The last timed pages of the stream seen so far, for its end.
    struct EndPages;
    bool takeEnd(const EndPages &pages);
    // Whether `page`'s granule position can follow `granule` on the page before it.
    bool follows(std::int64_t granule, const Page &page) const;
    void restartAt(std::int64_t offset, bool fromStart, std::int64_t knownEnd);
    bool readNextPage();
    void takePage(const Page &page);
    void takeHeader(const std::vector<std::uint8_t> &data, bool whole);
    void takePacket(std::vector<std::uint8_t> &&data);
    // Places the packets waiting for a granule position: the last of them ends at `granule`.
    void placeQueued(std::int64_t granule, bool lastPage);
    // Hands out the waiting packets unplaced.
    void releaseQueued();
    // A packet or page is missing: what follows is placed anew from the next granule position.
    void lose();
    // The block size of a Vorbis audio packet, from its mode; -1 if it is not one.
    int blockSize(const std::vector<std::uint8_t> &data) const;

    int fd_;
    std::uint32_t serial_ = 0;
    Codec codec_;

    // From the headers.
    int blockSizes_[2] = {0, 0};
    std::vector<bool> modeLong_;
    int modeBits_ = 0;
    std::int64_t preSkip_ = 0;
    // The page where the last header packet ends, and how many packets begin on it before the
    // first audio packet.
    std::int64_t audioPage_ = 0;
    int audioSkip_ = 0;
    // Whether an audio packet ends on that page, so that its granule position counts.
    bool audioPageTimed_ = false;
    int headersLeft_ = 0;
    bool headersValid_ = false;
    bool headersRead_ = false;

    // The granule position where the first audio packet's samples start (negative: that many
    // are dropped at the start), the one of sample 0, and the length.
    std::int64_t startBase_ = 0;
    std::int64_t origin_ = 0;
    std::int64_t length_ = 0;
    // Where the stream's last page ends, once found.
    std::int64_t streamEnd_ = std::numeric_limits<std::int64_t>::max();
    // Reading up to the first granule position, to find startBase_ and origin_; skipping this
    // many granule positions first, and the one it was found from.
    bool probing_ = false;
    int probeSkip_ = 0;
    std::int64_t probeGranule_ = 0;
    // The samples of the packets read since counting began.
    std::int64_t counted_ = 0;

    // Reading.
    std::int64_t next_ = 0;
    bool ended_ = false;
    bool haveSequence_ = false;
    std::uint32_t sequence_ = 0;
    std::vector<std::uint8_t> partial_;
    bool inPacket_ = false;
    bool dropPartial_ = false;
    bool skipping_ = false;
    int skipPackets_ = 0;
    bool atStreamStart_ = false;
    // The granule position at the end of the last packet placed (NoEnd: unknown), and the block
    // size of the last packet (0: unknown).
    std::int64_t knownEnd_ = 0;
    int previousBlock_ = 0;
    struct Queued
    {
        std::vector<std::uint8_t> data;
        std::int64_t samples; // -1: unknown
    };
    std::vector<Queued> queued_;
    std::size_t queuedBytes_ = 0;
    std::deque<OggPacket> ready_;
};

} // namespace sulmarix
