#pragma once

#include "decoder/Decoder.h"

#include <memory>
#include <string>

namespace sulmarix {

// Every other format FFmpeg reads (wav, flac, ogg vorbis, opus, aac/m4a, the sound of mp4, mkv
// and webm videos...). The first audio stream is decoded to float at its own rate, mono or
// stereo (more channels are mixed down to stereo). The codec's priming samples are dropped so
// frame 0 is the first real sample; the length comes from decoding the last packets, and a
// seek decodes from before the target and drops samples by timestamp up to it. Ogg Vorbis and
// Opus are read and placed by their pages' granule positions instead (OggTimeline), as their
// reference decoders place them, and MP4 (m4a, m4b, mov) by its sample tables and edit list
// (Mp4Timeline), in memory that grows with the length by the tables alone, and ADPCM WAV and
// AIFF-C by their blocks (AdpcmBlocks); FFmpeg decodes their packets. Throws Error,
// or DecoderRefusal when the file holds no sound FFmpeg can decode.
std::unique_ptr<Decoder> OpenFfmpegDecoder(const std::string &path);

class InputFile;
// The same for a file already open: what was read of it to tell its format is what is decoded.
std::unique_ptr<Decoder> OpenFfmpegDecoder(std::unique_ptr<InputFile> file);

} // namespace sulmarix
