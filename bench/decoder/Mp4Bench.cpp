// The MP4 table of decoder_bench: AAC audiobooks (m4b) of one minute and of ten hours, and the
// ten-hour one with its 'moov' before the sound (made once with ffmpeg into bench-data, some
// minutes the first time). For each: the open set against reading the file's 'moov' box in the
// same run (the sample tables an exact length and exact seeks need are in it: no open can cost
// less), the seeks against a straight decode, and the peak memory of a process that opened the
// file and sought in it, beside one where FFmpeg's demuxer opens the file alone (the index of
// its own it builds for every packet). The memory per hour of both is taken between the one-
// and the ten-hour file.

#include "bench/decoder/Mp4Bench.h"
#include "bench/decoder/BenchSupport.h"

#include "decoder/Decoder.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sulmarix::bench {

namespace {

constexpr std::size_t Window = 1024;
constexpr int Rate = 44100;
constexpr int Rounds = 9; // the first warms the cache and is left out

// The least an open that needs the sample tables costs: find the 'moov' among the top-level
// boxes and read it into fresh memory. Returns its size in bytes, 0 when there is none.
std::size_t ReadMoov(const std::string &path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return 0;
    std::size_t read = 0;
    std::uint64_t at = 0;
    for (int box = 0; box < 64; ++box) {
        std::array<unsigned char, 16> head{};
        if (::pread(descriptor, head.data(), head.size(), static_cast<off_t>(at)) < 8)
            break;
        std::uint64_t size = std::uint64_t{head[0]} << 24 | std::uint64_t{head[1]} << 16
                             | std::uint64_t{head[2]} << 8 | head[3];
        if (size == 1) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | head[static_cast<std::size_t>(i)];
        }
        if (size < 8)
            break;
        if (std::memcmp(head.data() + 4, "moov", 4) == 0) {
            std::vector<unsigned char> moov(size);
            const ssize_t got =
                    ::pread(descriptor, moov.data(), moov.size(), static_cast<off_t>(at));
            read = got == static_cast<ssize_t>(size) ? moov.size() : 0;
            break;
        }
        at += size;
    }
    ::close(descriptor);
    return read;
}

// FFmpeg's demuxer opening the file by itself, with the index it builds; false when it fails.
bool DemuxerOpen(const std::string &path)
{
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return false;
    avformat_close_input(&format);
    return true;
}

struct Book
{
    std::string label;
    std::string path;
    std::int64_t seconds;
    std::vector<std::int64_t> positions;
    // The samples of a straight decode at each position (Window frames each).
    std::vector<std::vector<float>> windows;
};

std::vector<std::int64_t> Positions(std::int64_t seconds)
{
    const std::int64_t end = seconds * Rate;
    std::vector<std::int64_t> positions = {0,
                                           7 * Rate + 123,
                                           end / 3 + 4321,
                                           end / 2 + 17,
                                           end - Rate,
                                           end - static_cast<std::int64_t>(Window)};
    std::uint32_t state = 1789;
    for (int i = 0; i < 10; ++i) {
        state = state * 1664525u + 1013904223u;
        positions.push_back(static_cast<std::int64_t>(
                state % static_cast<std::uint32_t>(end - static_cast<std::int64_t>(Window))));
    }
    // Apart by at least a window, so one straight pass gives them all.
    std::sort(positions.begin(), positions.end());
    std::vector<std::int64_t> apart;
    for (const std::int64_t at : positions)
        if (apart.empty() || at >= apart.back() + static_cast<std::int64_t>(Window))
            apart.push_back(at);
    return apart;
}

bool MakeBook(const std::string &path, std::int64_t seconds)
{
    if (std::filesystem::exists(path))
        return true;
    std::printf("Making the %lld-second m4b (once, some minutes for the long one)...\n",
                static_cast<long long>(seconds));
    std::fflush(stdout);
    const std::string duration = std::to_string(seconds);
    const std::string partial = path + ".partial";
    // Two tones, no noise: AAC codes noise as noise (a generator the decoder never resets), which
    // would differ after every seek, while tones decode to the same samples.
    const std::string command = std::string(SULMARIX_FFMPEG_PATH)
                                + " -nostdin -v error -y -f lavfi -i 'sine=f=440:r=44100:d="
                                + duration + "' -f lavfi -i 'sine=f=1234.567:r=44100:d=" + duration
                                + "' -filter_complex "
                                  "'[0][1]amix=inputs=2:normalize=0,pan=stereo|c0=c0|c1=0.6*c1' "
                                  "-c:a aac -b:a 64k -f mp4 "
                                + Quoted(partial);
    if (std::system(command.c_str()) != 0)
        return false;
    std::filesystem::rename(partial, path);
    return true;
}

