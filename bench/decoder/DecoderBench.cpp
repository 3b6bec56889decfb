// Decoder figures: for a three-hour CBR mp3 (made once with ffmpeg into the build tree's
// bench-data folder, about three minutes the first time) and every fixture format, the open
// time, the length and its error against the true length, ffprobe's duration for the same
// file, the time of a seek plus the first 1024 frames, the seek error against a straight
// decode, and the peak memory of a process that opened the file and sought in it. For the
// three-hour mp3, a ten-hour one (made the same way), the three-hour one without its Info tag
// and joined to itself with cat it also sets the mp3 open against a walk over the file's frame
// headers written here, the least any exact length of an mp3 without a trustworthy tag can
// cost, measured in the same run.
//
// The m4b table (Mp4Bench.cpp) sets the open of AAC audiobooks against reading their 'moov', and
// their memory per hour against FFmpeg's demuxer's.
//
//   decoder_bench              everything
//   decoder_bench --quick      the fixtures only
//   decoder_bench --mp3-open   the mp3 open against the walk only; the ten-hour file only where
//                              a full run made it
//   decoder_bench --m4b        the m4b table only
//   decoder_bench --adts       the ADTS table alone, its long files included
//   decoder_bench --memory     the open and memory of 1-, 10- and 30-hour files of each kind
//                              alone (MemoryBench.cpp); --memory KIND, of that kind alone
//                              (mp3, ADTS, m4b, Vorbis, Opus)
//   decoder_bench --ogg        the Ogg table alone, its long files included

#include "bench/decoder/AdtsBench.h"
#include "bench/decoder/BenchSupport.h"
#include "bench/decoder/HeaderWalks.h"
#include "bench/decoder/MemoryBench.h"
#include "bench/decoder/Mp4Bench.h"
#include "bench/decoder/OggBench.h"
#include "decoder/Decoder.h"
#include "decoder/ffmpeg/FfmpegDecoder.h"
#include "decoder/mpeg/Mpg123Decoder.h"
#include "tests/fixtures/Fixtures.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace sulmarix;
using namespace sulmarix::test;
using sulmarix::bench::Clock;
using sulmarix::bench::FfprobeSeconds;
using sulmarix::bench::InChild;
using sulmarix::bench::Median;
using sulmarix::bench::MillisecondsSince;
using sulmarix::bench::PeakMemoryMiB;
using sulmarix::bench::Quoted;
using sulmarix::bench::ReadFrames;
using sulmarix::bench::ResidentMiB;
using sulmarix::bench::WalkFrameHeaders;

