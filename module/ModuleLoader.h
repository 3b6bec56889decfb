#pragma once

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

// A module's one exported entry, or why there is none.
struct LoadedModule
{
    void *entry = nullptr;
    // With no entry: what went wrong, in words for the learner ("он не установлен").
    std::string fault;
};

// Loads the module found first at `place` and looks up `entry` in it. A module loaded is kept for
// the life of the process: what it made (decoders, devices, what it keeps per thread) may live
// until the end.
LoadedModule LoadModule(const ModulePlace &place, const char *entry);

} // namespace sulmarix
