// The player as the sound server sees it, beside the players learners use, in one run: run
// inside scripts/pulse-session.sh --plain [--pipewire], whose default sink is the null sink "cap".
//
// - First sample at the server: the player seeks ahead of a tick and plays on the tick, as the
//   exercise does; the null sink's monitor, recorded in this process with a 1-ms fragment, tells
//   when the first sample of the play was mixed. With the output held from the play before, and
//   released at rest before every seek (opened anew at the seek, held to the play). A PulseAudio
//   null sink mixes two seconds ahead from its start until a client asks it for less, and it can
//   take back only as much as it is asked for now: the plays begin once it has caught up.
// - Wake-ups and CPU while playing FILE: this process, and this process with the server's daemons
//   (pulseaudio; pipewire, pipewire-pulse and wireplumber), beside each peer installed (mpv, VLC,
//   GStreamer's pulsesink, ffplay) playing the same file, measured the same way, interleaved,
//   medians of the rounds.
// - A peer's sink latency, alone and with the player playing beside it.
// - Wake-ups with the file open and stopped, once the output has rested.
//
// Usage: scripts/pulse-session.sh --plain [--pipewire] server_bench [FILE [ROUNDS [PLAYS]]]
// (ROUNDS 0: the first-sample figures alone; PLAYS: plays in each first-sample case, 200)
// Without FILE, a three-hour speech mp3 (the sample, spoken by espeak-ng, over and over: 44.1 kHz
// stereo, 128k) is made once with ffmpeg into the build's bench-data folder. The peers are no
// dependency of the project (bench/install-peers.sh installs them); one that is missing is left
// out, and said so.
#include "bench/player/BenchProcess.h"
#include "player/SoundPlayer.h"

#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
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
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::min(std::max<std::size_t>(rank, 1), values.size()) - 1];
}

// The sink's monitor, read a millisecond at a time: the time each sound began to come in.
class MonitorOnsets
{
public:
    static constexpr int Rate = 48000;
    static constexpr std::size_t ChunkFrames = Rate / 1000;

    MonitorOnsets()
    {
        pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, Rate, 2};
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(ChunkFrames * 2 * sizeof(float));
        int error = 0;
        simple_ = pa_simple_new(nullptr, "server_bench", PA_STREAM_RECORD, "cap.monitor", "monitor",
                                &sampleFormat, nullptr, &attributes, &error);
        if (simple_ != nullptr)
            thread_ = std::thread([this] { run(); });
    }
    ~MonitorOnsets()
    {
        quit_ = true;
        if (thread_.joinable())
            thread_.join();
        if (simple_ != nullptr)
            pa_simple_free(simple_);
    }
    MonitorOnsets(const MonitorOnsets &) = delete;
    MonitorOnsets &operator=(const MonitorOnsets &) = delete;

    bool ok() const { return simple_ != nullptr; }

    // The first onset at or after `from`, if one came within `within`.
    std::optional<Clock::time_point> onsetAfter(Clock::time_point from, Clock::duration within)
    {
        const auto deadline = Clock::now() + within;
        while (Clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                for (const Clock::time_point onset : onsets_)
                    if (onset >= from)
                        return onset;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

private:
    void run()
    {
        std::vector<float> chunk(ChunkFrames * 2);
        bool sounding = false;
        int silentChunks = 0;
        while (!quit_) {
            int error = 0;
            if (pa_simple_read(simple_, chunk.data(), chunk.size() * sizeof(float), &error) < 0)
                return;
            const Clock::time_point arrived = Clock::now();
            std::size_t first = chunk.size();
            for (std::size_t i = 0; i < chunk.size(); ++i)
                if (std::fabs(chunk[i]) > 1e-3F) {
                    first = i;
                    break;
                }
            if (first == chunk.size()) {
                // A sound ends after 20 ms of silence.
                if (++silentChunks >= 20)
                    sounding = false;
                continue;
            }
            silentChunks = 0;
            if (sounding)
                continue;
            sounding = true;
            // The chunk came in as its last frame was mixed: the first loud frame was mixed the
            // rest of the chunk earlier.
            const std::size_t firstFrame = first / 2;
            const auto after = static_cast<double>(ChunkFrames - firstFrame) / Rate;
            std::lock_guard lock(mutex_);
            onsets_.push_back(arrived
                              - std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(after)));
        }
    }

    pa_simple *simple_ = nullptr;
    std::atomic<bool> quit_{false};
    std::mutex mutex_;
    std::vector<Clock::time_point> onsets_;
    std::thread thread_;
};

