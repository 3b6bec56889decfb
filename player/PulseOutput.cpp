// The stream on the desktop's sound server, built into the module sulmarix_pulse (see
// PulseModule.h): everything of the player that calls libpulse. It runs on libpulse's threaded
// main loop, whose thread sleeps in poll() between the server's requests.
//
// The stream keeps a deep buffer on the server, so that the server and this process wake only a
// few times a second while it plays, and it asks the sink for no short latency, so that other
// streams on the same sink keep theirs. A play fills the buffer while the stream is still corked
// and then uncorks it: the server has the first sample at once. A stop corks and flushes, so what
// was buffered is never heard late.

#include "player/PulseModule.h"

#include <pulse/pulseaudio.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace sulmarix::detail {
namespace {

// The server's buffer for the stream. The server asks for more once a quarter of it has played,
// and the sink is asked for a latency of half of it (what is left after two requests), far above
// what any player beside us asks, so we never lower theirs.
constexpr std::uint64_t BufferMicroseconds = 2'000'000;
constexpr std::uint64_t RequestMicroseconds = BufferMicroseconds / 4;
// How long an open waits for a server that takes the connection but does not answer.
constexpr pa_usec_t ConnectTimeout = 3 * PA_USEC_PER_SEC;

constexpr std::size_t CookieBytes = 256;

bool FileExists(const std::string &path)
{
    struct stat status
    { };
    return !path.empty() && ::stat(path.c_str(), &status) == 0;
}

// True where libpulse would find a cookie of the user's own: named by PULSE_COOKIE, or in the
// two places it looks (the configuration folder, the older file in the home folder).
bool UserHasCookie()
{
    if (std::getenv("PULSE_COOKIE") != nullptr)
        return true;
    const char *home = std::getenv("HOME");
    const char *config = std::getenv("XDG_CONFIG_HOME");
    std::string configDir =
            config != nullptr && *config != '\0'
                    ? std::string(config)
                    : (home != nullptr ? std::string(home) + "/.config" : std::string());
    if (!configDir.empty() && FileExists(configDir + "/pulse/cookie"))
        return true;
    return home != nullptr && FileExists(std::string(home) + "/.pulse-cookie");
}

// libpulse reads its cookie at every connection and, on an account that has none, creates
// ~/.config/pulse/cookie (and its folder) to hold a random one. A server on this machine does not
// need it: PulseAudio knows the user by the socket's credentials, PipeWire asks for none. Where
// the user has no cookie, libpulse is given one held in memory, which it reads and, being the
// right size, leaves as it is; a cookie the user has is read as libpulse would read it. Returns the
// descriptor to keep open until the connection is made, or -1.
int CookieInMemory(pa_context *context)
{
    if (UserHasCookie())
        return -1;
    const int fd = ::memfd_create("sulmarix-pulse-cookie", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    // The size libpulse reads (its cookie is 256 bytes); the content does not matter to a server
    // that does not check it.
    const std::vector<char> zeros(CookieBytes, 0);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (::write(fd, zeros.data(), zeros.size()) != static_cast<ssize_t>(zeros.size())
        || pa_context_load_cookie_from_file(context, path) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A file's name need not be UTF-8; the server takes only UTF-8.
void SetMediaName(pa_proplist *properties, const char *name)
{
    char *valid =
            pa_utf8_filter(name != nullptr && *name != '\0' ? name : SULMARIX_APPLICATION_NAME);
    if (valid != nullptr)
        pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, valid);
    pa_xfree(valid);
}

pa_proplist *ApplicationProperties()
{
    pa_proplist *properties = pa_proplist_new();
    // As the desktop entry names the program, so the sound settings show its name and icon.
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, SULMARIX_APPLICATION_NAME);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, SULMARIX_APPLICATION_ID);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, SULMARIX_APPLICATION_ICON);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_VERSION, SULMARIX_APPLICATION_VERSION);
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
    return properties;
}

class PulseOutput final : public AudioOutput
{
public:
    PulseOutput(int sampleRate, int channels, std::size_t period, const Client &client)
        : client_(client)
        , frameBytes_(static_cast<std::size_t>(channels) * sizeof(float))
        , period_(period)
        , sampleRate_(sampleRate)
        , channels_(channels)
    { }

