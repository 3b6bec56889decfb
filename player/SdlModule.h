#pragma once

#include "player/AudioOutput.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The SDL audio device lives in a loadable module of its own (sulmarix_sdl.so): libSDL2 brings
// some 27 shared objects (the sound server's client, libsndfile, Wayland...), and a start that
// opens no file yet need not load them. AudioOutput loads the module at the first device open
// and goes through this entry, the one symbol the module exports.

namespace sulmarix::detail {

struct SdlFunctions
{
    // A device, paused, asking for `period` frames per call of the render function; nullptr
    // when none can be opened.
    std::unique_ptr<AudioOutput> (*openDevice)(int sampleRate, int channels, std::size_t period,
                                               const AudioOutput::Client &client) = nullptr;
    // Frees what SDL keeps for the calling thread.
    void (*releaseThread)() = nullptr;
};

// The version of what the entry passes: SdlFunctions, AudioOutput and its client. Raise it
// whenever any of them changes; the player refuses a module of another.
constexpr std::uint32_t SdlModuleAbi = 2;

} // namespace sulmarix::detail

// Returns the module's functions, which stay valid for the life of the process.
extern "C" const sulmarix::detail::SdlFunctions *SulmarixSdlEntry();
// SdlModuleAbi, as the module was built with it.
extern "C" const std::uint32_t SulmarixSdlEntryAbi;
