#pragma once

// Ogg files as bytes, for the tests that remake fixtures page by page. Written here from the
// format, apart from the decoder's own page reading, so that a fault there cannot hide in the
// files the tests make.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace sulmarix::test {

// The whole file's bytes; empty when it cannot be read.
inline std::vector<unsigned char> FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes `bytes` as the whole of the file at `path`.
inline void WriteBytes(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
}

// The pages from the start of the bytes, as offsets and sizes (header, lacing and body), one
// after the other while a page header fits.
inline std::vector<std::pair<std::size_t, std::size_t>>
OggPages(const std::vector<unsigned char> &bytes)
{
    std::vector<std::pair<std::size_t, std::size_t>> pages;
    for (std::size_t at = 0; at + 27 <= bytes.size();) {
        const std::size_t segments = bytes[at + 26];
        std::size_t size = 27 + segments;
        for (std::size_t i = 0; i < segments && at + 27 + i < bytes.size(); ++i)
            size += bytes[at + 27 + i];
        pages.emplace_back(at, size);
        at += size;
    }
    return pages;
}

// Sets the checksum of the page of `size` bytes at `at`: the CRC over the page with its
// checksum field zero.
inline void SetOggPageChecksum(std::vector<unsigned char> &bytes, std::size_t at, std::size_t size)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + 22 + i] = 0;
    std::uint32_t crc = 0;
    for (std::size_t i = at; i < at + size; ++i) {
        crc ^= std::uint32_t{bytes[i]} << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    for (std::size_t i = 0; i < 4; ++i, crc >>= 8)
        bytes[at + 22 + i] = static_cast<unsigned char>(crc & 0xffu);
}

} // namespace sulmarix::test
