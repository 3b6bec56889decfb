// OpenFfmpegDecoder() for the program: loads the FFmpeg module at the first file that needs it.

#include "decoder/InputFile.h"
#include "decoder/ffmpeg/FfmpegDecoder.h"
#include "decoder/ffmpeg/FfmpegModule.h"
#include "module/ModuleLoader.h"

#include <string>

namespace sulmarix {

namespace {

struct Module
{
    OpenDecoderFunction open = nullptr;
    std::string fault;
};

// Why the module gives no decoder, in words for the learner.
std::string FaultText(const LoadedModule &loaded)
{
    switch (loaded.fault) {
    case ModuleFault::NotInstalled:
        return "он не установлен";
    case ModuleFault::NotLoaded:
        return loaded.loaderMessage.empty() ? "система не загружает его"
                                            : "система не загружает его: " + loaded.loaderMessage;
    case ModuleFault::OtherAbi:
        return "он от другой версии программы, переустановите её";
    case ModuleFault::NoEntry:
    case ModuleFault::None:
        break;
    }
    return "в нём нет точки входа";
}

Module Load()
{
    const LoadedModule loaded =
            LoadModule({SULMARIX_FFMPEG_MODULE_NAME, SULMARIX_FFMPEG_MODULE_INSTALL_DIR,
                        SULMARIX_FFMPEG_MODULE_BUILD_PATH},
                       "SulmarixFfmpegDecoderEntry", FfmpegModuleAbi);
    if (loaded.entry == nullptr)
        return {nullptr, FaultText(loaded)};
    using Entry = OpenDecoderFunction (*)();
    return {reinterpret_cast<Entry>(loaded.entry)(), {}};
}

} // namespace

std::unique_ptr<Decoder> OpenFfmpegDecoder(const std::string &path)
{
    return OpenFfmpegDecoder(std::make_unique<InputFile>(path));
}

std::unique_ptr<Decoder> OpenFfmpegDecoder(std::unique_ptr<InputFile> file)
{
    static const Module module = Load();
    if (module.open == nullptr)
        throw Error(CannotOpenMessage(
                file->path(), std::string("не загружается декодер форматов, кроме mp3 (")
                                      + SULMARIX_FFMPEG_MODULE_NAME + "): " + module.fault));
    // The module's decoder takes the descriptor over: the file is read as it was opened here.
    const std::string path = file->path();
    return module.open(path, file->releaseDescriptor(), CurrentReadCancel());
}

} // namespace sulmarix