bool MakeMoovFirstCopy(const std::string &path, const std::string &copy)
{
    if (std::filesystem::exists(copy))
        return true;
    const std::string partial = copy + ".partial";
    const std::string command = std::string(SULMARIX_FFMPEG_PATH) + " -nostdin -v error -y -i "
                                + Quoted(path) + " -c copy -movflags +faststart -f mp4 "
                                + Quoted(partial);
    if (std::system(command.c_str()) != 0)
        return false;
    std::filesystem::rename(partial, copy);
    return true;
}

// The straight decode's windows at the book's positions, made once (in a child, so that this
// process stays as small for every measurement) and kept beside the file.
bool LoadReference(Book &book)
{
    const std::string cache = book.path + ".reference";
    if (!std::filesystem::exists(cache)) {
        struct Made
        {
            bool failed;
        };
        const Made made = InChild<Made>([&](Made &out) {
            try {
                auto decoder = OpenDecoder(book.path);
                std::ofstream file(cache + ".partial", std::ios::binary | std::ios::trunc);
                std::vector<float> skip(65536 * 2);
                std::int64_t at = 0;
                for (const std::int64_t target : book.positions) {
                    while (at < target) {
                        const auto want = static_cast<std::size_t>(
                                std::min<std::int64_t>(65536, target - at));
                        const std::size_t got = decoder->read(skip.data(), want);
                        if (got == 0)
                            throw std::runtime_error("the straight decode ended early");
                        at += static_cast<std::int64_t>(got);
                    }
                    std::vector<float> window = ReadFrames(*decoder, Window);
                    at += static_cast<std::int64_t>(window.size() / 2);
                    window.resize(Window * 2, 0.0f);
                    file.write(reinterpret_cast<const char *>(window.data()),
                               static_cast<std::streamsize>(window.size() * sizeof(float)));
                }
                file.close();
                std::filesystem::rename(cache + ".partial", cache);
                out.failed = !file;
            } catch (const std::exception &) {
                out.failed = true;
            }
        });
        if (made.failed)
            return false;
    }
    std::ifstream in(cache, std::ios::binary);
    book.windows.clear();
    for (std::size_t i = 0; i < book.positions.size(); ++i) {
        std::vector<float> window(Window * 2);
        in.read(reinterpret_cast<char *>(window.data()),
                static_cast<std::streamsize>(window.size() * sizeof(float)));
        book.windows.push_back(std::move(window));
    }
    return static_cast<bool>(in);
}

struct Times
{
    double moovMs;
    double openMs;
    double demuxerMs;
    double moovMiB;
    bool failed;
};

struct Seeks
{
    std::int64_t length;
    double seekMs;
    float maxDifference;
    int misplaced;
    double peakMiB;
    bool failed;
};

struct Peak
{
    double peakMiB;
    bool failed;
};

Times MeasureTimes(const Book &book)
{
    return InChild<Times>([&](Times &out) {
        std::vector<double> moov;
        std::vector<double> open;
        std::vector<double> demuxer;
        try {
            for (int round = 0; round < Rounds; ++round) {
                auto start = Clock::now();
                const std::size_t bytes = ReadMoov(book.path);
                const double moovMs = MillisecondsSince(start);
                start = Clock::now();
                OpenDecoder(book.path).reset();
                const double openMs = MillisecondsSince(start);
                start = Clock::now();
                const bool opened = DemuxerOpen(book.path);
                const double demuxerMs = MillisecondsSince(start);
                if (bytes == 0 || !opened) {
                    out.failed = true;
                    return;
                }
                out.moovMiB = static_cast<double>(bytes) / (1 << 20);
                if (round > 0) {
                    moov.push_back(moovMs);
                    open.push_back(openMs);
                    demuxer.push_back(demuxerMs);
                }
            }
        } catch (const std::exception &) {
            out.failed = true;
            return;
        }
        out.moovMs = Median(moov);
        out.openMs = Median(open);
        out.demuxerMs = Median(demuxer);
    });
}

