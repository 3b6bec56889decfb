#include "decoder/FfmpegDecoder.h"

#include "decoder/AdpcmBlocks.h"
#include "decoder/AdtsFrameWalk.h"
#include "decoder/FfmpegHandles.h"
#include "decoder/FrameLocator.h"
#include "decoder/InputFile.h"
#include "decoder/Mp4Timeline.h"
#include "decoder/OggChain.h"
#include "decoder/ReadAhead.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numeric>
#include <string>
#include <unistd.h>
#include <vector>

namespace sulmarix {

namespace {

constexpr int IoBufferSize = 64 * 1024;
// The least probe FFmpeg allows.
constexpr std::int64_t HeaderFormatProbeBytes = 32;
// Seek index memory per file: FFmpeg halves its index whenever this fills, and seeks in long
// files then land far too early. 32 MiB holds over a million entries.
constexpr unsigned MaxIndexSize = 32u << 20;
// Packets or frames refused in a row after which the decoder starts afresh.
constexpr int MaxRefusedInRow = 8;
// Decoding starts at least this many samples before a seek target so the codec has settled.
constexpr std::int64_t MinimumPreroll = 4608;
constexpr std::int64_t PredictorPrerollSeconds = 10;
constexpr std::int64_t NoSample = FrameLocator::NoSample;
static_assert(FrameLocator::NoTimestamp == AV_NOPTS_VALUE);
// The rates and channel counts a sound stream can have (more channels than the resampler
// mixes).
constexpr int MinimumRate = 1000;
constexpr int MaximumRate = 768000;
constexpr int MaximumChannels = 64;
// Frames of an Ogg packet, at most, at any rate: how far outside its link a frame may be
// placed by padding rather than damage.
constexpr std::int64_t OggMargin = 1 << 16;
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
struct Source
{
    explicit Source(const InputFile *input)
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
    auto *source = static_cast<Source *>(opaque);
    if (source->opening) {
        if (source->sinceFrame >= OpenJunkLimit)
            return AVERROR_EOF;
        size = static_cast<int>(std::min<std::int64_t>(size, OpenJunkLimit - source->sinceFrame));
    }
    const std::int64_t got =
            source->reader.read(source->position, buffer, static_cast<std::size_t>(size));
    if (got > 0)
        source->position += got;
    if (got == 0)
        return AVERROR_EOF;
    if (got < 0)
        return AVERROR(EIO);
    source->sinceFrame += got;
    return static_cast<int>(got);
}

std::int64_t SeekInFile(void *opaque, std::int64_t offset, int whence)
{
    auto *source = static_cast<Source *>(opaque);
    const InputFile *file = source->file;
    if ((whence & AVSEEK_SIZE) != 0) {
        if (!source->opening)
            return file->currentSize();
        if (source->openSize < 0)
            source->openSize = file->currentSize();
        return source->openSize;
    }
    whence &= ~AVSEEK_FORCE;
    std::int64_t target = offset;
    if (whence == SEEK_CUR)
        target += source->position;
    else if (whence == SEEK_END)
        target += file->currentSize();
    else if (whence != SEEK_SET)
        return AVERROR(EINVAL);
    if (target < 0)
        return AVERROR(EINVAL);
    source->position = target;
    return target;
}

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

// Refuses a sound stream with a rate or a channel count that no sound has, or samples whose
// size disagrees with the bytes of a frame (the samples would be read out of step): its header
// is damaged, or the file was taken for this format by its name alone and is no sound at all.
void CheckSoundParameters(const AVCodecParameters *parameters, bool byContent,
                          const std::string &path)
{
    std::string fault;
    if (parameters->sample_rate < MinimumRate || parameters->sample_rate > MaximumRate)
        fault = "частота " + std::to_string(parameters->sample_rate) + " Гц";
    else if (parameters->ch_layout.nb_channels <= 0
             || parameters->ch_layout.nb_channels > MaximumChannels)
        fault = "каналов: " + std::to_string(parameters->ch_layout.nb_channels);
    const bool pcm = parameters->codec_id >= AV_CODEC_ID_PCM_S16LE
                     && parameters->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
    const int sampleBits = pcm ? av_get_bits_per_sample(parameters->codec_id) : 0;
    if (fault.empty() && sampleBits > 0 && parameters->block_align > 0
        && parameters->block_align != parameters->ch_layout.nb_channels * sampleBits / 8)
        fault = "байт на кадр: " + std::to_string(parameters->block_align);
    if (fault.empty())
        return;
    if (byContent)
        throw DecoderRefusal(DecoderRefusal::Reason::DamagedHeader,
                             CannotOpenMessage(path, "повреждён его заголовок (" + fault + ")"));
    throw DecoderRefusal(DecoderRefusal::Reason::NotRecognized,
                         CannotOpenMessage(path, "это не звуковой файл"));
}

class FfmpegDecoder final : public Decoder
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
    void openStream();
    // Opens format_ over the MP4 header of mp4_ and checks that mp4_ reads the stream FFmpeg
    // picks; false, with both left empty, where either cannot.
    bool openMp4Header(const AVInputFormat *input);
    // Ogg Vorbis and Opus: the chain of links, read from the pages.
    void openOggChain();
    void openCodec();
    // Decodes the next frame into decoded_; false at the end of the stream.
    bool decodeFrame();
    // The next frame the codec gives, asking for packets as it needs them; false once it has
    // given all.
    bool receiveFrame();
    // Ogg chains: the rest a resampler holds at the end of a link, as a frame; then the codec
    // of the next link, given its first packet. False when there is none.
    bool flushResampler();
    bool enterNextLink();
    // Ogg: which of the frame's samples go to the resampler, from `skip` on, `count` of them;
    // false for none.
    bool resampledSpan(std::int64_t pts, int &skip, int &count);
    // Ogg: where the frame just converted plays, within its link, its samples cut to the link.
    bool placeOggFrame(std::int64_t pts);
    // The next packet of the stream into packet_, as av_read_frame() gives it.
    int readPacket();
    // `data` into packet_, decoded and played at `pts`; false when there is no memory for it.
    bool packetFrom(const std::vector<std::uint8_t> &data, std::int64_t pts);
    // An Ogg packet into packet_, likewise.
    bool packetFrom(const OggPacket &ogg);
    bool convertFrame();
    void restartDecoding();
    // A decoder that refuses packet after packet may be stuck in a state the damage left (AAC
    // after a damaged channel configuration): it starts again from the stream's parameters.
    // So does one whose flush leaves state behind (AC-3 the overlap of the last block it
    // decoded, AMR its filters' memory, AAC where its noise generator is), at every seek, or the
    // first samples after it would not be a straight decode's. False where no new codec opens; the
    // old one is kept.
    bool restartCodec();
    bool seekContainerTo(std::int64_t sample);
    bool seekContainerToStart();
    // ADTS: the walk over the frame headers places every frame, from where FFmpeg found the
    // first one.
    void openAdts();
    // ADPCM in WAV and AIFF-C: the block layout places every frame.
    void openAdpcmBlocks();
    // The sample index of the frame just decoded, from its timestamp and those before it.
    std::int64_t locateFrame();
    void findTimelineOrigin();
    std::int64_t measureLength();
    // ADPCM in blocks: the end of the last blocks that decode, cut to a WAV's `fact` count.
    std::int64_t measureAdpcmLength();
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