    ~PulseOutput() override
    {
        if (loop_ != nullptr)
            pa_threaded_mainloop_stop(loop_);
        // The loop's thread is gone: nothing else touches these now.
        if (retry_ != nullptr)
            pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
        if (stream_ != nullptr) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_ != nullptr)
            pa_threaded_mainloop_free(loop_);
        if (cookie_ >= 0)
            ::close(cookie_);
    }

    PulseOutput(const PulseOutput &) = delete;
    PulseOutput &operator=(const PulseOutput &) = delete;

    bool open(const char *mediaName)
    {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr)
            return false;
        pa_threaded_mainloop_set_name(loop_, "sulmarix-pulse");
        pa_proplist *properties = ApplicationProperties();
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), nullptr,
                                                properties);
        pa_proplist_free(properties);
        if (context_ == nullptr)
            return false;
        cookie_ = CookieInMemory(context_);
        pa_context_set_state_callback(context_, &PulseOutput::contextChanged, this);

        pa_threaded_mainloop_lock(loop_);
        const bool ready = connectLocked() && openStreamLocked(mediaName);
        pa_threaded_mainloop_unlock(loop_);
        if (cookie_ >= 0) {
            // Read at the connection; not needed again.
            ::close(cookie_);
            cookie_ = -1;
        }
        return ready;
    }

    void pause() override
    {
        pa_threaded_mainloop_lock(loop_);
        if (running_) {
            running_ = false;
            if (!lost_.load(std::memory_order_relaxed)) {
                // Queued without waiting for the server's answer: the buffer is dropped on the
                // server before anything the next play writes arrives.
                release(pa_stream_cork(stream_, 1, nullptr, nullptr));
                release(pa_stream_flush(stream_, nullptr, nullptr));
            }
        }
        pa_threaded_mainloop_unlock(loop_);
    }

    void resume() override
    {
        pa_threaded_mainloop_lock(loop_);
        if (!running_) {
            running_ = true;
            if (!lost_.load(std::memory_order_relaxed)) {
                // Filled while corked, so the sink has the first sample as soon as it plays.
                fillLocked();
                release(pa_stream_cork(stream_, 0, nullptr, nullptr));
            }
        }
        pa_threaded_mainloop_unlock(loop_);
    }

    bool audible() const override { return true; }
    bool lost() const override { return lost_.load(std::memory_order_acquire); }

    void setMediaName(const std::string &name) override
    {
        if (name.empty())
            return;
        pa_proplist *properties = pa_proplist_new();
        SetMediaName(properties, name.c_str());
        pa_threaded_mainloop_lock(loop_);
        if (!lost_.load(std::memory_order_relaxed))
            release(pa_stream_proplist_update(stream_, PA_UPDATE_REPLACE, properties, nullptr,
                                              nullptr));
        pa_threaded_mainloop_unlock(loop_);
        pa_proplist_free(properties);
    }

