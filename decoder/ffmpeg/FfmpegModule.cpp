#include "decoder/ffmpeg/FfmpegModule.h"

#include "decoder/InputFile.h"
#include "decoder/ffmpeg/FfmpegDecoder.h"
#include "decoder/ogg/OggDecoder.h"

namespace {

std::unique_ptr<sulmarix::Decoder> OpenFromDescriptor(const std::string &path, int descriptor,
                                                      const sulmarix::ReadCancel *cancel)
{
    // The module's reads keep a cancel of their own: the program's is not seen from here.
    const sulmarix::ReadCancelScope scope(cancel);
    auto file = std::make_unique<sulmarix::InputFile>(path, descriptor);
    // Ogg Vorbis and Opus go to their reference libraries; any other Ogg stream to FFmpeg.
    if (auto ogg = sulmarix::OpenOggDecoder(file))
        return ogg;
    return sulmarix::OpenFfmpegDecoder(std::move(file));
}

} // namespace

extern "C" __attribute__((visibility("default"))) sulmarix::OpenDecoderFunction
SulmarixFfmpegDecoderEntry()
{
    return &OpenFromDescriptor;
}

extern "C" __attribute__((visibility("default")))
const std::uint32_t SulmarixFfmpegDecoderEntryAbi = sulmarix::FfmpegModuleAbi;