    std::unique_ptr<InputFile> file_;
    Source source_{file_.get()};
    std::int64_t openedSize_ = 0;
    // MP4: packets, their places and the length come from the sample tables (Mp4Timeline);
    // FFmpeg reads only the header it gives, through headerIo_.
    std::unique_ptr<Mp4Timeline> mp4_;
    MemoryFile header_;
    std::vector<std::uint8_t> mp4Packet_;
    // Declared before the format context, which must be closed first.
    IoContextPtr io_;
    IoContextPtr headerIo_;
    FormatContextPtr format_;
    CodecContextPtr codec_;
    ResamplerPtr resampler_;
    PacketPtr packet_;
    FramePtr frame_;
    int stream_ = -1;
    // Ogg Vorbis and Opus: packets, their places and the length come from the pages.
    std::unique_ptr<OggChain> ogg_;
    // The link of the chain the codec decodes; the first packet of the next one, read while
    // the codec gives the rest of its link.
    int oggLink_ = 0;
    OggPacket nextLink_;
    bool haveNextLink_ = false;
    // A link at another rate than the first: where the resampler's next output plays.
    std::int64_t resampledAt_ = NoSample;
    // And the link's sample that goes to the resampler next.
    std::int64_t resampledInput_ = 0;
    // ADTS AAC: packets, their places and the length come from the walk over the frames; each
    // frame decodes to adtsFrameSamples_ samples.
    std::unique_ptr<AdtsPackets> adts_;
    std::int64_t adtsFrameSamples_ = 0;
    std::vector<unsigned char> adtsData_;
    // ADPCM in WAV and AIFF-C: packets are its blocks, placed and measured by the block layout.
    std::unique_ptr<AdpcmBlocks> adpcm_;
    std::vector<unsigned char> adpcmBlock_;
    int rate_ = 0;
    int channels_ = 0;
    std::int64_t length_ = 0;

    // Resampler input as configured.
    int inFormat_ = -1;
    int inRate_ = 0;
    ChannelLayout inLayout_;
    ChannelLayout outLayout_;