namespace {

constexpr std::size_t Window = 1024;
constexpr std::int64_t AudiobookSeconds = 3 * 3600;
constexpr int AudiobookRate = 44100;

using Opener = std::function<std::unique_ptr<Decoder>(const std::string &)>;

struct Case
{
    std::string label;
    std::string path;
    Opener open;
    std::int64_t trueLength;
    std::vector<std::int64_t> positions;
    // The samples of a straight decode at each position (Window frames each).
    std::function<std::vector<std::vector<float>>()> reference;
    // The ladder second expected at each position, or -1.
    std::function<int(std::int64_t frame, int rate)> expectedSecond;
};

struct Result
{
    double openMs = 0;
    std::int64_t length = 0;
    int rate = 0;
    int channels = 0;
    double seekMedianMs = 0;
    double seekMaxMs = 0;
    double peakMiB = 0;
    float worstDifference = 0;
    int misplaced = 0; // windows that match the straight decode best when shifted
    std::int64_t worstShift = 0;
    int wrongSecond = 0; // windows the ladder detector puts in another second
    bool failed = false;
    char error[200] = {};
};

// Where `window` matches `reference` best, searching shifts up to `radius` frames.
std::int64_t BestShift(const std::vector<float> &window, const std::vector<float> &reference,
                       std::size_t channels, std::int64_t radius, float &residual)
{
    std::int64_t best = 0;
    residual = INFINITY;
    const auto frames =
            static_cast<std::int64_t>(std::min(window.size(), reference.size()) / channels);
    const std::int64_t compare = frames / 2;
    for (std::int64_t shift = -std::min(radius, compare); shift <= std::min(radius, compare);
         ++shift) {
        float worst = 0;
        for (std::int64_t i = 0; i < compare && worst < residual; ++i) {
            const std::int64_t j = i + compare / 2;
            for (std::size_t c = 0; c < channels; ++c) {
                const auto w = static_cast<std::size_t>(j) * channels + c;
                const auto r = static_cast<std::size_t>(j + shift) * channels + c;
                worst = std::max(worst, std::abs(window[w] - reference[r]));
            }
        }
        if (worst < residual) {
            residual = worst;
            best = shift;
        }
    }
    return best;
}

Result Run(const Case &item)
{
    Result result;
    try {
        std::vector<double> opens;
        std::unique_ptr<Decoder> decoder;
        for (int i = 0; i < 3; ++i) {
            decoder.reset();
            const auto start = Clock::now();
            decoder = item.open(item.path);
            opens.push_back(MillisecondsSince(start));
        }
        std::sort(opens.begin(), opens.end());
        result.openMs = opens[1];
        result.length = decoder->lengthFrames();
        result.rate = decoder->sampleRate();
        result.channels = decoder->channels();

        std::vector<double> seeks;
        std::vector<std::vector<float>> windows;
        for (const std::int64_t at : item.positions) {
            const auto start = Clock::now();
            decoder->seek(at);
            std::vector<float> window = ReadFrames(*decoder, Window);
            seeks.push_back(MillisecondsSince(start));
            windows.push_back(std::move(window));
        }
        result.peakMiB = PeakMemoryMiB();
        std::vector<double> sorted = seeks;
        std::sort(sorted.begin(), sorted.end());
        result.seekMedianMs = sorted[sorted.size() / 2];
        result.seekMaxMs = sorted.back();

        const auto channels = static_cast<std::size_t>(result.channels);
        const std::vector<std::vector<float>> reference = item.reference();
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const std::vector<float> &window = windows[i];
            const std::vector<float> &expected = reference[i];
            const std::size_t count = std::min(window.size(), expected.size());
            float difference = count == 0 && window.size() != expected.size() ? INFINITY : 0.0f;
            for (std::size_t k = 0; k < count; ++k)
                difference = std::max(difference, std::abs(window[k] - expected[k]));
            result.worstDifference = std::max(result.worstDifference, difference);
            // A window that differs but matches best where it is (a lossy decoder's state after
            // a seek) is in place: its difference shows in "max diff".
            if (difference > 1e-2f) {
                float residual = 0;
                const std::int64_t shift = BestShift(window, expected, channels, 400, residual);
                if (shift != 0)
                    ++result.misplaced;
                if (std::abs(shift) > std::abs(result.worstShift))
                    result.worstShift = shift;
            }
            const int second = item.expectedSecond(item.positions[i], result.rate);
            if (second >= 0 && window.size() >= channels * Window
                && DominantLadderSecond(window.data(), Window, result.channels, result.rate)
                           != second)
                ++result.wrongSecond;
        }
    } catch (const std::exception &error) {
        result.failed = true;
        std::snprintf(result.error, sizeof result.error, "%s", error.what());
    }
    return result;
}

// Runs a case in a child process of its own, so its peak memory is its own.
Result RunApart(const Case &item)
{
    Result result = InChild<Result>([&](Result &out) { out = Run(item); });
    if (result.failed && result.error[0] == '\0')
        std::snprintf(result.error, sizeof result.error, "the measuring process died");
    return result;
}

void PrintHeader()
{
    std::printf("%-26s %-7s %9s %12s %9s %9s %10s %15s %10s %9s %8s\n", "file", "rate/ch",
                "open ms", "length", "len err", "ffprobe s", "ffprobe err", "seek+1st ms",
                "max diff", "misplaced", "peak MiB");
}

