#include "decoder/mpeg/Mpg123Decoder.h"

#include "decoder/InputFile.h"
#include "decoder/ReadAhead.h"
#include "decoder/mpeg/MpegFrameWalk.h"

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
constexpr long ScanIndexEntries = 4096;
// How many frames libmpg123 decodes ahead of a seek's and drops (see openHandle).
constexpr long PreFrames = 12;
// The decoder's own delay in layer III, which libmpg123 counts on top of an encoder's delay
// from the LAME tag, as every gapless player does.
constexpr std::int64_t DecoderDelay = 529;

struct HandleDeleter
{
    void operator()(mpg123_handle *handle) const
    {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// The stream as libmpg123 reads it: the runs of frames the walk found, one after the other,
// so that damage, junk and the tags of files joined on are never seen; or the whole file where
// the walk could not follow it. From a descriptor libmpg123 reads each frame's header and body
// with a system call each; this serves them from a block in memory instead, read ahead.
class StreamInput
{
public:
    explicit StreamInput(int descriptor)
        : descriptor_(descriptor)
        , reader_(descriptor)
    { }

    void setAheadBytes(std::size_t bytes) { reader_.setAheadBytes(bytes); }

    // Reads only these runs of the file, one after the other.
    void useRuns(std::vector<MpegFrameWalk::Run> runs)
    {
        runs_ = std::move(runs);
        starts_.clear();
        off_t start = 0;
        for (const MpegFrameWalk::Run &run : runs_) {
            starts_.push_back(start);
            start += run.to - run.from;
        }
        length_ = start;
        position_ = 0;
    }

    static mpg123_ssize_t Read(void *self, void *out, std::size_t count)
    {
        return static_cast<StreamInput *>(self)->read(static_cast<unsigned char *>(out), count);
    }
    static off_t Seek(void *self, off_t offset, int whence)
    {
        return static_cast<StreamInput *>(self)->seek(offset, whence);
    }

private:
    // Where the stream's byte `at` lies in the file, and how many bytes of the stream follow it
    // there without a break.
    struct Place
    {
        off_t file = 0;
        off_t contiguous = 0;
    };
    Place place(off_t at) const
    {
        if (runs_.empty())
            return {at, std::numeric_limits<off_t>::max() - at};
        if (at >= length_)
            return {0, 0};
        const auto next = std::upper_bound(starts_.begin(), starts_.end(), at);
        const auto i = static_cast<std::size_t>(next - starts_.begin() - 1);
        const off_t into = at - starts_[i];
        return {runs_[i].from + into, runs_[i].to - runs_[i].from - into};
    }

    mpg123_ssize_t read(unsigned char *out, std::size_t count)
    {
        std::size_t done = 0;
        while (done < count) {
            const Place here = place(position_);
            if (here.contiguous <= 0)
                break;
            const auto want = static_cast<std::size_t>(
                    std::min<off_t>(here.contiguous, static_cast<off_t>(count - done)));
            const std::int64_t got = reader_.read(here.file, out + done, want);
            if (got <= 0)
                return done > 0 ? static_cast<mpg123_ssize_t>(done) : got;
            done += static_cast<std::size_t>(got);
            position_ += static_cast<off_t>(got);
        }
        return static_cast<mpg123_ssize_t>(done);
    }

    off_t seek(off_t offset, int whence)
    {
        off_t target = offset;
        if (whence == SEEK_CUR) {
            target += position_;
        } else if (whence == SEEK_END) {
            off_t end = length_;
            if (runs_.empty()) {
                struct stat info
                { };
                if (::fstat(descriptor_, &info) != 0)
                    return -1;
                end = info.st_size;
            }
            target += end;
        } else if (whence != SEEK_SET) {
            errno = EINVAL;
            return -1;
        }
        if (target < 0) {
            errno = EINVAL;
            return -1;
        }
        position_ = target;
        return target;
    }

    int descriptor_;
    ReadAhead reader_;
    std::vector<MpegFrameWalk::Run> runs_; // none: the whole file as it is
    std::vector<off_t> starts_; // where each run begins in the stream
    off_t length_ = 0; // of the runs together
    off_t position_ = 0; // in the stream
};

// A stretch of the decoded frames that is played, in sample frames counted from the first.
struct Played
{
    std::int64_t from = 0;
    std::int64_t to = 0;
};

// What libmpg123 plays of `decoded` sample frames: all of them, or, where the first frame's
// LAME tag gives the encoder's delay and padding for its `tagged` sample frames, gapless: the
// delay cut from the start and the padding from the end of the tagged frames, and whatever
// follows them (files joined on) in full.
std::vector<Played> PlayedStretches(std::int64_t decoded, std::int64_t tagged, long delay,
                                    long padding)
{
    if (tagged <= 0 || delay < 0 || padding < 0)
        return {{0, decoded}};
    const std::int64_t taggedEnd = std::min(tagged, decoded);
    const std::int64_t begin = delay + DecoderDelay;
    const std::int64_t end = std::min(tagged - padding + DecoderDelay, taggedEnd);
    std::vector<Played> stretches;
    if (end > begin)
        stretches.push_back({begin, end});
    if (decoded > tagged) {
        if (!stretches.empty() && stretches.back().to == tagged)
            stretches.back().to = decoded;
        else
            stretches.push_back({tagged, decoded});
    }
    return stretches;
}

class Mpg123Decoder final : public Decoder
{
public:
    Mpg123Decoder(std::unique_ptr<InputFile> file, MpegLengthFrom *lengthFrom);

    int sampleRate() const override { return rate_; }
    int channels() const override { return channels_; }
    std::int64_t lengthFrames() const override { return length_; }
    void seek(std::int64_t frame) override;
    std::size_t read(float *out, std::size_t frames) override;
    FileChange fileChange() const override { return file_->change(); }
    std::vector<FrameStretch> damageSinceSeek() const override;

private:
    Handle openHandle();
    // Where the walk's damaged frames play, in the frames read() gives.
    void placeDamage(const std::vector<MpegFrameWalk::Frames> &damaged);
    static void AllowFormats(mpg123_handle *h, int channels);
    // A new handle on the same stream, with the index of the one before: after a read that
    // failed, libmpg123's state is not to be trusted.
    bool restart();
    // Where the walk's index is kept here: gives libmpg123 the entry at or before the frames it
    // reads from for a seek to `target`, so that it places the seek from there as from a full
    // index. False when libmpg123 refuses it.
    bool placeSeek(std::int64_t target);
    // Reads up to `frames` frames of what libmpg123 plays; fewer at its end.
    std::size_t decode(float *out, std::size_t frames);

    std::unique_ptr<InputFile> file_;
    StreamInput input_;
    Handle handle_; // after input_, which it reads until it is closed
    int rate_ = 0;
    int channels_ = 0;
    std::vector<Played> played_;
    std::int64_t samplesPerFrame_ = 0;
    // The walk's sparse index (where every indexStep_-th sound frame begins in the stream),
    // kept here rather than handed to libmpg123, which would hold a copy of it: each seek gives
    // libmpg123 only the entry it needs. Empty where libmpg123 scanned the file itself and keeps
    // its own index.
    std::vector<off_t> index_;
    std::int64_t indexStep_ = 1;
    // Where the frames past the tagged ones begin in the decode, which libmpg123 plays whole.
    std::int64_t untrimmedFrom_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t length_ = 0;
    std::int64_t position_ = 0;
    std::vector<float> skipped_; // where what a seek passes over is decoded to
    bool ended_ = false;
    // The last read ended in a failure rather than at the end.
    bool failed_ = false;
    // libmpg123 decodes at another rate than the file's first (damaged data, or files joined,
    // where it reads the whole file).
    bool otherRate_ = false;
    // Once the length is known: where libmpg123 gives less than the length (frames it declines
    // past damage or a tag that disagrees with them) in a file that has not shrunk since the
    // open, the rest of the length is silence, so that the length plays. A file cut short
    // while open just ends.
    bool fillToLength_ = false;
    std::int64_t openedSize_ = 0;
    // What of the stream may not play as the file was made (around the places the walk went
    // on past damage), in read()'s frames; and what the reads since the last seek filled with
    // silence, from readFrom_ on.
    std::vector<FrameStretch> damage_;
    std::vector<FrameStretch> filled_;
    std::int64_t readFrom_ = 0;
};

// The frames a damaged frame of layer III reaches past its own: the synthesis filter's memory
// (the last frame of a damaged stretch is already one whose overlap it took).
constexpr std::int64_t SynthesisTail = 512;

[[noreturn]] void Refuse(const std::string &path)
{
    throw DecoderRefusal(DecoderRefusal::Reason::NotRecognized,
                         CannotOpenMessage(path, "звук mp3 в нём не читается"));
}

// Whether libmpg123 reads the start of the walk's stream as the walk does: the same format,
// the same Info frame, no tag the walk cannot read.
bool WalkAgrees(mpg123_handle *h, const MpegFrameWalk &walk, long rate, int channels)
{
    if (!walk.followed || walk.sampleRate != rate || walk.channels != channels
        || walk.soundFrames() == 0 || walk.oddTag)
        return false;
    long delay = -1;
    mpg123_getstate(h, MPG123_ENC_DELAY, &delay, nullptr);
    if (!walk.infoFrame)
        return delay < 0;
    return walk.infoFrames <= 0 || mpg123_framelength(h) == walk.infoFrames;
}

Mpg123Decoder::Mpg123Decoder(std::unique_ptr<InputFile> file, MpegLengthFrom *lengthFrom)
    : file_(std::move(file))
    , input_(file_->descriptor())
    , openedSize_(file_->currentSize())
{
    const std::string &path = file_->path();
    MpegFrameWalk walk = WalkMpegFrames(file_->descriptor());
    if (walk.followed)
        input_.useRuns(walk.runs);
    handle_ = openHandle();
    mpg123_handle *h = handle_.get();
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels <= 0
        || encoding != MPG123_ENC_FLOAT_32)
        Refuse(path);
    rate_ = static_cast<int>(rate);
    channels_ = channels;

    MpegLengthFrom from = MpegLengthFrom::FrameWalk;
    long delay = -1;
    long padding = -1;
    mpg123_getstate(h, MPG123_ENC_DELAY, &delay, nullptr);
    mpg123_getstate(h, MPG123_ENC_PADDING, &padding, nullptr);
    std::int64_t decoded = 0;
    std::int64_t tagged = 0;
    if (WalkAgrees(h, walk, rate, channels)) {
        AllowFormats(h, channels);
        // The walk's index stands for the one libmpg123 would build while scanning.
        index_ = std::move(walk.frameOffsets);
        indexStep_ = walk.indexStep;
        decoded = walk.soundFrames() * walk.samplesPerFrame;
        tagged = walk.infoFrames * walk.samplesPerFrame;
        if (walk.plain && walk.infoFrames == walk.soundFrames())
            from = MpegLengthFrom::InfoTag;
    } else {
        // libmpg123's scan gives the length and the index: of the walk's frames where it found
        // them (libmpg123 reads the start otherwise, or a tag the walk cannot), else of the
        // whole file, which libmpg123 then reads itself.
        from = MpegLengthFrom::FullScan;
        if (!walk.followed) {
            input_.useRuns({});
            handle_ = openHandle();
            h = handle_.get();
            if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK || rate != rate_
                || channels != channels_)
                Refuse(path);
            mpg123_getstate(h, MPG123_ENC_DELAY, &delay, nullptr);
            mpg123_getstate(h, MPG123_ENC_PADDING, &padding, nullptr);
        }
        // libmpg123's count of frames before its scan is the Info tag's where there is one.
        tagged = delay >= 0 ? mpg123_framelength(h) * mpg123_spf(h) : 0;
        AllowFormats(h, channels);
        if (mpg123_scan(h) != MPG123_OK)
            Refuse(path);
        decoded = mpg123_framelength(h) * mpg123_spf(h);
        // Where the scan found fewer frames than the tag declares, libmpg123 gives up gapless.
        if (decoded < tagged)
            tagged = 0;
    }
    samplesPerFrame_ = mpg123_spf(h);
    if (samplesPerFrame_ <= 0)
        Refuse(path);
    played_ = PlayedStretches(decoded, tagged, delay, padding);
    if (tagged > 0 && delay >= 0 && padding >= 0)
        untrimmedFrom_ = tagged;
    for (const Played &stretch : played_)
        length_ += stretch.to - stretch.from;
    // libmpg123 decodes the walk's frames where it reads the walk's runs.
    if (walk.followed)
        placeDamage(walk.damaged);
    walk = MpegFrameWalk{};
    if (length_ <= 0)
        Refuse(path);
    seek(0);
    if (ended_)
        Refuse(path);
    if (from == MpegLengthFrom::FullScan) {
        // libmpg123's scan counts frames that its decode may not give (frames it cannot read
        // past where the walk found none to follow): the length is what a decode gives.
        std::vector<float> scratch(4096 * static_cast<std::size_t>(channels_));
        std::int64_t played = 0;
        while (const std::size_t got = read(scratch.data(), 4096))
            played += static_cast<std::int64_t>(got);
        length_ = played;
        if (length_ <= 0)
            Refuse(path);
        seek(0);
    }
    input_.setAheadBytes(
            ReadAhead::BlockFor(file_->currentSize(), static_cast<double>(length_) / rate_));
    if (lengthFrom != nullptr)
        *lengthFrom = from;
    fillToLength_ = true;
}

