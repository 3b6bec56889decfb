#include "decoder/ffmpeg/DemuxerSource.h"

#include "decoder/InputFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace sulmarix {

namespace {

constexpr std::int64_t NoSample = FrameLocator::NoSample;

// The least probe FFmpeg allows.
constexpr std::int64_t HeaderFormatProbeBytes = 32;
// Seek index memory per file: FFmpeg halves its index whenever this fills, and seeks in long
// files then land far too early. 32 MiB holds over a million entries.
constexpr unsigned MaxIndexSize = 32u << 20;
// The rates and channel counts a sound stream can have (more channels than the resampler
// mixes).
constexpr int MinimumRate = 1000;
constexpr int MaximumRate = 768000;
constexpr int MaximumChannels = 64;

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

std::unique_ptr<DemuxerSource> DemuxerSource::Open(const SourceOpening &opening)
{
    const std::string &path = opening.file.path();
    std::unique_ptr<DemuxerSource> source(new DemuxerSource);
    source->format_.reset(avformat_alloc_context());
    if (!source->format_)
        throw Error(CannotOpenMessage(path, "не хватает памяти"));
    AVFormatContext *format = source->format_.get();
    format->pb = opening.io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->max_index_size = MaxIndexSize;
    // The path serves only as a hint for the format; the bytes come through the I/O context.
    // The context is freed when the open fails, and kept open when it succeeds.
    static_cast<void>(source->format_.release());
    const int opened = avformat_open_input(&format, path.c_str(), opening.input, nullptr);
    source->format_.reset(format);
    if (opened < 0)
        return nullptr;
    // Below 0 when no stream's parameters were found: the checks below say what is missing.
    // Samples of a fixed size are all a header format's header says they are: reading packets
    // to learn more costs milliseconds and tells nothing. For the same reason its first packet
    // is looked at once for other sound inside, not again at every doubling of the data read
    // (up to megabytes: a run of every demuxer's probe at each).
    const bool headerSaysAll = HeaderSaysAll(format);
    if (headerSaysAll)
        format->probesize = HeaderFormatProbeBytes;
    if (!headerSaysAll && avformat_find_stream_info(format, nullptr) == AVERROR(ENOMEM))
        throw Error(CannotOpenMessage(path, "не хватает памяти"));
    // The Ogg demuxer stamps the packets of a last page it was sought into with the seek target
    // instead of their own time; unstamped, they are placed by the packets around them.
    if (std::strcmp(format->iformat->name, "ogg") == 0)
        format->flags |= AVFMT_FLAG_NOFILLIN;
    const SoundStream sound = SelectSoundStream(*format, opening.byContent, path);
    source->stream_ = sound.index;
    source->decoder_ = sound.decoder;
    return source;
}

SoundStream SelectSoundStream(AVFormatContext &format, bool byContent, const std::string &path)
{
    const AVCodec *decoder = nullptr;
    const int stream = av_find_best_stream(&format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream == AVERROR_STREAM_NOT_FOUND)
        RefuseWithoutSoundStream(format, byContent, path);
    if (stream < 0 || decoder == nullptr)
        throw DecoderRefusal(
                DecoderRefusal::Reason::NoDecodableSound,
                CannotOpenMessage(path, "его звук в формате, который программа не воспроизводит"));
    CheckSoundParameters(format.streams[stream]->codecpar, byContent, path);
    for (unsigned i = 0; i < format.nb_streams; ++i)
        if (static_cast<int>(i) != stream)
            format.streams[i]->discard = AVDISCARD_ALL;
    return {stream, decoder};
}

void DemuxerSource::codecOpened(int rate)
{
    const AVRational base = stream().time_base;
    locator_ = FrameLocator(rate, base.num, base.den);
}

int DemuxerSource::read(AVPacket *packet)
{
    for (;;) {
        const int got = av_read_frame(format_.get(), packet);
        if (got < 0)
            return got;
        if (packet->stream_index == stream_) {
            if (firstPacketPts_ == AV_NOPTS_VALUE)
                firstPacketPts_ = packet->pts;
            return 0;
        }
        av_packet_unref(packet);
    }
}

bool DemuxerSource::seek(std::int64_t sample)
{
    const std::int64_t pts = locator_.timestampAt(sample);
    if (avformat_seek_file(format_.get(), stream_, std::numeric_limits<std::int64_t>::min(), pts,
                           pts, 0)
        >= 0)
        return true;
    return av_seek_frame(format_.get(), stream_, pts, AVSEEK_FLAG_BACKWARD) >= 0;
}

bool DemuxerSource::seekToStart()
{
    const std::int64_t pts = firstPacketPts_ != AV_NOPTS_VALUE ? firstPacketPts_ : 0;
    if (avformat_seek_file(format_.get(), stream_, std::numeric_limits<std::int64_t>::min(), pts,
                           pts, 0)
        >= 0)
        return true;
    if (av_seek_frame(format_.get(), stream_, pts, AVSEEK_FLAG_BACKWARD) >= 0)
        return true;
    return av_seek_frame(format_.get(), stream_, 0, AVSEEK_FLAG_BYTE) >= 0;
}

void DemuxerSource::findOrigin(DecodingSide &decoding)
{
    FindOriginFromFrames(locator_, decoding);
}

std::int64_t DemuxerSource::measureLength(DecodingSide &decoding)
{
    // Where the container says the stream ends, if it says so.
    const AVStream &sound = stream();
    // Summed in double: both come from the file and may be anything up to the 64-bit limit.
    double declared = std::numeric_limits<double>::quiet_NaN();
    if (sound.duration != AV_NOPTS_VALUE && sound.duration > 0) {
        const std::int64_t start = sound.start_time != AV_NOPTS_VALUE ? sound.start_time : 0;
        declared =
                locator_.sampleAt(static_cast<double>(start) + static_cast<double>(sound.duration));
    } else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
        const std::int64_t start = format_->start_time != AV_NOPTS_VALUE ? format_->start_time : 0;
        declared = (static_cast<double>(start) + static_cast<double>(format_->duration))
                           * decoding.rate() / AV_TIME_BASE
                   - locator_.origin();
    }
    // MP4 and Matroska give the length the encoder was fed and trim the codec's padding at the
    // end. Other containers declare a length rounded down to milliseconds (ASF) or estimated
    // from the bitrate (raw AC-3), which is no reason to drop decoded sound.
    const bool exactDeclared = std::strstr(format_->iformat->name, "mp4") != nullptr
                               || std::strstr(format_->iformat->name, "matroska") != nullptr;
    return LengthByDecoding(decoding, *this, declared, 3 * std::int64_t{decoding.rate()},
                            exactDeclared);
}

