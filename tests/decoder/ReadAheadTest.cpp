// The decoders' reads through a block read ahead: the bytes are the file's whatever the pattern
// of reads, and what lies ahead of a reader going on front to back is in memory already.
#include "decoder/ReadAhead.h"
#include "tests/fixtures/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace sulmarix::test {
namespace {

// A file of `size` bytes, byte i being (i * 7 + i / 251) mod 256, open for reading.
class PatternFile
{
public:
    explicit PatternFile(std::size_t size)
        : path_(dir_.path() / "file.bin")
        , bytes_(size)
    {
        for (std::size_t i = 0; i < size; ++i)
            bytes_[i] = static_cast<unsigned char>((i * 7 + i / 251) % 256);
        std::ofstream(path_, std::ios::binary)
                .write(reinterpret_cast<const char *>(bytes_.data()),
                       static_cast<std::streamsize>(size));
        descriptor_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~PatternFile() { ::close(descriptor_); }
    PatternFile(const PatternFile &) = delete;
    PatternFile &operator=(const PatternFile &) = delete;

    int descriptor() const { return descriptor_; }
    const std::vector<unsigned char> &bytes() const { return bytes_; }
    // Overwrites the whole file on disk with other bytes.
    void overwrite() const
    {
        std::vector<unsigned char> other(bytes_.size(), 0xA5);
        const int out = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(out, 0);
        ASSERT_EQ(::pwrite(out, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
        ::close(out);
    }

private:
    TempFolder dir_;
    std::filesystem::path path_;
    std::vector<unsigned char> bytes_;
    int descriptor_ = -1;
};

constexpr std::size_t Ahead = 300 * 1024;

TEST(ReadAhead, EveryReadGivesTheFilesBytes)
{
    struct Row
    {
        const char *name;
        std::int64_t offset;
        std::size_t size;
        std::size_t expected; // bytes it gives
    };
    constexpr std::size_t Size = 1 << 20;
    // In this order, one reader: each row starts where the one before left the block.
    const Row rows[] = {
            {"at the start", 0, 100, 100},
            {"on within the first block", 100, 5000, 5000},
            {"across the end of the first block", 65000, 2000, 2000},
            {"on into the block ahead", 67000, 200000, 200000},
            {"a seek back", 1000, 10, 10},
            {"a read larger than a block", 70000, 400000, 400000},
            {"the last bytes", Size - 10, 10, 10},
            {"running over the end", Size - 5, 100, 5},
            {"past the end", Size + 10, 100, 0},
    };
    const PatternFile file(Size);
    ReadAhead reader(file.descriptor());
    reader.setAheadBytes(Ahead);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<unsigned char> out(row.size, 0);
        ASSERT_EQ(reader.read(row.offset, out.data(), row.size),
                  static_cast<std::int64_t>(row.expected));
        for (std::size_t i = 0; i < row.expected; ++i)
            ASSERT_EQ(out[i], file.bytes()[static_cast<std::size_t>(row.offset) + i]) << i;
    }
    // And a thousand reads of any size anywhere.
    std::mt19937 random(7);
    for (int i = 0; i < 1000; ++i) {
        const std::size_t offset = random() % Size;
        const std::size_t size = random() % 100000;
        std::vector<unsigned char> out(size);
        const std::int64_t got = reader.read(static_cast<std::int64_t>(offset), out.data(), size);
        ASSERT_EQ(got, static_cast<std::int64_t>(std::min(size, Size - offset)));
        for (std::size_t k = 0; k < static_cast<std::size_t>(got); ++k)
            ASSERT_EQ(out[k], file.bytes()[offset + k]) << offset << " + " << k;
    }
}

// Read through from a seek, in small pieces (as libmpg123 reads) or in pieces of a block (as
// FFmpeg reads), the reader holds the whole block ahead once the first is used up: changing the
// file afterwards changes none of it, and the first byte past it is read from the file.
TEST(ReadAhead, ReadingOnHoldsTheBlockAheadInMemory)
{
    for (const std::size_t piece : {std::size_t{4000}, ReadAhead::FirstBlockBytes}) {
        SCOPED_TRACE(piece);
        const PatternFile file(2 << 20);
        ReadAhead reader(file.descriptor());
        reader.setAheadBytes(Ahead);
        const std::int64_t seekTo = 1 << 20;
        const std::int64_t onward = seekTo + static_cast<std::int64_t>(ReadAhead::FirstBlockBytes);
        std::vector<unsigned char> out(piece);
        for (std::int64_t at = seekTo; at < onward; at += static_cast<std::int64_t>(piece)) {
            const auto size = std::min(piece, static_cast<std::size_t>(onward - at));
            ASSERT_EQ(reader.read(at, out.data(), size), static_cast<std::int64_t>(size));
        }
        unsigned char byte = 0;
        ASSERT_EQ(reader.read(onward, &byte, 1), 1);
        file.overwrite();
        std::vector<unsigned char> held(Ahead - 1);
        ASSERT_EQ(reader.read(onward + 1, held.data(), held.size()),
                  static_cast<std::int64_t>(held.size()));
        for (std::size_t i = 0; i < held.size(); ++i)
            ASSERT_EQ(held[i], file.bytes()[static_cast<std::size_t>(onward) + 1 + i]) << i;
        ASSERT_EQ(reader.read(onward + static_cast<std::int64_t>(Ahead), &byte, 1), 1);
        EXPECT_EQ(byte, 0xA5);
    }
}

TEST(ReadAhead, TheBlockAheadIsSomeSecondsOfTheFile)
{
    struct Row
    {
        const char *name;
        std::int64_t bytes;
        double seconds;
        std::size_t block;
    };
    const Row rows[] = {
            {"CD audio, a minute", 44100 * 4 * 60, 60.0, 44100 * 4 * 2},
            {"mp3 at 128 kbit/s: the small block is more", 16000 * 600, 600.0,
             ReadAhead::FirstBlockBytes},
            {"no length", 1000000, 0.0, ReadAhead::FirstBlockBytes},
            {"a huge rate", std::int64_t{1} << 40, 1.0, ReadAhead::MaximumBlockBytes},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ReadAhead::BlockFor(row.bytes, row.seconds), row.block);
    }
}

} // namespace
} // namespace sulmarix::test
