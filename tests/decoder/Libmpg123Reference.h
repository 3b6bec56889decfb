/*
 * Decodes a whole mp3 into memory for tests to compare samples against. The handle is set up
 * before the file is opened, the first format found then fixes the channel count, and blocks are
 * appended until the stream ends, fails or changes rate.
 */
#pragma once

// libmpg123 opened the plain way, the reference the mp3 decoder is held against: its own
// reader on the file, a full scan, then a straight decode in the file's first format, gapless.

#include <gtest/gtest.h>
#include <mpg123.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace sulmarix::test {

struct Libmpg123Decode
{
    int channels = 0;
    std::vector<float> samples; // interleaved, up to where the rate changes if it does
};

// A file that cannot be opened fails the running test without stopping it and comes back with
// channels at 0, so check that before dividing by it.
inline Libmpg123Decode PlainLibmpg123(const std::string &path)
{
    struct HandleDeleter
    {
        void operator()(mpg123_handle *handle) const
        {
            mpg123_close(handle);
            mpg123_delete(handle);
        }
    };
    Libmpg123Decode reference;
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(descriptor, 0);
    std::unique_ptr<mpg123_handle, HandleDeleter> handle(mpg123_new(nullptr, nullptr));
    mpg123_handle *h = handle.get();
    mpg123_param(h, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_FORCE_FLOAT, 0.0);
    // No limit on the search for the next frame header, so a long stretch of junk does not end the
    // decode.
    mpg123_param(h, MPG123_RESYNC_LIMIT, -1, 0.0);
    mpg123_format_none(h);
    const long *rates = nullptr;
    std::size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (std::size_t i = 0; i < rateCount; ++i)
        mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_open_fd(h, descriptor) != MPG123_OK
        || mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK) {
        ADD_FAILURE() << "libmpg123 cannot open " << path;
        ::close(descriptor);
        return reference;
    }
    reference.channels = channels;
    // Only the first format's channel count stays allowed, so the interleaving holds throughout:
    // in stereo, frame n starts at sample 2n.
    mpg123_format_none(h);
    for (std::size_t i = 0; i < rateCount; ++i)
        mpg123_format(h, rates[i], channels, MPG123_ENC_FLOAT_32);
    EXPECT_EQ(mpg123_scan(h), MPG123_OK);
    mpg123_seek(h, 0, SEEK_SET);

    std::vector<float> block(4096 * static_cast<std::size_t>(channels));
    for (;;) {
        std::size_t bytes = 0;
        const int result = mpg123_read(h, block.data(), block.size() * sizeof(float), &bytes);
        // Appended before the result is looked at, since a call that reports the end or a new
        // format may still deliver samples.
        reference.samples.insert(reference.samples.end(), block.begin(),
                                 block.begin()
                                         + static_cast<std::ptrdiff_t>(bytes / sizeof(float)));
        if (result == MPG123_NEW_FORMAT) {
            long newRate = 0;
            mpg123_getformat(h, &newRate, nullptr, nullptr);
            // A new format at the same rate, as a joined part can bring, does not end the decode.
            if (newRate != rate)
                break;
            continue;
        }
        if (result != MPG123_OK || (bytes == 0 && result == MPG123_OK))
            break;
    }
    ::close(descriptor);
    return reference;
}

} // namespace sulmarix::test
