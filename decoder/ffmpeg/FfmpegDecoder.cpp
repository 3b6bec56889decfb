#include "decoder/ffmpeg/FfmpegDecoder.h"

#include "decoder/InputFile.h"
#include "decoder/ReadAhead.h"
#include "decoder/ffmpeg/DemuxerSource.h"
#include "decoder/ffmpeg/FfmpegHandles.h"
#include "decoder/ffmpeg/PacketSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace sulmarix {

namespace {

constexpr int IoBufferSize = 64 * 1024;
// Packets or frames refused in a row after which the decoder starts afresh.
constexpr int MaxRefusedInRow = 8;
// Decoding starts at least this many samples before a seek target so the codec has settled.
constexpr std::int64_t MinimumPreroll = 4608;
constexpr std::int64_t PredictorPrerollSeconds = 10;
constexpr std::int64_t NoSample = FrameLocator::NoSample;
static_assert(FrameLocator::NoTimestamp == AV_NOPTS_VALUE);
// Decoding errors in a row, with no packet taken between them, after which the codec is taken
// for stuck and the stream for ended.
constexpr int MaxFailuresInARow = 2 * MaxRefusedInRow;

// Bytes read at open since the last decoded frame (or the last seek to decode from), past which
// the rest is taken for junk and the data for ended: opening reads a bounded amount after the
// last sound whatever follows it. The headers of the longest real files (an mp4's index) stay
// well below it.
constexpr std::int64_t OpenJunkLimit = 8 << 20;
// Seeks tried, each further on, to find sound past damage that decoding cannot read through.
constexpr int MaxResumeAttempts = 24;

// The file as FFmpeg reads it, read ahead.
struct FileReading
{
    explicit FileReading(const InputFile *input)
        : file(input)
        , reader(input->descriptor())
    { }

    const InputFile *file;
    ReadAhead reader;
    std::int64_t position = 0;
    bool opening = true;
    std::int64_t sinceFrame = 0;
    // The size as it was at open: some demuxers ask for it after every few bytes of junk.
    std::int64_t openSize = -1;
};

int ReadFromFile(void *opaque, std::uint8_t *buffer, int size)
{
    auto *reading = static_cast<FileReading *>(opaque);
    if (reading->opening) {
        if (reading->sinceFrame >= OpenJunkLimit)
            return AVERROR_EOF;
        size = static_cast<int>(std::min<std::int64_t>(size, OpenJunkLimit - reading->sinceFrame));
    }
    const std::int64_t got =
            reading->reader.read(reading->position, buffer, static_cast<std::size_t>(size));
    if (got > 0)
        reading->position += got;
    if (got == 0)
        return AVERROR_EOF;
    if (got < 0)
        return AVERROR(EIO);
    reading->sinceFrame += got;
    return static_cast<int>(got);
}

std::int64_t SeekInFile(void *opaque, std::int64_t offset, int whence)
{
    auto *reading = static_cast<FileReading *>(opaque);
    const InputFile *file = reading->file;
    if ((whence & AVSEEK_SIZE) != 0) {
        if (!reading->opening)
            return file->currentSize();
        if (reading->openSize < 0)
            reading->openSize = file->currentSize();
        return reading->openSize;
    }
    whence &= ~AVSEEK_FORCE;
    std::int64_t target = offset;
    if (whence == SEEK_CUR)
        target += reading->position;
    else if (whence == SEEK_END)
        target += file->currentSize();
    else if (whence != SEEK_SET)
        return AVERROR(EINVAL);
    if (target < 0)
        return AVERROR(EINVAL);
    reading->position = target;
    return target;
}

class FfmpegDecoder final : public Decoder, private DecodingSide
{
public:
    explicit FfmpegDecoder(std::unique_ptr<InputFile> file);
    FfmpegDecoder(const FfmpegDecoder &) = delete;
    FfmpegDecoder &operator=(const FfmpegDecoder &) = delete;

