// Window-thread cost of the player's operations and the time from seek + play to the first
// samples handed to the sound output, at positions across a long file; wake-ups and CPU at rest
// and while playing, beside a peer player measured the same way in the same run; then peak
// memory.
//
// Usage: player_bench [FILE]   (without FILE: a synthetic three-hour 44.1 kHz stereo source)
// The output is SDL's dummy driver unless SDL_AUDIODRIVER names another: with
// SDL_AUDIODRIVER=pulseaudio inside scripts/pulse-session.sh, the player's own stream on the
// sound server (server_bench measures the server's side). The peer is mpv, when it is installed
// (apt-get install mpv) and FILE is given; it plays through PulseAudio when
// SDL_AUDIODRIVER=pulseaudio, else into its null output.
#include "bench/player/BenchProcess.h"
#include "decoder/Decoder.h"
#include "player/SoundPlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace sulmarix::bench;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    // Dividing into a double keeps fractions: 1,500,000 ns comes out as 1.5, where a cast to whole
    // milliseconds would give 1.
    return std::chrono::duration<double, std::milli>(d).count();
}

// A tone computed on the fly: costs no memory however long it is.
class ToneDecoder final : public sulmarix::Decoder
{
public:
    // The length is in frames, not samples: one frame is a left and a right float, so `out` needs
    // room for twice the frames asked for.
    explicit ToneDecoder(std::int64_t frames)
        : length_(frames)
    { }
    int sampleRate() const override { return 44100; }
    int channels() const override { return 2; }
    std::int64_t lengthFrames() const override { return length_; }
    // Moving is only setting the next frame's number, since each sample is worked out from its
    // position. The position is not limited here; read() copes with one past the end.
    void seek(std::int64_t frame) override { next_ = frame; }
    std::size_t read(float *out, std::size_t frames) override
    {
        // Clamping gives a short read at the end and 0 from then on: with 100 frames left and 512
        // asked for, 100 are written. A position past the end makes the difference negative, which
        // also becomes 0 instead of wrapping to a huge unsigned count.
        const auto count = static_cast<std::size_t>(
                std::clamp<std::int64_t>(length_ - next_, 0, static_cast<std::int64_t>(frames)));
        for (std::size_t i = 0; i < count; ++i) {
            // The time is counted from the start of the source, so a frame has the same value
            // whether it is reached by reading or by seeking. It has to be a double: near three
            // hours (10,800 s) neighbouring floats lie about 1 ms apart, while neighbouring frames
            // are 0.023 ms apart.
            const double t = static_cast<double>(next_ + static_cast<std::int64_t>(i)) / 44100.0;
            const auto v = static_cast<float>(0.3 * std::sin(2.0 * 3.141592653589793 * 440.0 * t));
            out[2 * i] = v;
            out[2 * i + 1] = v;
        }
        next_ += static_cast<std::int64_t>(count);
        return count;
    }

private:
    std::int64_t length_;
    std::int64_t next_ = 0;
};

struct Stats
{
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    // Sorts the stored values in place, so it is not const and the order of adding is lost. With
    // an even number of values it takes the upper of the middle two: of four, the third.
    double median()
    {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    }
    double max() const
    {
        return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
    }
};

// The -1 defaults mark a rate that could not be measured; PrintRow tests for them to leave the
// peer's columns out, so a true 0 stays distinct.
struct Rate
{
    double wakeups = -1; // per second
    double cpuPercent = -1; // of one core
    int threadsBefore = 0;
    int threadsAfter = 0;
    double involuntary = 0; // per second, of `wakeups`
    std::string byThread; // the threads that lived through the span, by name: per second
};

