#include "decoder/Mpg123Decoder.h"

#include "decoder/InputFile.h"
#include "decoder/MpegFrameWalk.h"

#include <mpg123.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace sulmarix {

namespace {

constexpr long ResyncLimitBytes = 64 * 1024;

struct HandleDeleter
{
    void operator()(mpg123_handle *handle) const
    {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// The file as libmpg123 reads it. From a descriptor it reads each frame's header and body
// with a system call each; this serves them from a block in memory instead.
class BufferedInput
{
public:
    explicit BufferedInput(int descriptor)
        : descriptor_(descriptor)
    { }

    // The file is read as if it ended at `end`: what follows is junk.
    void endAt(off_t end) { end_ = end; }

    static mpg123_ssize_t Read(void *self, void *out, std::size_t count)
    {
        return static_cast<BufferedInput *>(self)->read(static_cast<unsigned char *>(out), count);
    }
    static off_t Seek(void *self, off_t offset, int whence)
    {
        return static_cast<BufferedInput *>(self)->seek(offset, whence);
    }

private:
    // pread until something came, the end (0) or an error (-1).
    ssize_t readAt(unsigned char *out, std::size_t count, off_t at) const
    {
        if (at >= end_)
            return 0;
        count = std::min(count, static_cast<std::size_t>(end_ - at));
        ssize_t got = 0;
        do {
            got = ::pread(descriptor_, out, count, at);
        } while (got < 0 && errno == EINTR);
        return got;
    }

    mpg123_ssize_t read(unsigned char *out, std::size_t count)
    {
        std::size_t done = 0;
        while (done < count) {
            if (used_ == fill_) {
                start_ += static_cast<off_t>(fill_);
                used_ = fill_ = 0;
                if (count - done >= block_.size()) {
                    // Large reads go straight to the caller.
                    const ssize_t got = readAt(out + done, count - done, start_);
                    if (got <= 0)
                        return done > 0 ? static_cast<mpg123_ssize_t>(done) : got;
                    start_ += got;
                    done += static_cast<std::size_t>(got);
                    continue;
                }
                const ssize_t got = readAt(block_.data(), block_.size(), start_);
                if (got <= 0)
                    return done > 0 ? static_cast<mpg123_ssize_t>(done) : got;
                fill_ = static_cast<std::size_t>(got);
            }
            const std::size_t n = std::min(count - done, fill_ - used_);
            std::memcpy(out + done, block_.data() + used_, n);
            used_ += n;
            done += n;
        }
        return static_cast<mpg123_ssize_t>(done);
    }

    off_t seek(off_t offset, int whence)
    {
        off_t target = offset;
        if (whence == SEEK_CUR) {
            target += start_ + static_cast<off_t>(used_);
        } else if (whence == SEEK_END) {
            struct stat info
            { };
            if (::fstat(descriptor_, &info) != 0)
                return -1;
            target += std::min(info.st_size, end_);
        } else if (whence != SEEK_SET) {
            errno = EINVAL;
            return -1;
        }
        if (target < 0) {
            errno = EINVAL;
            return -1;
        }
        if (target >= start_ && target <= start_ + static_cast<off_t>(fill_)) {
            used_ = static_cast<std::size_t>(target - start_);
        } else {
            start_ = target;
            used_ = fill_ = 0;
        }
        return target;
    }

    std::vector<unsigned char> block_ = std::vector<unsigned char>(64 * 1024);
    int descriptor_;
    off_t end_ = std::numeric_limits<off_t>::max();
    off_t start_ = 0; // where block_ begins in the file
    std::size_t fill_ = 0;
    std::size_t used_ = 0;
};

class Mpg123Decoder final : public Decoder
{
public:
    Mpg123Decoder(const std::string &path, MpegLengthFrom *lengthFrom);

    int sampleRate() const override { return rate_; }
    int channels() const override { return channels_; }
    std::int64_t lengthFrames() const override { return length_; }
    void seek(std::int64_t frame) override;
    std::size_t read(float *out, std::size_t frames) override;

private:
    InputFile file_;
    BufferedInput input_;
    Handle handle_; // after input_, which it reads until it is closed
    int rate_ = 0;
    int channels_ = 0;
    std::int64_t length_ = 0;
    std::int64_t position_ = 0;
    bool ended_ = false;
    // libmpg123 decodes at another rate than the file's first (damaged data, or files joined).
    bool otherRate_ = false;
};

[[noreturn]] void Refuse(const std::string &path)
{
    throw DecoderRefusal(DecoderRefusal::Reason::NotRecognized,
                         CannotOpenMessage(path, "звук mp3 в нём не читается"));
}

// The exact length in sample frames from the walk over the frame headers, or -1 where only a
// scan by libmpg123 can tell (the walk met something it cannot vouch for, or libmpg123 reads
// the start of the file otherwise than the walk did).
std::int64_t LengthFromWalk(mpg123_handle *h, const MpegFrameWalk &walk, long rate, int channels,
                            MpegLengthFrom &from)
{
    if (!walk.clean || walk.sampleRate != rate || walk.channels != channels
        || walk.soundFrames() == 0)
        return -1;
    if (walk.infoFrame) {
        // The tag is believed only when the file holds exactly the frames it declares: a cut
        // file declares more than it has, and one with another joined on fewer.
        if (walk.infoFrames != walk.soundFrames() || mpg123_framelength(h) != walk.soundFrames())
            return -1;
        // libmpg123's own reckoning from the tag: frames times samples per frame, less the
        // encoder's delay and padding.
        from = MpegLengthFrom::InfoTag;
        return mpg123_length(h);
    }
    long delay = -1;
    if (walk.oddTag || mpg123_getstate(h, MPG123_ENC_DELAY, &delay, nullptr) != MPG123_OK
        || delay >= 0)
        return -1;
    from = MpegLengthFrom::FrameWalk;
    return walk.soundFrames() * walk.samplesPerFrame;
}

Mpg123Decoder::Mpg123Decoder(const std::string &path, MpegLengthFrom *lengthFrom)
    : file_(path)
    , input_(file_.descriptor())
{
    int error = MPG123_OK;
    handle_.reset(mpg123_new(nullptr, &error));
    if (!handle_)
        throw Error(CannotOpenMessage(path, "не запускается декодер mp3"));
    mpg123_handle *h = handle_.get();

    mpg123_param(h, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_FORCE_FLOAT, 0.0);
    // A full index of every frame, grown as needed: seeks then go straight to the frame.
    mpg123_param(h, MPG123_INDEX_SIZE, -1000, 0.0);
    // After a seek, decode this many frames ahead and drop them: layer III frames borrow
    // bits from up to 511 bytes of earlier frames (the bit reservoir), which at low VBR
    // bitrates spans eight frames or more. The default (2) leaves damaged samples after seeks
    // in VBR files.
    mpg123_param(h, MPG123_PREFRAMES, 12, 0.0);
    // Look for the next frame past up to this many damaged bytes, in the scan as in decoding
    // (the default, 1 KiB, cuts a file short at a small damage). Bounded: the search reads a
    // byte at a time, and without a bound a file of junk is read to its end.
    mpg123_param(h, MPG123_RESYNC_LIMIT, ResyncLimitBytes, 0.0);
    // Accept every rate and channel count in float, so the file's own format is chosen.
    mpg123_format_none(h);
    const long *rates = nullptr;
    std::size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (std::size_t i = 0; i < rateCount; ++i)
        mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    MpegFrameWalk walk = WalkMpegFrames(file_.descriptor());
    // libmpg123 takes noise for damaged frames and reads on to the end of the file, whatever its
    // size: it is kept to the sound before the junk.
    if (walk.junkFrom >= 0)
        input_.endAt(walk.junkFrom);
    if (mpg123_replace_reader_handle(h, BufferedInput::Read, BufferedInput::Seek, nullptr)
                != MPG123_OK
        || mpg123_open_handle(h, &input_) != MPG123_OK)
        Refuse(path);
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels <= 0
        || encoding != MPG123_ENC_FLOAT_32)
        Refuse(path);
    // Keep the channel count for the whole stream (libmpg123 converts frames with the other
    // one) but leave every rate allowed: a frame at a rate that no format allows makes
    // libmpg123 1.31 decode later frames past the end of its own buffer. read() ends the stream
    // where the rate changes instead.
    mpg123_format_none(h);
    for (std::size_t i = 0; i < rateCount; ++i)
        mpg123_format(h, rates[i], channels, MPG123_ENC_FLOAT_32);
    rate_ = static_cast<int>(rate);
    channels_ = channels;

    MpegLengthFrom from = MpegLengthFrom::FullScan;
    std::int64_t length = LengthFromWalk(h, walk, rate, channels, from);
    if (length > 0) {
        // The walk's index replaces the one libmpg123 would build while scanning.
        if (mpg123_set_index(h, walk.frameOffsets.data(), 1, walk.frameOffsets.size()) != MPG123_OK)
            Refuse(path);
    } else {
        from = MpegLengthFrom::FullScan;
        if (mpg123_scan(h) != MPG123_OK)
            Refuse(path);
        length = mpg123_length(h);
    }
    walk = MpegFrameWalk{}; // the index is libmpg123's now
    if (length <= 0)
        Refuse(path);
    length_ = length;
    if (mpg123_seek(h, 0, SEEK_SET) < 0)
        Refuse(path);
    if (lengthFrom != nullptr)
        *lengthFrom = from;
}

void Mpg123Decoder::seek(std::int64_t frame)
{
    const std::int64_t target = std::clamp<std::int64_t>(frame, 0, length_);
    const off_t reached = mpg123_seek(handle_.get(), static_cast<off_t>(target), SEEK_SET);
    if (reached < 0) {
        // The data is gone (the file shrank): the stream ends here.
        ended_ = true;
        position_ = target;
        return;
    }
    position_ = reached;
    ended_ = false;
}

std::size_t Mpg123Decoder::read(float *out, std::size_t frames)
{
    if (ended_ || position_ >= length_ || frames == 0)
        return 0;
    const auto left = static_cast<std::size_t>(length_ - position_);
    frames = std::min(frames, left);
    const auto channelCount = static_cast<std::size_t>(channels_);
    const std::size_t frameBytes = sizeof(float) * channelCount;
    std::size_t doneFrames = 0;
    int failures = 0;
    while (doneFrames < frames) {
        std::size_t done = 0;
        const int result = mpg123_read(handle_.get(), out + doneFrames * channelCount,
                                       (frames - doneFrames) * frameBytes, &done);
        if (result == MPG123_NEW_FORMAT) {
            // What came before the change is in the format before it.
            if (!otherRate_)
                doneFrames += done / frameBytes;
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            mpg123_getformat(handle_.get(), &rate, &channels, &encoding);
            otherRate_ = rate != rate_;
            if (otherRate_) {
                ended_ = true;
                break;
            }
            continue;
        }
        if (otherRate_) {
            // Still at the other rate (a seek landed there): nothing here can be played.
            ended_ = true;
            break;
        }
        doneFrames += done / frameBytes;
        if (result == MPG123_DONE) {
            ended_ = true;
            break;
        }
        if (done > 0) {
            failures = 0;
            continue;
        }
        // Nothing decoded: damaged data (mpg123 skips to the next good frame on the following
        // call) or a file that can no longer be read, which ends the stream.
        if (++failures > 8) {
            ended_ = true;
            break;
        }
    }
    position_ += static_cast<std::int64_t>(doneFrames);
    return doneFrames;
}

} // namespace

std::unique_ptr<Decoder> OpenMpg123Decoder(const std::string &path, MpegLengthFrom *lengthFrom)
{
    return std::make_unique<Mpg123Decoder>(path, lengthFrom);
}

} // namespace sulmarix
