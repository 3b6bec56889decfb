#pragma once

#include <cstddef>
#include <memory>

namespace sulmarix::detail {

// Where the player's samples go: an SDL audio device, or a software clock that consumes them in
// real time into nothing when there is no device. Either way the render function is called from
// one thread of the output's own, one period at a time, with interleaved floats. The device
// comes from a module of its own (SdlModule.h), loaded at the first device open: without the
// module there is no device.
class AudioOutput
{
public:
    using RenderFunction = void (*)(void *context, float *out, std::size_t frames);
    // Called once, from the output's thread, when the device is found gone while it plays (the
    // sound server went away). The render function keeps being called at about the device's
    // pace until the output is paused; the owner is to replace the output.
    using LostFunction = void (*)(void *context);

    struct Client
    {
        RenderFunction render = nullptr;
        LostFunction lost = nullptr;
        void *context = nullptr;
    };

    virtual ~AudioOutput() = default;

    // A device only, paused; nullptr when none can be opened.
    static std::unique_ptr<AudioOutput> openDevice(int sampleRate, int channels,
                                                   const Client &client);
    // The software clock, paused.
    static std::unique_ptr<AudioOutput> openClock(int sampleRate, int channels,
                                                  const Client &client);

    // Frames asked for by one call of the render function, for any output at this rate.
    static std::size_t periodFor(int sampleRate);

    // Frees what SDL keeps for the calling thread (its last error message), which SDL frees on
    // its own only for threads it started. For a thread of ours that opened outputs, as it ends.
    static void releaseThread();

    // Returns once the render function is not running and will not be called again until resume().
    virtual void pause() = 0;
    virtual void resume() = 0;
    // True when the samples reach a real sound device; false for SDL's dummy driver and for
    // the software clock, which play silently.
    virtual bool audible() const = 0;
    // True once the device is gone: whatever it is given is no longer heard.
    virtual bool lost() const = 0;
};

} // namespace sulmarix::detail
