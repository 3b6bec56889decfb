// The SDL audio device, built into the module sulmarix_sdl (see SdlModule.h): everything of the
// player that calls SDL.

#include "player/SdlModule.h"

#include <SDL.h>

#include <dlfcn.h>

#include <cstring>
#include <mutex>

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

// SDL's audio subsystem, shared by every output of the process and started only while one
// exists: each start connects to the sound server anew, so a server that restarted is found
// again, and with no output open nothing of SDL's runs.
class AudioSystem
{
public:
    static AudioSystem &instance()
    {
        static AudioSystem system;
        return system;
    }

    // A device on the driver that the environment asks for, else SDL's default choice; 0 when
    // none can be opened. Each device opened is closed with closeDevice().
    SDL_AudioDeviceID openDevice(const SDL_AudioSpec &wanted, bool &audible)
    {
        std::lock_guard lock(mutex_);
        if (openDevices_ == 0)
            start();
        SDL_AudioDeviceID device = 0;
        if (started_) {
            SDL_AudioSpec obtained{};
            device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        }
        if (device == 0) {
            if (openDevices_ == 0)
                stop();
            return 0;
        }
        ++openDevices_;
        // The dummy driver plays into nothing; every other one makes sound or, like the disk
        // driver, records it.
        const char *name = SDL_GetCurrentAudioDriver();
        audible = name != nullptr && std::strcmp(name, "dummy") != 0;
        return device;
    }

    void closeDevice(SDL_AudioDeviceID device)
    {
        std::lock_guard lock(mutex_);
        SDL_CloseAudioDevice(device);
        if (--openDevices_ == 0)
            stop();
    }

private:
    static void discardLog(void *, int, SDL_LogPriority, const char *) { }

    void start()
    {
        // The program logs nothing, SDL's own messages included.
        SDL_LogSetOutputFunction(&AudioSystem::discardLog, nullptr);
        static const bool alsaSilenced = (SilenceAlsa(), true);
        (void)alsaSilenced;
        // SDL would otherwise catch SIGINT and SIGTERM for an event queue nobody reads, and the
        // program could no longer be ended by its session or a terminal.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        started_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }

    void stop()
    {
        if (started_)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        started_ = false;
    }

    std::mutex mutex_;
    int openDevices_ = 0;
    bool started_ = false;
};

class SdlOutput final : public AudioOutput
{
public:
    SdlOutput(int channels, const Client &client, std::size_t period)
        : client_(client)
        , frameBytes_(static_cast<std::size_t>(channels) * sizeof(float))
        , period_(period)
    { }

    ~SdlOutput() override
    {
        if (device_ != 0)
            AudioSystem::instance().closeDevice(device_);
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
        device_ = AudioSystem::instance().openDevice(wanted, audible_);
        return device_ != 0;
    }

    // SDL calls the callback under the device's lock and skips it while paused, so once
    // SDL_PauseAudioDevice returns the callback is neither running nor going to run.
    void pause() override { SDL_PauseAudioDevice(device_, 1); }
    void resume() override { SDL_PauseAudioDevice(device_, 0); }
    bool audible() const override { return audible_; }
    // SDL marks a device stopped on its device-removed path (a server gone, a write that
    // failed); it reads only atomics, so the output's own thread may ask too.
    bool lost() const override { return SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED; }

private:
    static void callback(void *userdata, Uint8 *stream, int length)
    {
        auto *self = static_cast<SdlOutput *>(userdata);
        if (!self->lostReported_ && self->lost()) {
            self->lostReported_ = true;
            self->client_.lost(self->client_.context);
        }
        // SDL hands a buffer aligned for its sample format, here 32-bit floats.
        auto *out = reinterpret_cast<float *>(static_cast<void *>(stream));
        self->client_.render(self->client_.context, out,
                             static_cast<std::size_t>(length) / self->frameBytes_);
    }

    Client client_;
    std::size_t frameBytes_;
    std::size_t period_;
    SDL_AudioDeviceID device_ = 0;
    bool audible_ = false;
    bool lostReported_ = false; // the callback's own
};

std::unique_ptr<AudioOutput> OpenDevice(int sampleRate, int channels, std::size_t period,
                                        const AudioOutput::Client &client)
{
    auto output = std::make_unique<SdlOutput>(channels, client, period);
    if (!output->open(sampleRate, channels))
        return nullptr;
    return output;
}

void ReleaseThread()
{
    SDL_TLSCleanup();
}

constexpr SdlFunctions Functions{&OpenDevice, &ReleaseThread};

} // namespace
} // namespace sulmarix::detail

extern "C" __attribute__((visibility("default"))) const sulmarix::detail::SdlFunctions *
SulmarixSdlEntry()
{
    return &sulmarix::detail::Functions;
}

extern "C" __attribute__((visibility("default"))) const std::uint32_t SulmarixSdlEntryAbi =
        sulmarix::detail::SdlModuleAbi;