void Mpg123Decoder::placeDamage(const std::vector<MpegFrameWalk::Frames> &damaged)
{
    for (const MpegFrameWalk::Frames &frames : damaged) {
        // In the decode before the gapless cut: each frame gives its samples in turn.
        const std::int64_t from = frames.from * samplesPerFrame_;
        const std::int64_t to = frames.to * samplesPerFrame_ + SynthesisTail;
        std::int64_t played = 0;
        for (const Played &stretch : played_) {
            const std::int64_t lo = std::max(from, stretch.from);
            const std::int64_t hi = std::min(to, stretch.to);
            if (lo < hi) {
                const FrameStretch placed{played + lo - stretch.from, played + hi - stretch.from};
                if (!damage_.empty() && damage_.back().to >= placed.from)
                    damage_.back().to = std::max(damage_.back().to, placed.to);
                else
                    damage_.push_back(placed);
            }
            played += stretch.to - stretch.from;
        }
    }
}

std::vector<FrameStretch> Mpg123Decoder::damageSinceSeek() const
{
    // What was read since the seek, of the damaged frames and of the silence, in order.
    std::vector<FrameStretch> all;
    for (const FrameStretch &stretch : damage_) {
        const FrameStretch read{std::max(stretch.from, readFrom_), std::min(stretch.to, position_)};
        if (read.from < read.to)
            all.push_back(read);
    }
    all.insert(all.end(), filled_.begin(), filled_.end());
    std::sort(all.begin(), all.end(),
              [](const FrameStretch &a, const FrameStretch &b) { return a.from < b.from; });
    std::vector<FrameStretch> merged;
    for (const FrameStretch &stretch : all) {
        if (!merged.empty() && merged.back().to >= stretch.from)
            merged.back().to = std::max(merged.back().to, stretch.to);
        else
            merged.push_back(stretch);
    }
    return merged;
}

