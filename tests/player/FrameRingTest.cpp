// The ring between the decode thread and the output callback. Every frame written carries its
// own sequence number on every channel, so a read tells exactly which frames came out, in which
// order, and whether any was overwritten before it was read.
#include "player/FrameRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace sulmarix::detail {
namespace {

// Frame n's sample on channel c: distinct for every frame and channel, exact in a float for
// every frame below 2^21.
float Stamp(std::uint32_t frame, int channel)
{
    return static_cast<float>(frame * 8u + static_cast<std::uint32_t>(channel) + 1u);
}

// Drives one ring the way the player does, keeping what it wrote so far.
class RingDriver
{
public:
    RingDriver(std::size_t minimumFrames, int channels)
        : ring(minimumFrames, channels)
        , channels_(channels)
    { }

    // Offers the writer its region, fills `frames` of it (at most the region), commits them;
    // returns the size of the region offered.
    std::size_t write(std::size_t frames)
    {
        std::size_t room = 0;
        float *region = ring.writeRegion(room);
        const std::size_t count = std::min(frames, room);
        for (std::size_t i = 0; i < count; ++i)
            for (int c = 0; c < channels_; ++c)
                region[i * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(c)] =
                        Stamp(nextWritten_ + static_cast<std::uint32_t>(i), c);
        ring.commitWrite(count);
        nextWritten_ += static_cast<std::uint32_t>(count);
        return room;
    }

    // Reads up to `frames` frames; returns how many came out, and fails the test unless they are
    // the next frames written, whole, in order. A read of no frames passes an empty vector's
    // buffer, which is null.
    std::size_t read(std::size_t frames)
    {
        std::vector<float> out(frames * static_cast<std::size_t>(channels_), -1.0f);
        const std::size_t count = ring.read(out.data(), frames);
        for (std::size_t i = 0; i < count; ++i)
            for (int c = 0; c < channels_; ++c)
                EXPECT_EQ(
                        out[i * static_cast<std::size_t>(channels_) + static_cast<std::size_t>(c)],
                        Stamp(nextRead_ + static_cast<std::uint32_t>(i), c))
                        << "frame " << i << " of the read, channel " << c;
        // Nothing is written past what was read.
        for (std::size_t i = count * static_cast<std::size_t>(channels_); i < out.size(); ++i)
            EXPECT_EQ(out[i], -1.0f) << "sample " << i << " beyond the frames read";
        nextRead_ += static_cast<std::uint32_t>(count);
        return count;
    }

    // Empties the ring; the frames in it are dropped, as the player drops them at a seek.
    void reset()
    {
        ring.reset();
        nextRead_ = nextWritten_;
    }

