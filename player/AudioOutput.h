#pragma once

#include <cstddef>
#include <memory>

namespace sulmarix::detail {

// Where the player's samples go: an SDL audio device, or, when no device can be opened at all,
// a software clock that consumes them in real time into nothing. Either way the render function
// is called from one thread of the output's own, one period at a time, with interleaved floats.
class AudioOutput
{
public:
    using RenderFunction = void (*)(void *context, float *out, std::size_t frames);

    virtual ~AudioOutput() = default;

    // Opens an output for the given format, paused. Never fails: a missing sound server falls
    // back to SDL's dummy driver, and if even that cannot be opened, to the software clock.
    static std::unique_ptr<AudioOutput> open(int sampleRate, int channels, RenderFunction render,
                                             void *context);

    // Returns once the render function is not running and will not be called again until resume().
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Frames asked for by one call of the render function.
    virtual std::size_t periodFrames() const = 0;
    // True when the samples reach a real sound device; false for SDL's dummy driver and for
    // the software clock, which play silently.
    virtual bool audible() const = 0;
};

} // namespace sulmarix::detail