Handle Mpg123Decoder::openHandle()
{
    int error = MPG123_OK;
    Handle handle(mpg123_new(nullptr, &error));
    if (!handle)
        throw Error(CannotOpenMessage(file_->path(), "не запускается декодер mp3"));
    mpg123_handle *h = handle.get();
    mpg123_param(h, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_FORCE_FLOAT, 0.0);
    // An index of a fixed size for what libmpg123 scans itself: as the file outgrows it, it
    // keeps every other entry, and a seek walks the frame headers on from the entry before it.
    // Where the walk's index is kept here, each seek sets the entry it needs in its place.
    mpg123_param(h, MPG123_INDEX_SIZE, ScanIndexEntries, 0.0);
    // After a seek, decode this many frames ahead and drop them: layer III frames borrow
    // bits from up to 511 bytes of earlier frames (the bit reservoir), which at low VBR
    // bitrates spans eight frames or more. The default (2) leaves damaged samples after seeks
    // in VBR files.
    mpg123_param(h, MPG123_PREFRAMES, PreFrames, 0.0);
    // Where libmpg123 reads the whole file itself, look for the next frame past up to this many
    // damaged bytes (the default, 1 KiB, cuts a file short at a small damage). Bounded: the
    // search reads a byte at a time, and without a bound a file of junk is read to its end.
    mpg123_param(h, MPG123_RESYNC_LIMIT, ResyncLimitBytes, 0.0);
    // Accept every rate and channel count in float, so the file's own format is chosen.
    AllowFormats(h, MPG123_MONO | MPG123_STEREO);
    if (mpg123_replace_reader_handle(h, StreamInput::Read, StreamInput::Seek, nullptr) != MPG123_OK
        || mpg123_open_handle(h, &input_) != MPG123_OK)
        Refuse(file_->path());
    return handle;
}