    int sampleRate() const override { return rate_; }
    int channels() const override { return channels_; }
    std::int64_t lengthFrames() const override { return length_; }
    void seek(std::int64_t frame) override;
    std::size_t read(float *out, std::size_t frames) override;
    FileChange fileChange() const override { return file_->change(); }
    std::vector<FrameStretch> damageSinceSeek() const override { return damage_; }

private:
    // Picks the packet source of the file and makes the codec's context for its stream.
    void openStream();
    void openCodec();
    // Decodes the next frame into decoded_; false at the end of the stream.
    bool decodeFrame() override;
    // The next frame the codec gives, asking for packets as it needs them; false once it has
    // given all.
    bool receiveFrame();
    bool convertFrame();
    void restartDecoding() override;
    // A decoder that refuses packet after packet may be stuck in a state the damage left (AAC
    // after a damaged channel configuration): it starts again from the stream's parameters.
    // So does one whose flush leaves state behind (AC-3 the overlap of the last block it
    // decoded, AMR its filters' memory, AAC where its noise generator is), at every seek, or the
    // first samples after it would not be a straight decode's. False where no new codec opens; the
    // old one is kept.
    bool restartCodec();
    // The sample index of the frame just decoded, from its timestamp and those before it.
    std::int64_t locateFrame() override;
    void positionAt(std::int64_t target);
    // Seeks the container to decode from at least `preroll` samples before target, backing off
    // further where it cannot seek there or lands too late. Returns the place of the first
    // frame it locates, left in decoded_, or NoSample when the data ends before one.
    std::int64_t seekBackingOff(std::int64_t target, std::int64_t preroll);
    // Decodes on from the frame at `at` to the one that holds target, and keeps what it has
    // from target on to be read.
    void trimTo(std::int64_t target, std::int64_t at);
    // Decoding stopped at position_, before the length, in a file that has not shrunk: damage
    // the demuxer cannot read through (the length came from frames a seek reaches past it).
    // Decoding goes on from the first frame a seek finds past position_, the gap heard as
    // silence; where there is none, the rest of the length is silence. Either way what the
    // length promises is read. A file that shrank since the open just ends.
    void resumePastDamage();

    // What the packet source asks of the decoding.
    std::size_t decodedFrames() const override { return decodedFrames_; }
    std::int64_t decodedPts() const override { return decodedPts_; }
    int rate() const override { return rate_; }
    int decodedRate() const override { return inRate_; }
    void setRate(int rate) override
    {
        rate_ = rate;
        resampler_.reset();
    }
    const InputFile &file() const override { return *file_; }
    bool resampling() const override { return resampler_ != nullptr; }
    int drainResampler() override;
    void dropResampler() override { resampler_.reset(); }
    void keepDecoded(std::size_t dropFront, std::size_t frames, std::int64_t at) override;
    void decodeWith(CodecContextPtr codec, AVPacket *first) override;

    std::unique_ptr<InputFile> file_;
    FileReading reading_{file_.get()};
    std::int64_t openedSize_ = 0;
    // Declared before the packet source, whose format context must be closed first.
    IoContextPtr io_;
    std::unique_ptr<PacketSource> source_;
    CodecContextPtr codec_;
    ResamplerPtr resampler_;
    PacketPtr packet_;
    FramePtr frame_;
    int rate_ = 0;
    int channels_ = 0;
    std::int64_t length_ = 0;

    // Resampler input as configured.
    int inFormat_ = -1;
    int inRate_ = 0;
    ChannelLayout inLayout_;
    ChannelLayout outLayout_;

    bool inputEnded_ = false;
    bool drained_ = false;
    int refusedInRow_ = 0;
    std::vector<float> decoded_;
    std::size_t decodedFrames_ = 0;
    std::int64_t decodedPts_ = AV_NOPTS_VALUE;

    // What read() gives next: this many frames of silence, then pending_ from pendingOffset_.
    std::int64_t silence_ = 0;
    std::vector<float> pending_;
    std::size_t pendingOffset_ = 0; // in frames
    std::int64_t position_ = 0;
    bool ended_ = false;

