#pragma once

#include "decoder/Decoder.h"

#include <memory>
#include <string>

// The FFmpeg decoder lives in a loadable module of its own (sulmarix_ffmpeg.so): FFmpeg's
// libraries bring some 130 shared objects, and a start that opens no file of theirs need not
// load them. OpenFfmpegDecoder() loads the module at its first call and goes through this
// entry, the one symbol the module exports.

namespace sulmarix {

using OpenDecoderFunction = std::unique_ptr<Decoder> (*)(const std::string &path);

} // namespace sulmarix

// Returns the module's OpenFfmpegDecoder.
extern "C" sulmarix::OpenDecoderFunction SulmarixFfmpegDecoderEntry();