void Mpg123Decoder::AllowFormats(mpg123_handle *h, int channels)
{
    // Every rate stays allowed: a frame at a rate that no format allows makes libmpg123 1.31
    // decode later frames past the end of its own buffer. read() ends the stream where the
    // rate changes instead. The channel count is kept (libmpg123 converts frames with the
    // other one).
    mpg123_format_none(h);
    const long *rates = nullptr;
    std::size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (std::size_t i = 0; i < rateCount; ++i)
        mpg123_format(h, rates[i], channels, MPG123_ENC_FLOAT_32);
}

bool Mpg123Decoder::restart()
{
    off_t *offsets = nullptr;
    off_t step = 0;
    std::size_t fill = 0;
    if (mpg123_index(handle_.get(), &offsets, &step, &fill) != MPG123_OK)
        return false;
    std::vector<off_t> index(offsets, offsets + fill);
    Handle fresh;
    try {
        fresh = openHandle();
    } catch (const Error &) {
        return false;
    }
    AllowFormats(fresh.get(), channels_);
    if (mpg123_set_index(fresh.get(), index.data(), step, index.size()) != MPG123_OK)
        return false;
    handle_ = std::move(fresh);
    return true;
}

bool Mpg123Decoder::placeSeek(std::int64_t target)
{
    if (index_.empty())
        return true;
    // libmpg123 reads from its preframes before the frame that holds the target in its decode,
    // which lies at or after the target's frame here (the decode has the encoder's delay before
    // the played samples). An entry at or before the first of those keeps the seek exact:
    // libmpg123 walks the frame headers on from it, as from its own index.
    const std::int64_t first = std::max<std::int64_t>(0, target / samplesPerFrame_ - PreFrames - 1);
    if (index_.size() == 1) {
        off_t start = index_.front();
        return mpg123_set_index(handle_.get(), &start, indexStep_, 1) == MPG123_OK;
    }
    // Two entries: the first frame's, and the chosen one's as the next at a step of its frame
    // number. Before the second entry's frame, libmpg123 reads from the first.
    const std::int64_t entry = std::clamp<std::int64_t>(
            first / indexStep_, 1, static_cast<std::int64_t>(index_.size()) - 1);
    off_t entries[2] = {index_.front(), index_[static_cast<std::size_t>(entry)]};
    return mpg123_set_index(handle_.get(), entries, entry * indexStep_, 2) == MPG123_OK;
}