    // What the reads since the last seek gave that is not the file's sound: silence where data
    // was missing, and the frames that follow a packet the codec refused or a gap, whose
    // overlap with the sound before them was lost.
    std::vector<FrameStretch> damage_;
    bool refusedSinceFrame_ = false; // a packet or frame refused since the codec gave one
    bool decodedDamaged_ = false; // the frame in decoded_ follows a refusal
    std::int64_t readFrom_ = 0; // where the reads since the last seek began
    std::int64_t frameStart_ = 0; // where the frame in pending_ plays
    // The frames read before this are damaged: a frame that follows a refusal or a gap, and
    // those a codec takes to settle again after it.
    std::int64_t damagedUntil_ = 0;
    // Frames of the codec depend on the one before (an overlap, a predictor): a lost frame
    // takes the sound of its neighbours with it, for settleFrames_ more after the next one.
    bool overlaps_ = true;
    std::int64_t settleFrames_ = 0;
    // Lists [from, to) as damage, merged with what is listed; only what was read since the seek.
    void noteDamage(std::int64_t from, std::int64_t to);
    // The frame just decoded, placed at `at` in a read that is at position_: it is pending_
    // from here, with a gap before it as silence, and what of it is damage is noted.
    void takeFrame(std::int64_t at);
};

FfmpegDecoder::FfmpegDecoder(std::unique_ptr<InputFile> file)
    : file_(std::move(file))
{
    const std::string &path = file_->path();
    openedSize_ = file_->currentSize();
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    openStream();
    openCodec();
    source_->findOrigin(*this);
    length_ = source_->measureLength(*this);
    if (length_ <= 0)
        throw DecoderRefusal(
                DecoderRefusal::Reason::NoDecodableSound,
                CannotOpenMessage(path, "в нём нет звука, который можно воспроизвести"));
    positionAt(0);
    reading_.opening = false;
    const std::size_t ahead =
            ReadAhead::BlockFor(file_->currentSize(), static_cast<double>(length_) / rate_);
    reading_.reader.setAheadBytes(ahead);
    source_->setAheadBytes(ahead);
}

namespace {

// The packet source of the file its probe found to be `opening.input`: a source of its own
// kind, or FFmpeg's demuxer.
std::unique_ptr<PacketSource> OpenPacketSource(const SourceOpening &opening)
{
    for (const PacketSourceKind *kind : PacketSourceKinds)
        if (kind->openInstead != nullptr)
            if (std::unique_ptr<PacketSource> source = kind->openInstead(opening))
                return source;
    std::unique_ptr<DemuxerSource> demuxer = DemuxerSource::Open(opening);
    if (!demuxer) {
        // A format known by the name alone says nothing of the content: what fails after it is
        // no sound file, while a format known by its content and then refused has a damaged
        // header.
        for (const PacketSourceKind *kind : PacketSourceKinds)
            if (kind->explainUnopened != nullptr)
                kind->explainUnopened(opening);
        const std::string &path = opening.file.path();
        if (opening.byContent)
            throw DecoderRefusal(DecoderRefusal::Reason::DamagedHeader,
                                 CannotOpenMessage(path, "повреждён его заголовок"));
        throw DecoderRefusal(DecoderRefusal::Reason::NotRecognized,
                             CannotOpenMessage(path, "это не звуковой файл"));
    }
    for (const PacketSourceKind *kind : PacketSourceKinds)
        if (kind->openOver != nullptr)
            if (std::unique_ptr<PacketSource> source = kind->openOver(demuxer, opening))
                return source;
    return demuxer;
}

} // namespace

void FfmpegDecoder::openStream()
{
    const std::string &path = file_->path();
    io_ = MakeIoContext(IoBufferSize, &reading_, ReadFromFile, SeekInFile);
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!io_ || !packet_ || !frame_)
        throw Error(CannotOpenMessage(path, "не хватает памяти"));
    // The path serves only as a hint for the format; the bytes come through io_.
    const AVInputFormat *input = nullptr;
    const int score = av_probe_input_buffer2(io_.get(), &input, path.c_str(), nullptr, 0, 0);
    if (score < 0 || input == nullptr)
        throw DecoderRefusal(DecoderRefusal::Reason::NotRecognized,
                             CannotOpenMessage(path, "это не звуковой файл"));
    source_ = OpenPacketSource({*file_, io_.get(), input, score > AVPROBE_SCORE_EXTENSION});

