#include "player/AudioOutput.h"

#include "module/ModuleLoader.h"
#include "player/PulseModule.h"
#include "player/SdlModule.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace sulmarix::detail {
namespace {

const SdlFunctions *LoadSdl()
{
    // Kept loaded for the life of the process: SDL keeps per-thread state and threads of its
    // own, and the threads that opened devices free theirs through it as they end.
    const LoadedModule loaded =
            LoadModule({SULMARIX_SDL_MODULE_NAME, SULMARIX_SDL_MODULE_INSTALL_DIR,
                        SULMARIX_SDL_MODULE_BUILD_PATH},
                       "SulmarixSdlEntry", SdlModuleAbi);
    // Whatever the fault, the player then plays by its clock, and the window says once that
    // there is no sound device.
    if (loaded.entry == nullptr)
        return nullptr;
    using Entry = const SdlFunctions *(*)();
    return reinterpret_cast<Entry>(loaded.entry)();
}

const PulseFunctions *Pulse()
{
    // Kept loaded for the life of the process, as SDL is: libpulse's threads end with each output,
    // but what the library set up once (its atfork handlers) stays.
    static const PulseFunctions *const functions = [] {
        const LoadedModule loaded =
                LoadModule({SULMARIX_PULSE_MODULE_NAME, SULMARIX_PULSE_MODULE_INSTALL_DIR,
                            SULMARIX_PULSE_MODULE_BUILD_PATH},
                           "SulmarixPulseEntry", PulseModuleAbi);
        if (loaded.entry == nullptr)
            return static_cast<const PulseFunctions *>(nullptr);
        using Entry = const PulseFunctions *(*)();
        return reinterpret_cast<Entry>(loaded.entry)();
    }();
    return functions;
}

// SDL's drivers that make no sound (its software clock, and the one that writes what it is given
// to a file, which the tests read) are asked for by name; SDL is then the output, not the sound
// server.
bool SdlTestDriverWanted()
{
    const char *driver = std::getenv("SDL_AUDIODRIVER");
    return driver != nullptr
           && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "disk") == 0);
}

// Set once the module is loaded, so that releasing a thread never loads it: a thread that never
// opened a device has nothing of SDL's to free.
std::atomic<const SdlFunctions *> loadedSdl{nullptr};

// The module's functions, loaded at the first call; nullptr when it cannot be had, and then the
// player plays by its clock.
const SdlFunctions *Sdl()
{
    static const SdlFunctions *const functions = [] {
        const SdlFunctions *loaded = LoadSdl();
        loadedSdl.store(loaded, std::memory_order_release);
        return loaded;
    }();
    return functions;
}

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
    if (const SdlFunctions *sdl = loadedSdl.load(std::memory_order_acquire))
        sdl->releaseThread();
}

std::unique_ptr<AudioOutput> AudioOutput::openDevice(int sampleRate, int channels,
                                                     const Client &client,
                                                     const std::string &mediaName)
{
    // SDL takes at most eight channels, and the order of the channels is known up to eight.
    if (channels < 1 || channels > 8 || sampleRate <= 0)
        return nullptr;
    const bool sdlFirst = SdlTestDriverWanted();
    if (!sdlFirst) {
        if (const PulseFunctions *pulse = Pulse()) {
            if (auto stream = pulse->openDevice(sampleRate, channels, PeriodFrames(sampleRate),
                                                client, mediaName.c_str()))
                return stream;
        }
    }
    // SDL is left for systems with no PulseAudio-protocol server (ALSA alone), and for its
    // drivers the tests ask for.
    const SdlFunctions *sdl = Sdl();
    if (sdl == nullptr)
        return nullptr;
    return sdl->openDevice(sampleRate, channels, PeriodFrames(sampleRate), client);
}

std::unique_ptr<AudioOutput> AudioOutput::openClock(int sampleRate, int channels,
                                                    const Client &client)
{
    return std::make_unique<ClockOutput>(std::max(sampleRate, 1), std::max(channels, 1), client);
}

} // namespace sulmarix::detail
