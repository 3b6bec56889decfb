#pragma once

#include "decoder/ogg/OggPage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sulmarix {

// Joins the segments of one logical stream's pages into packets, page by page, as they follow
// one another; what a missing page breaks is told, not guessed at.
class OggPacketAssembler
{
public:
    // Larger packets are not kept: no audio packet comes near it, only a comment header with
    // pictures in it, which is not needed.
    static constexpr std::size_t MaxPacketSize = 1u << 20;

    struct Packet
    {
        std::vector<std::uint8_t> data;
        // False when its start was missing or it was too large to keep: its data is empty.
        bool whole = true;
        // Whether it began on the page that ends it.
        bool begunHere = true;
    };

    // Starts anew at a page boundary; the first `skip` packets that begin are passed over.
    void restart(int skip);
    // Takes the stream's next page and appends the packets that end on it. Returns false when
    // something before them is missing: a page (its sequence number jumps), or the end of the
    // packet in progress (the page does not continue it).
    bool take(const OggPage &page, std::vector<Packet> &packets);

private:
    bool haveSequence_ = false;
    std::uint32_t sequence_ = 0;
    std::vector<std::uint8_t> partial_;
    bool inPacket_ = false;
    bool begunHere_ = false;
    bool dropPartial_ = false;
    bool skipping_ = false;
    int skip_ = 0;
};

} // namespace sulmarix
