#include "decoder/Decoder.h"

#include "decoder/FfmpegDecoder.h"
#include "decoder/InputFile.h"
#include "decoder/Mpg123Decoder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace sulmarix {

namespace {

bool HasMpegAudioExtension(const std::string &path)
{
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "mp3" || extension == "mp2" || extension == "mp1" || extension == "mpga";
}

using Head = std::array<unsigned char, 12>;

Head ReadHead(const InputFile &file)
{
    Head head{};
    if (::pread(file.descriptor(), head.data(), head.size(), 0) < 0)
        head.fill(0);
    return head;
}

// True when the file begins like a container libmpg123 does not read (a wav, flac, ogg, mp4,
// Matroska or a picture named .mp3), whose bytes might otherwise pass for MPEG frames.
bool StartsLikeAnotherFormat(const Head &head)
{
    const auto starts = [&](const char *magic, std::size_t at = 0) {
        return std::memcmp(head.data() + at, magic, std::strlen(magic)) == 0;
    };
    return starts("RIFF") || starts("fLaC") || starts("OggS") || starts("\x1a\x45\xdf\xa3")
           || starts("ftyp", 4) || starts("\x89PNG") || starts("GIF8") || starts("FORM")
           || starts("\xff\xd8\xff");
}

// True when the file begins with an ID3v2 tag or a valid MPEG audio frame header: an mp3
// under another name.
bool StartsLikeMpegAudio(const Head &head)
{
    if (std::memcmp(head.data(), "ID3", 3) == 0)
        return true;
    const unsigned version = (head[1] >> 3) & 3u;
    const unsigned layer = (head[1] >> 1) & 3u;
    const unsigned bitrate = head[2] >> 4;
    const unsigned rate = (head[2] >> 2) & 3u;
    return head[0] == 0xff && (head[1] & 0xe0) == 0xe0 && version != 1 && layer != 0
           && bitrate != 15 && rate != 3;
}

int Rank(DecoderRefusal::Reason reason)
{
    switch (reason) {
    case DecoderRefusal::Reason::NoSoundStream:
        return 3;
    case DecoderRefusal::Reason::NoDecodableSound:
        return 2;
    case DecoderRefusal::Reason::NotRecognized:
        return 1;
    }
    return 0;
}

} // namespace

std::unique_ptr<Decoder> OpenDecoder(const std::string &path)
{
    bool mpegFirst = false;
    {
        const InputFile probe(path); // reports a missing, empty or unreadable file
        const Head head = ReadHead(probe);
        mpegFirst = HasMpegAudioExtension(path) ? !StartsLikeAnotherFormat(head)
                                                : StartsLikeMpegAudio(head);
    }

    // Try the decoder the file's name suggests, then the other one. A refusal from FFmpeg says
    // more about what the file is, so it wins ties.
    std::optional<DecoderRefusal> best;
    bool bestFromFfmpeg = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool useMpeg = (attempt == 0) == mpegFirst;
        try {
            return useMpeg ? OpenMpg123Decoder(path) : OpenFfmpegDecoder(path);
        } catch (const DecoderRefusal &refusal) {
            if (!best || Rank(refusal.reason()) > Rank(best->reason())
                || (Rank(refusal.reason()) == Rank(best->reason()) && !useMpeg
                    && !bestFromFfmpeg)) {
                best = refusal;
                bestFromFfmpeg = !useMpeg;
            }
        }
    }
    throw Error(best->what());
}

} // namespace sulmarix
