#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sulmarix::test {

// A device that goes away: SDL's disk driver writing into a named pipe whose reader keeps what
// it reads, then closes the pipe. The next write fails, and SDL takes its device-removed path,
// as it does when a sound server goes away.
class VanishingDevice
{
public:
    // Closes after `bytes`, or with 0 when vanish() is called.
    VanishingDevice(std::filesystem::path fifo, std::size_t bytes)
        : fifo_(std::move(fifo))
        , limit_(bytes)
    {
        if (mkfifo(fifo_.c_str(), 0600) != 0)
            throw std::runtime_error("cannot make a named pipe");
        thread_ = std::thread([this] { read(); });
    }
    ~VanishingDevice()
    {
        vanish();
        if (!opened_.load()) {
            // Nobody opened the pipe for writing: end the reader's wait for one.
            const int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
        }
        thread_.join();
    }
    VanishingDevice(const VanishingDevice &) = delete;
    VanishingDevice &operator=(const VanishingDevice &) = delete;

    void vanish() { vanish_.store(true); }
    bool gone() const { return gone_.load(); }
    // What was read before the pipe closed; once gone().
    std::vector<float> samples() const
    {
        std::vector<float> out(bytes_.size() / sizeof(float));
        std::memcpy(out.data(), bytes_.data(), out.size() * sizeof(float));
        return out;
    }

private:
    void read()
    {
        const int fd = open(fifo_.c_str(), O_RDONLY);
        opened_.store(true);
        char buffer[4096];
        while (fd >= 0 && !vanish_.load() && (limit_ == 0 || bytes_.size() < limit_)) {
            const std::size_t want =
                    limit_ == 0 ? sizeof buffer : std::min(sizeof buffer, limit_ - bytes_.size());
            const ssize_t got = ::read(fd, buffer, want);
            if (got <= 0)
                break;
            bytes_.insert(bytes_.end(), buffer, buffer + got);
        }
        if (fd >= 0)
            close(fd);
        gone_.store(true);
    }

    std::filesystem::path fifo_;
    std::size_t limit_;
    std::vector<char> bytes_;
    std::atomic<bool> opened_{false};
    std::atomic<bool> vanish_{false};
    std::atomic<bool> gone_{false};
    std::thread thread_;
};

} // namespace sulmarix::test
