// Window-thread cost of the player's operations and the time from seek + play to the first
// samples handed to the sound output, at positions across a long file; then peak memory.
//
// Usage: player_bench [FILE]   (without FILE: a synthetic three-hour 44.1 kHz stereo source)
// The output is SDL's dummy driver unless SDL_AUDIODRIVER names another.
#include "decoder/Decoder.h"
#include "player/SoundPlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// A tone computed on the fly: costs no memory however long it is.
class ToneDecoder final : public sulmarix::Decoder
{
public:
    explicit ToneDecoder(std::int64_t frames)
        : length_(frames)
    { }
    int sampleRate() const override { return 44100; }
    int channels() const override { return 2; }
    std::int64_t lengthFrames() const override { return length_; }
    void seek(std::int64_t frame) override { next_ = frame; }
    std::size_t read(float *out, std::size_t frames) override
    {
        const auto count = static_cast<std::size_t>(
                std::clamp<std::int64_t>(length_ - next_, 0, static_cast<std::int64_t>(frames)));
        for (std::size_t i = 0; i < count; ++i) {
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
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::string path = argc > 1 ? argv[1] : "";
    const long rssAtStart = PeakRssKiB();

    sulmarix::SoundPlayer player =
            path.empty() ? sulmarix::SoundPlayer(
                    [](const std::string &) -> std::unique_ptr<sulmarix::Decoder> {
                        return std::make_unique<ToneDecoder>(std::int64_t{44100} * 3 * 3600);
                    })
                         : sulmarix::SoundPlayer();
    std::printf("source: %s\noutput driver: %s\n",
                path.empty() ? "synthetic tone, 3 h, 44100 Hz stereo" : path.c_str(),
                std::getenv("SDL_AUDIODRIVER"));

    Stats openTimes;
    Stats closeTimes;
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
            while (player.framesHandedToOutput() == afterPlay) { }
            const auto t3 = Clock::now();
            player.stop();
            const auto t4 = Clock::now();
            seekTimes.add(Ms(t1 - t0));
            playTimes.add(Ms(t2 - t1));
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

    const auto c0 = Clock::now();
    player.close();
    std::printf("close: %.2f ms\n", Ms(Clock::now() - c0));
    std::printf("peak memory (VmHWM): %ld KiB at start, %ld KiB at the end\n", rssAtStart,
                PeakRssKiB());
    return 0;
}
