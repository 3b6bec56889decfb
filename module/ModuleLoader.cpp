/*
 * Tries the module's possible paths in order and settles on the first readable file: a fault found
 * there is returned at once, and the second path is not tried.
 */
#include "module/ModuleLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>

namespace sulmarix {

LoadedModule LoadModule(const ModulePlace &place, const char *entry, std::uint32_t abi)
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // Two parents up from the executable: /usr/bin/app with installFolder "lib/app" gives
    // /usr/lib/app/<fileName>.
    const std::filesystem::path installed =
            program.parent_path().parent_path() / place.installFolder / place.fileName;
    // With the link unread, `program` is empty and `installed` would be relative to the working
    // directory; the empty string makes the loop skip it.
    const std::array<std::string, 2> paths = {error ? std::string() : installed.string(),
                                              place.buildPath};
    LoadedModule module;
    for (const std::string &path : paths) {
        if (path.empty() || ::access(path.c_str(), R_OK) != 0)
            continue;
        // RTLD_NOW resolves the module's undefined functions here, so a missing one gives
        // NotLoaded instead of ending the process at a later call.
        void *library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (library == nullptr) {
            const char *why = ::dlerror();
            module.fault = ModuleFault::NotLoaded;
            module.loaderMessage = why != nullptr ? why : "";
            return module;
        }
        // Read before anything of the module is called: a constant says it, whatever else
        // differs.
        const auto *found =
                static_cast<const std::uint32_t *>(::dlsym(library, AbiSymbol(entry).c_str()));
        if (found == nullptr || *found != abi) {
            module.fault = ModuleFault::OtherAbi;
            module.foundAbi = found != nullptr ? *found : 0;
            return module;
        }
        module.entry = ::dlsym(library, entry);
        if (module.entry == nullptr)
            module.fault = ModuleFault::NoEntry;
        return module;
    }
    module.fault = ModuleFault::NotInstalled;
    return module;
}

} // namespace sulmarix