    // Where the decoded frames are on the timeline.
    FrameLocator locator_;
    std::int64_t firstPacketPts_ = AV_NOPTS_VALUE;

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
    void takeFrame(std::int64_t at, bool exactTimes);
    // ADTS: whether the frame at `at` is next to junk the walk skipped: the two before it (the
    // junk may have cut into the one, and passed for the other) and the one after, which
    // overlaps with a frame that is not the one before it.
    bool nearAdtsBreak(std::int64_t at) const;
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
    findTimelineOrigin();
    length_ = measureLength();
    if (length_ <= 0)
        throw DecoderRefusal(
                DecoderRefusal::Reason::NoDecodableSound,
                CannotOpenMessage(path, "в нём нет звука, который можно воспроизвести"));
    positionAt(0);
    source_.opening = false;
    source_.reader.setAheadBytes(
            ReadAhead::BlockFor(file_->currentSize(), static_cast<double>(length_) / rate_));
    if (adts_)
        adts_->setAheadBytes(
                ReadAhead::BlockFor(file_->currentSize(), static_cast<double>(length_) / rate_));
    if (adpcm_)
        adpcm_->setAheadBytes(
                ReadAhead::BlockFor(file_->currentSize(), static_cast<double>(length_) / rate_));
}

namespace {

// Whether the header read at the open gives all there is to know of the file's one stream: its
// samples of a fixed size of a byte or more (PCM, µ-law, A-law), its rate, channels and length.
bool HeaderSaysAll(const AVFormatContext *format)
{
    if (format->nb_streams != 1)
        return false;
    const AVStream *stream = format->streams[0];
    const AVCodecParameters *parameters = stream->codecpar;
    return parameters->codec_type == AVMEDIA_TYPE_AUDIO
           && av_get_exact_bits_per_sample(parameters->codec_id) >= 8 && parameters->sample_rate > 0
           && parameters->ch_layout.nb_channels > 0 && parameters->block_align > 0
           && stream->duration != AV_NOPTS_VALUE && stream->duration > 0;
}

// Refuses a file in which no sound stream was found, saying why.
[[noreturn]] void RefuseWithoutSoundStream(const AVFormatContext &format, bool byContent,
                                           const std::string &path)
{
    // A sound stream without a rate or channels is not found, but is there.
    for (unsigned i = 0; i < format.nb_streams; ++i)
        if (format.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            CheckSoundParameters(format.streams[i]->codecpar, byContent, path);
    // A picture or a video without sound has streams, just none of sound; anything else
    // (text, noise) was only taken for a format by its name.
    bool otherStreams = false;
    for (unsigned i = 0; i < format.nb_streams; ++i)
        otherStreams =
                otherStreams || format.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    if (otherStreams)
        throw DecoderRefusal(DecoderRefusal::Reason::NoSoundStream,
                             CannotOpenMessage(path, "в нём нет звуковой дорожки"));
    throw DecoderRefusal(DecoderRefusal::Reason::NotRecognized,
                         CannotOpenMessage(path, "это не звуковой файл"));
}

} // namespace

void FfmpegDecoder::openStream()
{
    const std::string &path = file_->path();
    io_ = MakeIoContext(IoBufferSize, &source_, ReadFromFile, SeekInFile);
    format_.reset(avformat_alloc_context());
    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!io_ || !format_ || !packet_ || !frame_)
        throw Error(CannotOpenMessage(path, "не хватает памяти"));
    format_->pb = io_.get();
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    format_->max_index_size = MaxIndexSize;
    // The path serves only as a hint for the format; the bytes come through io_. A format
    // known by the name alone says nothing of the content: what fails after it is no sound
    // file, while a format known by its content and then refused has a damaged header.
    const AVInputFormat *input = nullptr;
    const int score = av_probe_input_buffer2(io_.get(), &input, path.c_str(), nullptr, 0, 0);
    if (score < 0 || input == nullptr)
        throw DecoderRefusal(DecoderRefusal::Reason::NotRecognized,
                             CannotOpenMessage(path, "это не звуковой файл"));
    const bool byContent = score > AVPROBE_SCORE_EXTENSION;
    const bool mp4 = byContent && openMp4Header(input);
    // The context is freed when the open fails, and kept open when it succeeds.
    AVFormatContext *opening = format_.release();
    const int opened = mp4 ? 0 : avformat_open_input(&opening, path.c_str(), input, nullptr);
    format_.reset(opening);
    if (opened < 0) {
        // An Ogg file may hold a stream's headers and nothing after them.
        if (byContent && std::strcmp(input->name, "ogg") == 0
            && OggTimeline::HeadersWithoutSound(file_->descriptor()))
            throw DecoderRefusal(
                    DecoderRefusal::Reason::NoDecodableSound,
                    CannotOpenMessage(path, "в нём нет звука, который можно воспроизвести"));
        if (byContent)
            throw DecoderRefusal(DecoderRefusal::Reason::DamagedHeader,
                                 CannotOpenMessage(path, "повреждён его заголовок"));
        throw DecoderRefusal(DecoderRefusal::Reason::NotRecognized,
                             CannotOpenMessage(path, "это не звуковой файл"));
    }
    // Below 0 when no stream's parameters were found: the checks below say what is missing.
    // Samples of a fixed size are all a header format's header says they are: reading packets
    // to learn more costs milliseconds and tells nothing. For the same reason its first packet
    // is looked at once for other sound inside, not again at every doubling of the data read
    // (up to megabytes: a run of every demuxer's probe at each).
    const bool headerSaysAll = !mp4 && HeaderSaysAll(format_.get());
    if (headerSaysAll)
        format_->probesize = HeaderFormatProbeBytes;
    if (!mp4 && !headerSaysAll
        && avformat_find_stream_info(format_.get(), nullptr) == AVERROR(ENOMEM))
        throw Error(CannotOpenMessage(path, "не хватает памяти"));
    // The Ogg demuxer stamps the packets of a last page it was sought into with the seek target
    // instead of their own time; unstamped, they are placed by the packets around them.
    if (std::strcmp(format_->iformat->name, "ogg") == 0)
        format_->flags |= AVFMT_FLAG_NOFILLIN;

