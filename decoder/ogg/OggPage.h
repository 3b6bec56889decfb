#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sulmarix {

// One Ogg page as it is in the file: where it is, its header fields and its bytes.
struct OggPage
{
    static constexpr std::size_t HeaderSize = 27;
    static constexpr std::size_t MaxSize = HeaderSize + 255 + 255 * 255;

    std::int64_t offset = 0;
    std::size_t size = 0;
    std::uint8_t flags = 0;
    std::int64_t granule = -1;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    std::vector<std::uint8_t> bytes;

    bool continued() const { return (flags & 1u) != 0; }
    bool first() const { return (flags & 2u) != 0; }
    bool last() const { return (flags & 4u) != 0; }
    std::int64_t end() const { return offset + static_cast<std::int64_t>(size); }
    std::size_t segments() const { return bytes[26]; }
    std::size_t lacing(std::size_t segment) const { return bytes[HeaderSize + segment]; }
    const std::uint8_t *body() const { return bytes.data() + HeaderSize + segments(); }
    // How many packets end on the page.
    int packetsEnding() const;
};

// The page checksum over `size` bytes of a page, its own checksum field counted as zero.
std::uint32_t OggPageChecksum(const std::uint8_t *data, std::size_t size);

// The page at `offset` of the file open at `descriptor`, if a whole one is there and its
// checksum holds. Reads through offsets (pread), so the descriptor can be shared.
bool ReadOggPage(int descriptor, std::int64_t offset, OggPage &page);

// The first valid page that starts at or after `from` and before `limit`.
bool FindOggPage(int descriptor, std::int64_t from, std::int64_t limit, OggPage &page);

// The first page of stream `serial` with a granule position that starts in [from, limit).
bool FindTimedOggPage(int descriptor, std::uint32_t serial, std::int64_t from, std::int64_t limit,
                      OggPage &page);

} // namespace sulmarix