    FrameRing ring;

private:
    int channels_;
    std::uint32_t nextWritten_ = 0;
    std::uint32_t nextRead_ = 0;
};

TEST(FrameRing, CapacityIsThePowerOfTwoAtOrAboveTheMinimum)
{
    struct Row
    {
        const char *name;
        std::size_t minimum;
        std::size_t capacity;
    };
    const Row rows[] = {
            {"none asked for", 0, 1},
            {"one", 1, 1},
            {"just above a power", 5, 8},
            {"a power", 4096, 4096},
            {"one above a power", 4097, 8192},
            {"the player's half second at 44.1 kHz", 22050, 32768},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const FrameRing ring(row.minimum, 2);
        EXPECT_EQ(ring.capacityFrames(), row.capacity);
        EXPECT_EQ(ring.readableFrames(), 0u);
    }
}

// Scripts of writes and reads on a ring of 8 frames. A write gives the size of the region it must
// be offered and fills what it asks for of it; a read gives how many frames must come out. Every
// frame read is checked to be the next one written, and after every step the readable count to
// be what was written and not yet read.
TEST(FrameRing, WritesAndReadsKeepEveryFrameInOrder)
{
    struct Step
    {
        // Fill writes region after region until none is offered.
        enum Kind { Write, Read, Fill, Reset } kind;
        std::size_t frames; // asked to write or read
        std::size_t expected; // the region offered, the frames read, the frames a fill took
    };
    struct Row
    {
        const char *name;
        int channels;
        std::vector<Step> steps;
    };
    using S = Step;
    const Row rows[] = {
            {"empty: reads nothing and offers all of it",
             2,
             {{S::Read, 5, 0}, {S::Write, 0, 8}, {S::Read, 1, 0}}},
            {"a read takes what is there and no more",
             2,
             {{S::Write, 3, 8},
              {S::Read, 0, 0},
              {S::Read, 5, 3},
              {S::Read, 5, 0},
              {S::Read, 0, 0}}},
            {"full: offers nothing until a frame is read",
             2,
             {{S::Write, 8, 8},
              {S::Write, 4, 0},
              {S::Read, 1, 1},
              {S::Write, 4, 1},
              {S::Write, 4, 0},
              {S::Read, 8, 8},
              {S::Read, 1, 0}}},
            // Three frames read from a full ring free exactly those three, at the start of the
            // buffer: the five after them are still unread and are not offered.
            {"a write never reaches unread frames",
             1,
             {{S::Write, 8, 8},
              {S::Read, 3, 3},
              {S::Write, 8, 3},
              {S::Write, 8, 0},
              {S::Read, 8, 8}}},
            {"the region stops at the end of the buffer",
             2,
             {{S::Write, 6, 8},
              {S::Read, 4, 4},
              {S::Write, 8, 2},
              {S::Write, 8, 4},
              {S::Write, 8, 0},
              {S::Read, 8, 8}}},
            {"a read across the end of the buffer comes out in order",
             3,
             {{S::Write, 7, 8},
              {S::Read, 6, 6},
              {S::Write, 1, 1},
              {S::Write, 5, 6},
              {S::Read, 7, 7},
              {S::Read, 1, 0}}},
            {"a partly filled region leaves the rest of it offered",
             2,
             {{S::Write, 2, 8}, {S::Write, 3, 6}, {S::Read, 5, 5}, {S::Write, 0, 3}}},
            {"reset empties the ring",
             2,
             {{S::Write, 6, 8},
              {S::Read, 2, 2},
              {S::Reset, 0, 0},
              {S::Read, 8, 0},
              {S::Fill, 0, 8},
              {S::Read, 8, 8}}},
            {"reset of a full ring that wrapped",
             1,
             {{S::Write, 5, 8},
              {S::Read, 5, 5},
              {S::Write, 3, 3},
              {S::Write, 5, 5},
              {S::Reset, 0, 0},
              {S::Read, 1, 0},
              {S::Fill, 0, 8},
              {S::Read, 3, 3},
              {S::Fill, 0, 3},
              {S::Read, 8, 8}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RingDriver driver(8, row.channels);
        ASSERT_EQ(driver.ring.capacityFrames(), 8u);
        std::size_t unread = 0;
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const Step &step = row.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (step.kind) {
            case S::Write: {
                const std::size_t room = driver.write(step.frames);
                EXPECT_EQ(room, step.expected);
                unread += std::min(step.frames, room);
                break;
            }
            case S::Read: {
                const std::size_t count = driver.read(step.frames);
                EXPECT_EQ(count, step.expected);
                unread -= std::min(count, unread);
                break;
            }
            case S::Fill: {
                std::size_t filled = 0;
                // Bounded, so a ring that never runs out of room fails instead of hanging.
                for (int round = 0; round < 16; ++round) {
                    const std::size_t room = driver.write(SIZE_MAX);
                    if (room == 0)
                        break;
                    filled += room;
                }
                EXPECT_EQ(filled, step.expected);
                unread += filled;
                break;
            }
            case S::Reset:
                driver.reset();
                unread = 0;
                break;
            }
            EXPECT_EQ(driver.ring.readableFrames(), unread);
        }
    }
}

// Many rounds around a small ring in chunks of any size up to more than it holds: the region
// offered is always all that is free up to the end of the buffer, and every read takes what it
// asks for of what is there.
TEST(FrameRing, LongRunsAroundTheRingKeepEveryFrameInOrder)
{
    constexpr std::size_t Capacity = 16;
    RingDriver driver(Capacity, 2);
    std::size_t written = 0;
    std::size_t unread = 0;
    std::uint32_t state = 12345;
    const auto next = [&state](std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return static_cast<std::size_t>((state >> 8) % bound);
    };
    for (int step = 0; step < 20000 && !::testing::Test::HasFailure(); ++step) {
        if (next(2) == 0) {
            const std::size_t want = next(20);
            const std::size_t room = driver.write(want);
            ASSERT_EQ(room, std::min(Capacity - unread, Capacity - written % Capacity));
            written += std::min(want, room);
            unread += std::min(want, room);
        } else {
            const std::size_t want = next(20);
            ASSERT_EQ(driver.read(want), std::min(want, unread));
            unread -= std::min(want, unread);
        }
        ASSERT_EQ(driver.ring.readableFrames(), unread);
    }
}

// The decode thread writes while the output callback reads, each on its own thread: every frame
// comes out once, whole and in order, and the reader never sees a frame before it is committed.
TEST(FrameRing, OneWriterAndOneReaderOnTheirOwnThreads)
{
    constexpr std::uint32_t Frames = 1u << 20;
    constexpr int Channels = 2;
    FrameRing ring(256, Channels);
    // A ring that loses or holds back frames fails by this deadline rather than hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::thread writer([&ring, deadline] {
        std::uint32_t written = 0;
        while (written < Frames && std::chrono::steady_clock::now() < deadline) {
            std::size_t room = 0;
            float *region = ring.writeRegion(room);
            room = std::min<std::size_t>({room, 37, Frames - written});
            for (std::size_t i = 0; i < room; ++i)
                for (int c = 0; c < Channels; ++c)
                    region[i * Channels + static_cast<std::size_t>(c)] =
                            Stamp(written + static_cast<std::uint32_t>(i), c);
            ring.commitWrite(room);
            written += static_cast<std::uint32_t>(room);
            if (room == 0)
                std::this_thread::yield();
        }
    });
    std::uint32_t read = 0;
    std::uint32_t wrong = 0;
    std::vector<float> out(64 * Channels);
    while (read < Frames && std::chrono::steady_clock::now() < deadline) {
        const std::size_t count = ring.read(out.data(), 64);
        for (std::size_t i = 0; i < count; ++i)
            for (int c = 0; c < Channels; ++c)
                if (out[i * Channels + static_cast<std::size_t>(c)]
                    != Stamp(read + static_cast<std::uint32_t>(i), c))
                    ++wrong;
        read += static_cast<std::uint32_t>(count);
        if (count == 0)
            std::this_thread::yield();
    }
    writer.join();
    EXPECT_EQ(read, Frames);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(ring.readableFrames(), 0u);
}

} // namespace
} // namespace sulmarix::detail
