// Opens, reads and seeks sound files made of the fuzzer's bytes, through OpenDecoder as the
// program does. The first byte picks the name the file is opened under (FFmpeg takes the
// extension as a hint); the rest is the file, held in memory.
//
// Crashes, sanitizer reports and hangs are findings. With SULMARIX_FUZZ_STRICT=1 in the
// environment, so is a decoder that breaks its contract: a length that cannot be played, a
// read that goes past the length, or damage listed out of order or outside what was read.

#include "decoder/Decoder.h"
#include "error/Error.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Extensions by the first byte's value modulo their count; fuzz/run.sh writes the seeds' first
// byte from the same list.
constexpr std::array<const char *, 8> Extensions = {"mp3", "wav", "ogg",  "flac",
                                                    "m4a", "mkv", "opus", "bin"};

// Frames read from one input at most, so a file that claims hours decodes in bounded time.
constexpr std::size_t MaxFramesRead = 1 << 18;

struct Input
{
    int fd = -1;
    std::vector<std::string> paths; // one per extension, each a link to the memory file
};

Input &TheInput()
{
    static Input input = [] {
        Input made;
        made.fd = ::memfd_create("sulmarix-fuzz", MFD_CLOEXEC);
        if (made.fd < 0)
            std::abort();
        std::string folder =
                (std::filesystem::temp_directory_path() / "sulmarix-fuzz-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr)
            std::abort();
        const std::string target = "/proc/self/fd/" + std::to_string(made.fd);
        for (const char *extension : Extensions) {
            const std::string path = folder + "/input." + extension;
            std::filesystem::create_symlink(target, path);
            made.paths.push_back(path);
        }
        return made;
    }();
    return input;
}

bool Strict()
{
    static const bool strict = [] {
        const char *value = std::getenv("SULMARIX_FUZZ_STRICT");
        return value != nullptr && std::string(value) == "1";
    }();
    return strict;
}

void Expect(bool holds)
{
    if (!holds && Strict())
        std::abort();
}

bool Replace(int fd, const std::uint8_t *data, std::size_t size)
{
    if (::ftruncate(fd, 0) != 0)
        return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

std::size_t ReadSome(sulmarix::Decoder &decoder, std::vector<float> &buffer, std::size_t frames)
{
    const auto channels = static_cast<std::size_t>(decoder.channels());
    const std::size_t chunk = buffer.size() / channels;
    std::size_t total = 0;
    while (total < frames) {
        const std::size_t want = std::min(chunk, frames - total);
        const std::size_t got = decoder.read(buffer.data(), want);
        if (got > want)
            std::abort(); // more than was asked for
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

// Whether the damage listed since the seek to `from` is in order, apart, and within the `read`
// frames read from there.
bool DamageWithin(const sulmarix::Decoder &decoder, std::int64_t from, std::size_t read)
{
    const std::int64_t to = from + static_cast<std::int64_t>(read);
    std::int64_t after = from;
    for (const sulmarix::FrameStretch &stretch : decoder.damageSinceSeek()) {
        if (stretch.from < after || stretch.to <= stretch.from || stretch.to > to)
            return false;
        after = stretch.to + 1; // neighbours are merged
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    Input &input = TheInput();
    if (!Replace(input.fd, data + 1, size - 1))
        return 0;
    const std::string &path = input.paths[data[0] % Extensions.size()];
    try {
        auto decoder = sulmarix::OpenDecoder(path);
        const int channels = decoder->channels();
        const std::int64_t length = decoder->lengthFrames();
        // Opened, then something a player can play.
        if (decoder->sampleRate() <= 0 || channels <= 0 || channels > 2 || length <= 0) {
            Expect(false);
            return 0;
        }
        std::vector<float> buffer(4096 * static_cast<std::size_t>(channels));
        std::size_t budget = MaxFramesRead;
        const std::size_t first = ReadSome(*decoder, buffer, std::min<std::size_t>(budget, 65536));
        Expect(static_cast<std::int64_t>(first) == std::min<std::int64_t>(length, 65536));
        Expect(DamageWithin(*decoder, 0, first));
        budget -= first;
        // Seeks to places the bytes choose, then to the edges.
        // (The byte's share of the length, in parts that cannot overflow.)
        const std::int64_t share = data[size - 1];
        const std::int64_t picks[] = {length / 2, length - 1, length,
                                      length / 255 * share + length % 255 * share / 255, 0};
        for (const std::int64_t at : picks) {
            decoder->seek(at);
            const std::size_t got = ReadSome(*decoder, buffer, std::min<std::size_t>(budget, 8192));
            Expect(static_cast<std::int64_t>(got) <= length - at);
            Expect(DamageWithin(*decoder, at, got));
            budget -= got;
        }
    } catch (const sulmarix::Error &) {
        // A refusal is an answer.
    }
    return 0;
}