std::int64_t LengthByDecoding(DecodingSide &decoding, PacketSource &source, double declared,
                              std::int64_t tail, bool exactDeclared)
{
    // An end beyond any real stream is as good as none, and so is one that the file's bytes
    // cannot hold: no codec gives more than a few thousand frames for a byte.
    constexpr double MostFramesPerByte = 1 << 16;
    const double most =
            std::min(1e18, static_cast<double>(decoding.file().currentSize()) * MostFramesPerByte);
    const std::int64_t declaredEnd = std::abs(declared) < most ? std::llround(declared) : NoSample;

    // The furthest end of the frames decoded from here on. A frame placed well past the end the
    // container gives has a damaged timestamp and does not count.
    const double limit = declaredEnd != NoSample
                                 ? static_cast<double>(declaredEnd) + static_cast<double>(tail)
                                 : most;
    const auto decodeToEnd = [&](std::int64_t end) {
        while (decoding.decodeFrame()) {
            const std::int64_t at = decoding.locateFrame();
            if (at != NoSample && static_cast<double>(at) <= limit)
                end = std::max(end, at + static_cast<std::int64_t>(decoding.decodedFrames()));
        }
        return end;
    };

    // Decode the last seconds: the end of the last frame is the true end.
    std::int64_t end = NoSample;
    if (declaredEnd != NoSample && declaredEnd > tail && source.seek(declaredEnd - tail)) {
        decoding.restartDecoding();
        end = decodeToEnd(NoSample);
    }
    if (end == NoSample || (declaredEnd != NoSample && end < declaredEnd - tail)) {
        // No usable end from the tail: count every sample from the start.
        if (!source.seekToStart())
            return declaredEnd != NoSample ? declaredEnd : 0;
        decoding.restartDecoding();
        end = decodeToEnd(0);
    }
    if (exactDeclared && declaredEnd > 0 && declaredEnd < end
        && end - declaredEnd < decoding.rate())
        end = declaredEnd;
    return end;
}

void FindOriginFromFrames(FrameLocator &locator, DecodingSide &decoding)
{
    while (locator.wantsOpeningFrame() && decoding.decodeFrame())
        locator.addOpeningFrame(decoding.decodedPts(), decoding.decodedFrames());
    if (locator.openingFrames() == 0)
        RefuseWithoutSound(decoding.file().path());
    locator.settleOrigin();
}

} // namespace sulmarix
