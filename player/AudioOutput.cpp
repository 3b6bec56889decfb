#include "player/AudioOutput.h"

#include <SDL.h>

#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace sulmarix::detail {
namespace {

// ALSA's library, which SDL's ALSA driver loads, prints its failures to stderr, as it does on a
// machine without a sound card. Hand it a handler that drops them.
extern "C" void DiscardAlsaError(const char *, int, const char *, int, const char *, ...) { }

void SilenceAlsa()
{
    using Handler = void (*)(const char *, int, const char *, int, const char *, ...);
    using SetHandler = int (*)(Handler);
    // Kept loaded: the handler must stay in place for as long as SDL may use the library.
    void *library = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return;
    void *symbol = dlsym(library, "snd_lib_error_set_handler");
    if (symbol != nullptr) {
        SetHandler setHandler = nullptr;
        static_assert(sizeof(setHandler) == sizeof(symbol));
        std::memcpy(&setHandler, &symbol, sizeof(symbol));
        setHandler(&DiscardAlsaError);
    }
}

// SDL's audio subsystem, shared by every output of the process and initialised only while one
// exists. When the default driver cannot open a device (no sound server), the subsystem is
// restarted on the dummy driver, which still consumes samples in real time; the default driver
// is tried again at the next open made while no device is open.
class AudioSystem
{
public:
    static AudioSystem &instance()
    {
        static AudioSystem system;
        return system;
    }

    void acquire()
    {
        std::lock_guard lock(mutex_);
        if (users_++ == 0) {
            // The program logs nothing, SDL's own messages included.
            SDL_LogSetOutputFunction(&AudioSystem::discardLog, nullptr);
            static const bool alsaSilenced = (SilenceAlsa(), true);
            (void)alsaSilenced;
            initialise(false);
        }
    }

    void release()
    {
        std::lock_guard lock(mutex_);
        if (--users_ == 0)
            shutDown();
    }

    // 0 when no device could be opened on any driver.
    SDL_AudioDeviceID openDevice(const SDL_AudioSpec &wanted)
    {
        std::lock_guard lock(mutex_);
        if (driver_ != Driver::Default && openDevices_ == 0) {
            shutDown();
            initialise(false);
        }
        SDL_AudioDeviceID device = tryOpen(wanted);
        if (device == 0 && driver_ == Driver::Default && openDevices_ == 0) {
            shutDown();
            initialise(true);
            device = tryOpen(wanted);
        }
        if (device != 0)
            ++openDevices_;
        return device;
    }

    // True while devices are opened on a driver that makes sound (or, like the disk driver,
    // records it) rather than on the dummy one, chosen by us or asked for by the environment.
    bool onRealDriver()
    {
        std::lock_guard lock(mutex_);
        const char *name = SDL_GetCurrentAudioDriver();
        return driver_ == Driver::Default && name != nullptr && std::strcmp(name, "dummy") != 0;
    }

    void closeDevice(SDL_AudioDeviceID device)
    {
        std::lock_guard lock(mutex_);
        SDL_CloseAudioDevice(device);
        --openDevices_;
    }

private:
    enum class Driver { None, Default, Dummy };

    static void discardLog(void *, int, SDL_LogPriority, const char *) { }

    SDL_AudioDeviceID tryOpen(const SDL_AudioSpec &wanted)
    {
        if (driver_ == Driver::None)
            return 0;
        SDL_AudioSpec obtained{};
        return SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    }

    void initialise(bool dummy)
    {
        // SDL would otherwise catch SIGINT and SIGTERM for an event queue nobody reads, and the
        // program could no longer be ended by its session or a terminal.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (!dummy && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
            driver_ = Driver::Default;
            return;
        }
        // The override beats SDL_AUDIODRIVER from the environment for this one start only.
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        const bool started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
        driver_ = started ? Driver::Dummy : Driver::None;
    }

    void shutDown()
    {
        if (driver_ != Driver::None)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        driver_ = Driver::None;
    }

    std::mutex mutex_;
    int users_ = 0;
    int openDevices_ = 0;
    Driver driver_ = Driver::None;
};

