// MP4 (m4a, m4b, mp4, mov): the packets, their places and the length come from the sample
// tables (Mp4Timeline); FFmpeg reads only the header the tables give, from memory.

#include "decoder/InputFile.h"
#include "decoder/ffmpeg/DemuxerSource.h"
#include "decoder/mp4/Mp4Timeline.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace sulmarix {

namespace {

constexpr std::int64_t NoSample = FrameLocator::NoSample;

constexpr int IoBufferSize = 64 * 1024;

// The header of an MP4 file, without its sample tables, as FFmpeg reads it from memory.
struct MemoryFile
{
    const std::vector<std::uint8_t> *bytes = nullptr;
    std::size_t at = 0;
};

int ReadFromMemory(void *opaque, std::uint8_t *buffer, int size)
{
    auto *file = static_cast<MemoryFile *>(opaque);
    const std::size_t left = file->bytes->size() - std::min(file->at, file->bytes->size());
    if (left == 0 || size <= 0)
        return AVERROR_EOF;
    const std::size_t take = std::min(left, static_cast<std::size_t>(size));
    std::copy_n(file->bytes->data() + file->at, take, buffer);
    file->at += take;
    return static_cast<int>(take);
}

std::int64_t SeekInMemory(void *opaque, std::int64_t offset, int whence)
{
    auto *file = static_cast<MemoryFile *>(opaque);
    const auto size = static_cast<std::int64_t>(file->bytes->size());
    if ((whence & AVSEEK_SIZE) != 0)
        return size;
    whence &= ~AVSEEK_FORCE;
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<std::int64_t>(file->at);
    else if (whence == SEEK_END)
        base = size;
    else if (whence != SEEK_SET)
        return AVERROR(EINVAL);
    if (offset < -base || offset > size - base)
        return AVERROR(EINVAL);
    file->at = static_cast<std::size_t>(base + offset);
    return base + offset;
}

class Mp4Source final : public PacketSource
{
public:
    // Opens FFmpeg's demuxer over the header of the file's sample tables and checks that the
    // tables read the stream FFmpeg picks; null where either cannot.
    static std::unique_ptr<PacketSource> Open(const SourceOpening &opening);

    const AVStream &stream() const override { return *format_->streams[stream_]; }
    const AVCodec *decoder() const override { return decoder_; }
    void configureCodec(AVCodecContext &codec) override
    {
        codec.flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
        codec.pkt_timebase = AVRational{1, stream().codecpar->sample_rate};
    }
    // The sample tables are placed at the rate the decoder gives.
    void codecOpened(int rate) override
    {
        if (rate != stream().codecpar->sample_rate)
            timeline_->choose(static_cast<std::uint32_t>(stream().id), rate);
    }
    int read(AVPacket *packet) override
    {
        std::int64_t start = 0;
        if (!timeline_->read(data_, start))
            return AVERROR_EOF;
        return PacketFrom(*packet, data_, start, stream_) ? 0 : AVERROR(ENOMEM);
    }
    bool seek(std::int64_t sample) override { return timeline_->seek(sample); }
    bool seekToStart() override { return timeline_->seek(0); }
    std::int64_t locate(std::int64_t pts, std::size_t /*frames*/) override
    {
        return pts != AV_NOPTS_VALUE ? pts : NoSample;
    }
    bool timesEveryPacket() const override { return true; }
    // A muxer may write sample tables whose times jitter by less than a frame around where the
    // frames fall (an encoder given frames of uneven times): the frames follow each other there.
    std::int64_t rounding(std::int64_t frames, int /*rate*/) const override
    {
        return std::max<std::int64_t>(frames - 1, 0);
    }
    // The sample tables place every frame: one decoded frame shows there is sound.
    void findOrigin(DecodingSide &decoding) override
    {
        if (!decoding.decodeFrame())
            RefuseWithoutSound(decoding.file().path());
    }
    // The tables place every packet to the sample: a quarter of a second shows whether the data
    // plays to the end they give, which is the length the encoder was fed.
    std::int64_t measureLength(DecodingSide &decoding) override
    {
        return LengthByDecoding(decoding, *this, static_cast<double>(timeline_->lengthFrames()),
                                std::int64_t{decoding.rate()} / 4, true);
    }

private:
    std::unique_ptr<Mp4Timeline> timeline_;
    MemoryFile header_;
    // Declared before the format context, which must be closed first.
    IoContextPtr headerIo_;
    FormatContextPtr format_;
    int stream_ = -1;
    const AVCodec *decoder_ = nullptr;
    std::vector<std::uint8_t> data_;
};

std::unique_ptr<PacketSource> Mp4Source::Open(const SourceOpening &opening)
{
    if (!opening.byContent || std::strcmp(opening.input->name, "mov,mp4,m4a,3gp,3g2,mj2") != 0)
        return nullptr;
    auto source = std::make_unique<Mp4Source>();
    source->timeline_ = Mp4Timeline::Open(opening.file.descriptor());
    if (!source->timeline_)
        return nullptr;
    source->header_ = {&source->timeline_->header(), 0};
    source->headerIo_ = MakeIoContext(IoBufferSize, &source->header_, ReadFromMemory, SeekInMemory);
    FormatContextPtr format(avformat_alloc_context());
    if (!source->headerIo_ || !format)
        return nullptr;
    format->pb = source->headerIo_.get();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Chapters would be read as samples of their own track, which has none here.
    AVDictionary *options = nullptr;
    av_dict_set(&options, "ignore_chapters", "1", 0);
    AVFormatContext *opened = format.release();
    const int result =
            avformat_open_input(&opened, opening.file.path().c_str(), opening.input, &options);
    av_dict_free(&options);
    format.reset(opened);
    if (result < 0)
        return nullptr;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0
        || !source->timeline_->choose(static_cast<std::uint32_t>(format->streams[stream]->id),
                                      format->streams[stream]->codecpar->sample_rate))
        return nullptr;
    source->format_ = std::move(format);
    const SoundStream sound =
            SelectSoundStream(*source->format_, opening.byContent, opening.file.path());
    source->stream_ = sound.index;
    source->decoder_ = sound.decoder;
    return source;
}

} // namespace

const PacketSourceKind Mp4TableSource{&Mp4Source::Open, nullptr, nullptr};

} // namespace sulmarix