    codec_.reset(avcodec_alloc_context3(source_->decoder()));
    if (!codec_)
        throw Error(CannotOpenMessage(path, "не хватает памяти"));
    const AVStream &stream = source_->stream();
    if (avcodec_parameters_to_context(codec_.get(), stream.codecpar) < 0)
        throw DecoderRefusal(DecoderRefusal::Reason::NoDecodableSound,
                             CannotOpenMessage(path, "его звуковая дорожка повреждена"));
    codec_->pkt_timebase = stream.time_base;
    codec_->thread_count = 1;
    // A frame whose checksum fails is refused rather than decoded into noise: it is then told
    // as damage. (Only the checksum: AAC's decoder, told to refuse at every doubt, refuses
    // frames of real files.)
    if (codec_->codec_id == AV_CODEC_ID_FLAC)
        codec_->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
    source_->configureCodec(*codec_);
}

void FfmpegDecoder::openCodec()
{
    const std::string &path = file_->path();
    if (avcodec_open2(codec_.get(), codec_->codec, nullptr) < 0 || codec_->sample_rate <= 0
        || codec_->ch_layout.nb_channels <= 0)
        throw DecoderRefusal(
                DecoderRefusal::Reason::NoDecodableSound,
                CannotOpenMessage(path, "его звуковую дорожку не удаётся декодировать"));
    rate_ = codec_->sample_rate;
    channels_ = std::min(codec_->ch_layout.nb_channels, 2);
    const AVCodecDescriptor *descriptor = avcodec_descriptor_get(codec_->codec_id);
    overlaps_ = descriptor == nullptr || (descriptor->props & AV_CODEC_PROP_LOSSLESS) == 0;
    // Opus's predictors, run on from a frame that is not the one before, take longer to settle
    // than a seek's 80 ms of decoding ahead (which starts them from nothing): measured on
    // speech, up to some 130 ms past the frame.
    if (codec_->codec_id == AV_CODEC_ID_OPUS)
        settleFrames_ = std::int64_t{rate_} * 200 / 1000;
    source_->codecOpened(rate_);
    av_channel_layout_default(outLayout_.get(), channels_);
}

// Whether FFmpeg's flush of the codec leaves it as a new one starts, or it keeps nothing from
// packet to packet: PCM, FLAC and ALAC, MPEG audio, Vorbis, Opus, ADPCM in blocks and
// GSM. Every other codec is opened afresh at each seek: FFmpeg does not say which codecs flush,
// and some keep what no flush clears (G.722 and G.726 their predictors, AMR its filters'
// memory, AC-3 the overlap of its last block, AAC where its noise generator is), which a seek
// to the start would play.
bool FlushesClean(AVCodecID id)
{
    if (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT)
        return true;
    switch (id) {
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_OPUS:
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_ADPCM_MS:
    case AV_CODEC_ID_ADPCM_IMA_QT:
    case AV_CODEC_ID_GSM:
    case AV_CODEC_ID_GSM_MS:
        return true;
    default:
        return false;
    }
}

bool FfmpegDecoder::restartCodec()
{
    refusedInRow_ = 0;
    if (source_->makesCodec()) {
        CodecContextPtr fresh = source_->makeCodec();
        if (!fresh)
            return false;
        codec_ = std::move(fresh);
        return true;
    }
    CodecContextPtr fresh(avcodec_alloc_context3(codec_->codec));
    if (!fresh || avcodec_parameters_to_context(fresh.get(), source_->stream().codecpar) < 0)
        return false;
    fresh->pkt_timebase = codec_->pkt_timebase;
    fresh->thread_count = codec_->thread_count;
    fresh->flags2 = codec_->flags2;
    fresh->err_recognition = codec_->err_recognition;
    if (avcodec_open2(fresh.get(), fresh->codec, nullptr) < 0)
        return false;
    codec_ = std::move(fresh);
    return true;
}