// Takes the process's running totals twice, `span` apart, and divides the differences by the time
// that really passed. 0.05 s of CPU over 10 s gives 0.5 %. It blocks the calling thread
// throughout; when `pid` is this process, the measuring thread's own sleep is part of what is
// counted.
Rate Measure(pid_t pid, std::chrono::seconds span)
{
    const auto before = CostOf(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(span);
    const auto after = CostOf(pid);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Without both readings there is no difference to take, so the -1 defaults go back to the
    // caller.
    if (!before || !after)
        return {};
    Rate rate{static_cast<double>(after->switches - before->switches) / seconds,
              100.0 * (after->cpuSeconds - before->cpuSeconds) / seconds,
              before->threads,
              after->threads,
              static_cast<double>(after->involuntary - before->involuntary) / seconds,
              {}};
    for (const auto &[name, count] : after->byThread) {
        const auto was = before->byThread.find(name);
        // A thread that began during the span has no earlier count to subtract. It is left out of
        // the list, though it still shows in the thread count afterwards.
        if (was == before->byThread.end())
            continue;
        char part[128];
        // The key is cut at its last space, so only what stands before it is printed; a key
        // without a space is kept whole. snprintf cuts a part that would overflow the buffer.
        std::snprintf(part, sizeof part, "%s%s %.1f", rate.byThread.empty() ? "" : ", ",
                      name.substr(0, name.rfind(' ')).c_str(),
                      static_cast<double>(count - was->second) / seconds);
        rate.byThread += part;
    }
    return rate;
}

// The peer on the same file, paused or playing from the middle, through the same kind of output.
Rate MeasurePeer(const std::string &file, bool playing, std::chrono::seconds span)
{
    const char *driver = std::getenv("SDL_AUDIODRIVER");
    // The peer follows the driver this program uses, so both go to the sound server or neither
    // does. Any driver other than pulseaudio, the dummy one included, gives the peer its null
    // output.
    const bool pulse = driver != nullptr && std::strcmp(driver, "pulseaudio") == 0;
    std::vector<std::string> args = {"mpv",         "--no-config",
                                     "--no-video",  "--no-terminal",
                                     "--idle=no",   pulse ? "--ao=pulse" : "--ao=null",
                                     "--start=50%", file};
    // Inserted after the first element, because that one is the program's name and must stay in
    // front.
    if (!playing)
        args.insert(args.begin() + 1, "--pause");
    Peer peer(args);
    // Let it open the file and settle.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // A peer that has already ended, for example because it could not open the file, yields the -1
    // defaults and so an empty column.
    if (!peer.running())
        return {};
    return Measure(peer.pid(), span);
}

// The last peer column is our wake-ups divided by the peer's: 20/s against 40/s prints 0.500, and
// below 1 means fewer than the peer. A peer with no wake-ups at all prints 0 rather than dividing
// by zero.
void PrintRow(const char *what, const Rate &ours, const std::optional<Rate> &peer)
{
    std::printf("%-44s %8.1f/s %6.2f %%", what, ours.wakeups, ours.cpuPercent);
    if (peer && peer->wakeups >= 0)
        std::printf("   %8.1f/s %6.2f %%   %6.3f", peer->wakeups, peer->cpuPercent,
                    peer->wakeups > 0 ? ours.wakeups / peer->wakeups : 0.0);
    std::printf("   (involuntary %.1f/s; threads %d -> %d: %s)\n", ours.involuntary,
                ours.threadsBefore, ours.threadsAfter, ours.byThread.c_str());
}

// The kernel's high-water mark for resident memory, which does not drop when memory is freed. A
// reading at the start and one at the end therefore show how far the run pushed the peak. Returns
// -1 if the entry is not found.
long PeakRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    // The final 0 keeps a driver the caller has already chosen. This comes before the player is
    // made, and MeasurePeer reads the same variable later to pick the peer's output.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::string path = argc > 1 ? argv[1] : "";
    // Read before the player exists, so that the figure is the program's own starting point.
    const long rssAtStart = PeakRssKiB();

    sulmarix::SoundPlayer player =
            path.empty() ? sulmarix::SoundPlayer(
                    [](const std::string &) -> std::unique_ptr<sulmarix::Decoder> {
                        // 44100 * 3 * 3600 is 476,280,000 frames. Every open gets a fresh decoder,
                        // and the name passed in is ignored.
                        return std::make_unique<ToneDecoder>(std::int64_t{44100} * 3 * 3600);
                    })
                         : sulmarix::SoundPlayer();
    std::printf("source: %s\noutput driver: %s\n",
                path.empty() ? "synthetic tone, 3 h, 44100 Hz stereo" : path.c_str(),
                std::getenv("SDL_AUDIODRIVER"));

    Stats openTimes;
    Stats closeTimes;
    // The last turn leaves the file open, and the measurements below use it in that state.
    for (int i = 0; i < 3; ++i) {
        const auto c0 = Clock::now();
        player.close();
        closeTimes.add(Ms(Clock::now() - c0));
        player.setFileName(path.empty() ? "synthetic" : path);
        player.setAutoDeviceType();
        const auto t0 = Clock::now();
        player.open();
        openTimes.add(Ms(Clock::now() - t0));
    }
    if (!path.empty()) {
        // The decoder's own share of open: the rest is the player's (output, thread, prefill).
        Stats decoderOpen;
        for (int i = 0; i < 3; ++i) {
            const auto t0 = Clock::now();
            auto decoder = sulmarix::OpenDecoder(path);
            // Timed before the decoder goes out of scope, so destroying it is not counted.
            decoderOpen.add(Ms(Clock::now() - t0));
        }
        std::printf("OpenDecoder alone: median %.2f ms, max %.2f ms\n", decoderOpen.median(),
                    decoderOpen.max());
    }
    const std::int64_t length = player.length();
    std::printf("length: %lld ms\n", static_cast<long long>(length));
    std::printf("open (window thread, decoder open included): median %.2f ms, max %.2f ms\n",
                openTimes.median(), openTimes.max());
    std::printf("close of an open, stopped file: median %.2f ms, max %.2f ms\n",
                closeTimes.median(), closeTimes.max());

    // The last position stops short of the end so that there is still sound to hand over: 0.999 of
    // three hours leaves 10.8 s.
    const double fractions[] = {0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 0.999};
    constexpr int Repeats = 7;
    Stats allSeek;
    Stats allPlay;
    Stats allStop;
    Stats allFirst;
    std::printf("\n%-12s %12s %12s %22s\n", "position", "seek (ms)", "play (ms)",
                "seek+play->first (ms)");
    for (double fraction : fractions) {
        const auto position = static_cast<std::int64_t>(static_cast<double>(length) * fraction);
        Stats seekTimes;
        Stats playTimes;
        Stats firstTimes;
        for (int r = 0; r < Repeats; ++r) {
            // Start from a running output, as in the exercise, where a fragment is still playing.
            player.play();
            // The wait grows from 20 to 38 ms over the seven repeats, so the seeks do not all come
            // equally long after the start of play.
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + 3 * r));
            const std::int64_t before = player.framesHandedToOutput();
            const auto t0 = Clock::now();
            player.seek(position);
            const auto t1 = Clock::now();
            player.play();
            const auto t2 = Clock::now();
            const std::int64_t moved = player.framesHandedToOutput() - before;
            (void)moved;
            const std::int64_t afterPlay = player.framesHandedToOutput();
            // Polled without sleeping, because a sleep's length would be added to a figure of a
            // few milliseconds. The loop ends only when the output takes more frames.
            while (player.framesHandedToOutput() == afterPlay) { }
            const auto t3 = Clock::now();
            player.stop();
            const auto t4 = Clock::now();
            seekTimes.add(Ms(t1 - t0));
            playTimes.add(Ms(t2 - t1));
            // Counted from before the seek, so this figure contains the seek and play times too;
            // the three columns must not be added up.
            firstTimes.add(Ms(t3 - t0));
            allSeek.add(Ms(t1 - t0));
            allPlay.add(Ms(t2 - t1));
            allFirst.add(Ms(t3 - t0));
            allStop.add(Ms(t4 - t3));
        }
        std::printf("%9lld ms %5.2f/%5.2f  %5.2f/%5.2f  %10.2f/%5.2f   (median/max)\n",
                    static_cast<long long>(position), seekTimes.median(), seekTimes.max(),
                    playTimes.median(), playTimes.max(), firstTimes.median(), firstTimes.max());
    }
    std::printf("\nall positions (median/max): seek %.2f/%.2f ms, play %.3f/%.3f ms, "
                "stop %.3f/%.3f ms, seek+play->first sample %.2f/%.2f ms\n",
                allSeek.median(), allSeek.max(), allPlay.median(), allPlay.max(), allStop.median(),
                allStop.max(), allFirst.median(), allFirst.max());

    // Wake-ups, over the same span for this program and for the peer.
    const auto span = std::chrono::seconds(10);
    // The synthetic source exists only inside this process, so another program has nothing to
    // play.
    const bool peerThere = !path.empty() && OnPath("mpv");
    if (path.empty())
        std::printf("\npeer: none for the synthetic source (give a FILE)\n");
    else if (!peerThere)
        std::printf("\npeer: mpv is not installed (apt-get install mpv): its column is left out\n");
    const auto restDelay = sulmarix::SoundPlayer::DefaultRestDelay;
    std::printf("\n%-44s %19s", "wake-ups per second, CPU of one core", "this program");
    if (peerThere)
        std::printf("   %19s   %6s", "mpv", "ratio");
    std::printf("\n");

    player.seek(length / 2);
    player.play();
    // Lets the cost of starting pass before the steady state is measured.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The player's count keeps running through the whole program, so the dropouts of this span are
    // a difference of two readings.
    const std::int64_t droppedBefore = player.dropouts();
    const Rate playing = Measure(getpid(), span);
    const std::int64_t dropped = player.dropouts() - droppedBefore;
    player.stop();
    // The span ends about two seconds before the output is due to be released, and the
    // three-second sleep then carries on past that moment. With a delay of 10 s, the measurement
    // covers 8 s and the sleep ends 11 s after the stop. The delay must be longer than two seconds
    // for a span to remain.
    const Rate held = Measure(getpid(), std::chrono::duration_cast<std::chrono::seconds>(restDelay)
                                                - std::chrono::seconds(2));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Asked rather than assumed: the answer chooses the row's label below, so a figure taken with
    // the output still held is not passed off as one at rest.
    const bool released = !player.holdsOutput();
    const Rate rest = Measure(getpid(), span);
    std::optional<Rate> peerPlaying;
    std::optional<Rate> peerPaused;
    if (peerThere) {
        // The peer runs while our player is stopped, and only the peer's process is read, so the
        // player's cost does not enter its figures.
        peerPlaying = MeasurePeer(path, true, span);
        peerPaused = MeasurePeer(path, false, span);
    }
    PrintRow("playing", playing, peerPlaying);
    PrintRow("stopped, output still held (before release)", held, std::nullopt);
    PrintRow(released ? "file open and stopped, output released" : "stopped (output NOT released)",
             rest, peerPaused);
    std::printf("dropouts while playing %lld s: %lld\n", static_cast<long long>(span.count()),
                static_cast<long long>(dropped));

    // The first sound after a rest needs a new output.
    Stats afterRest;
    for (int r = 0; r < 3; ++r) {
        // Each turn ends with a stop, so the next one waits here until the output has been given
        // up. The wait lies outside the timed part, so its coarse 50 ms steps do no harm.
        while (player.holdsOutput())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::int64_t before = player.framesHandedToOutput();
        const auto t0 = Clock::now();
        player.seek(length / 3);
        player.play();
        while (player.framesHandedToOutput() == before) { }
        afterRest.add(Ms(Clock::now() - t0));
        player.stop();
    }
    std::printf("seek+play->first sample after a rest (output opened anew): median %.2f ms, "
                "max %.2f ms\n",
                afterRest.median(), afterRest.max());
    std::printf("dropouts in the whole run: %lld\n", static_cast<long long>(player.dropouts()));

    const auto c0 = Clock::now();
    player.close();
    std::printf("close: %.2f ms\n", Ms(Clock::now() - c0));
    std::printf("peak memory (VmHWM): %ld KiB at start, %ld KiB at the end\n", rssAtStart,
                PeakRssKiB());
    return 0;
}