    const AVCodec *decoder = nullptr;
    stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream_ == AVERROR_STREAM_NOT_FOUND)
        RefuseWithoutSoundStream(*format_, byContent, path);
    if (stream_ < 0 || decoder == nullptr)
        throw DecoderRefusal(
                DecoderRefusal::Reason::NoDecodableSound,
                CannotOpenMessage(path, "его звук в формате, который программа не воспроизводит"));
    CheckSoundParameters(format_->streams[stream_]->codecpar, byContent, path);
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (static_cast<int>(i) != stream_)
            format_->streams[i]->discard = AVDISCARD_ALL;

    codec_.reset(avcodec_alloc_context3(decoder));
    if (!codec_)
        throw Error(CannotOpenMessage(path, "не хватает памяти"));
    const AVStream *stream = format_->streams[stream_];
    if (avcodec_parameters_to_context(codec_.get(), stream->codecpar) < 0)
        throw DecoderRefusal(DecoderRefusal::Reason::NoDecodableSound,
                             CannotOpenMessage(path, "его звуковая дорожка повреждена"));
    codec_->pkt_timebase = stream->time_base;
    codec_->thread_count = 1;
    // A frame whose checksum fails is refused rather than decoded into noise: it is then told
    // as damage. (Only the checksum: AAC's decoder, told to refuse at every doubt, refuses
    // frames of real files.)
    if (codec_->codec_id == AV_CODEC_ID_FLAC)
        codec_->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
    if (std::strcmp(format_->iformat->name, "ogg") == 0
        && (codec_->codec_id == AV_CODEC_ID_VORBIS || codec_->codec_id == AV_CODEC_ID_OPUS))
        openOggChain();
    if (mp4_) {
        codec_->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
        codec_->pkt_timebase = AVRational{1, stream->codecpar->sample_rate};
    }
    if (std::strcmp(format_->iformat->name, "aac") == 0 && codec_->codec_id == AV_CODEC_ID_AAC)
        openAdts();
    const AVCodecID id = codec_->codec_id;
    if ((std::strcmp(format_->iformat->name, "wav") == 0
         && (id == AV_CODEC_ID_ADPCM_IMA_WAV || id == AV_CODEC_ID_ADPCM_MS))
        || (std::strcmp(format_->iformat->name, "aiff") == 0 && id == AV_CODEC_ID_ADPCM_IMA_QT))
        openAdpcmBlocks();
}

bool FfmpegDecoder::openMp4Header(const AVInputFormat *input)
{
    if (std::strcmp(input->name, "mov,mp4,m4a,3gp,3g2,mj2") != 0)
        return false;
    mp4_ = Mp4Timeline::Open(file_->descriptor());
    if (!mp4_)
        return false;
    header_ = {&mp4_->header(), 0};
    headerIo_ = MakeIoContext(IoBufferSize, &header_, ReadFromMemory, SeekInMemory);
    FormatContextPtr format(avformat_alloc_context());
    bool chosen = false;
    if (headerIo_ && format) {
        format->pb = headerIo_.get();
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Chapters would be read as samples of their own track, which has none here.
        AVDictionary *options = nullptr;
        av_dict_set(&options, "ignore_chapters", "1", 0);
        AVFormatContext *opening = format.release();
        const int opened = avformat_open_input(&opening, file_->path().c_str(), input, &options);
        av_dict_free(&options);
        format.reset(opening);
        if (opened >= 0) {
            const int stream =
                    av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
            chosen = stream >= 0
                     && mp4_->choose(static_cast<std::uint32_t>(format->streams[stream]->id),
                                     format->streams[stream]->codecpar->sample_rate);
        }
    }
    if (!chosen) {
        format.reset();
        headerIo_.reset();
        mp4_.reset();
        return false;
    }
    format_ = std::move(format);
    return true;
}

void FfmpegDecoder::openOggChain()
{
    ogg_ = OggChain::Open(file_->descriptor(), stream_);
    const OggCodec::Kind kind =
            codec_->codec_id == AV_CODEC_ID_VORBIS ? OggCodec::Kind::Vorbis : OggCodec::Kind::Opus;
    if (ogg_ && ogg_->codec(0).kind() != kind)
        ogg_.reset();
    // Every sample comes out; the timeline says which are heard.
    if (ogg_)
        codec_->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
}

