// OpenFfmpegDecoder() for the program: loads the FFmpeg module at the first file that needs it.

#include "decoder/FfmpegDecoder.h"
#include "decoder/FfmpegModule.h"
#include "decoder/InputFile.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <filesystem>

namespace sulmarix {

namespace {

struct Module
{
    OpenDecoderFunction open = nullptr;
    std::string fault;
};

// Where the module may be: installed beside the program (bin/../lib/sulmarix/), then where
// this build made it, for the programs, tests and benchmarks of the build tree.
std::array<std::string, 2> ModulePaths()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path installed = program.parent_path().parent_path()
                                            / SULMARIX_FFMPEG_MODULE_INSTALL_DIR
                                            / SULMARIX_FFMPEG_MODULE_NAME;
    return {error ? std::string() : installed.string(), SULMARIX_FFMPEG_MODULE_BUILD_PATH};
}

Module Load()
{
    Module module;
    for (const std::string &path : ModulePaths()) {
        if (path.empty() || ::access(path.c_str(), R_OK) != 0)
            continue;
        // Kept loaded for the life of the process: decoders made by it may live until its end.
        void *library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (library == nullptr) {
            const char *why = ::dlerror();
            module.fault = why != nullptr ? why : "система не загружает его";
            return module;
        }
        using Entry = OpenDecoderFunction (*)();
        void *symbol = ::dlsym(library, "SulmarixFfmpegDecoderEntry");
        if (symbol == nullptr) {
            module.fault = "в нём нет точки входа";
            return module;
        }
        module.open = reinterpret_cast<Entry>(symbol)();
        return module;
    }
    module.fault = "он не установлен";
    return module;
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
    return module.open(path, file->releaseDescriptor());
}

} // namespace sulmarix
