// The memory table of decoder_bench: for mp3, ADTS, m4b, Vorbis, Opus, FLAC and WAV files of 1, 10
// and 30 hours, the open (exact length, ready to seek) against the floor an open of the kind
// cannot go below, measured in the same run (medians of 7 alternating rounds), and the memory of a
// fresh process that opened the file above one that opened nothing: its peak while opening and
// what it holds once open. The last row of each kind is what one more hour adds (30 h less 1 h).
//
// The files are made once into bench-data/memory, the first time in a few minutes: an hour
// encoded from a tone, the longer ones that hour joined (mp3 and ADTS byte for byte, the others
// as one stream by FFmpeg's concat demuxer without re-encoding); the WAV files are a header and a
// sparse hole of silence.
//
// The floors: for mp3 and ADTS a walk over the frame headers (the least an exact length of a
// file without a trustworthy tag costs), for m4b reading its boxes up to the whole 'moov' (the
// sample tables), for the others reading the first and last 64 KiB (the headers and the last
// page or frame that give the length). The fixtures of the header formats come first, against
// reading their ends too.

#include "bench/decoder/MemoryBench.h"

#include "bench/decoder/BenchSupport.h"
#include "bench/decoder/HeaderWalks.h"

#include "decoder/Decoder.h"
#include "tests/fixtures/Fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace sulmarix::bench {