// One period is the longest wait between play() and the first samples being taken, and the
// sound server's buffer holds about one period too: shorter makes seek + play quicker, longer
// makes the stream safer from dropouts when the machine is busy (8 ms often dropped out under
// full load, 12 ms rarely). The smallest power of two frames of 10 ms or more: 512 frames at 44.1
// and 48 kHz; SDL's timer-driven drivers (dummy, disk) keep a steady pace only with powers of two.
std::size_t periodFor(int sampleRate)
{
    const auto frames = static_cast<std::size_t>(std::max(sampleRate, 1000)) / 100;
    return std::bit_ceil(std::clamp<std::size_t>(frames, 64, 8192));
}

class SdlOutput final : public AudioOutput
{
public:
    SdlOutput(int channels, RenderFunction render, void *context, std::size_t period)
        : render_(render)
        , context_(context)
        , frameBytes_(static_cast<std::size_t>(channels) * sizeof(float))
        , period_(period)
    { }

    ~SdlOutput() override
    {
        if (device_ != 0) {
            AudioSystem::instance().closeDevice(device_);
            AudioSystem::instance().release();
        }
    }

    bool open(int sampleRate, int channels)
    {
        SDL_AudioSpec wanted{};
        wanted.freq = sampleRate;
        wanted.format = AUDIO_F32SYS;
        wanted.channels = static_cast<Uint8>(channels);
        wanted.samples = static_cast<Uint16>(period_);
        wanted.callback = &SdlOutput::callback;
        wanted.userdata = this;
        AudioSystem &system = AudioSystem::instance();
        system.acquire();
        device_ = system.openDevice(wanted);
        if (device_ == 0)
            system.release();
        else
            audible_ = system.onRealDriver();
        return device_ != 0;
    }

    // SDL calls the callback under the device's lock and skips it while paused, so once
    // SDL_PauseAudioDevice returns the callback is neither running nor going to run.
    void pause() override { SDL_PauseAudioDevice(device_, 1); }
    void resume() override { SDL_PauseAudioDevice(device_, 0); }
    std::size_t periodFrames() const override { return period_; }
    bool audible() const override { return audible_; }

private:
    static void callback(void *userdata, Uint8 *stream, int length)
    {
        auto *self = static_cast<SdlOutput *>(userdata);
        // SDL hands a buffer aligned for its sample format, here 32-bit floats.
        auto *out = reinterpret_cast<float *>(static_cast<void *>(stream));
        self->render_(self->context_, out, static_cast<std::size_t>(length) / self->frameBytes_);
    }

    RenderFunction render_;
    void *context_;
    std::size_t frameBytes_;
    std::size_t period_;
    SDL_AudioDeviceID device_ = 0;
    bool audible_ = false;
};

// Plays into nothing by the steady clock, so that playback still takes its real time.
class ClockOutput final : public AudioOutput
{
public:
    ClockOutput(int sampleRate, int channels, RenderFunction render, void *context)
        : render_(render)
        , context_(context)
        , period_(periodFor(sampleRate))
        , periodTime_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double>(static_cast<double>(period_) / sampleRate)))
        , scratch_(period_ * static_cast<std::size_t>(channels))
        , thread_([this] { run(); })
    { }

    ~ClockOutput() override
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void pause() override
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }

    void resume() override
    {
        {
            std::lock_guard lock(mutex_);
            running_ = true;
        }
        wake_.notify_all();
    }

    std::size_t periodFrames() const override { return period_; }
    bool audible() const override { return false; }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        auto next = std::chrono::steady_clock::now();
        while (!quit_) {
            if (!running_) {
                wake_.wait(lock, [this] { return quit_ || running_; });
                next = std::chrono::steady_clock::now();
                continue;
            }
            // Rendering under the lock is what makes pause() wait for a period in progress.
            render_(context_, scratch_.data(), period_);
            next += periodTime_;
            wake_.wait_until(lock, next, [this] { return quit_ || !running_; });
        }
    }

    RenderFunction render_;
    void *context_;
    std::size_t period_;
    std::chrono::steady_clock::duration periodTime_;
    std::vector<float> scratch_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace

std::unique_ptr<AudioOutput> AudioOutput::open(int sampleRate, int channels, RenderFunction render,
                                               void *context)
{
    if (channels >= 1 && channels <= 8 && sampleRate > 0) {
        auto output = std::make_unique<SdlOutput>(channels, render, context, periodFor(sampleRate));
        if (output->open(sampleRate, channels))
            return output;
    }
    return std::make_unique<ClockOutput>(std::max(sampleRate, 1), std::max(channels, 1), render,
                                         context);
}

} // namespace sulmarix::detail
