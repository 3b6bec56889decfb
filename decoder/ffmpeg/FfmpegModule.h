#pragma once

#include "decoder/Decoder.h"

#include <cstdint>
#include <memory>
#include <string>

// The FFmpeg decoder lives in a loadable module of its own (sulmarix_ffmpeg.so): FFmpeg's
// libraries bring some 130 shared objects, and a start that opens no file of theirs need not
// load them. OpenFfmpegDecoder() loads the module at its first call and goes through this
// entry, the one symbol the module exports.

namespace sulmarix {

class ReadCancel;

// Opens the file at `path` from `descriptor`, which the module's decoder then owns (closes); the
// open's reads end once `cancel` (the caller's thread's, or none) is cancelled.
using OpenDecoderFunction = std::unique_ptr<Decoder> (*)(const std::string &path, int descriptor,
                                                         const ReadCancel *cancel);

// The version of what the entry passes: the function above, Decoder and its errors. Raise it
// whenever any of them changes; the program refuses a module of another.
constexpr std::uint32_t FfmpegModuleAbi = 1;

} // namespace sulmarix

// Returns the module's opener of a file from its descriptor.
extern "C" sulmarix::OpenDecoderFunction SulmarixFfmpegDecoderEntry();
// FfmpegModuleAbi, as the module was built with it.
extern "C" const std::uint32_t SulmarixFfmpegDecoderEntryAbi;
