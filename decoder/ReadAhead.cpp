/*
 * Serves file reads from one block in memory, looping until the request is filled, the file ends
 * or a read fails. A miss refills the block, or bypasses it when what is left to read is at least
 * a block long. Each call updates the block and the remembered end position without locking.
 */
#include "decoder/ReadAhead.h"

#include "decoder/InputFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sulmarix {
namespace {

// pread until something came, the end (0) or an error (-1, also once this thread's reads were
// cancelled).
std::int64_t ReadOnce(int descriptor, unsigned char *out, std::size_t size, std::int64_t offset)
{
    if (ReadsCancelled()) {
        errno = ECANCELED;
        return -1;
    }
    ssize_t got = 0;
    do {
        got = ::pread(descriptor, out, size, offset);
    } while (got < 0 && errno == EINTR);
    return got;
}

} // namespace

std::size_t ReadAhead::BlockFor(std::int64_t bytes, double seconds)
{
    // Written as a negation so that a NaN duration also gets the small block.
    if (bytes <= 0 || !(seconds > 0))
        return FirstBlockBytes;
    const double ahead = static_cast<double>(bytes) / seconds * AheadSeconds;
    // A tiny duration can make this infinite, so the cap comes before the cast, which would be
    // undefined. 90,000,000 bytes over 600 s give 300,000.
    if (!(ahead < static_cast<double>(MaximumBlockBytes)))
        return MaximumBlockBytes;
    return std::max(FirstBlockBytes, static_cast<std::size_t>(ahead));
}

void ReadAhead::setAheadBytes(std::size_t bytes)
{
    aheadBytes_ = std::clamp(bytes, FirstBlockBytes, MaximumBlockBytes);
}

std::int64_t ReadAhead::read(std::int64_t offset, unsigned char *out, std::size_t size)
{
    std::size_t done = 0;
    std::int64_t result = 0;
    while (done < size) {
        const std::int64_t at = offset + static_cast<std::int64_t>(done);
        const std::int64_t end = start_ + static_cast<std::int64_t>(fill_);
        if (at >= start_ && at < end) {
            const std::size_t n = std::min(size - done, static_cast<std::size_t>(end - at));
            std::memcpy(out + done, block_.get() + (at - start_), n);
            done += n;
            continue;
        }
        // Going on where the last read ended: the reader is reading the file front to back.
        const std::size_t blockBytes = at == next_ ? aheadBytes_ : FirstBlockBytes;
        if (size - done >= blockBytes) {
            // Large reads go straight to the caller.
            const std::int64_t got = ReadOnce(descriptor_, out + done, size - done, at);
            if (got <= 0) {
                result = got;
                break;
            }
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (capacity_ < blockBytes) {
            block_ = std::make_unique_for_overwrite<unsigned char[]>(blockBytes);
            capacity_ = blockBytes;
        }
        const std::int64_t got = ReadOnce(descriptor_, block_.get(), blockBytes, at);
        if (got <= 0) {
            // The block may be newly allocated by now, so its old range must no longer count as a
            // hit.
            fill_ = 0;
            result = got;
            break;
        }
        start_ = at;
        fill_ = static_cast<std::size_t>(got);
    }
    next_ = offset + static_cast<std::int64_t>(done);
    // An error after some bytes were copied is not reported here; the caller sees a short count.
    return done > 0 ? static_cast<std::int64_t>(done) : result;
}

} // namespace sulmarix
