#pragma once

// The reference decoders the Ogg tests hold the decoder to, read directly: libvorbisfile and
// libopusfile.

#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sulmarix::test {

enum class ReferenceKind { Vorbis, Opus };

// FFmpeg's decoders and the reference ones compute in float in different orders; FFmpeg's Opus
// decoder, which decodes what libopusfile refuses (an excerpt cut from a longer stream, a chain
// that begins with a picture), is an implementation of its own.
constexpr float VorbisTolerance = 2e-4f;
constexpr float OpusTolerance = 1.5e-2f;
// Opus that the program decodes with libopusfile: the reference's own samples. After a seek the
// codec's state, rebuilt by the pre-roll, still differs from a straight decode's by up to this.
constexpr float OpusLibraryTolerance = 1e-6f;
constexpr float OpusSettlingTolerance = 2e-3f;

// One link as the reference decoder gives it: interleaved samples from its start.
struct ReferenceLink
{
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;
    std::int64_t frames() const
    {
        return static_cast<std::int64_t>(samples.size()) / std::max(channels, 1);
    }
};

// The reference decoder's straight decode, link by link; none when it cannot open the file.
// (libopusfile's length counts up to a last granule position that runs past the audio; what it
// decodes is what the file holds.)
inline std::vector<ReferenceLink> DecodeLinks(const std::string &path, ReferenceKind kind)
{
    std::vector<ReferenceLink> links;
    if (kind == ReferenceKind::Vorbis) {
        OggVorbis_File file;
        if (ov_fopen(path.c_str(), &file) != 0)
            return links;
        for (int i = 0; i < ov_streams(&file); ++i) {
            const vorbis_info *info = ov_info(&file, i);
            links.push_back({static_cast<int>(info->rate), info->channels, {}});
        }
        for (;;) {
            float **pcm = nullptr;
            int link = 0;
            const long got = ov_read_float(&file, &pcm, 4096, &link);
            if (got == OV_HOLE)
                continue;
            if (got <= 0)
                break;
            ReferenceLink &to = links[static_cast<std::size_t>(link)];
            for (long i = 0; i < got; ++i)
                for (int c = 0; c < to.channels; ++c)
                    to.samples.push_back(pcm[c][i]);
        }
        ov_clear(&file);
        return links;
    }
    int error = 0;
    OggOpusFile *file = op_open_file(path.c_str(), &error);
    if (file == nullptr)
        return links;
    for (int i = 0; i < op_link_count(file); ++i)
        links.push_back({48000, op_channel_count(file, i), {}});
    std::vector<float> buffer(5760 * 8);
    for (;;) {
        int link = 0;
        const int got = op_read_float(file, buffer.data(), static_cast<int>(buffer.size()), &link);
        if (got == OP_HOLE)
            continue;
        if (got <= 0)
            break;
        ReferenceLink &to = links[static_cast<std::size_t>(link)];
        to.samples.insert(to.samples.end(), buffer.begin(),
                          buffer.begin() + static_cast<std::ptrdiff_t>(got) * to.channels);
    }
    op_free(file);
    return links;
}

} // namespace sulmarix::test
