#include "decoder/Decoder.h"

#include "decoder/FfmpegDecoder.h"
#include "decoder/InputFile.h"
#include "decoder/Mpg123Decoder.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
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

// Up to `size` bytes at `offset`; fewer at the end of the file or when it cannot be read.
std::size_t ReadAt(const InputFile &file, unsigned char *out, std::size_t size, std::int64_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(file.descriptor(), out + done, size - done,
                                    offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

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

// The length in bytes of the MPEG audio frame whose header is at `p`, 0 for a free-format
// frame, or -1 when the four bytes are no frame header.
int MpegFrameBytes(const unsigned char *p)
{
    if (p[0] != 0xff || (p[1] & 0xe0) != 0xe0)
        return -1;
    const unsigned version = (p[1] >> 3) & 3u; // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
    const unsigned layer = (p[1] >> 1) & 3u; // 1: III, 2: II, 3: I
    const unsigned bitrateIndex = p[2] >> 4;
    const unsigned rateIndex = (p[2] >> 2) & 3u;
    const unsigned padding = (p[2] >> 1) & 1u;
    if (version == 1 || layer == 0 || bitrateIndex == 15 || rateIndex == 3)
        return -1;
    if (bitrateIndex == 0)
        return 0;
    static constexpr int Kbits[5][15] = {
            {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // 1, I
            {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}, // 1, II
            {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}, // 1, III
            {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}, // 2, I
            {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}, // 2, II/III
    };
    static constexpr int Rates[4][3] = {
            {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? static_cast<int>(3 - layer) : (layer == 3 ? 3 : 4);
    const int bitrate = Kbits[table][bitrateIndex] * 1000;
    const int rate = Rates[version][rateIndex];
    if (layer == 3)
        return (12 * bitrate / rate + static_cast<int>(padding)) * 4;
    const int perFrame = layer == 1 && !mpeg1 ? 72 : 144;
    return perFrame * bitrate / rate + static_cast<int>(padding);
}

// Whether two frame headers can belong to one stream: same version, layer and rate.
bool SameStream(const unsigned char *a, const unsigned char *b)
{
    return (a[1] & 0xfeu) == (b[1] & 0xfeu) && (a[2] & 0x0cu) == (b[2] & 0x0cu);
}

struct MpegSniff
{
    bool tagged = false; // begins with an ID3v2 tag
    bool frames = false; // has MPEG audio frames after it
};

// Whether the file is MPEG audio: after any ID3v2 tags, within the first bytes, a frame header
// followed by a second one of the same stream (or by the end of the file, for a file of one
// frame). Reads a bounded amount whatever the file holds.
MpegSniff SniffMpegAudio(const InputFile &file)
{
    MpegSniff sniff;
    const std::int64_t size = file.currentSize();
    std::int64_t at = 0;
    for (int tag = 0; tag < MaxLeadingTags; ++tag) {
        unsigned char header[10];
        if (ReadAt(file, header, sizeof header, at) < sizeof header
            || std::memcmp(header, "ID3", 3) != 0 || header[3] == 0xff || header[4] == 0xff
            || ((header[6] | header[7] | header[8] | header[9]) & 0x80) != 0)
            break;
        const std::int64_t body = (std::int64_t{header[6]} << 21) | (std::int64_t{header[7]} << 14)
                                  | (std::int64_t{header[8]} << 7) | std::int64_t{header[9]};
        const bool footer = (header[5] & 0x10) != 0;
        at += 10 + body + (footer ? 10 : 0);
        sniff.tagged = true;
    }
    if (at >= size)
        return sniff;

    std::vector<unsigned char> bytes(FrameSearchBytes + LongestFrameBytes);
    const std::size_t got = ReadAt(file, bytes.data(), bytes.size(), at);
    if (at == 0 && StartsLikeAnotherFormat(bytes.data(), got))
        return sniff;
    sniff.frames = true;
    for (std::size_t p = 0; p + 4 <= got && p < FrameSearchBytes; ++p) {
        const int length = MpegFrameBytes(bytes.data() + p);
        if (length < 0)
            continue;
        if (length == 0) {
            // Free format: the frame's length is where the next header of the stream begins.
            for (std::size_t q = p + 4; q + 4 <= got && q < p + LongestFrameBytes; ++q)
                if (MpegFrameBytes(bytes.data() + q) == 0 && SameStream(&bytes[p], &bytes[q]))
                    return sniff;
            continue;
        }
        const std::size_t next = p + static_cast<std::size_t>(length);
        if (next + 4 <= got) {
            if (MpegFrameBytes(bytes.data() + next) >= 0 && SameStream(&bytes[p], &bytes[next]))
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
    MpegSniff sniff;
    {
        const InputFile probe(path); // reports a missing, empty, unreadable or special file
        sniff = SniffMpegAudio(probe);
    }
    if (!sniff.frames) {
        try {
            return OpenFfmpegDecoder(path);
        } catch (const DecoderRefusal &refusal) {
            // Tags of an mp3 with nothing after them that FFmpeg reads either.
            if (sniff.tagged && refusal.reason() == DecoderRefusal::Reason::NotRecognized)
                throw DecoderRefusal(refusal.reason(),
                                     CannotOpenMessage(path, "в нём есть теги mp3, но нет звука"));
            throw;
        }
    }

    // MPEG audio: libmpg123 first (gapless, exact length), FFmpeg where it fails. FFmpeg's
    // refusal says more about what the file is, so it wins ties.
    try {
        return OpenMpg123Decoder(path);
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