// A one-minute 44.1-kHz stereo WAV of a steady tone: loud from its first frames.
std::string MakeTone(const std::filesystem::path &folder)
{
    const std::string path = (folder / "tone.wav").string();
    const std::string command = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=60 "
                                "-af volume=8 -ar 44100 -ac 2 '"
                                + path + "'";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

void FirstSample(MonitorOnsets &monitor, const std::string &tone, bool released, int plays)
{
    sulmarix::SoundPlayer player;
    // Released: the output rests for longer than the stop before a seek leaves it, and for less
    // than a seek leads its play, as with the program's own rest delay and the exercise's seeks;
    // the ticks are spaced to fit that in.
    if (released)
        player.setRestDelay(500ms);
    const Clock::duration spacing = released ? 1500ms : 1000ms;
    player.setFileName(tone);
    player.open();
    // One play first, not counted, so that the first counted play with the output held has one
    // before it, as every later one has.
    player.seek(0);
    player.play();
    std::this_thread::sleep_for(300ms);
    player.stop();
    std::vector<double> delays;
    std::vector<double> playCalls; // how long play() took on the calling thread
    std::vector<std::pair<double, int>> late; // plays more than 10 ms after their tick: ms, which
    // Which plays: still held where it should have been released, released again before the
    // play, or unheard.
    std::string missed;
    auto tick = Clock::now() + spacing;
    for (int i = 0; i < plays; ++i) {
        // Sought 400 ms ahead of the tick (the output released 300 ms before that, when it is).
        std::this_thread::sleep_until(tick - 400ms);
        if (released && player.holdsOutput())
            missed += " " + std::to_string(i) + " (held)";
        player.seek((i % 50) * 1000 + 200);
        std::this_thread::sleep_until(tick);
        if (!player.holdsOutput())
            missed.append(" ").append(std::to_string(i)).append(" (released before the play)");
        const Clock::time_point played = Clock::now();
        player.play();
        playCalls.push_back(Ms(Clock::now() - played));
        std::this_thread::sleep_until(tick + 300ms);
        player.stop();
        if (const auto onset = monitor.onsetAfter(played - 50ms, 650ms)) {
            delays.push_back(Ms(*onset - played));
            if (delays.back() > 10)
                late.emplace_back(delays.back(), i);
        } else
            missed.append(" ").append(std::to_string(i)).append(" (no onset)");
        tick += spacing;
    }
    std::printf("%-30s %8.1f %8.1f %8.1f %8.1f   (%zu plays; play() itself %.2f / %.2f ms%s)\n",
                released ? "released, opened at the seek" : "output held", Quantile(delays, 0.0),
                Quantile(delays, 0.5), Quantile(delays, 0.99), Quantile(delays, 1.0), delays.size(),
                Quantile(playCalls, 0.5), Quantile(playCalls, 1.0),
                missed.empty() ? "" : ("; missed:" + missed).c_str());
    if (!late.empty()) {
        // The five latest, by how late they came.
        std::sort(late.rbegin(), late.rend());
        std::string latest;
        for (std::size_t k = 0; k < std::min<std::size_t>(late.size(), 5); ++k) {
            char text[48];
            std::snprintf(text, sizeof text, " %d (%.1f ms)", late[k].second, late[k].first);
            latest += text;
        }
        std::printf("%-30s %zu later than 10 ms; the latest:%s\n", "", late.size(), latest.c_str());
    }
}

// The server's daemons, from the pid files the session script and PulseAudio leave.
std::vector<pid_t> ServerPids()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    std::vector<pid_t> pids;
    if (runtime == nullptr)
        return pids;
    for (const char *file :
         {"pulse/pid", "pipewire.pid", "pipewire-pulse.pid", "wireplumber.pid"}) {
        std::ifstream in(std::filesystem::path(runtime) / file);
        long pid = 0;
        if (in >> pid && pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0
            && std::find(pids.begin(), pids.end(), static_cast<pid_t>(pid)) == pids.end())
            pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

struct Rate
{
    double own = -1; // wake-ups per second of the player's process
    double total = -1; // with the server's daemons
    double ownCpu = -1; // per cent of a core
    double totalCpu = -1;
};

Rate Measure(pid_t pid, std::chrono::seconds span)
{
    const std::vector<pid_t> server = ServerPids();
    const auto sum = [&]() -> std::optional<std::pair<Cost, Cost>> {
        const auto own = CostOf(pid);
        if (!own)
            return std::nullopt;
        Cost all = *own;
        for (const pid_t daemon : server)
            if (const auto cost = CostOf(daemon)) {
                all.switches += cost->switches;
                all.cpuSeconds += cost->cpuSeconds;
            }
        return std::make_pair(*own, all);
    };
    const auto before = sum();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(span);
    const auto after = sum();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!before || !after)
        return {};
    return {static_cast<double>(after->first.switches - before->first.switches) / seconds,
            static_cast<double>(after->second.switches - before->second.switches) / seconds,
            100.0 * (after->first.cpuSeconds - before->first.cpuSeconds) / seconds,
            100.0 * (after->second.cpuSeconds - before->second.cpuSeconds) / seconds};
}

struct PeerKind
{
    const char *name;
    const char *program;
    std::vector<std::string> (*args)(const std::string &file);
};

const PeerKind Peers[] = {
        {"mpv", "mpv",
         [](const std::string &f) -> std::vector<std::string> {
             return {"mpv",
                     "--no-config",
                     "--no-video",
                     "--no-terminal",
                     "--ao=pulse",
                     "--start=50%",
                     f};
         }},
        {"VLC", "cvlc",
         [](const std::string &f) -> std::vector<std::string> {
             return {"cvlc", "--intf=dummy", "--no-video", "--aout=pulse", "--start-time=300", f};
         }},
        {"GStreamer (pulsesink)", "gst-launch-1.0",
         [](const std::string &f) -> std::vector<std::string> {
             return {"gst-launch-1.0",
                     "-q",
                     "playbin",
                     "uri=file://" + f,
                     "audio-sink=pulsesink",
                     "video-sink=fakesink"};
         }},
        {"ffplay", "ffplay",
         [](const std::string &f) -> std::vector<std::string> {
             return {"ffplay", "-v", "quiet", "-nodisp", "-ss", "300", f};
         }},
};

std::string Pactl(const char *what)
{
    const std::string command = std::string("pactl list ") + what + " 2>/dev/null";
    std::string text;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, got);
        pclose(pipe);
    }
    return text;
}