void FfmpegDecoder::openAdts()
{
    // The demuxer has skipped the tags and junk before the first frame: its first packet is it.
    if (av_read_frame(format_.get(), packet_.get()) < 0)
        return;
    const std::int64_t first = packet_->pos;
    av_packet_unref(packet_.get());
    if (first >= 0)
        adts_ = AdtsPackets::Open(file_->descriptor(), first);
}

void FfmpegDecoder::openAdpcmBlocks()
{
    adpcm_ = AdpcmBlocks::Open(file_->descriptor());
    // The blocks must be the ones FFmpeg's decoder was set up for.
    const AVCodecParameters *parameters = format_->streams[stream_]->codecpar;
    if (adpcm_
        && (adpcm_->channels() != parameters->ch_layout.nb_channels
            || adpcm_->blockBytes() != parameters->block_align))
        adpcm_.reset();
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
    // The sample tables are placed at the rate the decoder gives.
    if (mp4_ && rate_ != format_->streams[stream_]->codecpar->sample_rate)
        mp4_->choose(static_cast<std::uint32_t>(format_->streams[stream_]->id), rate_);
    av_channel_layout_default(outLayout_.get(), channels_);

    const AVRational base = format_->streams[stream_]->time_base;
    locator_ = FrameLocator(rate_, base.num, base.den);
}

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
    if (ogg_ && oggLink_ != 0) {
        // A link after the first is decoded with its own headers.
        CodecContextPtr fresh = OpenLinkCodec(ogg_->codec(oggLink_));
        if (!fresh)
            return false;
        codec_ = std::move(fresh);
        return true;
    }
    CodecContextPtr fresh(avcodec_alloc_context3(codec_->codec));
    if (!fresh
        || avcodec_parameters_to_context(fresh.get(), format_->streams[stream_]->codecpar) < 0)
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
    // The first frame after any seek may be the file's first frame.
    locator_.restart();
    decodedFrames_ = 0;
    source_.sinceFrame = 0;
    refusedSinceFrame_ = false;
    if (ogg_) {
        // A seek: what the resampler holds and a packet of the next link are from before it.
        resampler_.reset();
        resampledAt_ = NoSample;
        haveNextLink_ = false;
    }
}

bool FfmpegDecoder::decodeFrame()
{
    for (;;) {
        if (receiveFrame())
            return true;
        if (!ogg_)
            break;
        if (flushResampler())
            return true;
        if (!enterNextLink())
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
        for (;;) {
            const int got = readPacket();
            if (got < 0) {
                // The end of the data, or data that can no longer be read.
                inputEnded_ = true;
                avcodec_send_packet(codec_.get(), nullptr);
                break;
            }
            if (packet_->stream_index != stream_) {
                av_packet_unref(packet_.get());
                continue;
            }
            if (firstPacketPts_ == AV_NOPTS_VALUE)
                firstPacketPts_ = packet_->pts;
            // A packet it refuses is skipped.
            if (avcodec_send_packet(codec_.get(), packet_.get()) < 0) {
                refusedSinceFrame_ = true;
                if (++refusedInRow_ >= MaxRefusedInRow)
                    restartCodec();
            }
            av_packet_unref(packet_.get());
            failures = 0;
            break;
        }
    }
    return false;
}

bool FfmpegDecoder::flushResampler()
{
    if (!resampler_ || resampledAt_ == NoSample)
        return false;
    const int capacity = swr_get_out_samples(resampler_.get(), 0);
    int converted = 0;
    if (capacity > 0) {
        decoded_.resize(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(channels_));
        auto *out = reinterpret_cast<std::uint8_t *>(decoded_.data());
        converted = swr_convert(resampler_.get(), &out, capacity, nullptr, 0);
    }
    resampler_.reset();
    const std::int64_t at = resampledAt_;
    resampledAt_ = NoSample;
    if (converted <= 0)
        return false;
    decodedFrames_ = static_cast<std::size_t>(converted);
    decodedDamaged_ = false;
    resampledAt_ = at;
    const bool placed = placeOggFrame(at);
    resampledAt_ = NoSample;
    return placed;
}

bool FfmpegDecoder::enterNextLink()
{
    while (haveNextLink_) {
        haveNextLink_ = false;
        const int link = nextLink_.link;
        CodecContextPtr context = OpenLinkCodec(ogg_->codec(link));
        resampler_.reset();
        resampledAt_ = NoSample;
        oggLink_ = link;
        if (!context) {
            // A link that cannot be decoded is passed over, to the next one.
            OggPacket packet;
            while (ogg_->read(packet))
                if (packet.link != link) {
                    nextLink_ = std::move(packet);
                    haveNextLink_ = true;
                    break;
                }
            continue;
        }
        codec_ = std::move(context);
        inputEnded_ = false;
        drained_ = false;
        if (!packetFrom(nextLink_))
            return false;
        avcodec_send_packet(codec_.get(), packet_.get());
        av_packet_unref(packet_.get());
        return true;
    }
    return false;
}