Seeks MeasureSeeks(const Book &book)
{
    return InChild<Seeks>([&](Seeks &out) {
        try {
            auto decoder = OpenDecoder(book.path);
            out.length = decoder->lengthFrames();
            const auto channels = static_cast<std::size_t>(decoder->channels());
            std::vector<double> seeks;
            // Backwards and forwards alternately, far apart.
            std::vector<std::size_t> order;
            for (std::size_t low = 0, high = book.positions.size(); low < high;) {
                order.push_back(--high);
                if (low < high)
                    order.push_back(low++);
            }
            for (const std::size_t i : order) {
                const auto start = Clock::now();
                decoder->seek(book.positions[i]);
                std::vector<float> window = ReadFrames(*decoder, Window);
                seeks.push_back(MillisecondsSince(start));
                window.resize(Window * channels, 0.0f);
                float difference = 0;
                for (std::size_t k = 0; k < window.size(); ++k)
                    difference = std::max(difference, std::abs(window[k] - book.windows[i][k]));
                out.maxDifference = std::max(out.maxDifference, difference);
                if (difference > 1e-2f)
                    ++out.misplaced;
            }
            out.seekMs = Median(seeks);
            out.peakMiB = PeakMemoryMiB();
        } catch (const std::exception &) {
            out.failed = true;
        }
    });
}

Peak MeasureDemuxerPeak(const Book &book)
{
    return InChild<Peak>([&](Peak &out) {
        out.failed = !DemuxerOpen(book.path);
        out.peakMiB = PeakMemoryMiB();
    });
}

} // namespace

void PrintMp4Table(bool quick)
{
    if (quick)
        return;
    const std::filesystem::path folder = SULMARIX_BENCH_DATA_DIR;
    std::filesystem::create_directories(folder);
    std::vector<Book> books = {
            {"1 min", (folder / "audiobook-1min-aac.m4b").string(), 60, {}, {}},
            {"10 h", (folder / "audiobook-10h-aac.m4b").string(), 10 * 3600, {}, {}},
            {"10 h, moov first",
             (folder / "audiobook-10h-aac-moov-first.m4b").string(),
             10 * 3600,
             {},
             {}}};
    if (!MakeBook(books[0].path, books[0].seconds) || !MakeBook(books[1].path, books[1].seconds)
        || !MakeMoovFirstCopy(books[1].path, books[2].path)) {
        std::printf("\nCould not make the m4b files.\n");
        return;
    }
    for (Book &book : books) {
        book.positions = Positions(book.seconds);
        if (!LoadReference(book)) {
            std::printf("\nCould not decode %s straight through.\n", book.path.c_str());
            return;
        }
    }
    // What a process of this benchmark holds before it opens anything.
    const Peak base = InChild<Peak>([](Peak &out) { out.peakMiB = PeakMemoryMiB(); });

    std::printf("\nm4b (AAC 64k): the open against reading the file's moov, medians of %d "
                "alternating rounds; peak memory above a process that opens nothing (%.1f MiB), "
                "beside FFmpeg's demuxer opening the file alone; seeks (+ the first %zu frames) "
                "against a straight decode:\n\n",
                Rounds - 1, base.peakMiB, Window);
    std::printf("%-17s %8s %8s %8s %9s %12s %9s %9s %9s %9s %10s %10s\n", "file", "moov MiB",
                "moov ms", "open ms", "open/moov", "demuxer ms", "len err", "seek ms", "max diff",
                "misplaced", "peak MiB", "demux MiB");
    std::vector<double> peaks;
    std::vector<double> demuxerPeaks;
    for (const Book &book : books) {
        const Times times = MeasureTimes(book);
        const Seeks seeks = MeasureSeeks(book);
        const Peak demuxer = MeasureDemuxerPeak(book);
        if (times.failed || seeks.failed || demuxer.failed) {
            std::printf("%-17s failed\n", book.label.c_str());
            return;
        }
        char misplaced[16];
        std::snprintf(misplaced, sizeof misplaced, "%d/%zu", seeks.misplaced,
                      book.positions.size());
        peaks.push_back(seeks.peakMiB - base.peakMiB);
        demuxerPeaks.push_back(demuxer.peakMiB - base.peakMiB);
        std::printf("%-17s %8.2f %8.3f %8.3f %9.2f %12.2f %+9lld %9.2f %9.2g %9s %10.1f %10.1f\n",
                    book.label.c_str(), times.moovMiB, times.moovMs, times.openMs,
                    times.openMs / times.moovMs, times.demuxerMs,
                    static_cast<long long>(seeks.length - book.seconds * Rate), seeks.seekMs,
                    static_cast<double>(seeks.maxDifference), misplaced, peaks.back(),
                    demuxerPeaks.back());
    }
    const double hours = static_cast<double>(books[1].seconds - books[0].seconds) / 3600.0;
    std::printf("%-17s %s %.2f MiB, FFmpeg's demuxer %.2f MiB (%s to %s)\n", "per hour",
                "this decoder", (peaks[1] - peaks[0]) / hours,
                (demuxerPeaks[1] - demuxerPeaks[0]) / hours, books[0].label.c_str(),
                books[1].label.c_str());
}

} // namespace sulmarix::bench