void Print(const Case &item, const Result &r, double ffprobe)
{
    if (r.failed) {
        std::printf("%-26s failed: %s\n", item.label.c_str(), r.error);
        return;
    }
    char rateChannels[16];
    std::snprintf(rateChannels, sizeof rateChannels, "%d/%d", r.rate / 1000, r.channels);
    char ffprobeError[32];
    std::snprintf(ffprobeError, sizeof ffprobeError, "%+.0f ms",
                  (ffprobe - static_cast<double>(item.trueLength) / r.rate) * 1000.0);
    char seek[32];
    std::snprintf(seek, sizeof seek, "%.2f / %.2f", r.seekMedianMs, r.seekMaxMs);
    char misplaced[32];
    std::snprintf(misplaced, sizeof misplaced, "%d/%zu", r.misplaced + r.wrongSecond,
                  item.positions.size());
    std::printf("%-26s %-7s %9.2f %12lld %+9lld %9.3f %11s %15s %10.2g %9s %8.1f\n",
                item.label.c_str(), rateChannels, r.openMs, static_cast<long long>(r.length),
                static_cast<long long>(r.length - item.trueLength), ffprobe, ffprobeError, seek,
                static_cast<double>(r.worstDifference), misplaced, r.peakMiB);
    if (r.misplaced > 0)
        std::printf("%-26s   (largest shift against the straight decode: %lld frames)\n", "",
                    static_cast<long long>(r.worstShift));
}