int FfmpegDecoder::readPacket()
{
    if (mp4_) {
        std::int64_t start = 0;
        if (!mp4_->read(mp4Packet_, start))
            return AVERROR_EOF;
        return packetFrom(mp4Packet_, start) ? 0 : AVERROR(ENOMEM);
    }
    if (adts_) {
        std::int64_t index = 0;
        if (!adts_->read(adtsData_, index))
            return AVERROR_EOF;
        return packetFrom(adtsData_, index) ? 0 : AVERROR(ENOMEM);
    }
    if (adpcm_) {
        std::int64_t index = 0;
        if (!adpcm_->read(adpcmBlock_, index))
            return AVERROR_EOF;
        return packetFrom(adpcmBlock_, index * adpcm_->blockFrames()) ? 0 : AVERROR(ENOMEM);
    }
    if (!ogg_)
        return av_read_frame(format_.get(), packet_.get());
    OggPacket next;
    // At the end of a link the codec is drained before the next link's takes over.
    if (haveNextLink_ || !ogg_->read(next))
        return AVERROR_EOF;
    if (next.link != oggLink_) {
        nextLink_ = std::move(next);
        haveNextLink_ = true;
        return AVERROR_EOF;
    }
    return packetFrom(next) ? 0 : AVERROR(ENOMEM);
}

bool FfmpegDecoder::packetFrom(const std::vector<std::uint8_t> &data, std::int64_t pts)
{
    if (av_new_packet(packet_.get(), static_cast<int>(data.size())) < 0)
        return false;
    std::copy(data.begin(), data.end(), packet_->data);
    packet_->stream_index = stream_;
    packet_->pts = pts;
    packet_->dts = pts;
    return true;
}

bool FfmpegDecoder::packetFrom(const OggPacket &ogg)
{
    return packetFrom(ogg.data, ogg.start == OggPacket::NoStart ? AV_NOPTS_VALUE : ogg.start);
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
    if (!resampledSpan(pts, skip, count))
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
    source_.sinceFrame = 0;
    refusedInRow_ = 0;
    decodedPts_ = pts;
    return !ogg_ || placeOggFrame(pts);
}

bool FfmpegDecoder::resampledSpan(std::int64_t pts, int &skip, int &count)
{
    if (!ogg_ || inRate_ == rate_)
        return true;
    // A link at another rate is resampled from a sample whose place at the output rate is a
    // whole frame, as a conversion from the link's start has it, so that a seek gives the
    // frames a straight read does; and only up to the link's end, as its last granule
    // position has it.
    if (resampledAt_ == NoSample) {
        const std::int64_t step = inRate_ / std::gcd(inRate_, rate_);
        const std::int64_t from = std::max<std::int64_t>(pts, 0);
        if (pts == AV_NOPTS_VALUE || from > std::numeric_limits<std::int64_t>::max() - step)
            return false;
        const std::int64_t first = (from + step - 1) / step * step;
        if (first - pts >= frame_->nb_samples)
            return false;
        skip = static_cast<int>(first - pts);
        const std::int64_t start = ogg_->linkStart(oggLink_);
        resampledAt_ = start
                       + std::min(ScaleFrames(first, rate_, inRate_),
                                  std::numeric_limits<std::int64_t>::max() - start);
        resampledInput_ = first;
    }
    // (Past the link's end, what is left is negative, and may be far beyond an int's range.)
    const std::int64_t left = std::min<std::int64_t>(frame_->nb_samples - skip,
                                                     ogg_->linkSamples(oggLink_) - resampledInput_);
    if (left <= 0)
        return false;
    count = static_cast<int>(left);
    resampledInput_ += count;
    return true;
}

bool FfmpegDecoder::placeOggFrame(std::int64_t pts)
{
    const std::int64_t start = ogg_->linkStart(oggLink_);
    const std::int64_t end = start + ogg_->linkFrames(oggLink_);
    auto frames = static_cast<std::int64_t>(decodedFrames_);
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
    if (at < start) {
        decoded_.erase(decoded_.begin(), decoded_.begin() + (start - at) * channels_);
        frames -= start - at;
        at = start;
    }
    decodedFrames_ = static_cast<std::size_t>(std::min(frames, end - at));
    decodedPts_ = at;
    return true;
}

std::int64_t FfmpegDecoder::locateFrame()
{
    if (ogg_ || mp4_ || adpcm_)
        return decodedPts_ != AV_NOPTS_VALUE ? decodedPts_ : NoSample;
    if (adts_)
        return decodedPts_ != AV_NOPTS_VALUE ? decodedPts_ * adtsFrameSamples_ : NoSample;
    return locator_.locate(decodedPts_, decodedFrames_);
}

