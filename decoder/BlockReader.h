#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sulmarix {

// The file in blocks of a fixed size, read as a walk over its frame headers moves forward: each
// look at a few bytes is an index into the block in memory, and a block is read only where the
// walk leaves the one before.
class BlockReader
{
public:
    BlockReader(int descriptor, std::int64_t size)
        : descriptor_(descriptor)
        , size_(size)
    { }
    BlockReader(const BlockReader &) = delete;
    BlockReader &operator=(const BlockReader &) = delete;

    std::int64_t size() const { return size_; }

    // Up to `count` bytes at `at`: fewer at the end of the file or where it cannot be read,
    // nullptr where there are none. `got` says how many.
    const unsigned char *bytes(std::int64_t at, std::size_t count, std::size_t &got)
    {
        if (inBlock(at, count)) {
            got = count;
            return block_.data() + (at - start_);
        }
        return read(at, count, got);
    }

    // `count` bytes at `at`, or nullptr when they are not all there.
    const unsigned char *bytes(std::int64_t at, std::size_t count)
    {
        if (inBlock(at, count))
            return block_.data() + (at - start_);
        std::size_t got = 0;
        const unsigned char *b = read(at, count, got);
        return got == count ? b : nullptr;
    }

private:
    bool inBlock(std::int64_t at, std::size_t count) const
    {
        return at >= start_ && at + static_cast<std::int64_t>(count) <= start_ + fill_;
    }
    // Reads the block that starts at `at` unless the bytes there up to the end of the file are
    // in the one held.
    const unsigned char *read(std::int64_t at, std::size_t count, std::size_t &got);

    // Small enough to stay in the processor's cache while the walk runs over it.
    std::array<unsigned char, 256 * 1024> block_{};
    int descriptor_;
    std::int64_t size_;
    std::int64_t start_ = 0; // where block_ begins in the file
    std::int64_t fill_ = 0;
};

} // namespace sulmarix
