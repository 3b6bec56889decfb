#include "decoder/Decoder.h"

#include "decoder/InputFile.h"
#include "decoder/adts/AdtsFrameWalk.h"
#include "decoder/ffmpeg/FfmpegDecoder.h"
#include "decoder/mpeg/MpegHeader.h"
#include "decoder/mpeg/Mpg123Decoder.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace sulmarix {

namespace {

// How far past its tags a file is searched for the first MPEG audio frame: enough for the
// partial frame a recording cut from a stream starts with, and for padding after a tag.
constexpr std::size_t FrameSearchBytes = 64 * 1024;
// The longest MPEG audio frame (layer II, 384 kbit/s at 8 kHz) and a header after it.
constexpr std::size_t LongestFrameBytes = 6 * 1024;
// Tags in a row before the first frame; more are taken for junk.
constexpr int MaxLeadingTags = 8;

// True when the file begins like a container libmpg123 does not read (a wav, flac, ogg, mp4,
// Matroska or a picture), whose bytes might otherwise pass for MPEG frames.
bool StartsLikeAnotherFormat(const unsigned char *head, std::size_t size)
{
    const auto starts = [&](const char *magic, std::size_t at = 0) {
        const std::size_t length = std::strlen(magic);
        return size >= at + length && std::memcmp(head + at, magic, length) == 0;
    };
    return starts("RIFF") || starts("RF64") || starts("fLaC") || starts("OggS")
           || starts("\x1a\x45\xdf\xa3") || starts("ftyp", 4) || starts("\x89PNG") || starts("GIF8")
           || starts("FORM") || starts("\xff\xd8\xff");
}

struct MpegSniff
{
    bool tagged = false; // begins with an ID3v2 tag
    bool frames = false; // has MPEG audio frames after it
};

// Whether the file is MPEG audio: after any ID3v2 tags, within the first bytes, a frame header
// followed by a second one of the same stream (or by the end of the file, for a file of one
// frame), and no ADTS stream (AAC, whose sync word is the same) before it. Reads a bounded
// amount whatever the file holds.
MpegSniff SniffMpegAudio(const InputFile &file)
{
    MpegSniff sniff;
    const std::int64_t size = file.currentSize();
    std::int64_t at = 0;
    for (int tag = 0; tag < MaxLeadingTags; ++tag) {
        unsigned char header[10];
        if (ReadAt(file.descriptor(), at, header, sizeof header) < sizeof header)
            break;
        const std::int64_t bytes = Id3v2TagBytes(header);
        if (bytes == 0)
            break;
        at += bytes;
        sniff.tagged = true;
    }
    if (at >= size)
        return sniff;

    std::vector<unsigned char> bytes(FrameSearchBytes + LongestFrameBytes);
    const std::size_t got = ReadAt(file.descriptor(), at, bytes.data(), bytes.size());
    if (at == 0 && StartsLikeAnotherFormat(bytes.data(), got))
        return sniff;
    sniff.frames = true;
    for (std::size_t p = 0; p + 4 <= got && p < FrameSearchBytes; ++p) {
        if (AdtsStreamStartsAt(bytes.data(), got, p, size - at)) {
            sniff.frames = false;
            return sniff;
        }
        const std::optional<MpegFrameHeader> header = ParseMpegFrameHeader(&bytes[p]);
        if (!header)
            continue;
        if (header->bytes == 0) {
            // Free format: the frame's length is where the next header of the stream begins.
            for (std::size_t q = p + 4; q + 4 <= got && q < p + LongestFrameBytes; ++q) {
                const std::optional<MpegFrameHeader> next = ParseMpegFrameHeader(&bytes[q]);
                if (next && next->bytes == 0 && header->sameStream(*next))
                    return sniff;
            }
            continue;
        }
        const std::size_t next = p + static_cast<std::size_t>(header->bytes);
        if (next + 4 <= got) {
            const std::optional<MpegFrameHeader> second = ParseMpegFrameHeader(&bytes[next]);
            if (second && header->sameStream(*second))
                return sniff;
        } else if (at + static_cast<std::int64_t>(next) >= size) {
            return sniff;
        }
    }
    sniff.frames = false;
    return sniff;
}

int Rank(DecoderRefusal::Reason reason)
{
    switch (reason) {
    case DecoderRefusal::Reason::NoSoundStream:
        return 4;
    case DecoderRefusal::Reason::DamagedHeader:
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
    // Reports a missing, empty, unreadable or special file; the decoder reads this very open
    // file, so what was sniffed is what is read.
    auto file = std::make_unique<InputFile>(path);
    const MpegSniff sniff = SniffMpegAudio(*file);
    if (!sniff.frames) {
        try {
            return OpenFfmpegDecoder(std::move(file));
        } catch (const DecoderRefusal &refusal) {
            // Tags of an mp3 with nothing after them that FFmpeg reads either.
            if (sniff.tagged && refusal.reason() == DecoderRefusal::Reason::NotRecognized)
                throw DecoderRefusal(refusal.reason(),
                                     CannotOpenMessage(path, "в нём есть теги mp3, но нет звука"));
            throw;
        }
    }

    // MPEG audio: libmpg123 first (gapless, exact length), FFmpeg where it fails (on the file
    // opened again: libmpg123's decoder closed it). FFmpeg's refusal says more about what the
    // file is, so it wins ties.
    try {
        return OpenMpg123Decoder(std::move(file));
    } catch (const DecoderRefusal &first) {
        try {
            return OpenFfmpegDecoder(path);
        } catch (const DecoderRefusal &second) {
            if (Rank(first.reason()) > Rank(second.reason()))
                throw Error(first.what());
            throw Error(second.what());
        }
    }
}

} // namespace sulmarix