private:
    static void release(pa_operation *operation)
    {
        if (operation != nullptr)
            pa_operation_unref(operation);
    }

    bool connectLocked()
    {
        if (pa_threaded_mainloop_start(loop_) < 0)
            return false;
        // Never starts a server of its own: with none running the program plays silently, or
        // through SDL's other drivers.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        pa_time_event *timeout = pa_context_rttime_new(context_, pa_rtclock_now() + ConnectTimeout,
                                                       &PulseOutput::timedOut, this);
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state) || timedOut_)
                break;
            pa_threaded_mainloop_wait(loop_);
        }
        if (timeout != nullptr)
            pa_threaded_mainloop_get_api(loop_)->time_free(timeout);
        return pa_context_get_state(context_) == PA_CONTEXT_READY;
    }

    bool openStreamLocked(const char *mediaName)
    {
        pa_sample_spec sampleFormat{};
        sampleFormat.format = PA_SAMPLE_FLOAT32NE;
        sampleFormat.rate = static_cast<std::uint32_t>(sampleRate_);
        sampleFormat.channels = static_cast<std::uint8_t>(channels_);
        if (!pa_sample_spec_valid(&sampleFormat))
            return false;
        // The decoders hand channels in the order of WAVE files (front left, right, centre, LFE,
        // back...), as FFmpeg and libmpg123 give them.
        pa_channel_map map{};
        if (pa_channel_map_init_auto(&map, sampleFormat.channels, PA_CHANNEL_MAP_WAVEEX) == nullptr)
            return false;
        pa_proplist *properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
        SetMediaName(properties, mediaName);
        stream_ = pa_stream_new_with_proplist(context_, nullptr, &sampleFormat, &map, properties);
        pa_proplist_free(properties);
        if (stream_ == nullptr)
            return false;
        pa_stream_set_state_callback(stream_, &PulseOutput::streamChanged, this);
        pa_stream_set_write_callback(stream_, &PulseOutput::writeRequested, this);

        const auto bytes = [&sampleFormat](std::uint64_t microseconds) {
            return static_cast<std::uint32_t>(pa_usec_to_bytes(microseconds, &sampleFormat));
        };
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = bytes(BufferMicroseconds);
        attributes.minreq = bytes(RequestMicroseconds);
        // A stream starts once a period is there, and after running dry once a period has come.
        attributes.prebuf = static_cast<std::uint32_t>(period_ * frameBytes_);
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        if (pa_stream_connect_playback(stream_, nullptr, &attributes, PA_STREAM_START_CORKED,
                                       nullptr, nullptr)
            < 0)
            return false;
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY)
                break;
            if (!PA_STREAM_IS_GOOD(state))
                return false;
            pa_threaded_mainloop_wait(loop_);
        }
        // Made once here, so that topping the buffer up allocates nothing while it plays.
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop_);
        retry_ = api->time_new(api, nullptr, &PulseOutput::retryDue, this);
        return retry_ != nullptr;
    }

    // With the loop's lock held: hands the server what it has room for, at most what the source
    // has ready; where that is less, tries again shortly. A source with nothing ready is given a
    // period of its own silence (the end of the file, or a dropout), at the pace of the retries.
    void fillLocked()
    {
        if (!running_ || lost_.load(std::memory_order_relaxed))
            return;
        const std::size_t writable = pa_stream_writable_size(stream_);
        if (writable == static_cast<std::size_t>(-1))
            return;
        std::size_t frames = writable / frameBytes_;
        if (frames == 0)
            return;
        if (client_.available != nullptr) {
            const std::size_t ready = client_.available(client_.context);
            if (ready < frames) {
                frames = ready > 0 ? ready : std::min(frames, period_);
                scheduleRetry();
            }
        }
        while (frames > 0) {
            void *data = nullptr;
            std::size_t bytes = frames * frameBytes_;
            if (pa_stream_begin_write(stream_, &data, &bytes) < 0 || data == nullptr)
                return;
            const std::size_t count = std::min(bytes / frameBytes_, frames);
            // The server's memory is aligned for any sample format.
            if (count == 0 || reinterpret_cast<std::uintptr_t>(data) % alignof(float) != 0) {
                pa_stream_cancel_write(stream_);
                return;
            }
            client_.render(client_.context, static_cast<float *>(data), count);
            if (pa_stream_write(stream_, data, count * frameBytes_, nullptr, 0, PA_SEEK_RELATIVE)
                < 0)
                return;
            frames -= count;
        }
    }

    void scheduleRetry()
    {
        // Two periods: the decoder is many times faster than real time, so a few retries after
        // a seek fill the buffer.
        const pa_usec_t wait = 2 * period_ * PA_USEC_PER_SEC / static_cast<pa_usec_t>(sampleRate_);
        pa_context_rttime_restart(context_, retry_, pa_rtclock_now() + wait);
    }

    void markLost()
    {
        if (lost_.exchange(true, std::memory_order_acq_rel))
            return;
        if (client_.lost != nullptr)
            client_.lost(client_.context);
    }

    static void contextChanged(pa_context *context, void *userdata)
    {
        auto *self = static_cast<PulseOutput *>(userdata);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && self->stream_ != nullptr)
            self->markLost();
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void streamChanged(pa_stream *stream, void *userdata)
    {
        auto *self = static_cast<PulseOutput *>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && self->retry_ != nullptr)
            self->markLost();
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void writeRequested(pa_stream *, std::size_t, void *userdata)
    {
        static_cast<PulseOutput *>(userdata)->fillLocked();
    }

    static void retryDue(pa_mainloop_api *api, pa_time_event *event, const struct timeval *,
                         void *userdata)
    {
        api->time_restart(event, nullptr);
        static_cast<PulseOutput *>(userdata)->fillLocked();
    }

    static void timedOut(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata)
    {
        auto *self = static_cast<PulseOutput *>(userdata);
        self->timedOut_ = true;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    Client client_;
    std::size_t frameBytes_;
    std::size_t period_;
    int sampleRate_;
    int channels_;
    pa_threaded_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    pa_stream *stream_ = nullptr;
    pa_time_event *retry_ = nullptr;
    int cookie_ = -1;
    // Under the loop's lock.
    bool running_ = false;
    bool timedOut_ = false;
    std::atomic<bool> lost_{false};
};

std::unique_ptr<AudioOutput> OpenDevice(int sampleRate, int channels, std::size_t period,
                                        const AudioOutput::Client &client, const char *mediaName)
{
    auto output = std::make_unique<PulseOutput>(sampleRate, channels, period, client);
    if (!output->open(mediaName))
        return nullptr;
    return output;
}

constexpr PulseFunctions Functions{&OpenDevice};

} // namespace
} // namespace sulmarix::detail

extern "C" __attribute__((visibility("default"))) const sulmarix::detail::PulseFunctions *
SulmarixPulseEntry()
{
    return &sulmarix::detail::Functions;
}

extern "C" __attribute__((visibility("default"))) const std::uint32_t SulmarixPulseEntryAbi =
        sulmarix::detail::PulseModuleAbi;