void Mpg123Decoder::seek(std::int64_t frame)
{
    position_ = std::clamp<std::int64_t>(frame, 0, length_);
    readFrom_ = position_;
    filled_.clear();
    ended_ = true;
    otherRate_ = false;
    if (failed_) {
        if (!restart())
            return;
        failed_ = false;
    }
    // Past the tagged frames (files joined on), libmpg123 lands on the start of the frame that
    // holds the position: it is sought there, and the frames before the position are dropped.
    std::int64_t drop = 0;
    std::int64_t into = position_;
    for (std::size_t i = 0; i < played_.size(); ++i) {
        const std::int64_t span = played_[i].to - played_[i].from;
        if (into < span || i + 1 == played_.size()) {
            const std::int64_t decoded = played_[i].from + into;
            if (decoded >= untrimmedFrom_)
                drop = decoded % samplesPerFrame_;
            break;
        }
        into -= span;
    }
    const std::int64_t target = position_ - drop;
    off_t reached = placeSeek(target) ? mpg123_seek(handle_.get(), target, SEEK_SET) : -1;
    if (reached < 0 && restart() && placeSeek(target))
        reached = mpg123_seek(handle_.get(), target, SEEK_SET);
    if (reached != target)
        return; // the data is gone (the file shrank): the stream ends here
    ended_ = false;
    while (drop > 0) {
        skipped_.resize(static_cast<std::size_t>(std::min<std::int64_t>(drop, 4096) * channels_));
        const std::size_t got =
                decode(skipped_.data(), skipped_.size() / static_cast<std::size_t>(channels_));
        if (got == 0) {
            ended_ = true;
            return;
        }
        drop -= static_cast<std::int64_t>(got);
    }
}

