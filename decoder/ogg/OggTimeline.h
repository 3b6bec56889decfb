#pragma once

#include "decoder/ogg/OggCodec.h"
#include "decoder/ogg/OggPackets.h"
#include "decoder/ogg/OggPage.h"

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
    // The link of a chain it belongs to (OggChain); 0 in a file of one stream.
    int link = 0;
};

// The timeline of one Ogg Vorbis or Opus stream read straight from its pages, by the rules of
// the format as the reference decoders (libvorbisfile, libopusfile) apply them: a page's granule
// position is the sample count at the end of its last complete packet; the first audio page
// tells how many samples the stream starts late (a stream cut from a longer one) or, when it is
// also the last page, how many at its end are padding; the last page tells where the stream
// ends, unless it says more than its packets give. A Vorbis packet gives a quarter of the
// previous and of its own block size, the very first packet nothing; an Opus packet gives what
// its table of contents says, at 48 kHz, and the header's pre-skip samples are dropped first.
//
// The stream lies in a range of the file (one link of a chain, OggChain), read through its own
// offsets (pread), so it can share a descriptor with another reader. Memory does not grow with
// the stream's length: a seek bisects the range by granule positions, and the length comes from
// the last page, found by reading backwards from the range's end.
class OggTimeline
{
public:
    using Codec = OggCodec::Kind;
    static constexpr std::int64_t NoLimit = std::numeric_limits<std::int64_t>::max();

    // The timeline of the stream that begins `stream`-th (from 0) at `begin` in the Ogg file
    // open at `descriptor`, or (`stream` < 0) of the first Vorbis or Opus one there, read no
    // further than `end`; null when its headers or its first granule position cannot be read.
    static std::unique_ptr<OggTimeline> Open(int descriptor, std::int64_t begin, std::int64_t end,
                                             int stream);
    // Whether the file's first stream has its whole headers and then not one audio packet: a
    // recording that never began.
    static bool HeadersWithoutSound(int descriptor);

    const OggCodec &codec() const { return codec_; }
    // Samples from the first heard one to the end of the stream.
    std::int64_t lengthFrames() const { return length_; }
    // Where the stream's last page ends.
    std::int64_t streamEnd() const { return streamEnd_; }

    // Prepares reading so that the packets read next start at or before `sample` (from the start
    // of the stream when `sample` <= 0); false when the file can no longer be read there.
    bool seek(std::int64_t sample);
    // The next audio packet; false at the end of the stream or of the readable data.
    bool read(OggPacket &packet);

private:
    OggTimeline(int descriptor, std::int64_t begin, std::int64_t end);
    // The size of the file now, as far as the stream's range goes.
    std::int64_t limit() const;
    bool findSerial(int stream);
    bool readHeaders();
    bool findStart();
    bool findLength();
    // The last timed pages of the stream seen so far, for its end.
    struct EndPages;
    bool takeEnd(const EndPages &pages);
    // The least and most samples the packets ending on `page` can give; `before`, the page
    // before it, if given, tells what a packet continued from it gives.
    void pageSamples(const OggPage &page, std::int64_t &least, std::int64_t &most,
                     const OggPage *before) const;
    // Whether `page`'s granule position can follow `granule` on the page before it.
    bool follows(std::int64_t granule, const OggPage &page) const;
    void restartAt(std::int64_t offset, bool fromStart, std::int64_t knownEnd);
    bool readNextPage();
    void takePage(const OggPage &page);
    void takeHeader(const OggPacketAssembler::Packet &packet);
    void takePacket(std::vector<std::uint8_t> &&data);
    // Places the packets waiting for a granule position: the last of them ends at `granule`.
    void placeQueued(std::int64_t granule, bool lastPage);
    // Hands out the waiting packets unplaced.
    void releaseQueued();
    // A packet or page is missing: what follows is placed anew from the next granule position.
    void lose();

    int fd_;
    std::int64_t begin_;
    std::int64_t end_;
    std::uint32_t serial_ = 0;
    OggCodec codec_{Codec::Vorbis};
    OggPacketAssembler assembler_;

    // The page where the last header packet ends, and how many packets begin on it before the
    // first audio packet.
    std::int64_t audioPage_ = 0;
    int audioSkip_ = 0;
    // Whether an audio packet ends on that page, so that its granule position counts.
    bool audioPageTimed_ = false;
    int headersLeft_ = 0;
    bool headersRead_ = false;

    // The granule position where the first audio packet's samples start (negative: that many
    // are dropped at the start), the one of sample 0, and the length.
    std::int64_t startBase_ = 0;
    std::int64_t origin_ = 0;
    std::int64_t length_ = 0;
    // Where the stream's last page ends, once found.
    std::int64_t streamEnd_ = NoLimit;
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
    std::vector<OggPacketAssembler::Packet> packets_;
};

} // namespace sulmarix
