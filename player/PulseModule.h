#pragma once

#include "player/AudioOutput.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The output through the desktop's sound server (PulseAudio, or PipeWire's PulseAudio server)
// lives in a loadable module of its own (sulmarix_pulse.so), so that a start that opens no file
// does not load libpulse and what it brings. AudioOutput loads it at the first device open and
// goes through this entry, the one symbol the module exports.

namespace sulmarix::detail {

struct PulseFunctions
{
    // A stream on the server's default sink, corked, named `mediaName` in the sound settings;
    // nullptr when no server answers or it refuses the stream.
    std::unique_ptr<AudioOutput> (*openDevice)(int sampleRate, int channels, std::size_t period,
                                               const AudioOutput::Client &client,
                                               const char *mediaName) = nullptr;
};

// The version of what the entry passes: PulseFunctions, AudioOutput and its client. Raise it
// whenever any of them changes; the player refuses a module of another.
constexpr std::uint32_t PulseModuleAbi = 1;

} // namespace sulmarix::detail

// Returns the module's functions, which stay valid for the life of the process.
extern "C" const sulmarix::detail::PulseFunctions *SulmarixPulseEntry();
// PulseModuleAbi, as the module was built with it.
extern "C" const std::uint32_t SulmarixPulseEntryAbi;
