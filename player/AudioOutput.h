#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace sulmarix::detail {

// Where the player's samples go: a stream on the desktop's sound server (PulseAudio, or
// PipeWire's PulseAudio server), an SDL audio device where no such server answers, or a software
// clock that consumes them in real time into nothing when there is no device. Either way the
// render function is called from one thread of the output's own (or, to fill a buffer before it
// starts, from the caller of resume()), never from two at once, with interleaved floats. The
// devices come from modules of their own (PulseModule.h, SdlModule.h), loaded at the first device
// open: without them there is no device.
class AudioOutput
{
public:
    using RenderFunction = void (*)(void *context, float *out, std::size_t frames);
    // Called once, from the output's thread, when the device is found gone while it plays (the
    // sound server went away). The render function keeps being called at about the device's
    // pace until the output is paused; the owner is to replace the output.
    using LostFunction = void (*)(void *context);

    // Frames the source holds ready now. An output with a deep buffer takes no more than that
    // ahead (it tries again shortly), so that a buffer filled faster than real time never runs
    // past what is decoded; where the source has none, it takes all it has room for.
    using AvailableFunction = std::size_t (*)(void *context);

    struct Client
    {
        RenderFunction render = nullptr;
        LostFunction lost = nullptr;
        void *context = nullptr;
        AvailableFunction available = nullptr;
    };

    virtual ~AudioOutput() = default;

    // A device only, paused; nullptr when none can be opened. `mediaName` is what the sound
    // settings show for the stream (the open file's name).
    static std::unique_ptr<AudioOutput> openDevice(int sampleRate, int channels,
                                                   const Client &client,
                                                   const std::string &mediaName = {});
    // The software clock, paused.
    static std::unique_ptr<AudioOutput> openClock(int sampleRate, int channels,
                                                  const Client &client);

    // Frames asked for by one call of the render function, for any output at this rate.
    static std::size_t periodFor(int sampleRate);

    // Frees what SDL keeps for the calling thread (its last error message), which SDL frees on
    // its own only for threads it started. For a thread of ours that opened outputs, as it ends.
    static void releaseThread();

    // Returns once the render function is not running and will not be called again until resume().
    // What was handed out but not yet heard is dropped.
    virtual void pause() = 0;
    // May render a first buffer on the calling thread before the sound starts.
    virtual void resume() = 0;
    // Renames the stream in the sound settings, for a new file played through the same output.
    virtual void setMediaName(const std::string &) { }
    // True when the samples reach a real sound device; false for SDL's dummy driver and for
    // the software clock, which play silently.
    virtual bool audible() const = 0;
    // True once the device is gone: whatever it is given is no longer heard.
    virtual bool lost() const = 0;
};

} // namespace sulmarix::detail
