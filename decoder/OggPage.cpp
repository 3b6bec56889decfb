/*
 * Reads Ogg pages straight from a file descriptor, keeping no state between calls. ReadOggPage
 * accepts a page at one exact offset only if it is whole and its checksum matches. FindOggPage
 * scans for the signature and lets ReadOggPage confirm each hit, so a chance "OggS" inside packet
 * data is passed over. FindTimedOggPage repeats that search, page by page, for one stream.
 */
#include "decoder/OggPage.h"

#include "decoder/InputFile.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sulmarix {

namespace {

constexpr std::int64_t ScanChunk = 16 * 1024;

constexpr std::array<std::uint32_t, 256> MakeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        table[i] = crc;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> CrcTable = MakeCrcTable();

std::uint32_t Little32(const std::uint8_t *p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16
           | std::uint32_t{p[3]} << 24;
}

} // namespace

int OggPage::packetsEnding() const
{
    int packets = 0;
    // A lacing value below 255 closes a packet: 255, 255, 0, 40 ends two, the first exactly 510
    // bytes long. A trailing 255 leaves its packet open for the next page.
    for (std::size_t i = 0; i < segments(); ++i)
        packets += lacing(i) < 255 ? 1 : 0;
    return packets;
}

std::uint32_t OggPageChecksum(const std::uint8_t *data, std::size_t size)
{
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Bytes 22 to 25 hold the checksum itself and count as zero, as they did when it was
        // computed.
        const std::uint8_t byte = i >= 22 && i < 26 ? 0 : data[i];
        crc = (crc << 8) ^ CrcTable[((crc >> 24) ^ byte) & 0xffu];
    }
    return crc;
}

// On failure `page` may already hold overwritten bytes beside old fields, so use it only after
// true.
bool ReadOggPage(int descriptor, std::int64_t offset, OggPage &page)
{
    constexpr std::size_t HeaderSize = OggPage::HeaderSize;
    // Room for the longest segment table; the real size is known only once the table is read.
    page.bytes.resize(HeaderSize + 255);
    if (ReadAt(descriptor, offset, page.bytes.data(), HeaderSize) != HeaderSize)
        return false;
    const std::uint8_t *header = page.bytes.data();
    if (std::memcmp(header, "OggS", 4) != 0 || header[4] != 0)
        return false;
    const std::size_t segments = header[26];
    if (ReadAt(descriptor, offset + static_cast<std::int64_t>(HeaderSize),
               page.bytes.data() + HeaderSize, segments)
        != segments)
        return false;
    std::size_t size = HeaderSize + segments;
    for (std::size_t i = 0; i < segments; ++i)
        size += page.bytes[HeaderSize + i];
    page.bytes.resize(size);
    const std::size_t body = size - HeaderSize - segments;
    if (ReadAt(descriptor, offset + static_cast<std::int64_t>(HeaderSize + segments),
               page.bytes.data() + HeaderSize + segments, body)
        != body)
        return false;
    // The resize may have moved the buffer, so the old pointer is stale.
    header = page.bytes.data();
    if (OggPageChecksum(header, size) != Little32(header + 22))
        return false;
    page.offset = offset;
    page.size = size;
    page.flags = header[5];
    std::uint64_t granule = 0;
    for (int i = 7; i >= 0; --i)
        granule = granule << 8 | header[6 + i];
    page.granule = static_cast<std::int64_t>(granule);
    page.serial = Little32(header + 14);
    page.sequence = Little32(header + 18);
    return true;
}

bool FindOggPage(int descriptor, std::int64_t from, std::int64_t limit, OggPage &page)
{
    // Three extra bytes let a signature that starts on a chunk's last byte be seen whole.
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(ScanChunk) + 3);
    for (std::int64_t at = from; at < limit;) {
        const auto want = static_cast<std::size_t>(std::min(ScanChunk, limit - at) + 3);
        const std::size_t got = ReadAt(descriptor, at, chunk.data(), want);
        if (got < 4)
            return false;
        for (std::size_t i = 0; i + 4 <= got && at + static_cast<std::int64_t>(i) < limit; ++i)
            if (std::memcmp(chunk.data() + i, "OggS", 4) == 0
                && ReadOggPage(descriptor, at + static_cast<std::int64_t>(i), page))
                return true;
        // Steps back over the three bytes too few to hold a signature; with at least 4 read, the
        // scan still advances.
        at += static_cast<std::int64_t>(got) - 3;
    }
    return false;
}

bool FindTimedOggPage(int descriptor, std::uint32_t serial, std::int64_t from, std::int64_t limit,
                      OggPage &page)
{
    while (FindOggPage(descriptor, from, limit, page)) {
        // A granule position of -1 marks a page on which no packet ends.
        if (page.serial == serial && page.granule >= 0)
            return true;
        from = page.end();
    }
    return false;
}

} // namespace sulmarix
