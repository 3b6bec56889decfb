/*
 * Cuts page bodies into packets by their lacing values: a segment under 255 bytes ends a packet,
 * one of 255 carries it on, across pages if need be. The unfinished packet is kept between calls
 * of take, so pages must come in stream order, and any jump needs a restart first.
 */
#include "decoder/ogg/OggPackets.h"

namespace sulmarix {

void OggPacketAssembler::restart(int skip)
{
    haveSequence_ = false;
    partial_.clear();
    inPacket_ = false;
    dropPartial_ = false;
    skipping_ = false;
    skip_ = skip;
}

bool OggPacketAssembler::take(const OggPage &page, std::vector<Packet> &packets)
{
    // The first page after a restart has nothing to be compared with. The sum is unsigned, so 0
    // rightly follows 0xffffffff.
    bool complete = !haveSequence_ || page.sequence == sequence_ + 1;
    haveSequence_ = true;
    sequence_ = page.sequence;
    if (page.continued() != inPacket_) {
        if (inPacket_)
            complete = false; // the end of the packet in progress is missing
        else
            dropPartial_ = true; // the start of the one that continues here is
        partial_.clear();
        inPacket_ = page.continued();
        begunHere_ = false;
    } else if (inPacket_) {
        begunHere_ = false;
    }
    const std::uint8_t *body = page.body();
    for (std::size_t i = 0; i < page.segments(); ++i) {
        const std::size_t lacing = page.lacing(i);
        if (!inPacket_) {
            inPacket_ = true;
            begunHere_ = true;
            partial_.clear();
            dropPartial_ = false;
            // Counted where a packet begins: one that merely continues onto the first page uses up
            // none of the skip.
            skipping_ = skip_ > 0;
            if (skipping_)
                --skip_;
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
        // A packet of 510 bytes has lacings 255, 255, 0; the empty segment ends it.
        if (lacing == 255)
            continue;
        inPacket_ = false;
        if (skipping_) {
            skipping_ = false;
        } else {
            Packet packet;
            packet.whole = !dropPartial_;
            packet.begunHere = begunHere_;
            if (packet.whole)
                packet.data = std::move(partial_);
            packets.push_back(std::move(packet));
            dropPartial_ = false;
        }
        partial_.clear();
    }
    return complete;
}

} // namespace sulmarix
