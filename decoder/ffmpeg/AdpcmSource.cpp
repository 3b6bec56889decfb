// ADPCM in WAV and AIFF-C: the packets are its blocks, placed and measured by the block layout
// (AdpcmBlocks) rather than by the header's byte rate.

#include "decoder/InputFile.h"
#include "decoder/ffmpeg/AdpcmBlocks.h"
#include "decoder/ffmpeg/DemuxerSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sulmarix {

namespace {

constexpr std::int64_t NoSample = FrameLocator::NoSample;

class AdpcmSource final : public OverDemuxer
{
public:
    static std::unique_ptr<PacketSource> Open(std::unique_ptr<DemuxerSource> &demuxer,
                                              const SourceOpening &opening);

    AdpcmSource(std::unique_ptr<DemuxerSource> demuxer, std::unique_ptr<AdpcmBlocks> blocks)
        : OverDemuxer(std::move(demuxer))
        , blocks_(std::move(blocks))
    { }

    int read(AVPacket *packet) override
    {
        std::int64_t index = 0;
        if (!blocks_->read(block_, index))
            return AVERROR_EOF;
        return PacketFrom(*packet, block_, index * blocks_->blockFrames(), demuxer().streamIndex())
                       ? 0
                       : AVERROR(ENOMEM);
    }
    bool seek(std::int64_t sample) override
    {
        blocks_->seek(sample / blocks_->blockFrames());
        return true;
    }
    bool seekToStart() override
    {
        blocks_->seek(0);
        return true;
    }
    std::int64_t locate(std::int64_t pts, std::size_t /*frames*/) override
    {
        return pts != AV_NOPTS_VALUE ? pts : NoSample;
    }
    // The block layout places every frame: one decoded frame shows there is sound.
    void findOrigin(DecodingSide &decoding) override
    {
        if (!decoding.decodeFrame())
            RefuseWithoutSound(decoding.file().path());
    }
    std::int64_t measureLength(DecodingSide &decoding) override;
    void setAheadBytes(std::size_t bytes) override { blocks_->setAheadBytes(bytes); }

private:
    std::unique_ptr<AdpcmBlocks> blocks_;
    std::vector<unsigned char> block_;
};

std::unique_ptr<PacketSource> AdpcmSource::Open(std::unique_ptr<DemuxerSource> &demuxer,
                                                const SourceOpening &opening)
{
    const char *name = demuxer->format().iformat->name;
    const AVCodecParameters *parameters = demuxer->stream().codecpar;
    const AVCodecID id = parameters->codec_id;
    if (!((std::strcmp(name, "wav") == 0
           && (id == AV_CODEC_ID_ADPCM_IMA_WAV || id == AV_CODEC_ID_ADPCM_MS))
          || (std::strcmp(name, "aiff") == 0 && id == AV_CODEC_ID_ADPCM_IMA_QT)))
        return nullptr;
    std::unique_ptr<AdpcmBlocks> blocks = AdpcmBlocks::Open(opening.file.descriptor());
    // The blocks must be the ones FFmpeg's decoder was set up for.
    if (!blocks || blocks->channels() != parameters->ch_layout.nb_channels
        || blocks->blockBytes() != parameters->block_align)
        return nullptr;
    return std::make_unique<AdpcmSource>(std::move(demuxer), std::move(blocks));
}

// The end of the last blocks that decode, cut to a WAV's `fact` count.
std::int64_t AdpcmSource::measureLength(DecodingSide &decoding)
{
    // The last few blocks, in case the very last one is cut too short to decode; the whole
    // data where none of them decodes.
    constexpr std::int64_t LastBlocks = 4;
    std::int64_t end = NoSample;
    for (const std::int64_t from :
         {std::max<std::int64_t>(blocks_->blocks() - LastBlocks, 0), std::int64_t{0}}) {
        blocks_->seek(from);
        decoding.restartDecoding();
        while (decoding.decodeFrame()) {
            const std::int64_t at = decoding.locateFrame();
            if (at != NoSample)
                end = std::max(end, at + static_cast<std::int64_t>(decoding.decodedFrames()));
        }
        if (end != NoSample || from == 0)
            break;
    }
    return end == NoSample ? 0 : blocks_->lengthFrom(end);
}

} // namespace

const PacketSourceKind AdpcmBlockSource{nullptr, &AdpcmSource::Open, nullptr};

} // namespace sulmarix