// How far ahead of the clock the sink "cap" has mixed (PulseAudio's "Latency"), in ms; -1 where
// the server does not say (PipeWire's says 0).
double SinkMixedAhead()
{
    const std::string text = Pactl("sinks");
    const std::size_t name = text.find("Name: cap\n");
    const std::size_t at = text.find("\tLatency: ", name);
    if (name == std::string::npos || at == std::string::npos)
        return -1;
    return std::strtod(text.c_str() + at + 10, nullptr) / 1000.0;
}

// Waits (at most three seconds) until the sink has mixed no more than 10 ms ahead; returns how
// far ahead it was at first.
double WaitForSinkInStep()
{
    const double first = SinkMixedAhead();
    const auto deadline = Clock::now() + 3s;
    for (double ahead = first; ahead > 10 && Clock::now() < deadline; ahead = SinkMixedAhead())
        std::this_thread::sleep_for(50ms);
    return first;
}

// The latency PulseAudio has configured the sink "cap" for: the least its streams ask for, in ms.
double ConfiguredSinkLatency()
{
    const std::string text = Pactl("sinks");
    const std::size_t name = text.find("Name: cap\n");
    const std::size_t at = text.find("configured ", name);
    if (name == std::string::npos || at == std::string::npos)
        return -1;
    return std::strtod(text.c_str() + at + 11, nullptr) / 1000.0;
}

