// ADTS AAC: the packets, their places and the length come from the walk over the frame headers
// (AdtsFrameWalk), from where FFmpeg's demuxer found the first frame; every frame decodes to as
// many samples as the first.

#include "decoder/InputFile.h"
#include "decoder/adts/AdtsFrameWalk.h"
#include "decoder/ffmpeg/DemuxerSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sulmarix {

namespace {

constexpr std::int64_t NoSample = FrameLocator::NoSample;

class AdtsSource final : public OverDemuxer
{
public:
    static std::unique_ptr<PacketSource> Open(std::unique_ptr<DemuxerSource> &demuxer,
                                              const SourceOpening &opening);

    AdtsSource(std::unique_ptr<DemuxerSource> demuxer, std::unique_ptr<AdtsPackets> packets)
        : OverDemuxer(std::move(demuxer))
        , packets_(std::move(packets))
    { }

    int read(AVPacket *packet) override
    {
        std::int64_t index = 0;
        if (!packets_->read(data_, index))
            return AVERROR_EOF;
        return PacketFrom(*packet, data_, index, demuxer().streamIndex()) ? 0 : AVERROR(ENOMEM);
    }
    bool seek(std::int64_t sample) override
    {
        packets_->seek(sample / frameSamples_);
        return true;
    }
    bool seekToStart() override
    {
        packets_->seek(0);
        return true;
    }
    std::int64_t locate(std::int64_t pts, std::size_t /*frames*/) override
    {
        return pts != AV_NOPTS_VALUE ? pts * frameSamples_ : NoSample;
    }
    bool timesEveryPacket() const override { return true; }
    // The two frames before junk the walk skipped (the junk may have cut into the one, and
    // passed for the other) and the one after, which overlaps with a frame that is not the one
    // before it.
    bool nearDamage(std::int64_t at) const override
    {
        const std::vector<std::int64_t> &breaks = packets_->walk().breaks;
        const std::int64_t index = at / frameSamples_;
        const auto next = std::lower_bound(breaks.begin(), breaks.end(), index);
        return next != breaks.end() && *next - index <= 2;
    }
    void findOrigin(DecodingSide &decoding) override;
    std::int64_t measureLength(DecodingSide & /*decoding*/) override
    {
        return packets_->walk().frames() * frameSamples_;
    }
    void setAheadBytes(std::size_t bytes) override { packets_->setAheadBytes(bytes); }

private:
    std::unique_ptr<AdtsPackets> packets_;
    std::int64_t frameSamples_ = 0;
    std::vector<unsigned char> data_;
};

std::unique_ptr<PacketSource> AdtsSource::Open(std::unique_ptr<DemuxerSource> &demuxer,
                                               const SourceOpening &opening)
{
    AVFormatContext &format = demuxer->format();
    if (std::strcmp(format.iformat->name, "aac") != 0
        || demuxer->stream().codecpar->codec_id != AV_CODEC_ID_AAC)
        return nullptr;
    // The demuxer has skipped the tags and junk before the first frame: its first packet is it.
    const PacketPtr packet(av_packet_alloc());
    if (!packet)
        throw Error(CannotOpenMessage(opening.file.path(), "не хватает памяти"));
    if (av_read_frame(&format, packet.get()) < 0)
        return nullptr;
    const std::int64_t first = packet->pos;
    av_packet_unref(packet.get());
    std::unique_ptr<AdtsPackets> packets =
            first >= 0 ? AdtsPackets::Open(opening.file.descriptor(), first) : nullptr;
    if (!packets)
        return nullptr;
    return std::make_unique<AdtsSource>(std::move(demuxer), std::move(packets));
}

void AdtsSource::findOrigin(DecodingSide &decoding)
{
    // Every frame gives as many samples as the first (twice 1024 per block with SBR); its
    // rate, where SBR doubles it, is the rate of the sound.
    const bool decoded = decoding.decodeFrame();
    if (decoded && decoding.decodedRate() != decoding.rate()) {
        decoding.setRate(decoding.decodedRate());
        packets_->seek(0);
        decoding.restartDecoding();
    }
    if (!decoded || (decoding.decodedRate() != decoding.rate() && !decoding.decodeFrame())
        || decoding.decodedPts() != 0)
        RefuseWithoutSound(decoding.file().path());
    frameSamples_ = static_cast<std::int64_t>(decoding.decodedFrames());
}

} // namespace

const PacketSourceKind AdtsWalkSource{nullptr, &AdtsSource::Open, nullptr};

} // namespace sulmarix
