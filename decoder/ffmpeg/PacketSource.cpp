/*
 * Gives the packet sources what they share: turning bytes in memory into a codec packet, and
 * refusing a file that has no sound.
 */
#include "decoder/ffmpeg/PacketSource.h"

#include "decoder/InputFile.h"

#include <algorithm>

namespace sulmarix {

bool PacketFrom(AVPacket &packet, const std::vector<std::uint8_t> &data, std::int64_t pts,
                int stream)
{
    // The packet gets a buffer of its own, padded as FFmpeg's decoders require, so data can be
    // reused at once.
    if (av_new_packet(&packet, static_cast<int>(data.size())) < 0)
        return false;
    std::copy(data.begin(), data.end(), packet.data);
    packet.stream_index = stream;
    packet.pts = pts;
    packet.dts = pts;
    return true;
}

void RefuseWithoutSound(const std::string &path)
{
    throw DecoderRefusal(DecoderRefusal::Reason::NoDecodableSound,
                         CannotOpenMessage(path, "в нём нет звука, который можно воспроизвести"));
}

} // namespace sulmarix
