// Dropouts under load: fragments played as the exercise plays them (a seek to a random place,
// then a few seconds of sound) from a file on disk, first on a quiet machine, then beside busy
// loops on every core, a disk writer that writes and syncs a large file over and over, and (as
// root) the page cache dropped before every seek, so that the reads after a seek go to a busy
// disk; then with the disk stalled for a whole second at a random moment 20 ms to 1 s after each
// seek (every read of the file in that second waits for its end: this program stands in for the
// system's pread and read). Prints, for each, the fragments that had a dropout, the dropouts, and
// the time from seek + play to the first sample handed out.
//
// Usage: player_load_bench [FILE [FRAGMENTS]]   (without FILE: a 10-minute 44.1 kHz stereo WAV
// made in a temporary folder, the format with the most bytes per second; 12 fragments each)
// The output is SDL's dummy driver unless SDL_AUDIODRIVER names another; the writer writes
// into the temporary folder (TMPDIR), up to 1 GiB at a time.
#include "player/SoundPlayer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The stalled second: the file (its inode) and when the stall begins, in steady-clock
// nanoseconds; no stall while stallInode is 0.
std::atomic<ino_t> stallInode{0};
std::atomic<std::int64_t> stallFrom{0};
constexpr std::chrono::seconds StallLength{1};

std::int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
}

// A read of the stalled file within the stalled second waits for the second to end.
void WaitOutStall(int descriptor)
{
    const ino_t inode = stallInode.load();
    if (inode == 0)
        return;
    struct stat info
    { };
    if (::fstat(descriptor, &info) != 0 || info.st_ino != inode)
        return;
    const std::int64_t from = stallFrom.load();
    const std::int64_t until =
            from + std::chrono::duration_cast<std::chrono::nanoseconds>(StallLength).count();
    const std::int64_t now = Now();
    if (now >= from && now < until)
        std::this_thread::sleep_for(std::chrono::nanoseconds(until - now));
}

} // namespace

// The system's pread and read, stood in for in the whole process (the program exports it, so that
// the decoder modules' calls come here too).
extern "C" ssize_t pread(int descriptor, void *out, std::size_t size, off_t offset)
{
    WaitOutStall(descriptor);
    return ::syscall(SYS_pread64, descriptor, out, size, offset);
}
extern "C" ssize_t pread64(int descriptor, void *out, std::size_t size, off_t offset)
{
    return pread(descriptor, out, size, offset);
}
extern "C" ssize_t read(int descriptor, void *out, std::size_t size)
{
    WaitOutStall(descriptor);
    return ::syscall(SYS_read, descriptor, out, size);
}