void FfmpegDecoder::restartDecoding()
{
    const bool keepsState = !FlushesClean(codec_->codec_id);
    if (!keepsState || !restartCodec())
        avcodec_flush_buffers(codec_.get());
    inputEnded_ = false;
    drained_ = false;
    decodedFrames_ = 0;
    reading_.sinceFrame = 0;
    refusedSinceFrame_ = false;
    // The first frame after any seek may be the file's first frame.
    source_->restart(*this);
}

bool FfmpegDecoder::decodeFrame()
{
    for (;;) {
        if (receiveFrame())
            return true;
        const PacketSource::AfterDrain next = source_->afterDrain(*this);
        if (next == PacketSource::AfterDrain::Frame)
            return true;
        if (next == PacketSource::AfterDrain::End)
            break;
    }
    decodedFrames_ = 0;
    return false;
}

bool FfmpegDecoder::receiveFrame()
{
    int failures = 0;
    while (!drained_) {
        const int received = avcodec_receive_frame(codec_.get(), frame_.get());
        if (received == 0) {
            const bool converted = convertFrame();
            av_frame_unref(frame_.get());
            if (converted) {
                decodedDamaged_ = refusedSinceFrame_;
                refusedSinceFrame_ = false;
                return true;
            }
            continue;
        }
        if (received == AVERROR_EOF) {
            drained_ = true;
            break;
        }
        if (received != AVERROR(EAGAIN)) {
            // A damaged frame: skip it. A codec that fails again and again starts afresh, and
            // one that goes on failing without taking any input ends the stream.
            refusedSinceFrame_ = true;
            if (++refusedInRow_ >= MaxRefusedInRow)
                restartCodec();
            if (++failures >= MaxFailuresInARow) {
                drained_ = true;
                break;
            }
            continue;
        }
        if (inputEnded_) {
            // Flushed and still nothing: the decoder has nothing more.
            drained_ = true;
            break;
        }
        // The decoder wants more input.
        if (source_->read(packet_.get()) < 0) {
            // The end of the data, or data that can no longer be read.
            inputEnded_ = true;
            avcodec_send_packet(codec_.get(), nullptr);
            continue;
        }
        // A packet it refuses is skipped.
        if (avcodec_send_packet(codec_.get(), packet_.get()) < 0) {
            refusedSinceFrame_ = true;
            if (++refusedInRow_ >= MaxRefusedInRow)
                restartCodec();
        }
        av_packet_unref(packet_.get());
        failures = 0;
    }
    return false;
}

int FfmpegDecoder::drainResampler()
{
    const int capacity = swr_get_out_samples(resampler_.get(), 0);
    int converted = 0;
    if (capacity > 0) {
        decoded_.resize(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(channels_));
        auto *out = reinterpret_cast<std::uint8_t *>(decoded_.data());
        converted = swr_convert(resampler_.get(), &out, capacity, nullptr, 0);
    }
    resampler_.reset();
    if (converted > 0) {
        decodedFrames_ = static_cast<std::size_t>(converted);
        decodedDamaged_ = false;
    }
    return converted;
}

void FfmpegDecoder::keepDecoded(std::size_t dropFront, std::size_t frames, std::int64_t at)
{
    const auto channelCount = static_cast<std::size_t>(channels_);
    decoded_.erase(decoded_.begin(),
                   decoded_.begin() + static_cast<std::ptrdiff_t>(dropFront * channelCount));
    decodedFrames_ = frames;
    decodedPts_ = at;
}

void FfmpegDecoder::decodeWith(CodecContextPtr codec, AVPacket *first)
{
    codec_ = std::move(codec);
    inputEnded_ = false;
    drained_ = false;
    if (first != nullptr)
        avcodec_send_packet(codec_.get(), first);
}

