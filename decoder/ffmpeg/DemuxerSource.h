#pragma once

#include "decoder/ffmpeg/PacketSource.h"

#include <cstdint>
#include <memory>
#include <string>

namespace sulmarix {

// The packets of a file as FFmpeg's demuxer gives them, placed by their timestamps
// (FrameLocator), which may be coarser than a sample or shifted by the codec's priming.
class DemuxerSource final : public PacketSource
{
public:
    // The demuxer of `opening.input` over `opening.io`, its sound stream chosen; null where the
    // demuxer does not open the file. Throws DecoderRefusal where it holds no sound stream to
    // decode, Error where memory runs out.
    static std::unique_ptr<DemuxerSource> Open(const SourceOpening &opening);

    AVFormatContext &format() { return *format_; }
    const AVFormatContext &format() const { return *format_; }
    int streamIndex() const { return stream_; }

    const AVStream &stream() const override { return *format_->streams[stream_]; }
    const AVCodec *decoder() const override { return decoder_; }
    void codecOpened(int rate) override;
    int read(AVPacket *packet) override;
    bool seek(std::int64_t sample) override;
    bool seekToStart() override;
    void restart(DecodingSide &) override { locator_.restart(); }
    std::int64_t locate(std::int64_t pts, std::size_t frames) override
    {
        return locator_.locate(pts, frames);
    }
    bool exactTimes() const override { return false; }
    std::int64_t rounding(std::int64_t /*frames*/, int rate) const override
    {
        return std::int64_t{rate} / 200;
    }
    bool coarseTimes() const override { return locator_.narrowsDownOverFrames(); }
    void findOrigin(DecodingSide &decoding) override;
    std::int64_t measureLength(DecodingSide &decoding) override;

private:
    DemuxerSource() = default;

    FormatContextPtr format_;
    int stream_ = -1;
    const AVCodec *decoder_ = nullptr;
    FrameLocator locator_;
    std::int64_t firstPacketPts_ = AV_NOPTS_VALUE;
};

// A source that reads the packets of a stream FFmpeg's demuxer found, itself: the demuxer stays
// open for the stream's parameters.
class OverDemuxer : public PacketSource
{
public:
    explicit OverDemuxer(std::unique_ptr<DemuxerSource> demuxer)
        : demuxer_(std::move(demuxer))
    { }
    const AVStream &stream() const override { return demuxer_->stream(); }
    const AVCodec *decoder() const override { return demuxer_->decoder(); }

protected:
    DemuxerSource &demuxer() { return *demuxer_; }
    const DemuxerSource &demuxer() const { return *demuxer_; }

private:
    std::unique_ptr<DemuxerSource> demuxer_;
};

// The sound stream of `format` and FFmpeg's decoder for it, the other streams discarded.
// Throws DecoderRefusal where there is none, or its rate or channels are no sound's.
struct SoundStream
{
    int index = -1;
    const AVCodec *decoder = nullptr;
};
SoundStream SelectSoundStream(AVFormatContext &format, bool byContent, const std::string &path);

// The length of the stream `source` reads, found by decoding its last seconds (`tail` frames
// before `declared`, the end its container gives, NaN for none), or all of it where they end
// short of that. `exactDeclared`: the container gives the length the encoder was fed, and the
// codec's padding after it is cut.
std::int64_t LengthByDecoding(DecodingSide &decoding, PacketSource &source, double declared,
                              std::int64_t tail, bool exactDeclared);

// Pins the locator's origin down from the first frames decoded; throws DecoderRefusal where none
// decodes.
void FindOriginFromFrames(FrameLocator &locator, DecodingSide &decoding);

} // namespace sulmarix