std::vector<std::vector<float>> StraightWindows(const std::string &path,
                                                const std::vector<std::int64_t> &positions)
{
    auto decoder = OpenDecoder(path);
    const auto channels = static_cast<std::size_t>(decoder->channels());
    const std::vector<float> all =
            ReadFrames(*decoder, static_cast<std::size_t>(decoder->lengthFrames()));
    std::vector<std::vector<float>> windows;
    for (const std::int64_t at : positions) {
        const std::size_t from = std::min(all.size(), static_cast<std::size_t>(at) * channels);
        const std::size_t to = std::min(all.size(), from + Window * channels);
        windows.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(from),
                             all.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return windows;
}

// The three-hour mp3 and the straight decode's windows at the benchmark positions, made once.
struct Audiobook
{
    std::string path;
    std::vector<std::int64_t> positions;
    std::vector<std::vector<float>> windows;
};

std::vector<std::int64_t> AudiobookPositions()
{
    const std::int64_t rate = AudiobookRate;
    const std::int64_t end = AudiobookSeconds * rate;
    std::vector<std::int64_t> positions = {0,           7 * rate + 123,   1234 * rate + 4321,
                                           3600 * rate, 5400 * rate + 17, 8000 * rate + 999,
                                           end - rate,  end - Window};
    std::uint32_t state = 2024;
    for (int i = 0; i < 8; ++i) {
        state = state * 1664525u + 1013904223u;
        positions.push_back(
                static_cast<std::int64_t>(state % static_cast<std::uint32_t>(end - Window)));
    }
    return positions;
}

// A 128k CBR mp3 of `hours` hours in the bench-data folder, made once: a tone over low noise,
// never periodic, so a misplaced window shows.
bool MakeLongMp3(const std::string &path, int hours)
{
    if (std::filesystem::exists(path))
        return true;
    std::printf("Making the %d-hour mp3 (once, a minute or two)...\n", hours);
    std::fflush(stdout);
    const std::string seconds = std::to_string(hours * 3600);
    const std::string partial = path + ".partial.mp3";
    const std::string command = std::string(SULMARIX_FFMPEG_PATH)
                                + " -nostdin -v error -y -f lavfi -i 'sine=f=440:r=44100:d="
                                + seconds + "' -f lavfi -i 'anoisesrc=r=44100:a=0.05:d=" + seconds
                                + ":seed=7' -filter_complex "
                                  "'[0][1]amix=inputs=2:normalize=0,pan=stereo|c0=c0|c1=0.6*c0' "
                                  "-c:a libmp3lame -b:a 128k -compression_level 9 "
                                + Quoted(partial);
    if (std::system(command.c_str()) != 0)
        return false;
    std::filesystem::rename(partial, path);
    return true;
}

bool MakeAudiobook(Audiobook &book)
{
    const std::filesystem::path folder = SULMARIX_BENCH_DATA_DIR;
    std::filesystem::create_directories(folder);
    book.path = (folder / "audiobook-3h-cbr128.mp3").string();
    book.positions = AudiobookPositions();
    const std::string referencePath = (folder / "audiobook-3h-cbr128.reference").string();

    if (!std::filesystem::exists(book.path)) {
        if (!MakeLongMp3(book.path, 3))
            return false;
        std::filesystem::remove(referencePath);
    }

    std::ifstream in(referencePath, std::ios::binary);
    if (in) {
        for (std::size_t i = 0; i < book.positions.size(); ++i) {
            std::vector<float> window(Window * 2);
            in.read(reinterpret_cast<char *>(window.data()),
                    static_cast<std::streamsize>(window.size() * sizeof(float)));
            book.windows.push_back(std::move(window));
        }
        if (in)
            return true;
        book.windows.clear();
    }

    std::printf("Decoding it once straight through for the reference samples...\n");
    std::fflush(stdout);
    auto decoder = OpenMpg123Decoder(book.path);
    std::vector<std::int64_t> order(book.positions.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::int64_t>(i);
    std::sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return book.positions[static_cast<std::size_t>(a)]
               < book.positions[static_cast<std::size_t>(b)];
    });
    book.windows.assign(book.positions.size(), {});
    std::int64_t at = 0;
    std::vector<float> skip(65536 * 2);
    for (const std::int64_t index : order) {
        const std::int64_t target = book.positions[static_cast<std::size_t>(index)];
        if (target < at) {
            // Inside the window before it (rare): that part was read straight already.
            decoder->seek(target);
            at = target;
        }
        while (at < target) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(65536, target - at));
            const std::size_t got = decoder->read(skip.data(), want);
            if (got == 0)
                return false;
            at += static_cast<std::int64_t>(got);
        }
        std::vector<float> window = ReadFrames(*decoder, Window);
        at += static_cast<std::int64_t>(window.size() / 2);
        window.resize(Window * 2, 0.0f);
        book.windows[static_cast<std::size_t>(index)] = std::move(window);
    }
    std::ofstream out(referencePath, std::ios::binary | std::ios::trunc);
    for (const auto &window : book.windows)
        out.write(reinterpret_cast<const char *>(window.data()),
                  static_cast<std::streamsize>(window.size() * sizeof(float)));
    return true;
}

// A copy of the mp3 at `path` without its first frame (the Info tag), made once: the same sound
// for an open that must take its length from the walk, as an untagged file's is.
bool MakeUntaggedCopy(const std::string &path, const std::string &copy)
{
    if (std::filesystem::exists(copy))
        return true;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(bytes[i]);
    };
    if (bytes.size() > 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3')
        at = 10 + (static_cast<std::size_t>(byte(6) & 0x7f) << 21)
             + (static_cast<std::size_t>(byte(7) & 0x7f) << 14)
             + (static_cast<std::size_t>(byte(8) & 0x7f) << 7) + (byte(9) & 0x7f);
    // MPEG 1 layer III, stereo, 44.1 kHz, as MakeLongMp3's files are: the tag sits after the 32
    // bytes of side information.
    static const int Kilobits[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                     112, 128, 160, 192, 224, 256, 320, 0};
    if (at + 40 > bytes.size() || byte(at) != 0xff || (byte(at + 1) & 0xfe) != 0xfa
        || ((byte(at + 2) >> 2) & 3) != 0 || std::memcmp(bytes.data() + at + 36, "Info", 4) != 0)
        return false;
    const int frameBytes =
            144 * Kilobits[byte(at + 2) >> 4] * 1000 / 44100 + ((byte(at + 2) >> 1) & 1);
    const auto frame = static_cast<std::size_t>(frameBytes);
    if (frame == 0 || at + frame >= bytes.size())
        return false;
    const std::string partial = copy + ".partial.mp3";
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(at));
    out.write(bytes.data() + at + frame, static_cast<std::streamsize>(bytes.size() - at - frame));
    out.close();
    if (!out)
        return false;
    std::filesystem::rename(partial, copy);
    return true;
}