bool FfmpegDecoder::convertFrame()
{
    if (frame_->nb_samples <= 0 || frame_->sample_rate <= 0 || frame_->ch_layout.nb_channels <= 0)
        return false;
    ChannelLayout layout;
    if (frame_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(layout.get(), frame_->ch_layout.nb_channels);
    else if (av_channel_layout_copy(layout.get(), &frame_->ch_layout) < 0)
        return false;
    if (!resampler_ || frame_->format != inFormat_ || frame_->sample_rate != inRate_
        || av_channel_layout_compare(layout.get(), inLayout_.get()) != 0) {
        resampler_.reset();
        inLayout_.reset();
        SwrContext *made = nullptr;
        const int set = swr_alloc_set_opts2(
                &made, outLayout_.get(), AV_SAMPLE_FMT_FLT, rate_, layout.get(),
                static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0, nullptr);
        resampler_.reset(made);
        if (set < 0 || swr_init(resampler_.get()) < 0) {
            resampler_.reset();
            return false;
        }
        inFormat_ = frame_->format;
        inRate_ = frame_->sample_rate;
        inLayout_.swap(layout);
    }

    const std::int64_t pts =
            frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp;
    int skip = 0;
    int count = frame_->nb_samples;
    if (!source_->convertSpan(pts, frame_->nb_samples, inRate_, rate_, skip, count))
        return false;
    const int planes = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame_->format)) != 0
                               ? frame_->ch_layout.nb_channels
                               : 1;
    const int skipBytes = skip
                          * av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame_->format))
                          * (planes == 1 ? frame_->ch_layout.nb_channels : 1);
    std::vector<const std::uint8_t *> input(static_cast<std::size_t>(planes));
    for (int i = 0; i < planes; ++i)
        input[static_cast<std::size_t>(i)] = frame_->extended_data[i] + skipBytes;

    const int capacity = swr_get_out_samples(resampler_.get(), count);
    if (capacity <= 0)
        return false;
    decoded_.resize(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(channels_));
    auto *out = reinterpret_cast<std::uint8_t *>(decoded_.data());
    const int converted = swr_convert(resampler_.get(), &out, capacity, input.data(), count);
    if (converted <= 0)
        return false;
    decodedFrames_ = static_cast<std::size_t>(converted);
    reading_.sinceFrame = 0;
    refusedInRow_ = 0;
    decodedPts_ = pts;
    return source_->place(pts, *this);
}

std::int64_t FfmpegDecoder::locateFrame()
{
    return source_->locate(decodedPts_, decodedFrames_);
}

void FfmpegDecoder::positionAt(std::int64_t target)
{
    silence_ = 0;
    pending_.clear();
    pendingOffset_ = 0;
    damage_.clear();
    readFrom_ = target;
    frameStart_ = target;
    damagedUntil_ = target;
    position_ = target;
    ended_ = false;
    if (target >= length_) {
        position_ = length_;
        ended_ = true;
        return;
    }
    // Codecs that name a pre-roll (Opus: 80 ms) still differ slightly from a straight decode
    // after it; six times as much gives the same samples.
    std::int64_t preroll = std::max<std::int64_t>(
            MinimumPreroll, 6 * std::int64_t{source_->stream().codecpar->seek_preroll});
    // Timestamps coarser than a sample (Matroska's milliseconds) place a frame only within a
    // range; the frames of two seconds narrow it down to the exact sample, unless every frame
    // lasts whole milliseconds (Opus at 48 kHz), where the range stays as it is.
    if (source_->coarseTimes())
        preroll = std::max<std::int64_t>(preroll, 2 * std::int64_t{rate_});
    // The predictors of the telephone codecs (AMR, G.722, G.723.1, G.726) never forget: after a
    // seek their samples only come close to a straight decode's, the closer the longer they ran
    // before. Ten seconds are a few milliseconds of decoding.
    const AVCodecID id = codec_->codec_id;
    if (id == AV_CODEC_ID_AMR_NB || id == AV_CODEC_ID_AMR_WB || id == AV_CODEC_ID_ADPCM_G722
        || id == AV_CODEC_ID_G723_1 || id == AV_CODEC_ID_ADPCM_G726
        || id == AV_CODEC_ID_ADPCM_G726LE)
        preroll = std::max<std::int64_t>(preroll, PredictorPrerollSeconds * std::int64_t{rate_});

    const std::int64_t at = seekBackingOff(target, preroll);
    if (at == NoSample) {
        resumePastDamage();
        return;
    }
    trimTo(target, at);
}

