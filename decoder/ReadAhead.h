#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sulmarix {

// Reads an open file through a block in memory, for a decoder that reads it front to back in
// small pieces. The first read at a new place (an open, a seek) reads a small block, so that
// seeking about (a bisection, an open's probing) costs only small reads. A read that goes on
// where the last one ended and finds nothing in memory reads the next block at the full size, which
// the decoder sets to a few seconds of the file once it knows the file's bytes per second: what is
// about to play is then in memory seconds before it is decoded, and is not lost to a page cache
// that is dropped.
class ReadAhead
{
public:
    static constexpr std::size_t FirstBlockBytes = 64 * 1024;
    static constexpr std::size_t MaximumBlockBytes = 8 << 20;
    // What a block ahead holds, in seconds of sound.
    static constexpr double AheadSeconds = 2.0;

    explicit ReadAhead(int descriptor)
        : descriptor_(descriptor)
    { }

    // The block ahead for a file of `bytes` that plays `seconds`: AheadSeconds of it, kept
    // between FirstBlockBytes and MaximumBlockBytes.
    static std::size_t BlockFor(std::int64_t bytes, double seconds);
    void setAheadBytes(std::size_t bytes);

    // Up to `size` bytes at `offset`; fewer at the end of the file; -1 (errno set) where nothing
    // could be read for an error.
    std::int64_t read(std::int64_t offset, unsigned char *out, std::size_t size);

private:
    int descriptor_;
    std::size_t aheadBytes_ = FirstBlockBytes;
    std::unique_ptr<unsigned char[]> block_;
    std::size_t capacity_ = 0;
    std::int64_t start_ = 0; // where block_ begins in the file
    std::size_t fill_ = 0;
    std::int64_t next_ = -1; // where the last read ended
};

} // namespace sulmarix
