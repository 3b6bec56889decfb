#pragma once

#include "decoder/Decoder.h"
#include "tests/decoder/ReadFrames.h"
#include "tests/fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace sulmarix::test {

// The whole file's bytes; empty when it cannot be read.
inline std::vector<char> Bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `bytes` as the whole of the file at `path`.
inline void Write(const std::string &path, const std::vector<char> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `size` bytes of noise, the same every run for a seed: bytes no encoder writes, as a broken
// download leaves.
inline std::vector<char> Noise(std::size_t size, std::uint32_t seed)
{
    std::vector<char> noise(size);
    for (char &byte : noise) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return noise;
}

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

// Where `ours` (frames from `at`) matches the reference best, shifting it up to `radius` frames,
// and the largest difference there.
inline std::pair<std::int64_t, float> BestAlignment(const std::vector<float> &ours,
                                                    const std::vector<float> &reference,
                                                    std::int64_t at, std::size_t channels,
                                                    std::int64_t radius)
{
    const auto frames = static_cast<std::int64_t>(ours.size() / channels);
    const auto total = static_cast<std::int64_t>(reference.size() / channels);
    std::pair<std::int64_t, float> best{0, INFINITY};
    for (std::int64_t shift = -radius; shift <= radius; ++shift) {
        float worst = 0;
        std::int64_t compared = 0;
        for (std::int64_t i = 0; i < frames && worst < best.second; ++i) {
            const std::int64_t j = at + i + shift;
            if (j < 0 || j >= total)
                continue;
            ++compared;
            for (std::size_t c = 0; c < channels; ++c)
                worst = std::max(worst,
                                 std::abs(ours[static_cast<std::size_t>(i) * channels + c]
                                          - reference[static_cast<std::size_t>(j) * channels + c]));
        }
        if (compared > frames / 2 && worst < best.second)
            best = {shift, worst};
    }
    return best;
}

// The shift up to `radius` frames at which `ours` (frames from `at`) differs least from the
// reference in the sum of squares: the place of a window whose samples are not all the
// reference's (a codec's noise, where the largest difference says little).
inline std::int64_t LeastSquaresShift(const std::vector<float> &ours,
                                      const std::vector<float> &reference, std::int64_t at,
                                      std::size_t channels, std::int64_t radius)
{
    const auto frames = static_cast<std::int64_t>(ours.size() / channels);
    const auto total = static_cast<std::int64_t>(reference.size() / channels);
    std::int64_t best = 0;
    double bestMean = std::numeric_limits<double>::infinity();
    for (std::int64_t shift = -radius; shift <= radius; ++shift) {
        double sum = 0;
        std::int64_t compared = 0;
        for (std::int64_t i = 0; i < frames; ++i) {
            const std::int64_t j = at + i + shift;
            if (j < 0 || j >= total)
                continue;
            ++compared;
            for (std::size_t c = 0; c < channels; ++c) {
                const double d = static_cast<double>(
                        ours[static_cast<std::size_t>(i) * channels + c]
                        - reference[static_cast<std::size_t>(j) * channels + c]);
                sum += d * d;
            }
        }
        if (compared > frames / 2 && sum / static_cast<double>(compared) < bestMean) {
            bestMean = sum / static_cast<double>(compared);
            best = shift;
        }
    }
    return best;
}

// The file's path quoted for the shell.
inline std::string ShellQuoted(const std::string &path)
{
    std::string quoted = "'";
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What `command` writes, read as interleaved floats; empty when it fails.
inline std::vector<float> FloatsFrom(const std::string &command)
{
    std::vector<float> samples;
    std::FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return samples;
    float buffer[4096];
    for (;;) {
        const std::size_t got = std::fread(buffer, sizeof(float), 4096, pipe);
        samples.insert(samples.end(), buffer, buffer + got);
        if (got < 4096)
            break;
    }
    if (::pclose(pipe) != 0)
        samples.clear();
    return samples;
}

// FFmpeg's own straight decode of the file, by its command-line tool, as interleaved floats at
// the file's rate and channel count; empty when it cannot decode the file.
inline std::vector<float> FfmpegStraightDecode(const std::string &path)
{
    return FloatsFrom(std::string(SULMARIX_FFMPEG_PATH) + " -nostdin -v error -i "
                      + ShellQuoted(path) + " -f f32le -");
}

#ifdef SULMARIX_SOX_PATH
// sox's straight decode of the file, likewise: the other decoder recordings are made and played
// with, with its own ADPCM and GSM decoders.
inline std::vector<float> SoxStraightDecode(const std::string &path)
{
    return FloatsFrom(std::string(SULMARIX_SOX_PATH) + " -V1 " + ShellQuoted(path) + " -t f32 -");
}
#endif

} // namespace sulmarix::test
