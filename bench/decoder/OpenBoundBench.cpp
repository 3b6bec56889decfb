// How long opening takes for files that are no sound or hold junk past their sound, against a
// valid file of the same size: the time of each open (the shortest of three), what it ended in,
// and the ratio to the valid file. Sparse files of up to 2 GB in a temporary folder, removed
// afterwards.
//
//   open_bound_bench

#include "decoder/Decoder.h"
#include "error/Error.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/TempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace sulmarix;
using namespace sulmarix::test;

namespace {

// The first `bytes` bytes of a fixture. A shorter fixture gives what it has, because the string is
// cut to the count actually read.
std::string Prefix(const std::string &fixture, std::size_t bytes)
{
    std::ifstream in(FixturePath(fixture), std::ios::binary);
    std::string head(bytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(bytes));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

// Writes `head` and extends the file to `size`; the added part reads as zeros and takes no disk
// space where the file system supports holes. The stream is a temporary, closed at the end of its
// statement, so the head is written out before the resize.
std::string Sparse(const std::filesystem::path &folder, const std::string &name,
                   const std::string &head, std::uintmax_t size)
{
    std::string path = (folder / name).string();
    std::ofstream(path, std::ios::binary) << head;
    std::filesystem::resize_file(path, size);
    return path;
}

// A WAV of exactly `size` bytes with silence as its sound. It takes the fixture's first 36 bytes,
// which must be the RIFF head (12) and a format chunk of 24, and adds a data chunk head to make
// 44.
std::string ValidWav(const std::filesystem::path &folder, std::uintmax_t size)
{
    std::string header = Prefix("ladder.wav", 36) + "data    ";
    // Stores the low 32 bits, lowest byte first, as WAV sizes are. For 5 MB the value at 4 is
    // 5242872, stored as F8 FF 4F 00.
    const auto put = [&](std::size_t at, std::uint64_t value) {
        for (std::size_t i = 0; i < 4; ++i, value >>= 8)
            header[at + i] = static_cast<char>(value & 0xffu);
    };
    put(4, size - 8);
    put(40, size - 44);
    return Sparse(folder, "valid.wav", header, size);
}

// The time starts far above any real one so that the first open replaces it.
struct Outcome
{
    double ms = 1e18;
    std::string what;
};

// Opens the file three times and keeps the shortest time, with the text of the last attempt. A
// failed open is timed like a successful one; for the latter, closing the decoder is included, as
// it ends with the try block.
Outcome Open(const std::string &path)
{
    Outcome outcome;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        try {
            auto decoder = OpenDecoder(path);
            outcome.what = "opened, " + std::to_string(decoder->lengthFrames()) + " frames";
        } catch (const Error &error) {
            const std::string message = error.what();
            // Keeps what follows the last ": ", so "a: b: c" becomes "c"; the 2 steps over the
            // colon and the space.
            const auto colon = message.rfind(": ");
            outcome.what = colon == std::string::npos ? message : message.substr(colon + 2);
        }
        outcome.ms = std::min(outcome.ms, std::chrono::duration<double, std::milli>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count());
    }
    return outcome;
}

} // namespace

int main()
{
    const TempFolder temporary;
    const std::filesystem::path &folder = temporary.path();
    constexpr std::uintmax_t MB = 1 << 20;
    // The file is made by a function called when its turn comes, so the large files do not all
    // exist at once.
    struct Case
    {
        const char *label;
        std::function<std::string()> make;
    };
    const Case cases[] = {
            {"named pipe .mp3",
             [&] {
                 // Opening a pipe for reading normally waits for a writer, and there is none here,
                 // so this case shows whether the open comes back at all.
                 std::string path = (folder / "pipe.mp3").string();
                 ::mkfifo(path.c_str(), 0600);
                 return path;
             }},
            {"zeros .wav 5 MB",
             [&] {
                 return Sparse(folder, "z.wav", "", 5 * MB);
             }},
            {"zeros .wav 100 MB",
             [&] {
                 return Sparse(folder, "z.wav", "", 100 * MB);
             }},
            {"zeros .wav 2 GB",
             [&] {
                 return Sparse(folder, "z.wav", "", 2048 * MB);
             }},
            {"zeros .mp3 5 MB",
             [&] {
                 return Sparse(folder, "z.mp3", "", 5 * MB);
             }},
            {"zeros .mp3 2 GB",
             [&] {
                 return Sparse(folder, "z.mp3", "", 2048 * MB);
             }},
            {"ID3 tag, zeros .mp3 2 GB",
             [&] {
                 // Ten bytes are the length of an ID3v2 header, so even the body of the tag is
                 // zeros.
                 return Sparse(folder, "t.mp3", Prefix("ladder-cbr.mp3", 10), 2048 * MB);
             }},
            {"wav, no data chunk 2 GB",
             [&] {
                 // The 36 bytes stop just before the data chunk, so zeros stand where the next
                 // chunk's head would be.
                 return Sparse(folder, "h.wav", Prefix("ladder.wav", 36), 2048 * MB);
             }},
            {"flac frames, zeros 2 GB",
             [&] {
                 return Sparse(folder, "f.flac", Prefix("ladder.flac", 20000), 2048 * MB);
             }},
            {"mkv sound, zeros 2 GB",
             [&] {
                 return Sparse(folder, "m.mkv", Prefix("ladder.mkv", 40000), 2048 * MB);
             }},
            {"mp3 sound, zeros 2 GB",
             [&] {
                 return Sparse(folder, "m.mp3", Prefix("ladder-cbr.mp3", 40000), 2048 * MB);
             }},
            // Noise passes for MPEG audio frames now and then: libmpg123 alone reads it all.
            {"mp3 sound, noise 256 MB",
             [&] {
                 std::string path = (folder / "n.mp3").string();
                 std::ofstream out(path, std::ios::binary);
                 out << Prefix("ladder-cbr.mp3", 40000);
                 std::vector<char> noise(MB);
                 std::uint32_t seed = 1;
                 for (int block = 0; block < 256; ++block) {
                     for (char &byte : noise) {
                         seed = seed * 1664525u + 1013904223u;
                         // The top eight bits are used because the low bits of such a generator
                         // repeat after short periods.
                         byte = static_cast<char>(seed >> 24);
                     }
                     out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
                 }
                 return path;
             }},
            {"video only .mp4",
             [&] {
                 return FixturePath("video-only.mp4");
             }},
            {"video only .mkv",
             [&] {
                 return FixturePath("video-only.mkv");
             }},
    };
    std::printf("%-26s %10s %10s %7s  %s\n", "file", "open ms", "valid ms", "ratio", "outcome");
    for (const Case &item : cases) {
        const std::string path = item.make();
        std::error_code noSize;
        // The pipe has no size to match and the video fixtures may be tiny, so the valid file is
        // at least 2 MB.
        std::uintmax_t size = std::filesystem::file_size(path, noSize);
        if (noSize || size < 2 * MB)
            size = 2 * MB;
        const Outcome bad = Open(path);
        // Made anew for each case at that case's size, so the ratio compares equal sizes wherever
        // the case has 2 MB or more.
        const std::string valid = ValidWav(folder, size);
        const Outcome reference = Open(valid);
        std::printf("%-26s %10.2f %10.2f %7.1f  %s\n", item.label, bad.ms, reference.ms,
                    bad.ms / reference.ms, bad.what.c_str());
        std::filesystem::remove(valid);
        // Only files inside the temporary folder are deleted; the video cases return the paths of
        // the fixtures themselves, which must stay.
        if (path.rfind(folder.string(), 0) == 0)
            std::filesystem::remove(path);
    }
    return 0;
}
