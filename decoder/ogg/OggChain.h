#pragma once

#include "decoder/ogg/OggTimeline.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sulmarix {

// An Ogg file as a chain of links, streams one after another (recorded radio, recordings joined
// end to end), played as one: the frames of every link one after the other, at the first link's
// rate (a link at another rate counts what it has converted to it). A file of one stream is a
// chain of one link.
//
// A link ends where the first page of a stream begins after its own: found by bisecting the
// file, so that opening costs a few reads per link whatever the length.
class OggChain
{
public:
    // The chain in the Ogg file open at `descriptor`: its first link's `stream`-th stream, then
    // the first Vorbis or Opus stream of every link after it that has one. Null when the first
    // link cannot be read.
    static std::unique_ptr<OggChain> Open(int descriptor, int stream);

    int linkCount() const { return static_cast<int>(links_.size()); }
    const OggCodec &codec(int link) const
    {
        return links_[static_cast<std::size_t>(link)].timeline->codec();
    }
    // Where the link's frames begin in the chain, and how many it has, at the first link's rate.
    std::int64_t linkStart(int link) const { return links_[static_cast<std::size_t>(link)].start; }
    std::int64_t linkFrames(int link) const
    {
        return links_[static_cast<std::size_t>(link)].frames;
    }
    // The link's own length, at its own rate.
    std::int64_t linkSamples(int link) const
    {
        return links_[static_cast<std::size_t>(link)].timeline->lengthFrames();
    }
    std::int64_t lengthFrames() const { return length_; }
    // Where the link begins in the file.
    std::int64_t linkBegin(int link) const { return links_[static_cast<std::size_t>(link)].begin; }

    // Prepares reading so that the packets read next start at or before `frame` of the chain;
    // false when the file can no longer be read there.
    bool seek(std::int64_t frame);
    // The next audio packet, its start counted in its own link's samples from the link's start;
    // false at the end of the chain or of the readable data.
    bool read(OggPacket &packet);

private:
    struct Link
    {
        std::unique_ptr<OggTimeline> timeline;
        std::int64_t begin = 0;
        std::int64_t start = 0;
        std::int64_t frames = 0;
    };
    std::vector<Link> links_;
    std::int64_t length_ = 0;
    int current_ = 0;
};

// `frames` at rate `from` counted at rate `to`, rounded down; the largest count where that is
// past the 64-bit range.
std::int64_t ScaleFrames(std::int64_t frames, int to, int from);

} // namespace sulmarix