std::int64_t FfmpegDecoder::seekBackingOff(std::int64_t target, std::int64_t preroll)
{
    for (int attempt = 0;; ++attempt) {
        const std::int64_t from = target - preroll;
        const bool fromStart = from <= 0 || attempt >= 4;
        if (!(fromStart ? source_->seekToStart() : source_->seek(from))) {
            if (fromStart)
                throw Error("Звуковой файл «" + file_->path() + "» не читается с этого места.");
            preroll *= 4; // some demuxers cannot seek near the end: try further back
            continue;
        }
        restartDecoding();
        std::int64_t at = NoSample;
        while (at == NoSample && decodeFrame())
            at = locateFrame();
        // Landed after the point decoding should start from: go back further.
        if (at != NoSample && !fromStart && at > from + preroll / 2) {
            preroll *= 4;
            continue;
        }
        return at;
    }
}

void FfmpegDecoder::trimTo(std::int64_t target, std::int64_t at)
{
    for (;;) {
        const auto frames = static_cast<std::int64_t>(decodedFrames_);
        if (at != NoSample && at + frames > target)
            break;
        if (!decodeFrame()) {
            resumePastDamage();
            return;
        }
        at = locateFrame();
    }
    const auto channelCount = static_cast<std::size_t>(channels_);
    if (overlaps_ && (decodedDamaged_ || at > target || source_->nearDamage(at)))
        damagedUntil_ =
                std::max(at, target) + static_cast<std::int64_t>(decodedFrames_) + settleFrames_;
    frameStart_ = std::max(at, target);
    if (at > target) {
        // A gap before this frame: fill it with silence to keep every sample in place.
        // Counted, not stored: a damaged timestamp can make the gap as long as the file.
        silence_ = at - target;
        pending_.assign(decoded_.begin(),
                        decoded_.begin()
                                + static_cast<std::ptrdiff_t>(decodedFrames_ * channelCount));
    } else {
        const auto skip = static_cast<std::size_t>(target - at) * channelCount;
        pending_.assign(decoded_.begin() + static_cast<std::ptrdiff_t>(skip),
                        decoded_.begin()
                                + static_cast<std::ptrdiff_t>(decodedFrames_ * channelCount));
    }
}

void FfmpegDecoder::resumePastDamage()
{
    ended_ = true;
    silence_ = 0;
    pending_.clear();
    pendingOffset_ = 0;
    if (position_ >= length_ || file_->currentSize() < openedSize_)
        return;
    std::int64_t skip = 0;
    for (int attempt = 0; attempt < MaxResumeAttempts && skip < length_ - position_; ++attempt) {
        const std::int64_t target = position_ + skip;
        skip = std::max<std::int64_t>(2 * skip, std::int64_t{rate_} / 10);
        if (!source_->seek(target))
            continue;
        restartDecoding();
        // The first frame decoded has lost its overlap with the sound before it.
        refusedSinceFrame_ = true;
        // A seek lands before its target, often before the damage again: only a frame that
        // ends past position_ is progress.
        std::int64_t at = NoSample;
        while (at == NoSample && decodeFrame()) {
            at = locateFrame();
            if (at != NoSample && at + static_cast<std::int64_t>(decodedFrames_) <= position_)
                at = NoSample;
        }
        if (at != NoSample) {
            ended_ = false;
            trimTo(position_, at);
            return;
        }
    }
    silence_ = length_ - position_;
}

void FfmpegDecoder::noteDamage(std::int64_t from, std::int64_t to)
{
    from = std::max(from, readFrom_);
    if (to <= from)
        return;
    if (damage_.empty() || damage_.back().to < from) {
        damage_.push_back({from, to});
        return;
    }
    if (damage_.back().from <= from) {
        damage_.back().to = std::max(damage_.back().to, to);
        return;
    }
    // Before what is listed (the frame before a gap, found once the gap is): merged in order.
    damage_.push_back({from, to});
    std::sort(damage_.begin(), damage_.end(),
              [](const FrameStretch &a, const FrameStretch &b) { return a.from < b.from; });
    std::vector<FrameStretch> merged;
    for (const FrameStretch &stretch : damage_) {
        if (!merged.empty() && merged.back().to >= stretch.from)
            merged.back().to = std::max(merged.back().to, stretch.to);
        else
            merged.push_back(stretch);
    }
    damage_ = std::move(merged);
}

