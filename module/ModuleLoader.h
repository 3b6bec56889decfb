#pragma once

#include <cstdint>
#include <string>

namespace sulmarix {

// Where a module of the program may be: installed beside the program, as
// bin/../<installFolder>/<fileName>, then where the build made it (for the programs, tests and
// benchmarks of the build tree; empty for none).
struct ModulePlace
{
    std::string fileName;
    std::string installFolder;
    std::string buildPath;
};

// Why a module gives no entry.
enum class ModuleFault {
    None,
    NotInstalled, // in neither place
    NotLoaded, // the system's loader refused it (loaderMessage says why)
    OtherAbi, // built with another version of what its entry passes (foundAbi)
    NoEntry, // loaded, without the entry
};

// A module's one exported entry, or why there is none. The callers phrase the fault for the
// learner.
struct LoadedModule
{
    void *entry = nullptr;
    ModuleFault fault = ModuleFault::None;
    // NotLoaded: the system loader's own words.
    std::string loaderMessage;
    // OtherAbi: the module's ABI number; 0 where it has none (a module from before numbers).
    std::uint32_t foundAbi = 0;
};

// A module's entry passes C++ types (interfaces, std::string, std::unique_ptr) that the program
// and the module must lay out alike. So beside its entry `<entry>` every module exports
// `<entry>Abi`, a std::uint32_t constant that its entry header raises whenever what the entry
// passes changes; the loader reads it before anything of the module is called.
inline std::string AbiSymbol(const char *entry)
{
    return std::string(entry) + "Abi";
}

// Loads the module found first at `place` and looks up `entry` in it, when its ABI number is
// `abi`. A module loaded is kept for the life of the process: what it made (decoders, devices,
// what it keeps per thread) may live until the end.
LoadedModule LoadModule(const ModulePlace &place, const char *entry, std::uint32_t abi);

} // namespace sulmarix
