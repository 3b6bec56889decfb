/*
 * Reads Ogg pages from a file and accepts only those whose checksum matches. FindTimedOggPage
 * filters by stream and granule position what FindOggPage finds; that one scans for the "OggS"
 * mark and hands each hit to ReadOggPage, which sets the header fields only once the checksum has
 * matched. The checksum uses tables built at compile time, eight bytes a step.
 */
#include "decoder/ogg/OggPage.h"

#include "decoder/InputFile.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sulmarix {

namespace {

constexpr std::int64_t ScanChunk = 16 * 1024;

// The checksum's tables, eight bytes at a time: table k gives a byte's share with k bytes after
// it, so a page is checked at the speed its bytes are read.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeCrcTables()
{
    std::array<std::array<std::uint32_t, 256>, 8> tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Bits leave at the top: byte 1 gets there after seven shifts, and the eighth gives
        // 0x04c11db7.
        std::uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        tables[0][i] = crc;
    }
    // Each table carries the one before it through one more zero byte.
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i)
            tables[k][i] = tables[k - 1][i] << 8 ^ tables[0][tables[k - 1][i] >> 24];
    return tables;
}
constexpr std::array<std::array<std::uint32_t, 256>, 8> CrcTables = MakeCrcTables();

std::uint32_t Big32(const std::uint8_t *p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8
           | std::uint32_t{p[3]};
}

std::uint32_t Little32(const std::uint8_t *p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16
           | std::uint32_t{p[3]} << 24;
}

} // namespace

int OggPage::packetsEnding() const
{
    int packets = 0;
    // A lacing of 0 ends a packet too: 255, 10, 0, 255 gives two.
    for (std::size_t i = 0; i < segments(); ++i)
        packets += lacing(i) < 255 ? 1 : 0;
    return packets;
}

std::uint32_t OggPageChecksum(const std::uint8_t *data, std::size_t size)
{
    const auto &table = CrcTables;
    std::uint32_t crc = 0;
    std::size_t i = 0;
    // The checksum field itself counts as zero.
    for (; i < size && i < 26; ++i) {
        const std::uint8_t byte = i >= 22 ? 0 : data[i];
        crc = crc << 8 ^ table[0][(crc >> 24 ^ byte) & 0xffu];
    }
    // Starts past the checksum field, so nothing needs zeroing here; up to seven bytes are left
    // for the last loop.
    for (; i + 8 <= size; i += 8) {
        // The running value reaches only into the first four bytes. The very first has seven after
        // it, hence table 7.
        const std::uint32_t high = crc ^ Big32(data + i);
        const std::uint32_t low = Big32(data + i + 4);
        crc = table[7][high >> 24] ^ table[6][high >> 16 & 0xffu] ^ table[5][high >> 8 & 0xffu]
              ^ table[4][high & 0xffu] ^ table[3][low >> 24] ^ table[2][low >> 16 & 0xffu]
              ^ table[1][low >> 8 & 0xffu] ^ table[0][low & 0xffu];
    }
    for (; i < size; ++i)
        crc = crc << 8 ^ table[0][(crc >> 24 ^ data[i]) & 0xffu];
    return crc;
}

// On failure the page may already be changed: its bytes can be overwritten while the other fields
// still describe an earlier page.
bool ReadOggPage(int descriptor, std::int64_t offset, OggPage &page)
{
    constexpr std::size_t HeaderSize = OggPage::HeaderSize;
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
    // The resize may have moved the bytes, so the pointer is taken again.
    header = page.bytes.data();
    if (OggPageChecksum(header, size) != Little32(header + 22))
        return false;
    page.offset = offset;
    page.size = size;
    page.flags = header[5];
    std::uint64_t granule = 0;
    // Little-endian, so the highest byte goes in first. Eight bytes of 0xff become -1, which
    // FindTimedOggPage passes over.
    for (int i = 7; i >= 0; --i)
        granule = granule << 8 | header[6 + i];
    page.granule = static_cast<std::int64_t>(granule);
    page.serial = Little32(header + 14);
    page.sequence = Little32(header + 18);
    return true;
}

bool FindOggPage(int descriptor, std::int64_t from, std::int64_t limit, OggPage &page)
{
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(ScanChunk) + 3);
    for (std::int64_t at = from; at < limit;) {
        // Three bytes more than the starts to be tried, so that a mark beginning on the last of
        // them is seen whole.
        const auto want = static_cast<std::size_t>(std::min(ScanChunk, limit - at) + 3);
        const std::size_t got = ReadAt(descriptor, at, chunk.data(), want);
        if (got < 4)
            return false;
        for (std::size_t i = 0; i + 4 <= got && at + static_cast<std::int64_t>(i) < limit; ++i)
            if (std::memcmp(chunk.data() + i, "OggS", 4) == 0
                && ReadOggPage(descriptor, at + static_cast<std::int64_t>(i), page))
                return true;
        // The last three bytes are read again, as a mark may begin in them; with at least four
        // read, the scan still moves on.
        at += static_cast<std::int64_t>(got) - 3;
    }
    return false;
}

bool FindTimedOggPage(int descriptor, std::uint32_t serial, std::int64_t from, std::int64_t limit,
                      OggPage &page)
{
    while (FindOggPage(descriptor, from, limit, page)) {
        if (page.serial == serial && page.granule >= 0)
            return true;
        from = page.end();
    }
    return false;
}

} // namespace sulmarix