// The latency a client's stream asks PipeWire's graph for ("node.latency", frames/rate), in ms:
// the graph runs at the least any stream asks for.
double NodeLatencyOf(pid_t pid)
{
    const std::string text = Pactl("sink-inputs");
    const std::size_t at = text.find("application.process.id = \"" + std::to_string(pid) + "\"");
    if (at == std::string::npos)
        return -1;
    const std::size_t start = text.rfind("Sink Input #", at);
    const std::size_t end = text.find("Sink Input #", at);
    const std::size_t latency = text.find("node.latency = \"", start);
    if (start == std::string::npos || latency == std::string::npos || latency > end)
        return -1;
    const char *value = text.c_str() + latency + 16;
    char *slash = nullptr;
    const double frames = std::strtod(value, &slash);
    const double rate = *slash == '/' ? std::strtod(slash + 1, nullptr) : 0;
    return rate > 0 ? 1000.0 * frames / rate : -1;
}

// The three-hour speech mp3, made once (about two minutes) into the bench-data folder.
std::string SpeechFile()
{
    const std::filesystem::path folder = SULMARIX_BENCH_DATA_DIR;
    const std::filesystem::path file = folder / "speech-3h-cbr128.mp3";
    if (std::filesystem::exists(file))
        return file.string();
    std::printf("making %s from the sample (once)\n", file.c_str());
    std::fflush(stdout);
    std::filesystem::create_directories(folder);
    const std::filesystem::path partial = folder / "speech-3h-cbr128.partial.mp3";
    const std::string command = "ffmpeg -v error -y -stream_loop -1 -i '" SULMARIX_SAMPLE_PATH
                                "' -t 10800 -ar 44100 -ac 2 -c:a libmp3lame -b:a 128k '"
                                + partial.string() + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    std::filesystem::rename(partial, file);
    return file.string();
}

} // namespace