void FfmpegDecoder::findTimelineOrigin()
{
    // The sample tables and the block layout place every frame: one decoded frame shows there
    // is sound.
    if ((mp4_ || adpcm_) && decodeFrame())
        return;
    if (adts_) {
        // Every frame gives as many samples as the first (twice 1024 per block with SBR); its
        // rate, where SBR doubles it, is the rate of the sound.
        const bool decoded = decodeFrame();
        if (decoded && inRate_ != rate_) {
            rate_ = inRate_;
            resampler_.reset();
            adts_->seek(0);
            restartDecoding();
        }
        if (!decoded || (inRate_ != rate_ && !decodeFrame()) || decodedPts_ != 0)
            throw DecoderRefusal(DecoderRefusal::Reason::NoDecodableSound,
                                 CannotOpenMessage(file_->path(),
                                                   "в нём нет звука, который можно воспроизвести"));
        adtsFrameSamples_ = static_cast<std::int64_t>(decodedFrames_);
        return;
    }
    while (locator_.wantsOpeningFrame() && decodeFrame())
        locator_.addOpeningFrame(decodedPts_, decodedFrames_);
    if (locator_.openingFrames() == 0)
        throw DecoderRefusal(
                DecoderRefusal::Reason::NoDecodableSound,
                CannotOpenMessage(file_->path(), "в нём нет звука, который можно воспроизвести"));
    locator_.settleOrigin();
}

bool FfmpegDecoder::seekContainerTo(std::int64_t sample)
{
    if (mp4_)
        return mp4_->seek(sample);
    if (ogg_)
        return ogg_->seek(sample);
    if (adts_) {
        adts_->seek(sample / adtsFrameSamples_);
        return true;
    }
    if (adpcm_) {
        adpcm_->seek(sample / adpcm_->blockFrames());
        return true;
    }
    const std::int64_t pts = locator_.timestampAt(sample);
    if (avformat_seek_file(format_.get(), stream_, std::numeric_limits<std::int64_t>::min(), pts,
                           pts, 0)
        >= 0)
        return true;
    return av_seek_frame(format_.get(), stream_, pts, AVSEEK_FLAG_BACKWARD) >= 0;
}

bool FfmpegDecoder::seekContainerToStart()
{
    if (mp4_)
        return mp4_->seek(0);
    if (ogg_)
        return ogg_->seek(0);
    if (adts_) {
        adts_->seek(0);
        return true;
    }
    if (adpcm_) {
        adpcm_->seek(0);
        return true;
    }
    const std::int64_t pts = firstPacketPts_ != AV_NOPTS_VALUE ? firstPacketPts_ : 0;
    if (avformat_seek_file(format_.get(), stream_, std::numeric_limits<std::int64_t>::min(), pts,
                           pts, 0)
        >= 0)
        return true;
    if (av_seek_frame(format_.get(), stream_, pts, AVSEEK_FLAG_BACKWARD) >= 0)
        return true;
    return av_seek_frame(format_.get(), stream_, 0, AVSEEK_FLAG_BYTE) >= 0;
}

std::int64_t FfmpegDecoder::measureLength()
{
    if (ogg_)
        return ogg_->lengthFrames();
    if (adts_)
        return adts_->walk().frames() * adtsFrameSamples_;
    if (adpcm_)
        return measureAdpcmLength();
    // Where the container says the stream ends, if it says so.
    const AVStream *stream = format_->streams[stream_];
    // Summed in double: both come from the file and may be anything up to the 64-bit limit.
    double declared = std::numeric_limits<double>::quiet_NaN();
    if (mp4_) {
        declared = static_cast<double>(mp4_->lengthFrames());
    } else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        declared = locator_.sampleAt(static_cast<double>(start)
                                     + static_cast<double>(stream->duration));
    } else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
        const std::int64_t start = format_->start_time != AV_NOPTS_VALUE ? format_->start_time : 0;
        declared = (static_cast<double>(start) + static_cast<double>(format_->duration)) * rate_
                           / AV_TIME_BASE
                   - locator_.origin();
    }
    // An end beyond any real stream is as good as none, and so is one that the file's bytes
    // cannot hold: no codec gives more than a few thousand frames for a byte.
    constexpr double MostFramesPerByte = 1 << 16;
    const double most =
            std::min(1e18, static_cast<double>(file_->currentSize()) * MostFramesPerByte);
    const std::int64_t declaredEnd = std::abs(declared) < most ? std::llround(declared) : NoSample;

    // The furthest end of the frames decoded from here on. A frame placed well past the end the
    // container gives has a damaged timestamp and does not count.
    // An MP4's tables place every packet to the sample: a quarter of a second shows whether the
    // data plays to the end they give.
    const std::int64_t tail = mp4_ ? std::int64_t{rate_} / 4 : 3 * std::int64_t{rate_};
    const double limit = declaredEnd != NoSample
                                 ? static_cast<double>(declaredEnd) + static_cast<double>(tail)
                                 : most;
    const auto decodeToEnd = [&](std::int64_t end) {
        while (decodeFrame()) {
            const std::int64_t at = locateFrame();
            if (at != NoSample && static_cast<double>(at) <= limit)
                end = std::max(end, at + static_cast<std::int64_t>(decodedFrames_));
        }
        return end;
    };

    // Decode the last seconds: the end of the last frame is the true end.
    std::int64_t end = NoSample;
    if (declaredEnd != NoSample && declaredEnd > tail && seekContainerTo(declaredEnd - tail)) {
        restartDecoding();
        end = decodeToEnd(NoSample);
    }
    if (end == NoSample || (declaredEnd != NoSample && end < declaredEnd - tail)) {
        // No usable end from the tail: count every sample from the start.
        if (!seekContainerToStart())
            return declaredEnd != NoSample ? declaredEnd : 0;
        restartDecoding();
        end = decodeToEnd(0);
    }
    // MP4 and Matroska give the length the encoder was fed and trim the codec's padding at the
    // end. Other containers declare a length rounded down to milliseconds (ASF) or estimated
    // from the bitrate (raw AC-3), which is no reason to drop decoded sound.
    const bool exactDeclared = std::strstr(format_->iformat->name, "mp4") != nullptr
                               || std::strstr(format_->iformat->name, "matroska") != nullptr;
    if (exactDeclared && declaredEnd > 0 && declaredEnd < end && end - declaredEnd < rate_)
        end = declaredEnd;
    return end;
}

