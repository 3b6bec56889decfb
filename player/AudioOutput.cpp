#include "player/AudioOutput.h"

#include <SDL.h>

#include <dlfcn.h>
#include <pthread.h>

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

// One period is the longest wait between play() and the first samples being taken, and the
// sound server's buffer holds about one period too: shorter makes seek + play quicker, longer
// makes the stream safer from dropouts when the machine is busy (8 ms often dropped out under
// full load, 12 ms rarely). The smallest power of two frames of 10 ms or more: 512 frames at 44.1
// and 48 kHz; SDL's timer-driven drivers (dummy, disk) keep a steady pace only with powers of two.
std::size_t PeriodFrames(int sampleRate)
{
    const auto frames = static_cast<std::size_t>(std::max(sampleRate, 1000)) / 100;
    return std::bit_ceil(std::clamp<std::size_t>(frames, 64, 8192));
}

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

// Plays into nothing by the steady clock, so that playback still takes its real time. At rest
// its thread sleeps until resumed.
class ClockOutput final : public AudioOutput
{
public:
    ClockOutput(int sampleRate, int channels, const Client &client)
        : client_(client)
        , period_(PeriodFrames(sampleRate))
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

    bool audible() const override { return false; }
    bool lost() const override { return false; }

private:
    void run()
    {
        pthread_setname_np(pthread_self(), "sulmarix-clock");
        std::unique_lock lock(mutex_);
        auto next = std::chrono::steady_clock::now();
        while (!quit_) {
            if (!running_) {
                wake_.wait(lock, [this] { return quit_ || running_; });
                next = std::chrono::steady_clock::now();
                continue;
            }
            // Rendering under the lock is what makes pause() wait for a period in progress.
            client_.render(client_.context, scratch_.data(), period_);
            next += periodTime_;
            wake_.wait_until(lock, next, [this] { return quit_ || !running_; });
        }
    }

    Client client_;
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

std::size_t AudioOutput::periodFor(int sampleRate)
{
    return PeriodFrames(sampleRate);
}

void AudioOutput::releaseThread()
{
    SDL_TLSCleanup();
}

std::unique_ptr<AudioOutput> AudioOutput::openDevice(int sampleRate, int channels,
                                                     const Client &client)
{
    // SDL takes at most eight channels.
    if (channels < 1 || channels > 8 || sampleRate <= 0)
        return nullptr;
    auto output = std::make_unique<SdlOutput>(channels, client, PeriodFrames(sampleRate));
    if (!output->open(sampleRate, channels))
        return nullptr;
    return output;
}

std::unique_ptr<AudioOutput> AudioOutput::openClock(int sampleRate, int channels,
                                                    const Client &client)
{
    return std::make_unique<ClockOutput>(std::max(sampleRate, 1), std::max(channels, 1), client);
}

} // namespace sulmarix::detail