std::size_t Mpg123Decoder::decode(float *out, std::size_t frames)
{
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
            if (otherRate_)
                break;
            continue;
        }
        if (otherRate_)
            break; // still at the other rate (a seek landed there): nothing here can be played
        doneFrames += done / frameBytes;
        if (result == MPG123_DONE)
            break;
        if (done > 0) {
            failures = 0;
            continue;
        }
        // Nothing decoded: damaged data (libmpg123 skips to the next good frame on the
        // following call) or a file that can no longer be read, which ends the stream.
        if (++failures > 8) {
            failed_ = true;
            break;
        }
    }
    return doneFrames;
}

std::size_t Mpg123Decoder::read(float *out, std::size_t frames)
{
    if (position_ >= length_ || frames == 0 || (ended_ && !fillToLength_))
        return 0;
    frames = std::min(frames, static_cast<std::size_t>(length_ - position_));
    std::size_t done = ended_ ? 0 : decode(out, frames);
    if (done < frames) {
        ended_ = true;
        if (fillToLength_ && file_->currentSize() >= openedSize_) {
            const auto channelCount = static_cast<std::size_t>(channels_);
            std::fill_n(out + done * channelCount, (frames - done) * channelCount, 0.0f);
            const FrameStretch silence{position_ + static_cast<std::int64_t>(done),
                                       position_ + static_cast<std::int64_t>(frames)};
            if (!filled_.empty() && filled_.back().to == silence.from)
                filled_.back().to = silence.to;
            else
                filled_.push_back(silence);
            done = frames;
        }
    }
    position_ += static_cast<std::int64_t>(done);
    return done;
}

} // namespace

std::unique_ptr<Decoder> OpenMpg123Decoder(const std::string &path, MpegLengthFrom *lengthFrom)
{
    return std::make_unique<Mpg123Decoder>(std::make_unique<InputFile>(path), lengthFrom);
}

std::unique_ptr<Decoder> OpenMpg123Decoder(std::unique_ptr<InputFile> file,
                                           MpegLengthFrom *lengthFrom)
{
    return std::make_unique<Mpg123Decoder>(std::move(file), lengthFrom);
}

} // namespace sulmarix
