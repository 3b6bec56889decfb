#pragma once

#include "decoder/FileChange.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sulmarix {

// A stretch of a stream's frames, [from, to).
struct FrameStretch
{
    std::int64_t from = 0;
    std::int64_t to = 0;

    friend bool operator==(const FrameStretch &, const FrameStretch &) = default;
};

// The stretches in order, those that meet or overlap made one.
inline std::vector<FrameStretch> Merged(std::vector<FrameStretch> stretches)
{
    std::sort(stretches.begin(), stretches.end(),
              [](const FrameStretch &a, const FrameStretch &b) { return a.from < b.from; });
    std::vector<FrameStretch> merged;
    for (const FrameStretch &stretch : stretches) {
        if (!merged.empty() && merged.back().to >= stretch.from)
            merged.back().to = std::max(merged.back().to, stretch.to);
        else
            merged.push_back(stretch);
    }
    return merged;
}

// A sound file decoded to interleaved 32-bit float samples, with an exact length and
// sample-exact seeking. Used from one thread at a time.
class Decoder
{
public:
    virtual ~Decoder() = default;

    virtual int sampleRate() const = 0;
    virtual int channels() const = 0;
    // The true decoded length in sample frames.
    virtual std::int64_t lengthFrames() const = 0;
    // The next read() starts with this frame (0 <= frame <= lengthFrames()). Throws Error if the
    // position cannot be reached.
    virtual void seek(std::int64_t frame) = 0;
    // Decodes up to `frames` frames into `out` (frames * channels() floats); returns the number
    // of frames written, 0 at the end of the stream. Damaged data is skipped; data that can no
    // longer be read (a file truncated or deleted while open) ends the stream.
    virtual std::size_t read(float *out, std::size_t frames) = 0;
    // Whether the file being decoded was changed on disk since the open (see
    // InputFile::change()). A decoder that reads no file has nothing that can change.
    virtual FileChange fileChange() const { return FileChange::None; }
    // The stretches that the reads since the last seek() (or the open) gave without decoding
    // them from the file: damage skipped and filled with silence, packets the codec refused, a
    // gap in the timestamps. In the order read, neighbours merged; seek() clears them. Frames
    // that the length promised and the stream ended without are not listed: the reader sees
    // those as a short read.
    virtual std::vector<FrameStretch> damageSinceSeek() const { return {}; }
};

// Opens a sound file (UTF-8 path), choosing the decoder from the file's content: libmpg123 for
// MPEG audio, FFmpeg for the rest and where libmpg123 fails. Never blocks, and reads a bounded
// amount past the sound whatever the file holds. Throws Error with a message in Russian, a
// whole sentence that names the file and the fault.
std::unique_ptr<Decoder> OpenDecoder(const std::string &path);

} // namespace sulmarix