// The mp3 at `path` joined to itself with cat, made once: two files, each with its ID3v2 tag
// and its Info tag, as an audiobook's chapters joined are.
bool MakeJoinedCopy(const std::string &path, const std::string &copy)
{
    if (std::filesystem::exists(copy))
        return true;
    const std::string partial = copy + ".partial.mp3";
    const std::string command =
            "cat " + Quoted(path) + " " + Quoted(path) + " > " + Quoted(partial);
    if (std::system(command.c_str()) != 0)
        return false;
    std::filesystem::rename(partial, copy);
    return true;
}

struct LongMp3
{
    std::string label;
    std::string path;
};

struct Memory
{
    double peakMiB = 0;
    double residentMiB = 0;
};

constexpr const char *OpenMemoryOption = "--open-memory";

// The memory of a fresh process of this program that opens `path` (nothing for an empty one): its
// peak while opening, and what stays resident once it is open (the frame index, libmpg123's
// state). A fresh process, not a fork, whose heap would already hold this one's freed memory.
Memory OpenMemory(const std::string &path)
{
    Memory memory;
    const std::string command = Quoted(std::filesystem::read_symlink("/proc/self/exe").string())
                                + " " + OpenMemoryOption + " " + Quoted(path);
    std::FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {std::nan(""), std::nan("")};
    if (std::fscanf(pipe, "%lf %lf", &memory.peakMiB, &memory.residentMiB) != 2)
        memory = {std::nan(""), std::nan("")};
    ::pclose(pipe);
    return memory;
}

// What OpenMemory() runs.
int PrintOpenMemory(const std::string &path)
{
    const auto decoder = path.empty() ? nullptr : OpenMpg123Decoder(path, nullptr);
    std::printf("%f %f\n", PeakMemoryMiB(), ResidentMiB());
    return 0;
}

