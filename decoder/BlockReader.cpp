/*
 * Refills the one block when a look leaves it, overwriting the bytes that earlier returned
 * pointers show.
 */
#include "decoder/BlockReader.h"

#include "decoder/InputFile.h"

#include <algorithm>

namespace sulmarix {

const unsigned char *BlockReader::read(std::int64_t at, std::size_t count, std::size_t &got)
{
    got = 0;
    if (at < 0)
        return nullptr;
    const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(count), size_ - at);
    if (want <= 0 || static_cast<std::size_t>(want) > block_.size())
        return nullptr;
    // The clamped count may fit where the full one did not: 7 bytes at 96 of 100 become 4.
    if (!inBlock(at, static_cast<std::size_t>(want))) {
        // Starting the block at `at` keeps bytes that straddled the old one's end contiguous.
        start_ = at;
        fill_ = static_cast<std::int64_t>(
                ReadAt(descriptor_, at, block_.data(),
                       static_cast<std::size_t>(std::min<std::int64_t>(
                               static_cast<std::int64_t>(block_.size()), size_ - at))));
    }
    got = static_cast<std::size_t>(std::min(want, start_ + fill_ - at));
    return got > 0 ? block_.data() + (at - start_) : nullptr;
}

} // namespace sulmarix
