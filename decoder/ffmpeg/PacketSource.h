#pragma once

// What the FFmpeg decoder reads its packets from. FFmpeg's demuxer reads most containers; a
// few are read by a source of their own, which places every packet to the sample where the
// demuxer places them by rounded timestamps or a byte rate the header may get wrong. The
// decoder picks one source at open and does the rest: the codec, its restarts, the conversion
// to float at one rate, the seeks' pre-roll and trim, damage.

#include "decoder/FrameLocator.h"
#include "decoder/ffmpeg/FfmpegHandles.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sulmarix {

class InputFile;

// What a packet source may ask of the decoder that decodes its packets: to decode frames (to
// measure the length, to find where the timeline starts), and, for a source that changes the
// codec along the stream, to take over the codec and the conversion.
class DecodingSide
{
public:
    // Decodes the next frame; false at the end of the stream.
    virtual bool decodeFrame() = 0;
    // The place of the frame just decoded (PacketSource::locate()), or FrameLocator::NoSample.
    virtual std::int64_t locateFrame() = 0;
    // The frame just decoded: its frames after conversion and its timestamp.
    virtual std::size_t decodedFrames() const = 0;
    virtual std::int64_t decodedPts() const = 0;
    // Decoding starts afresh, after the source was sought.
    virtual void restartDecoding() = 0;
    // The rate frames are given at, and the one the codec gave the last frame at.
    virtual int rate() const = 0;
    virtual int decodedRate() const = 0;
    // Frames are given at `rate` from here on.
    virtual void setRate(int rate) = 0;
    virtual const InputFile &file() const = 0;

    // Whether a resampler converts the codec's frames now; and the rest it holds, converted into
    // the decoded frame (the count, or 0 or less for none), the resampler dropped after it.
    virtual bool resampling() const = 0;
    virtual int drainResampler() = 0;
    virtual void dropResampler() = 0;
    // Of the frame just decoded, `dropFront` frames are not heard, and `frames` from there are,
    // at `at`.
    virtual void keepDecoded(std::size_t dropFront, std::size_t frames, std::int64_t at) = 0;
    // Decoding goes on with `codec`, its input starting again with `first`.
    virtual void decodeWith(CodecContextPtr codec, AVPacket *first) = 0;

protected:
    ~DecodingSide() = default;
};

// The packets of one sound stream, in order, each with the timestamp the decoder places its
// frames by.
class PacketSource
{
public:
    virtual ~PacketSource() = default;

    // The stream decoded and the decoder FFmpeg has for it: the codec's parameters and its
    // timestamps' time base.
    virtual const AVStream &stream() const = 0;
    virtual const AVCodec *decoder() const = 0;
    // The codec's context, before it is opened: what this source's packets need of it.
    virtual void configureCodec(AVCodecContext &) { }
    // The codec is open and gives frames at `rate`.
    virtual void codecOpened(int /*rate*/) { }

    // The next packet into `packet`: 0, or below 0 at the end of the data or where it can no
    // longer be read (FFmpeg's error codes).
    virtual int read(AVPacket *packet) = 0;
    // Prepares reading so that the packets read next start at or before `sample`; false where
    // it cannot.
    virtual bool seek(std::int64_t sample) = 0;
    virtual bool seekToStart() = 0;
    // Decoding starts afresh after a seek.
    virtual void restart(DecodingSide &) { }

    // Where a frame with this timestamp and length starts, or FrameLocator::NoSample.
    virtual std::int64_t locate(std::int64_t pts, std::size_t frames) = 0;
    // Every frame is placed to the sample; a frame without a time where every packet has one
    // came from a packet that decoded to more than its time.
    virtual bool exactTimes() const { return true; }
    virtual bool timesEveryPacket() const { return false; }
    // How far a frame may lie from where the one before it ends and still follow it.
    virtual std::int64_t rounding(std::int64_t /*frames*/, int /*rate*/) const { return 0; }
    // Timestamps are coarser than a sample: frames of some seconds narrow a frame's place down.
    virtual bool coarseTimes() const { return false; }
    // Whether the frame at `at` is next to damage the source skipped.
    virtual bool nearDamage(std::int64_t /*at*/) const { return false; }

    // At open: where the timeline starts (throws DecoderRefusal where no frame decodes), then
    // the length in frames.
    virtual void findOrigin(DecodingSide &decoding) = 0;
    virtual std::int64_t measureLength(DecodingSide &decoding) = 0;
    // After the open: reads go through a block ahead of this many bytes.
    virtual void setAheadBytes(std::size_t) { }

    // The codec gave all of its frames: what comes next.
    enum class AfterDrain { End, Frame, DecodeOn };
    virtual AfterDrain afterDrain(DecodingSide &) { return AfterDrain::End; }
    // Of a decoded frame at `pts`, `samples` long at `inputRate`, the samples converted to
    // `outputRate`, from `skip` on, `count` of them; false for none.
    virtual bool convertSpan(std::int64_t /*pts*/, int /*samples*/, int /*inputRate*/,
                             int /*outputRate*/, int & /*skip*/, int & /*count*/)
    {
        return true;
    }
    // The frame just converted from the codec's frame at `pts`: false where it is not heard.
    virtual bool place(std::int64_t /*pts*/, DecodingSide &) { return true; }
    // A source that changes the codec along the stream makes the fresh one a restart needs
    // (null where it cannot); others leave it to the decoder.
    virtual bool makesCodec() const { return false; }
    virtual CodecContextPtr makeCodec() { return nullptr; }
};

// What a source is opened from: the file, FFmpeg's reading of it, the format its probe found
// and whether by the content (rather than the name alone).
struct SourceOpening
{
    const InputFile &file;
    AVIOContext *io = nullptr;
    const AVInputFormat *input = nullptr;
    bool byContent = false;
};

class DemuxerSource;

// A kind of container read by a source of its own, and how it is opened.
struct PacketSourceKind
{
    // In place of FFmpeg's demuxer; null where the file is none this reads.
    std::unique_ptr<PacketSource> (*openInstead)(const SourceOpening &) = nullptr;
    // Over the stream FFmpeg's demuxer found, taking the demuxer over; null, the demuxer left
    // alone, where this does not read it.
    std::unique_ptr<PacketSource> (*openOver)(std::unique_ptr<DemuxerSource> &,
                                              const SourceOpening &) = nullptr;
    // FFmpeg's demuxer does not open a file its probe took for this kind by its content: throws
    // the refusal that says why, where this knows better than a damaged header.
    void (*explainUnopened)(const SourceOpening &) = nullptr;
};

extern const PacketSourceKind Mp4TableSource;
extern const PacketSourceKind AdtsWalkSource;
extern const PacketSourceKind AdpcmBlockSource;
extern const PacketSourceKind OggChainSource;

// The kinds a decoder tries, in order; FFmpeg's demuxer reads what none of them does.
inline constexpr const PacketSourceKind *PacketSourceKinds[] = {
        &Mp4TableSource,
        &AdtsWalkSource,
        &AdpcmBlockSource,
        &OggChainSource,
};

// `data` into `packet`, of `stream`, decoded and played at `pts`; false when there is no
// memory for it.
bool PacketFrom(AVPacket &packet, const std::vector<std::uint8_t> &data, std::int64_t pts,
                int stream);

// Refuses the file at `path`: no frame of it decodes.
[[noreturn]] void RefuseWithoutSound(const std::string &path);

} // namespace sulmarix
