#pragma once

#include "decoder/Decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace sulmarix::testing {

// Every frame of the stream from the current position, read in chunks of `chunk` frames.
inline std::vector<float> ReadToEnd(Decoder &decoder, std::size_t chunk = 1000)
{
    const auto channels = static_cast<std::size_t>(decoder.channels());
    std::vector<float> all;
    std::vector<float> buffer(chunk * channels);
    // Bounded, so a decoder that never ends fails instead of hanging.
    const auto limit = static_cast<std::size_t>(decoder.lengthFrames()) + 10 * chunk;
    for (;;) {
        const std::size_t got = decoder.read(buffer.data(), chunk);
        if (got == 0 || got > chunk)
            break;
        all.insert(all.end(), buffer.begin(),
                   buffer.begin() + static_cast<std::ptrdiff_t>(got * channels));
        if (all.size() / channels > limit)
            break;
    }
    return all;
}

// A folder of its own for one test, removed afterwards.
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sulmarix-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder");
        path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

} // namespace sulmarix::testing