namespace {

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void PutLe(std::ofstream &out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A 16-bit stereo WAV of a slowly gliding tone.
void WriteWav(const std::filesystem::path &path, int seconds)
{
    constexpr int Rate = 44100;
    const auto frames = static_cast<std::uint32_t>(Rate * seconds);
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    PutLe(out, 36 + frames * 4, 4);
    out.write("WAVEfmt ", 8);
    PutLe(out, 16, 4);
    PutLe(out, 1, 2);
    PutLe(out, 2, 2);
    PutLe(out, Rate, 4);
    PutLe(out, Rate * 4, 4);
    PutLe(out, 4, 2);
    PutLe(out, 16, 2);
    out.write("data", 4);
    PutLe(out, frames * 4, 4);
    std::vector<char> block(Rate * 4);
    double phase = 0;
    for (int s = 0; s < seconds; ++s) {
        const double step = 2.0 * 3.141592653589793 * (300.0 + s % 60 * 10.0) / Rate;
        for (int i = 0; i < Rate; ++i) {
            const auto v = static_cast<std::int16_t>(8000.0 * std::sin(phase));
            phase += step;
            std::memcpy(&block[static_cast<std::size_t>(i) * 4], &v, 2);
            std::memcpy(&block[static_cast<std::size_t>(i) * 4 + 2], &v, 2);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

// Busy loops on every core, a disk writer that syncs, and the page cache dropped on demand.
class Load
{
public:
    explicit Load(const std::filesystem::path &folder)
        : file_(folder / "writer.bin")
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
            threads_.emplace_back([this] {
                volatile std::uint64_t x = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    x = x + 1;
            });
        threads_.emplace_back([this] { write(); });
    }
    ~Load()
    {
        stop_.store(true);
        for (std::thread &t : threads_)
            t.join();
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
    }
    Load(const Load &) = delete;
    Load &operator=(const Load &) = delete;

    // Drops the clean page cache; false when not allowed (not root).
    static bool DropPageCache()
    {
        ::sync();
        std::ofstream drop("/proc/sys/vm/drop_caches");
        drop << "1\n";
        drop.flush();
        return static_cast<bool>(drop);
    }

private:
    void write()
    {
        std::vector<char> block(std::size_t{4} << 20, 'x');
        while (!stop_.load()) {
            const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0)
                return;
            // Up to 1 GiB, then a sync of it all.
            for (int i = 0; i < 256 && !stop_.load(); ++i)
                if (::write(fd, block.data(), block.size()) < 0)
                    break;
            ::fsync(fd);
            ::close(fd);
        }
    }

    std::filesystem::path file_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

struct Figures
{
    int fragments = 0;
    int broken = 0; // fragments with at least one dropout
    std::int64_t dropouts = 0;
    std::vector<double> first; // seek + play -> first sample, ms
};

Figures PlayFragments(sulmarix::SoundPlayer &player, int fragments, bool dropCache, bool stall,
                      std::mt19937 &random)
{
    Figures figures;
    const std::int64_t length = player.length();
    for (int i = 0; i < fragments; ++i) {
        if (dropCache)
            Load::DropPageCache();
        const auto at = static_cast<std::int64_t>(random() % static_cast<unsigned>(length - 5000));
        const std::int64_t dropped = player.dropouts();
        const std::int64_t handed = player.framesHandedToOutput();
        const auto t0 = Clock::now();
        if (stall)
            stallFrom.store(Now() + 20'000'000
                            + static_cast<std::int64_t>(random() % 980) * 1'000'000);
        player.seek(at);
        player.play();
        while (player.framesHandedToOutput() == handed)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        figures.first.push_back(Ms(Clock::now() - t0));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        player.stop();
        const std::int64_t count = player.dropouts() - dropped;
        ++figures.fragments;
        figures.broken += count > 0 ? 1 : 0;
        figures.dropouts += count;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return figures;
}

void Print(const char *what, Figures figures)
{
    std::sort(figures.first.begin(), figures.first.end());
    std::printf("%-52s %3d of %3d %9lld %10.2f %10.2f\n", what, figures.broken, figures.fragments,
                static_cast<long long>(figures.dropouts), figures.first[figures.first.size() / 2],
                figures.first.back());
}

// A private temporary folder, removed with what is in it.
class Folder
{
public:
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sulmarix-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace

int main(int argc, char **argv)
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const Folder folder;
    std::string path = argc > 1 ? argv[1] : "";
    const int fragments = argc > 2 ? std::max(1, std::atoi(argv[2])) : 12;
    if (path.empty()) {
        path = (folder.path() / "long.wav").string();
        WriteWav(path, 600);
    }
    sulmarix::SoundPlayer player;
    player.setFileName(path);
    player.setAutoDeviceType();
    player.open();
    std::mt19937 random(15);
    const bool root = Load::DropPageCache();
    std::printf("file: %s (%lld ms), output driver %s, %u cores, page cache %s\n", path.c_str(),
                static_cast<long long>(player.length()), std::getenv("SDL_AUDIODRIVER"),
                std::thread::hardware_concurrency(),
                root ? "dropped before every seek under load" : "not dropped (not root)");
    std::printf("\n%-52s %10s %9s %10s %10s\n", "3-second fragments", "broken", "dropouts",
                "first ms", "max ms");
    const Figures quiet = PlayFragments(player, fragments, false, false, random);
    Figures loaded;
    {
        const Load load(folder.path());
        std::this_thread::sleep_for(std::chrono::seconds(2));
        loaded = PlayFragments(player, fragments, root, false, random);
    }
    struct stat info
    { };
    ::stat(path.c_str(), &info);
    stallInode.store(info.st_ino);
    const Figures stalled = PlayFragments(player, fragments, false, true, random);
    stallInode.store(0);
    Print("quiet machine", quiet);
    Print("busy loops on every core + disk writer syncing 1 GiB", loaded);
    Print("a 1-s disk stall 20 ms to 1 s after each seek", stalled);
    return 0;
}
