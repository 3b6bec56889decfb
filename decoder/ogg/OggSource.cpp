// Ogg Vorbis and Opus: the packets, their places and the length come from the pages, as a
// chain of links (OggChain); each link is decoded with its own headers, and a link at another
// rate than the first is converted to it from a sample whose place at that rate is a whole
// frame.

#include "decoder/InputFile.h"
#include "decoder/ffmpeg/DemuxerSource.h"
#include "decoder/ogg/OggChain.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <numeric>

namespace sulmarix {

namespace {

constexpr std::int64_t NoSample = FrameLocator::NoSample;

// Frames of an Ogg packet, at most, at any rate: how far outside its link a frame may be
// placed by padding rather than damage.
constexpr std::int64_t OggMargin = 1 << 16;

// A decoder context for an Ogg link, opened with its headers; null when it cannot be opened.
CodecContextPtr OpenLinkCodec(const OggCodec &codec)
{
    const AVCodec *decoder = avcodec_find_decoder(
            codec.kind() == OggCodec::Kind::Vorbis ? AV_CODEC_ID_VORBIS : AV_CODEC_ID_OPUS);
    CodecContextPtr context(decoder != nullptr ? avcodec_alloc_context3(decoder) : nullptr);
    if (!context)
        return nullptr;
    const std::vector<std::uint8_t> configuration = codec.decoderConfiguration();
    context->extradata = static_cast<std::uint8_t *>(
            av_mallocz(configuration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (context->extradata == nullptr)
        return nullptr;
    std::copy(configuration.begin(), configuration.end(), context->extradata);
    context->extradata_size = static_cast<int>(configuration.size());
    context->pkt_timebase = AVRational{1, codec.rate()};
    context->thread_count = 1;
    // Every sample comes out; the timeline says which are heard.
    context->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    if (avcodec_open2(context.get(), decoder, nullptr) < 0)
        return nullptr;
    return context;
}

class OggSource final : public OverDemuxer
{
public:
    static std::unique_ptr<PacketSource> Open(std::unique_ptr<DemuxerSource> &demuxer,
                                              const SourceOpening &opening);
    // An Ogg file may hold a stream's headers and nothing after them.
    static void ExplainUnopened(const SourceOpening &opening);

    OggSource(std::unique_ptr<DemuxerSource> demuxer, std::unique_ptr<OggChain> chain,
              PacketPtr packet)
        : OverDemuxer(std::move(demuxer))
        , chain_(std::move(chain))
        , packet_(std::move(packet))
    { }

    // Every sample comes out; the timeline says which are heard.
    void configureCodec(AVCodecContext &codec) override
    {
        codec.flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    }
    void codecOpened(int rate) override
    {
        const AVRational base = stream().time_base;
        locator_ = FrameLocator(rate, base.num, base.den);
    }
    int read(AVPacket *packet) override;
    bool seek(std::int64_t sample) override { return chain_->seek(sample); }
    bool seekToStart() override { return chain_->seek(0); }
    // A seek: what the resampler holds and a packet of the next link are from before it.
    void restart(DecodingSide &decoding) override
    {
        locator_.restart();
        decoding.dropResampler();
        resampledAt_ = NoSample;
        haveNextLink_ = false;
    }
    std::int64_t locate(std::int64_t pts, std::size_t /*frames*/) override
    {
        return pts != AV_NOPTS_VALUE ? pts : NoSample;
    }
    bool coarseTimes() const override { return locator_.narrowsDownOverFrames(); }
    void findOrigin(DecodingSide &decoding) override { FindOriginFromFrames(locator_, decoding); }
    std::int64_t measureLength(DecodingSide & /*decoding*/) override
    {
        return chain_->lengthFrames();
    }
    AfterDrain afterDrain(DecodingSide &decoding) override
    {
        if (flushResampler(decoding))
            return AfterDrain::Frame;
        return enterNextLink(decoding) ? AfterDrain::DecodeOn : AfterDrain::End;
    }
    bool convertSpan(std::int64_t pts, int samples, int inputRate, int outputRate, int &skip,
                     int &count) override;
    bool place(std::int64_t pts, DecodingSide &decoding) override;
    // A link after the first is decoded with its own headers.
    bool makesCodec() const override { return link_ != 0; }
    CodecContextPtr makeCodec() override { return OpenLinkCodec(chain_->codec(link_)); }

private:
    // The rest a resampler holds at the end of a link, as a frame; then the codec of the next
    // link, given its first packet. False when there is none.
    bool flushResampler(DecodingSide &decoding);
    bool enterNextLink(DecodingSide &decoding);
    bool packetFrom(AVPacket &packet, const OggPacket &ogg) const
    {
        return PacketFrom(packet, ogg.data,
                          ogg.start == OggPacket::NoStart ? AV_NOPTS_VALUE : ogg.start,
                          demuxer().streamIndex());
    }

    std::unique_ptr<OggChain> chain_;
    // For the first packet of a link, given to its codec.
    PacketPtr packet_;
    FrameLocator locator_;
    // The link of the chain the codec decodes; the first packet of the next one, read while
    // the codec gives the rest of its link.
    int link_ = 0;
    OggPacket nextLink_;
    bool haveNextLink_ = false;
    // A link at another rate than the first: where the resampler's next output plays.
    std::int64_t resampledAt_ = NoSample;
    // And the link's sample that goes to the resampler next.
    std::int64_t resampledInput_ = 0;
};

std::unique_ptr<PacketSource> OggSource::Open(std::unique_ptr<DemuxerSource> &demuxer,
                                              const SourceOpening &opening)
{
    const AVCodecID id = demuxer->stream().codecpar->codec_id;
    if (std::strcmp(demuxer->format().iformat->name, "ogg") != 0
        || (id != AV_CODEC_ID_VORBIS && id != AV_CODEC_ID_OPUS))
        return nullptr;
    std::unique_ptr<OggChain> chain =
            OggChain::Open(opening.file.descriptor(), demuxer->streamIndex());
    const OggCodec::Kind kind =
            id == AV_CODEC_ID_VORBIS ? OggCodec::Kind::Vorbis : OggCodec::Kind::Opus;
    if (!chain || chain->codec(0).kind() != kind)
        return nullptr;
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        throw Error(CannotOpenMessage(opening.file.path(), "не хватает памяти"));
    return std::make_unique<OggSource>(std::move(demuxer), std::move(chain), std::move(packet));
}

void OggSource::ExplainUnopened(const SourceOpening &opening)
{
    if (opening.byContent && std::strcmp(opening.input->name, "ogg") == 0
        && OggTimeline::HeadersWithoutSound(opening.file.descriptor()))
        RefuseWithoutSound(opening.file.path());
}

int OggSource::read(AVPacket *packet)
{
    OggPacket next;
    // At the end of a link the codec is drained before the next link's takes over.
    if (haveNextLink_ || !chain_->read(next))
        return AVERROR_EOF;
    if (next.link != link_) {
        nextLink_ = std::move(next);
        haveNextLink_ = true;
        return AVERROR_EOF;
    }
    return packetFrom(*packet, next) ? 0 : AVERROR(ENOMEM);
}

bool OggSource::flushResampler(DecodingSide &decoding)
{
    if (!decoding.resampling() || resampledAt_ == NoSample)
        return false;
    const int converted = decoding.drainResampler();
    const std::int64_t at = resampledAt_;
    resampledAt_ = NoSample;
    if (converted <= 0)
        return false;
    resampledAt_ = at;
    const bool placed = place(at, decoding);
    resampledAt_ = NoSample;
    return placed;
}

bool OggSource::enterNextLink(DecodingSide &decoding)
{
    while (haveNextLink_) {
        haveNextLink_ = false;
        const int link = nextLink_.link;
        CodecContextPtr context = OpenLinkCodec(chain_->codec(link));
        decoding.dropResampler();
        resampledAt_ = NoSample;
        link_ = link;
        if (!context) {
            // A link that cannot be decoded is passed over, to the next one.
            OggPacket packet;
            while (chain_->read(packet))
                if (packet.link != link) {
                    nextLink_ = std::move(packet);
                    haveNextLink_ = true;
                    break;
                }
            continue;
        }
        const bool packed = packetFrom(*packet_, nextLink_);
        decoding.decodeWith(std::move(context), packed ? packet_.get() : nullptr);
        av_packet_unref(packet_.get());
        return packed;
    }
    return false;
}

bool OggSource::convertSpan(std::int64_t pts, int samples, int inputRate, int outputRate, int &skip,
                            int &count)
{
    if (inputRate == outputRate)
        return true;
    // A link at another rate is resampled from a sample whose place at the output rate is a
    // whole frame, as a conversion from the link's start has it, so that a seek gives the
    // frames a straight read does; and only up to the link's end, as its last granule
    // position has it.
    if (resampledAt_ == NoSample) {
        const std::int64_t step = inputRate / std::gcd(inputRate, outputRate);
        const std::int64_t from = std::max<std::int64_t>(pts, 0);
        if (pts == AV_NOPTS_VALUE || from > std::numeric_limits<std::int64_t>::max() - step)
            return false;
        const std::int64_t first = (from + step - 1) / step * step;
        if (first - pts >= samples)
            return false;
        skip = static_cast<int>(first - pts);
        const std::int64_t start = chain_->linkStart(link_);
        resampledAt_ = start
                       + std::min(ScaleFrames(first, outputRate, inputRate),
                                  std::numeric_limits<std::int64_t>::max() - start);
        resampledInput_ = first;
    }
    // (Past the link's end, what is left is negative, and may be far beyond an int's range.)
    const std::int64_t left =
            std::min<std::int64_t>(samples - skip, chain_->linkSamples(link_) - resampledInput_);
    if (left <= 0)
        return false;
    count = static_cast<int>(left);
    resampledInput_ += count;
    return true;
}

// Where the frame just converted plays, within its link, its samples cut to the link.
bool OggSource::place(std::int64_t pts, DecodingSide &decoding)
{
    const std::int64_t start = chain_->linkStart(link_);
    const std::int64_t end = start + chain_->linkFrames(link_);
    auto frames = static_cast<std::int64_t>(decoding.decodedFrames());
    // (A damaged timestamp may be anywhere in the 64-bit range.)
    std::int64_t at = 0;
    if (__builtin_add_overflow(start, pts, &at))
        at = std::numeric_limits<std::int64_t>::max();
    if (resampledAt_ != NoSample) {
        at = resampledAt_;
        resampledAt_ += frames;
    } else if (pts == AV_NOPTS_VALUE) {
        return true; // placed by the frames before it
    }
    // What lies just outside the link (an Opus link's pre-skip, the padding at a link's end)
    // is not heard. A frame far outside it has a damaged timestamp: it is left where it says,
    // for a seek to back off from.
    if (at >= end)
        return at - end > OggMargin;
    if (at <= start - frames)
        return at < start - frames - OggMargin;
    std::int64_t dropped = 0;
    if (at < start) {
        dropped = start - at;
        frames -= dropped;
        at = start;
    }
    decoding.keepDecoded(static_cast<std::size_t>(dropped),
                         static_cast<std::size_t>(std::min(frames, end - at)), at);
    return true;
}

} // namespace

const PacketSourceKind OggChainSource{nullptr, &OggSource::Open, &OggSource::ExplainUnopened};

} // namespace sulmarix