void FfmpegDecoder::takeFrame(std::int64_t at)
{
    const bool exactTimes = source_->exactTimes();
    const auto channelCount = static_cast<std::size_t>(channels_);
    const auto frames = static_cast<std::int64_t>(decodedFrames_);
    // A frame without a time where every packet has one came from a packet that decoded to
    // more than its time (damage taken for frames): it is placed over the one before.
    if (at == NoSample && exactTimes && source_->timesEveryPacket())
        at = frameStart_;
    // How far a frame may start past where the one before it ends and still follow it: the
    // rounding of the source's timestamps.
    const std::int64_t rounding = source_->rounding(frames, rate_);
    bool damaged = decodedDamaged_ || (at != NoSample && source_->nearDamage(at));
    std::int64_t skip = 0;
    if (at != NoSample && at > position_ + rounding) {
        // A gap before the frame (a page or frames lost to damage, a frame the codec refused)
        // is heard as silence, so that what follows plays where a seek finds it. The frame
        // before it lost its overlap with what is missing.
        silence_ = at - position_;
        if (overlaps_)
            noteDamage(frameStart_, position_);
        damaged = true;
    } else if (exactTimes && at != NoSample && at < position_ - rounding) {
        // Placed over sound already given: what is given of both is damage, and the sound
        // after it stays in place.
        skip = std::min(position_ - at, frames);
        noteDamage(at, position_);
        damaged = true;
    }
    frameStart_ = position_ + silence_;
    if (damaged && overlaps_)
        damagedUntil_ = std::max(damagedUntil_, frameStart_ + frames - skip + settleFrames_);
    pending_.assign(decoded_.begin() + skip * channels_,
                    decoded_.begin() + static_cast<std::ptrdiff_t>(decodedFrames_ * channelCount));
    pendingOffset_ = 0;
}

void FfmpegDecoder::seek(std::int64_t frame)
{
    positionAt(std::clamp<std::int64_t>(frame, 0, length_));
}

std::size_t FfmpegDecoder::read(float *out, std::size_t frames)
{
    const auto channelCount = static_cast<std::size_t>(channels_);
    std::size_t done = 0;
    while (done < frames && position_ < length_) {
        if (silence_ > 0) {
            const std::size_t take = std::min({static_cast<std::size_t>(silence_), frames - done,
                                               static_cast<std::size_t>(length_ - position_)});
            std::fill_n(out + done * channelCount, take * channelCount, 0.0f);
            noteDamage(position_, position_ + static_cast<std::int64_t>(take));
            silence_ -= static_cast<std::int64_t>(take);
            done += take;
            position_ += static_cast<std::int64_t>(take);
            continue;
        }
        const std::size_t available = pending_.size() / channelCount - pendingOffset_;
        if (available == 0) {
            if (ended_)
                break;
            if (!decodeFrame()) {
                resumePastDamage();
                continue;
            }
            takeFrame(locateFrame());
            continue;
        }
        const std::size_t take =
                std::min({available, frames - done, static_cast<std::size_t>(length_ - position_)});
        std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pendingOffset_ * channelCount),
                    take * channelCount, out + done * channelCount);
        if (position_ < damagedUntil_)
            noteDamage(position_,
                       std::min(damagedUntil_, position_ + static_cast<std::int64_t>(take)));
        pendingOffset_ += take;
        done += take;
        position_ += static_cast<std::int64_t>(take);
    }
    return done;
}

} // namespace

std::unique_ptr<Decoder> OpenFfmpegDecoder(const std::string &path)
{
    return OpenFfmpegDecoder(std::make_unique<InputFile>(path));
}

std::unique_ptr<Decoder> OpenFfmpegDecoder(std::unique_ptr<InputFile> file)
{
    return std::make_unique<FfmpegDecoder>(std::move(file));
}

} // namespace sulmarix
