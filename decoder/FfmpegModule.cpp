/*
 * Hands the loader this module's decoder opener.
 */
#include "decoder/FfmpegModule.h"

#include "decoder/FfmpegDecoder.h"

// Unmangled, so that dlsym() finds it by name.
extern "C" __attribute__((visibility("default"))) sulmarix::OpenDecoderFunction
SulmarixFfmpegDecoderEntry()
{
    return &sulmarix::OpenFfmpegDecoder;
}