std::int64_t FfmpegDecoder::measureAdpcmLength()
{
    // The last few blocks, in case the very last one is cut too short to decode; the whole
    // data where none of them decodes.
    constexpr std::int64_t LastBlocks = 4;
    std::int64_t end = NoSample;
    for (const std::int64_t from :
         {std::max<std::int64_t>(adpcm_->blocks() - LastBlocks, 0), std::int64_t{0}}) {
        adpcm_->seek(from);
        restartDecoding();
        while (decodeFrame()) {
            const std::int64_t at = locateFrame();
            if (at != NoSample)
                end = std::max(end, at + static_cast<std::int64_t>(decodedFrames_));
        }
        if (end != NoSample || from == 0)
            break;
    }
    return end == NoSample ? 0 : adpcm_->lengthFrom(end);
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
    const AVStream *stream = format_->streams[stream_];
    // Codecs that name a pre-roll (Opus: 80 ms) still differ slightly from a straight decode
    // after it; six times as much gives the same samples.
    std::int64_t preroll = std::max<std::int64_t>(MinimumPreroll,
                                                  6 * std::int64_t{stream->codecpar->seek_preroll});
    // Timestamps coarser than a sample (Matroska's milliseconds) place a frame only within a
    // range; the frames of two seconds narrow it down to the exact sample, unless every frame
    // lasts whole milliseconds (Opus at 48 kHz), where the range stays as it is.
    if (locator_.narrowsDownOverFrames())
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
        if (!(fromStart ? seekContainerToStart() : seekContainerTo(from))) {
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
    if (overlaps_ && (decodedDamaged_ || at > target || (adts_ && nearAdtsBreak(at))))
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
        if (!seekContainerTo(target))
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

bool FfmpegDecoder::nearAdtsBreak(std::int64_t at) const
{
    const std::vector<std::int64_t> &breaks = adts_->walk().breaks;
    const std::int64_t index = at / adtsFrameSamples_;
    const auto next = std::lower_bound(breaks.begin(), breaks.end(), index);
    return next != breaks.end() && *next - index <= 2;
}

void FfmpegDecoder::takeFrame(std::int64_t at, bool exactTimes)
{
    const auto channelCount = static_cast<std::size_t>(channels_);
    const auto frames = static_cast<std::int64_t>(decodedFrames_);
    // A frame without a time where every packet has one came from a packet that decoded to
    // more than its time (damage taken for frames): it is placed over the one before.
    if (at == NoSample && exactTimes && (mp4_ || adts_))
        at = frameStart_;
    // Pages, sample tables, the ADTS walk and ADPCM blocks place every frame to the sample; other
    // timestamps may be coarser, and a gap of a few milliseconds is their rounding. A muxer may
    // write sample tables whose times jitter by less than a frame around where the frames fall (an
    // encoder given frames of uneven times): the frames follow each other there.
    std::int64_t rounding = exactTimes ? 0 : std::int64_t{rate_} / 200;
    if (mp4_)
        rounding = std::max<std::int64_t>(frames - 1, 0);
    bool damaged = decodedDamaged_ || (adts_ && at != NoSample && nearAdtsBreak(at));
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
            // Pages, sample tables, the ADTS walk and ADPCM blocks place every frame to the sample.
            takeFrame(locateFrame(), ogg_ || mp4_ || adts_ || adpcm_);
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