// The mp3 open against the walk over its frame headers, for files of different lengths, each
// a median of rounds that alternate between the two so both meet the same machine, and the
// memory an open file holds. The slopes are taken between the first two files, `hours` apart
// (none for 0).
void CompareOpenWithWalk(const std::vector<LongMp3> &files, int hours)
{
    std::printf("\nmp3 open (exact length, ready to seek) against a walk over the frame headers, "
                "medians of 7 alternating rounds; the memory of a process that opened the file "
                "(its peak while opening, and what it holds once open), above one that opens "
                "nothing:\n\n");
    std::printf("%-18s %10s %10s %10s %12s %9s %9s  %s\n", "file", "walk ms", "open ms",
                "open/walk", "frames", "peak MiB", "held MiB", "length from");
    std::vector<double> walks;
    std::vector<double> opens;
    std::vector<Memory> memory;
    for (const LongMp3 &file : files) {
        std::vector<double> walk;
        std::vector<double> open;
        std::int64_t frames = 0;
        MpegLengthFrom from = MpegLengthFrom::FullScan;
        for (int round = 0; round < 8; ++round) {
            auto start = Clock::now();
            frames = WalkFrameHeaders(file.path);
            const double walkMs = MillisecondsSince(start);
            start = Clock::now();
            const auto decoder = OpenMpg123Decoder(file.path, &from);
            const double openMs = MillisecondsSince(start);
            if (round > 0) { // the first warms the cache
                walk.push_back(walkMs);
                open.push_back(openMs);
            }
        }
        walks.push_back(Median(walk));
        opens.push_back(Median(open));
        const Memory empty = OpenMemory("");
        Memory used = OpenMemory(file.path);
        used.peakMiB -= empty.peakMiB;
        used.residentMiB -= empty.residentMiB;
        memory.push_back(used);
        const char *source = from == MpegLengthFrom::InfoTag     ? "Info tag, walk agrees"
                             : from == MpegLengthFrom::FrameWalk ? "walk"
                                                                 : "full scan";
        std::printf("%-18s %10.1f %10.1f %10.2f %12lld %9.2f %9.2f  %s\n", file.label.c_str(),
                    walks.back(), opens.back(), opens.back() / walks.back(),
                    static_cast<long long>(frames), used.peakMiB, used.residentMiB, source);
    }
    if (files.size() >= 2 && hours > 0) {
        const double walkSlope = (walks[1] - walks[0]) / hours;
        const double openSlope = (opens[1] - opens[0]) / hours;
        std::printf("%-18s %10.1f %10.1f %10.2f %12s %9.2f %9.2f   (per hour, %s to %s: ms, "
                    "MiB)\n",
                    "slope", walkSlope, openSlope, openSlope / walkSlope, "",
                    (memory[1].peakMiB - memory[0].peakMiB) / hours,
                    (memory[1].residentMiB - memory[0].residentMiB) / hours, files[0].label.c_str(),
                    files[1].label.c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], OpenMemoryOption) == 0)
        return PrintOpenMemory(argc > 2 ? argv[2] : "");
    if (argc > 1 && std::strcmp(argv[1], sulmarix::bench::OpenedMemoryOption) == 0)
        return sulmarix::bench::PrintOpenedMemory(argc > 2 ? argv[2] : "");
    if (argc > 1 && std::strcmp(argv[1], "--memory") == 0) {
        sulmarix::bench::PrintMemoryTable(argc > 2 ? argv[2] : "");
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--ogg") == 0) {
        sulmarix::bench::PrintOggTable(false);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--adts") == 0) {
        sulmarix::bench::PrintAdtsTable(false);
        return 0;
    }
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (argc > 1 && std::strcmp(argv[1], "--m4b") == 0) {
        sulmarix::bench::PrintMp4Table(false);
        return 0;
    }
    const bool openOnly = argc > 1 && std::strcmp(argv[1], "--mp3-open") == 0;
    const std::filesystem::path data = SULMARIX_BENCH_DATA_DIR;
    if (openOnly) {
        std::filesystem::create_directories(data);
        const std::string book = (data / "audiobook-3h-cbr128.mp3").string();
        const std::string joined = (data / "audiobook-3h-cbr128-twice.mp3").string();
        const std::string untagged = (data / "audiobook-3h-cbr128-notag.mp3").string();
        if (!MakeLongMp3(book, 3) || !MakeJoinedCopy(book, joined)
            || !MakeUntaggedCopy(book, untagged)) {
            std::printf("Could not make the three-hour mp3s.\n");
            return 1;
        }
        // The ten-hour file too where an earlier full run made it.
        const std::string tenHours = (data / "audiobook-10h-cbr128.mp3").string();
        if (std::filesystem::exists(tenHours))
            CompareOpenWithWalk({{"3 h", book},
                                 {"10 h", tenHours},
                                 {"3 h, no Info tag", untagged},
                                 {"3 h + 3 h joined", joined}},
                                7);
        else
            CompareOpenWithWalk(
                    {{"3 h", book}, {"3 h, no Info tag", untagged}, {"3 h + 3 h joined", joined}},
                    0);
        return 0;
    }
    std::vector<std::pair<Case, double>> cases;

    if (!quick) {
        static Audiobook book;
        if (!MakeAudiobook(book)) {
            std::printf("Could not make the three-hour mp3.\n");
            return 1;
        }
        const double probe = FfprobeSeconds(book.path);
        const auto reference = [] {
            return book.windows;
        };
        const auto noSecond = [](std::int64_t, int) {
            return -1;
        };
        const std::int64_t truth = AudiobookSeconds * AudiobookRate;
        cases.push_back({{"3h mp3 (OpenDecoder)", book.path, OpenDecoder, truth, book.positions,
                          reference, noSecond},
                         probe});
        const Opener ffmpeg = [](const std::string &path) {
            return OpenFfmpegDecoder(path);
        };
        cases.push_back({{"3h mp3 (FFmpeg, compare)", book.path, ffmpeg, truth, book.positions,
                          reference, noSecond},
                         probe});
    }

    for (const char *name : LadderFiles) {
        const std::string path = FixturePath(name);
        // Rates are known only after opening; positions are fractions of the ladder.
        const int rate = OpenDecoder(path)->sampleRate();
        const std::int64_t r = rate;
        std::vector<std::int64_t> positions = {0,
                                               r / 3,
                                               6 * r,
                                               6 * r + 12345,
                                               9 * r + r / 2,
                                               11 * r + r / 4,
                                               12 * r - 2 * static_cast<std::int64_t>(Window)};
        const auto reference = [path, positions] {
            return StraightWindows(path, positions);
        };
        const auto second = [](std::int64_t frame, int sampleRate) {
            // Only where the window lies well inside one second (an untagged mp3 starts up to
            // 1105 frames late).
            const std::int64_t into = frame % sampleRate;
            return into > sampleRate / 20
                                   && into + static_cast<std::int64_t>(Window) + 1200 < sampleRate
                           ? LadderSecondOfFrame(frame, sampleRate)
                           : -1;
        };
        cases.push_back(
                {{name, path, OpenDecoder, LadderFrames(rate), positions, reference, second},
                 FfprobeSeconds(path)});
    }

    std::printf(
            "Times are medians of three opens and of the seeks (each seek + the first %zu "
            "frames); \"max diff\" is the largest sample difference against a straight "
            "decode; \"misplaced\" counts windows that match the straight decode best somewhere "
            "else, or are not in the ladder's right second.\n\n",
            Window);
    PrintHeader();
    for (const auto &[item, probe] : cases)
        Print(item, RunApart(item), probe);
    sulmarix::bench::PrintOggTable(quick);
    sulmarix::bench::PrintMp4Table(quick);
    sulmarix::bench::PrintAdtsTable(quick);

    if (!quick) {
        const std::string tenHours =
                (std::filesystem::path(SULMARIX_BENCH_DATA_DIR) / "audiobook-10h-cbr128.mp3")
                        .string();
        if (!MakeLongMp3(tenHours, 10)) {
            std::printf("Could not make the ten-hour mp3.\n");
            return 1;
        }
        const std::string untagged =
                (std::filesystem::path(SULMARIX_BENCH_DATA_DIR) / "audiobook-3h-cbr128-notag.mp3")
                        .string();
        if (!MakeUntaggedCopy(cases.front().first.path, untagged)) {
            std::printf("Could not make the untagged three-hour mp3.\n");
            return 1;
        }
        const std::string joined =
                (std::filesystem::path(SULMARIX_BENCH_DATA_DIR) / "audiobook-3h-cbr128-twice.mp3")
                        .string();
        if (!MakeJoinedCopy(cases.front().first.path, joined)) {
            std::printf("Could not make the joined six-hour mp3.\n");
            return 1;
        }
        CompareOpenWithWalk({{"3 h", cases.front().first.path},
                             {"10 h", tenHours},
                             {"3 h, no Info tag", untagged},
                             {"3 h + 3 h joined", joined}},
                            7);
        sulmarix::bench::PrintMemoryTable();
    }
    return 0;
}