int main(int argc, char **argv)
{
    const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("server_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // 0 rounds: the first-sample figures alone.
    const int rounds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 3;
    const int plays = argc > 3 ? std::max(1, std::atoi(argv[3])) : 200;
    std::string file = argc > 1 && *argv[1] != '\0' ? std::filesystem::absolute(argv[1]).string()
                                                    : std::string();
    if (file.empty() && rounds > 0) {
        file = SpeechFile();
        if (file.empty()) {
            std::printf("cannot make the speech file with ffmpeg: give one\n");
            return 1;
        }
    }
    const std::vector<pid_t> server = ServerPids();
    std::printf("server daemons found: %zu\n", server.size());

    {
        MonitorOnsets monitor;
        const std::string tone = MakeTone(folder);
        if (!monitor.ok() || tone.empty()) {
            std::printf("cannot record cap.monitor or make the tone: no first-sample figures\n");
        } else {
            // The recorder asks the sink for a millisecond; it has mixed ahead since its start.
            const double ahead = WaitForSinkInStep();
            if (ahead >= 0)
                std::printf("the sink had mixed %.0f ms ahead of the clock; now %.1f ms\n", ahead,
                            SinkMixedAhead());
            std::printf("\nfirst sample at the server after the tick, ms: min, median, p99, max\n");
            FirstSample(monitor, tone, false, plays);
            FirstSample(monitor, tone, true, plays);
        }
    }

    if (rounds == 0) {
        std::filesystem::remove_all(folder);
        return 0;
    }
    std::vector<const PeerKind *> peers;
    for (const PeerKind &peer : Peers) {
        if (geteuid() == 0 && std::strcmp(peer.program, "cvlc") == 0)
            std::printf("peer %s refuses to run as root: left out\n", peer.name);
        else if (OnPath(peer.program))
            peers.push_back(&peer);
        else
            std::printf("peer %s is not installed (bash bench/install-peers.sh): left out\n",
                        peer.name);
    }
    std::vector<std::vector<Rate>> rates(peers.size() + 1);
    const auto span = std::chrono::seconds(8);
    for (int round = 0; round < rounds; ++round) {
        {
            sulmarix::SoundPlayer player;
            player.setFileName(file);
            player.open();
            player.seek(player.length() / 2);
            player.play();
            std::this_thread::sleep_for(3s);
            rates[0].push_back(Measure(getpid(), span));
            player.stop();
        }
        std::this_thread::sleep_for(1s);
        for (std::size_t p = 0; p < peers.size(); ++p) {
            Peer peer(peers[p]->args(file));
            std::this_thread::sleep_for(3s);
            rates[p + 1].push_back(peer.running() ? Measure(peer.pid(), span) : Rate{});
        }
    }
    const auto median = [](const std::vector<Rate> &all, double Rate::*field) {
        std::vector<double> values;
        for (const Rate &rate : all)
            if (rate.*field >= 0)
                values.push_back(rate.*field);
        return Quantile(values, 0.5);
    };
    std::printf("\nwhile playing, medians of %d rounds: wake-ups per second, %% of a core\n",
                rounds);
    std::printf("%-24s %12s %12s %12s %12s\n", "", "own", "+ server", "own CPU", "+ server CPU");
    for (std::size_t p = 0; p <= peers.size(); ++p)
        std::printf("%-24s %12.1f %12.1f %12.2f %12.2f\n", p == 0 ? "ours" : peers[p - 1]->name,
                    median(rates[p], &Rate::own), median(rates[p], &Rate::total),
                    median(rates[p], &Rate::ownCpu), median(rates[p], &Rate::totalCpu));

    if (!peers.empty()) {
        Peer peer(peers[0]->args(file));
        std::this_thread::sleep_for(3s);
        const double alone = ConfiguredSinkLatency();
        const double peerAsks = NodeLatencyOf(peer.pid());
        sulmarix::SoundPlayer player;
        player.setFileName(file);
        player.open();
        player.seek(1000);
        player.play();
        std::this_thread::sleep_for(3s);
        const double beside = ConfiguredSinkLatency();
        const double oursAsks = NodeLatencyOf(getpid());
        player.stop();
        // PipeWire's server reports no configured latency (0): the graph's latency is below.
        if (alone > 0)
            std::printf("\nthe sink's configured latency with %s alone: %.1f ms; beside ours: "
                        "%.1f ms\n",
                        peers[0]->name, alone, beside);
        if (peerAsks >= 0)
            std::printf("\nthe graph latency asked for: by %s %.1f ms, by ours %.1f ms (the graph "
                        "runs at the least)\n",
                        peers[0]->name, peerAsks, oursAsks);
    }

    {
        sulmarix::SoundPlayer player;
        player.setRestDelay(500ms);
        player.setFileName(file);
        player.open();
        player.seek(1000);
        player.play();
        std::this_thread::sleep_for(1s);
        player.stop();
        std::this_thread::sleep_for(2s);
        const Rate rest = Measure(getpid(), span);
        std::printf("\nat rest (open, stopped, output released): %.1f wake-ups/s, %.2f %%\n",
                    rest.own, rest.ownCpu);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