namespace {

constexpr std::array<int, 3> Hours = {1, 10, 30};

struct Kind
{
    const char *label;
    const char *extension;
    // The ffmpeg arguments that encode the hour from the tone (the input given before them).
    const char *encode;
    // Longer files: the hour's bytes repeated (else one stream through the concat demuxer).
    bool joinBytes;
    // The least an open of such a file reads: returns false when it could not.
    std::function<bool(const std::string &)> floor;
};

// The first and last 64 KiB of the file.
bool ReadEnds(const std::string &path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    std::vector<unsigned char> block(64 * 1024);
    const off_t size = ::lseek(descriptor, 0, SEEK_END);
    const bool read = ::pread(descriptor, block.data(), block.size(), 0) > 0
                      && ::pread(descriptor, block.data(), block.size(),
                                 std::max<off_t>(0, size - static_cast<off_t>(block.size())))
                                 > 0;
    ::close(descriptor);
    return read;
}

std::uint64_t BigEndian(const unsigned char *b, int bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | b[i];
    return value;
}

// The top-level boxes of an MP4 file up to its 'moov', which is read whole.
bool ReadMoov(const std::string &path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const off_t size = ::lseek(descriptor, 0, SEEK_END);
    off_t at = 0;
    bool found = false;
    while (at + 16 <= size) {
        unsigned char head[16];
        if (::pread(descriptor, head, sizeof head, at) != 16)
            break;
        std::uint64_t box = BigEndian(head, 4);
        if (box == 1)
            box = BigEndian(head + 8, 8);
        if (box < 8)
            break;
        if (std::string(reinterpret_cast<const char *>(head + 4), 4) == "moov") {
            std::vector<unsigned char> moov(box);
            found = ::pread(descriptor, moov.data(), moov.size(), at)
                    == static_cast<ssize_t>(moov.size());
            break;
        }
        at += static_cast<off_t>(box);
    }
    ::close(descriptor);
    return found;
}

const std::vector<Kind> &Kinds()
{
    static const std::vector<Kind> kinds = {
            {"mp3", "mp3", "-ac 1 -c:a libmp3lame -b:a 32k -write_xing 0 -id3v2_version 0", true,
             [](const std::string &path) {
                 return WalkFrameHeaders(path) > 0;
             }},
            {"ADTS", "aac", "-ac 1 -c:a aac -b:a 32k -f adts", true,
             [](const std::string &path) {
                 return WalkAdtsHeaders(path) > 0;
             }},
            {"m4b", "m4b", "-ac 1 -c:a aac -b:a 32k -f mp4", false, ReadMoov},
            {"Vorbis", "ogg", "-ac 1 -c:a libvorbis -q:a 0", false, ReadEnds},
            {"Opus", "opus", "-ac 1 -ar 48000 -c:a libopus -b:a 16k", false, ReadEnds},
            {"FLAC (8 kHz)", "flac", "-ac 1 -ar 8000 -c:a flac", false, ReadEnds},
            {"WAV (8 kHz)", "wav", "", false, ReadEnds},
    };
    return kinds;
}

bool Run(const std::string &command)
{
    return std::system(command.c_str()) == 0;
}

void LittleEndian(std::ofstream &out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A WAV file of `hours` of 16-bit mono silence at 8 kHz (30 h within the 4 GiB its header's
// sizes allow): its header, then a hole.
bool MakeWav(const std::string &path, int hours)
{
    constexpr std::uint32_t Rate = 8000;
    const std::uint64_t data = std::uint64_t{Rate} * 2 * 3600 * static_cast<std::uint64_t>(hours);
    if (data + 36 > 0xffffffffu)
        return false;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write("RIFF", 4);
        LittleEndian(out, static_cast<std::uint32_t>(data + 36), 4);
        out.write("WAVEfmt ", 8);
        LittleEndian(out, 16, 4);
        LittleEndian(out, 1, 2); // PCM
        LittleEndian(out, 1, 2);
        LittleEndian(out, Rate, 4);
        LittleEndian(out, Rate * 2, 4);
        LittleEndian(out, 2, 2);
        LittleEndian(out, 16, 2);
        out.write("data", 4);
        LittleEndian(out, static_cast<std::uint32_t>(data), 4);
        if (!out)
            return false;
    }
    std::filesystem::resize_file(path, 44 + data);
    return true;
}

// The file of `kind` that plays `hours`, made once.
std::string MakeFile(const Kind &kind, int hours)
{
    const std::filesystem::path folder = std::filesystem::path(SULMARIX_BENCH_DATA_DIR) / "memory";
    std::filesystem::create_directories(folder);
    const std::string name = std::to_string(hours) + "h." + kind.extension;
    std::string path = (folder / name).string();
    if (std::filesystem::exists(path))
        return path;
    std::printf("Making %s (once)...\n", name.c_str());
    std::fflush(stdout);
    const std::string partial = (folder / ("partial-" + name)).string();
    const std::string ffmpeg = std::string(SULMARIX_FFMPEG_PATH) + " -nostdin -v error -y ";
    bool made = false;
    if (std::string(kind.extension) == "wav") {
        made = MakeWav(partial, hours);
    } else if (hours == 1) {
        made = Run(ffmpeg + "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3600 "
                   + kind.encode + " " + Quoted(partial));
    } else {
        const std::string hour = MakeFile(kind, 1);
        if (kind.joinBytes) {
            std::string command = "cat";
            for (int i = 0; i < hours; ++i)
                command.append(" ").append(Quoted(hour));
            made = Run(command + " > " + Quoted(partial));
        } else {
            const std::string list = partial + ".txt";
            {
                std::ofstream out(list);
                for (int i = 0; i < hours; ++i)
                    out << "file " << Quoted(hour) << "\n";
            }
            const std::string format = std::string(kind.extension) == "m4b" ? "-f mp4 " : "";
            made = Run(ffmpeg + "-f concat -safe 0 -i " + Quoted(list) + " -c copy " + format
                       + Quoted(partial));
            std::filesystem::remove(list);
        }
    }
    if (!made) {
        std::filesystem::remove(partial);
        return {};
    }
    std::filesystem::rename(partial, path);
    return path;
}

struct Memory
{
    double peakMiB = std::nan("");
    double heldMiB = std::nan("");
};

// The memory of a fresh process of this program that opened `path` (nothing for an empty one).
// A fresh process, not a fork, whose heap would already hold this one's freed memory.
Memory OpenedMemory(const std::string &path)
{
    Memory memory;
    const std::string command = Quoted(std::filesystem::read_symlink("/proc/self/exe").string())
                                + " " + OpenedMemoryOption + " " + Quoted(path);
    std::FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return memory;
    if (std::fscanf(pipe, "%lf %lf", &memory.peakMiB, &memory.heldMiB) != 2)
        memory = {};
    ::pclose(pipe);
    return memory;
}

struct Figures
{
    double floorMs = 0;
    double openMs = 0;
    Memory memory;
    bool failed = false;
};

Figures Measure(const Kind &kind, const std::string &path, const Memory &empty)
{
    Figures figures;
    std::vector<double> floors;
    std::vector<double> opens;
    try {
        for (int round = 0; round < 8; ++round) {
            auto start = Clock::now();
            if (!kind.floor(path))
                figures.failed = true;
            const double floorMs = MillisecondsSince(start);
            start = Clock::now();
            const auto decoder = OpenDecoder(path);
            const double openMs = MillisecondsSince(start);
            if (round > 0) { // the first warms the cache
                floors.push_back(floorMs);
                opens.push_back(openMs);
            }
        }
    } catch (const std::exception &error) {
        std::printf("%-16s %s failed: %s\n", kind.label, path.c_str(), error.what());
        figures.failed = true;
        return figures;
    }
    figures.floorMs = Median(floors);
    figures.openMs = Median(opens);
    figures.memory = OpenedMemory(path);
    figures.memory.peakMiB -= empty.peakMiB;
    figures.memory.heldMiB -= empty.heldMiB;
    return figures;
}

} // namespace

int PrintOpenedMemory(const std::string &path)
{
    const auto decoder = path.empty() ? nullptr : OpenDecoder(path);
    std::printf("%f %f\n", PeakMemoryMiB(), ResidentMiB());
    return 0;
}

void PrintMemoryTable(const std::string &only)
{
    std::printf("\nOpen (exact length, ready to seek) against its floor, medians of 7 alternating "
                "rounds, and the memory of a process that opened the file (its peak while "
                "opening, and what it holds once open) above one that opens nothing; \"per "
                "hour\": 30 h less 1 h, over 29:\n\n");
    std::printf("%-16s %6s %10s %10s %10s %12s %9s %9s\n", "kind", "hours", "floor ms", "open ms",
                "open/floor", "open-floor ms", "peak MiB", "held MiB");
    const Memory empty = OpenedMemory("");
    // The fixtures of the header formats, 12 s each: their open against reading their ends.
    for (const char *name : {"ladder.wav", "ladder-mulaw.wav", "ladder.aiff"}) {
        if (!only.empty())
            break;
        const Kind header{name, "", "", false, ReadEnds};
        const Figures f = Measure(header, test::FixturePath(name), empty);
        if (!f.failed)
            std::printf("%-16s %6s %10.2f %10.2f %10.2f %12.2f %9.2f %9.2f\n", name, "12 s",
                        f.floorMs, f.openMs, f.openMs / f.floorMs, f.openMs - f.floorMs,
                        f.memory.peakMiB, f.memory.heldMiB);
    }
    for (const Kind &kind : Kinds()) {
        if (!only.empty() && only != kind.label)
            continue;
        std::vector<Figures> rows;
        for (const int hours : Hours) {
            const std::string path = MakeFile(kind, hours);
            if (path.empty()) {
                std::printf("%-16s %6d  (could not be made)\n", kind.label, hours);
                continue;
            }
            const Figures f = Measure(kind, path, empty);
            if (f.failed)
                continue;
            std::printf("%-16s %6d %10.2f %10.2f %10.2f %12.2f %9.2f %9.2f\n", kind.label, hours,
                        f.floorMs, f.openMs, f.openMs / f.floorMs, f.openMs - f.floorMs,
                        f.memory.peakMiB, f.memory.heldMiB);
            if (hours == Hours.front() || hours == Hours.back())
                rows.push_back(f);
        }
        if (rows.size() == 2) {
            const double span = Hours.back() - Hours.front();
            std::printf("%-16s %6s %10.3f %10.3f %10s %12.3f %9.3f %9.3f\n", kind.label, "/hour",
                        (rows[1].floorMs - rows[0].floorMs) / span,
                        (rows[1].openMs - rows[0].openMs) / span, "",
                        (rows[1].openMs - rows[1].floorMs - rows[0].openMs + rows[0].floorMs)
                                / span,
                        (rows[1].memory.peakMiB - rows[0].memory.peakMiB) / span,
                        (rows[1].memory.heldMiB - rows[0].memory.heldMiB) / span);
        }
    }
}

} // namespace sulmarix::bench
