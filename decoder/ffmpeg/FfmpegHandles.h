#pragma once

// Owners for the FFmpeg objects a decoder holds: each is freed by the function FFmpeg pairs with
// its allocation, once, whichever way the decoder ends (an open that throws half way included).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <utility>

namespace sulmarix {

struct IoContextDeleter
{
    // The context may have replaced the buffer it was given: it owns whichever it holds now.
    void operator()(AVIOContext *io) const
    {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

struct FormatContextDeleter
{
    void operator()(AVFormatContext *format) const { avformat_close_input(&format); }
};

struct CodecContextDeleter
{
    void operator()(AVCodecContext *codec) const { avcodec_free_context(&codec); }
};

struct ResamplerDeleter
{
    void operator()(SwrContext *resampler) const { swr_free(&resampler); }
};

struct PacketDeleter
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

struct FrameDeleter
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};

// Memory from av_malloc.
struct AvMemoryDeleter
{
    void operator()(unsigned char *memory) const { av_free(memory); }
};

using IoContextPtr = std::unique_ptr<AVIOContext, IoContextDeleter>;
// With a custom AVIOContext, the format context must go first: it does not free the I/O
// context, and its demuxer may still use it while closing.
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// An I/O context reading through `read` and `seek` with a buffer of `size` bytes of its own, or
// null when memory runs out.
inline IoContextPtr MakeIoContext(int size, void *opaque, int (*read)(void *, std::uint8_t *, int),
                                  std::int64_t (*seek)(void *, std::int64_t, int))
{
    std::unique_ptr<unsigned char, AvMemoryDeleter> buffer(
            static_cast<unsigned char *>(av_malloc(static_cast<std::size_t>(size))));
    if (!buffer)
        return nullptr;
    IoContextPtr io(avio_alloc_context(buffer.get(), size, 0, opaque, read, nullptr, seek));
    // From here on the context owns the buffer.
    if (io)
        static_cast<void>(buffer.release());
    return io;
}

// A channel layout, whose custom order holds memory of its own.
class ChannelLayout
{
public:
    ChannelLayout() = default;
    ~ChannelLayout() { av_channel_layout_uninit(&layout_); }
    ChannelLayout(const ChannelLayout &) = delete;
    ChannelLayout &operator=(const ChannelLayout &) = delete;

    AVChannelLayout *get() { return &layout_; }
    const AVChannelLayout *get() const { return &layout_; }
    void reset() { av_channel_layout_uninit(&layout_); }
    // Takes the other's layout; the other is left with this one's (reset, it is empty).
    void swap(ChannelLayout &other) noexcept { std::swap(layout_, other.layout_); }

private:
    AVChannelLayout layout_{};
};

} // namespace sulmarix
