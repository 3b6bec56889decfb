#include "decoder/ogg/OggDecoder.h"

#include "decoder/InputFile.h"
#include "decoder/ReadAhead.h"
#include "decoder/ffmpeg/FfmpegHandles.h"
#include "decoder/ogg/OggChain.h"
#include "decoder/ogg/OggPage.h"

#include <opus.h>
#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace sulmarix {

namespace {

// Samples decoded before a seek target at another rate than the first link's, so that the
// resampler has settled to what a conversion from the link's start gives there.
constexpr std::int64_t ResamplerPreroll = 4608;
// The longest stretch that a page lost without a word from the library may leave, in seconds.
constexpr std::int64_t MostGapSeconds = 10;
// Silence handed out at a time, in frames.
constexpr std::int64_t SilenceChunk = 8192;
// How far back from a link's end its last samples are decoded at open, to find where its sound
// really ends, in seconds; each try goes further back.
constexpr std::int64_t TailSeconds[] = {1, 8, 64};
// The most frames of one Opus packet (120 ms at 48 kHz).
constexpr int OpusPacketFrames = 5760;
// The most channels mixed down (more than any real recording has).
constexpr int MaximumChannels = 255;
// Bytes read at open without finding a page, past which reading stops: the libraries look for
// the last page from the end backwards, which in gigabytes of zeros would take a long time.
constexpr std::int64_t OpenJunkLimit = 8 << 20;
// The most samples a byte of the file can give (a packet of one byte and its lacing value in
// a long Vorbis block or a long Opus frame give fewer): a link whose granule positions say more
// than its file can hold has damaged ones, and is placed by what it decodes instead.
constexpr std::int64_t MostSamplesPerByte = 4096;
// A first granule position past this is damaged: no stream is cut from one of 6 million years.
constexpr std::int64_t MostFirstGranule = std::int64_t{1} << 53;

// `frames` at rate `from` counted at rate `to`, rounded down; the largest count where that is
// past the 64-bit range.
std::int64_t Rescale(std::int64_t frames, int to, int from)
{
    if (to == from || from <= 0)
        return frames;
    std::int64_t whole = 0;
    std::int64_t sum = 0;
    if (__builtin_mul_overflow(frames / from, std::int64_t{to}, &whole)
        || __builtin_add_overflow(whole, frames % from * to / from, &sum))
        return std::numeric_limits<std::int64_t>::max();
    return sum;
}

// `position` less `less`, and less `more`; the least count where that is past the 64-bit range
// (a library's position said by a damaged granule position may be anywhere in it).
std::int64_t Before(std::int64_t position, std::int64_t less, std::int64_t more = 0)
{
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(position, less, &difference)
        || __builtin_sub_overflow(difference, more, &difference))
        return std::numeric_limits<std::int64_t>::min();
    return difference;
}

// The file as the libraries read it: through a block read ahead, from a position of its own.
struct Source
{
    // The file from `begin` up to `end` (-1: its end), as a file of its own.
    Source(const InputFile &input, std::int64_t begin, std::int64_t end)
        : file(&input)
        , reader(input.descriptor())
        , base(begin)
        , limit(end)
    { }

    std::int64_t read(unsigned char *out, std::size_t size)
    {
        if (budget == 0) {
            errno = EIO;
            return -1;
        }
        if (budget > 0) {
            // Each call costs what it asks for, so that reads at the end count too.
            size = static_cast<std::size_t>(
                    std::min<std::int64_t>(budget, static_cast<std::int64_t>(size)));
            budget -= std::max<std::int64_t>(static_cast<std::int64_t>(size), 1);
            budget = std::max<std::int64_t>(budget, 0);
        }
        if (opening && sincePage >= OpenJunkLimit) {
            errno = EIO;
            return -1;
        }
        // What a block read ahead holds past the file's end is no longer the file's: a file cut
        // short since it was read ends where it ends now.
        std::int64_t end = file->currentSize();
        if (limit >= 0)
            end = std::min(end, limit);
        size = static_cast<std::size_t>(std::clamp<std::int64_t>(end - base - position, 0,
                                                                 static_cast<std::int64_t>(size)));
        if (size == 0)
            return 0;
        const std::int64_t got = reader.read(base + position, out, size);
        // The bytes of the pages patched, where this read covers them.
        for (const Patch &patch : patches) {
            if (got <= 0 || patch.at >= position + got
                || patch.at + static_cast<std::int64_t>(patch.bytes.size()) <= position)
                continue;
            for (std::size_t i = 0; i < patch.bytes.size(); ++i) {
                const std::int64_t at = patch.at + static_cast<std::int64_t>(i) - position;
                if (at >= 0 && at < got)
                    out[at] = patch.bytes[i];
            }
        }
        if (got > 0) {
            position += got;
            const auto *begin = reinterpret_cast<const char *>(out);
            if (opening && ::memmem(begin, static_cast<std::size_t>(got), "OggS", 4) == nullptr)
                sincePage += got;
            else
                sincePage = 0;
        }
        return got;
    }
    int seek(std::int64_t offset, int whence)
    {
        std::int64_t target = offset;
        if (whence == SEEK_CUR)
            target += position;
        else if (whence == SEEK_END)
            target += (limit >= 0 ? limit : file->currentSize()) - base;
        else if (whence != SEEK_SET)
            return -1;
        if (target < 0)
            return -1;
        position = target;
        return 0;
    }

    const InputFile *file;
    ReadAhead reader;
    std::int64_t base = 0;
    std::int64_t limit = -1;
    std::int64_t position = 0;
    // Where (from `base`) bytes are read other than the file's: the granule position, serial
    // number, sequence number and checksum of a page whose granule position is damaged.
    struct Patch
    {
        std::int64_t at = 0;
        std::array<unsigned char, 20> bytes{};
    };
    std::vector<Patch> patches;
    // Bytes a library may still read in the call made now (-1: no bound): libvorbisfile's
    // bisection runs on forever between granule positions that contradict each other.
    std::int64_t budget = -1;

    // Runs `call`, a library's open or seek, within a bound of reads: a few times the file.
    template<typename Call>
    auto bounded(Call call)
    {
        budget = 4 * std::max<std::int64_t>(file->currentSize(), 0) + (8 << 20);
        auto result = call();
        budget = -1;
        return result;
    }

    // Makes the page of `size` bytes at `at` (from `base`), whose bytes are `page`, read with
    // the granule position `granule`.
    void patchGranule(std::vector<unsigned char> &page, std::int64_t at, std::uint64_t granule)
    {
        for (std::size_t i = 0; i < 8; ++i, granule >>= 8)
            page[6 + i] = static_cast<unsigned char>(granule & 0xffu);
        std::fill_n(page.begin() + 22, 4, 0);
        std::uint32_t crc = OggPageChecksum(page.data(), page.size());
        for (std::size_t i = 0; i < 4; ++i, crc >>= 8)
            page[22 + i] = static_cast<unsigned char>(crc & 0xffu);
        Patch patch;
        patch.at = at + 6;
        std::copy_n(page.begin() + 6, patch.bytes.size(), patch.bytes.begin());
        patches.push_back(patch);
    }
    // While the file is opened, bytes read in a row without a page in them: past the limit the
    // rest is taken for junk, which is not read on.
    bool opening = true;
    std::int64_t sincePage = 0;
};

// What the decoder needs of either library. Positions are the library's: the samples of every
// link before, at each link's own rate, then the samples into the link.
class Library
{
public:
    static constexpr int Hole = -2;

    virtual ~Library() = default;
    // Opens the file from `source`; false when the library refuses it.
    virtual bool open(Source &source) = 0;
    virtual int links() const = 0;
    virtual int rate(int link) const = 0;
    virtual int channels(int link) const = 0;
    virtual std::int64_t samples(int link) const = 0;
    // Decodes the next samples into `out`, interleaved at the link's channels: their frames, 0
    // at the end, Hole where data was lost before them, below 0 where reading stopped.
    virtual int read(std::vector<float> &out, int &link) = 0;
    // The position after the samples read last.
    virtual std::int64_t tell() const = 0;
    virtual bool seek(std::int64_t position) = 0;
    // Back to the start of the file, whatever its positions say.
    virtual bool rewind() = 0;
    // Whether the position said after a seek, a hole or a link's start is not known to the
    // sample until the first granule position read: the samples before it are placed from
    // there, backwards (libvorbisfile counts on from where it was until then).
    virtual bool placesLate() const = 0;
    // Samples to decode before a seek target for the samples from it on to be a straight
    // decode's (an Opus decoder started anew settles to it only slowly).
    virtual std::int64_t preroll() const = 0;
    // Where in the file the library reads now, so that a late placement is known to have
    // passed the page it started on.
    virtual std::int64_t bytePosition() const = 0;
    // Samples past the first packet after lost data that still differ from what the file
    // held: the codec's predictors, run on from another packet than the one before, settle.
    virtual std::int64_t settleAfterHole() const = 0;
};

class VorbisLibrary final : public Library
{
public:
    bool open(Source &source) override
    {
        const ov_callbacks callbacks = {
                [](void *out, std::size_t size, std::size_t count, void *from) -> std::size_t {
                    errno = 0;
                    if (size == 0)
                        return 0;
                    const std::int64_t got = static_cast<Source *>(from)->read(
                            static_cast<unsigned char *>(out), size * count);
                    if (got < 0)
                        return 0;
                    return static_cast<std::size_t>(got) / size;
                },
                [](void *from, ogg_int64_t offset, int whence) {
                    return static_cast<Source *>(from)->seek(offset, whence);
                },
                nullptr,
                [](void *from) -> long { return static_cast<Source *>(from)->position; },
        };
        source_ = &source;
        open_ = source.bounded(
                [&] { return ov_open_callbacks(&source, &file_, nullptr, 0, callbacks) == 0; });
        return open_ && ov_seekable(&file_) != 0 && ov_streams(&file_) > 0;
    }
    ~VorbisLibrary() override
    {
        if (open_)
            ov_clear(&file_);
    }

    int links() const override { return static_cast<int>(ov_streams(mutableFile())); }
    int rate(int link) const override
    {
        return static_cast<int>(ov_info(mutableFile(), link)->rate);
    }
    int channels(int link) const override { return ov_info(mutableFile(), link)->channels; }
    std::int64_t samples(int link) const override { return ov_pcm_total(mutableFile(), link); }
    int read(std::vector<float> &out, int &link) override
    {
        float **pcm = nullptr;
        const long got = ov_read_float(&file_, &pcm, 4096, &link);
        if (got == OV_HOLE)
            return Hole;
        if (got <= 0)
            return got == 0 ? 0 : -1;
        const auto frames = static_cast<std::size_t>(got);
        const auto count = static_cast<std::size_t>(channels(link));
        out.resize(frames * count);
        for (std::size_t c = 0; c < count; ++c)
            for (std::size_t i = 0; i < frames; ++i)
                out[i * count + c] = pcm[c][i];
        return static_cast<int>(got);
    }
    std::int64_t tell() const override { return ov_pcm_tell(mutableFile()); }
    bool seek(std::int64_t position) override
    {
        return source_->bounded([&] { return ov_pcm_seek(&file_, position) == 0; });
    }
    bool rewind() override
    {
        return source_->bounded([&] { return ov_raw_seek(&file_, 0) == 0; });
    }
    bool placesLate() const override { return true; }
    std::int64_t preroll() const override { return 0; }
    std::int64_t bytePosition() const override { return ov_raw_tell(mutableFile()); }
    // (Only the first packet's half that laps with the lost one differs.)
    std::int64_t settleAfterHole() const override { return 0; }

private:
    // libvorbisfile's queries take the file as writable, and change nothing.
    OggVorbis_File *mutableFile() const { return &file_; }

    mutable OggVorbis_File file_{};
    Source *source_ = nullptr;
    bool open_ = false;
};

class OpusLibrary final : public Library
{
public:
    bool open(Source &source) override
    {
        static const OpusFileCallbacks callbacks = {
                [](void *from, unsigned char *out, int size) -> int {
                    const std::int64_t got = static_cast<Source *>(from)->read(
                            out, static_cast<std::size_t>(std::max(size, 0)));
                    return got < 0 ? -1 : static_cast<int>(got);
                },
                [](void *from, opus_int64 offset, int whence) {
                    return static_cast<Source *>(from)->seek(offset, whence);
                },
                [](void *from) -> opus_int64 { return static_cast<Source *>(from)->position; },
                nullptr,
        };
        source_ = &source;
        file_ = source.bounded(
                [&] { return op_open_callbacks(&source, &callbacks, nullptr, 0, &error_); });
        if (file_ == nullptr || op_seekable(file_) == 0 || op_link_count(file_) <= 0)
            return false;
        for (int i = 0; i < op_link_count(file_); ++i)
            mostChannels_ = std::max(mostChannels_, op_channel_count(file_, i));
        return true;
    }
    ~OpusLibrary() override
    {
        if (file_ != nullptr)
            op_free(file_);
    }

    int links() const override { return op_link_count(file_); }
    int rate(int) const override { return 48000; }
    int channels(int link) const override { return op_channel_count(file_, link); }
    std::int64_t samples(int link) const override { return op_pcm_total(file_, link); }
    int read(std::vector<float> &out, int &link) override
    {
        out.resize(static_cast<std::size_t>(OpusPacketFrames)
                   * static_cast<std::size_t>(mostChannels_));
        const int got = op_read_float(file_, out.data(), static_cast<int>(out.size()), &link);
        if (got == OP_HOLE)
            return Hole;
        if (got < 0)
            return -1;
        out.resize(static_cast<std::size_t>(got) * static_cast<std::size_t>(channels(link)));
        return got;
    }
    std::int64_t tell() const override { return op_pcm_tell(file_); }
    bool seek(std::int64_t position) override
    {
        return source_->bounded([&] { return op_pcm_seek(file_, position) == 0; });
    }
    // (A raw seek would leave the first samples to a decoder that has not settled.)
    bool rewind() override
    {
        return source_->bounded(
                [&] { return op_pcm_seek(file_, 0) == 0 || op_raw_seek(file_, 0) == 0; });
    }
    bool placesLate() const override { return false; }
    // Six times the 80 ms that the format names.
    std::int64_t preroll() const override { return 6 * 3840; }
    std::int64_t bytePosition() const override { return op_raw_tell(file_); }
    // Measured on speech: up to some 120 ms.
    std::int64_t settleAfterHole() const override { return 48 * 130; }

    // Why the open failed.
    int error() const { return error_; }

private:
    OggOpusFile *file_ = nullptr;
    Source *source_ = nullptr;
    int error_ = 0;
    int mostChannels_ = 1;
};

enum class Codec { None, Vorbis, Opus };

// The codec of the file's first stream, from its first page.
Codec FirstCodec(const InputFile &file)
{
    unsigned char head[27 + 255 + 8];
    const std::size_t got = ReadAt(file.descriptor(), 0, head, sizeof head);
    if (got < 28 || std::memcmp(head, "OggS", 4) != 0)
        return Codec::None;
    const std::size_t packet = 27 + std::size_t{head[26]};
    if (packet + 8 > got)
        return Codec::None;
    if (std::memcmp(head + packet, "\x01vorbis", 7) == 0)
        return Codec::Vorbis;
    if (std::memcmp(head + packet, "OpusHead", 8) == 0)
        return Codec::Opus;
    return Codec::None;
}

// The samples of a stream's packets, counted one by one from its first (headers included).
class PacketSamples
{
public:
    explicit PacketSamples(Codec codec)
        : codec_(codec)
    {
        vorbis_info_init(&info_);
        vorbis_comment_init(&comment_);
    }
    ~PacketSamples()
    {
        vorbis_comment_clear(&comment_);
        vorbis_info_clear(&info_);
    }
    PacketSamples(const PacketSamples &) = delete;
    PacketSamples &operator=(const PacketSamples &) = delete;

    // Takes the next packet; false where it is a header that cannot be read.
    bool take(std::vector<unsigned char> &packet)
    {
        ogg_packet op{};
        op.packet = packet.data();
        op.bytes = static_cast<long>(packet.size());
        op.b_o_s = packets_ == 0 ? 1 : 0;
        op.granulepos = -1;
        op.packetno = packets_;
        ++packets_;
        if (packets_ <= headers())
            return codec_ != Codec::Vorbis
                   || vorbis_synthesis_headerin(&info_, &comment_, &op) == 0;
        audio_ = true;
        if (codec_ == Codec::Opus) {
            const int frames = opus_packet_get_nb_samples(
                    packet.data(), static_cast<opus_int32>(packet.size()), 48000);
            samples_ += std::max(frames, 0);
            return true;
        }
        // A Vorbis packet gives a quarter of the block before and of its own; the first none.
        const long block = vorbis_packet_blocksize(&info_, &op);
        if (block > 0) {
            if (previousBlock_ > 0)
                samples_ += (previousBlock_ + block) / 4;
            previousBlock_ = block;
        }
        return true;
    }
    int headers() const { return codec_ == Codec::Vorbis ? 3 : 2; }
    // Whether an audio packet was taken, and the samples of those taken.
    bool audio() const { return audio_; }
    std::int64_t samples() const { return samples_; }

private:
    Codec codec_;
    vorbis_info info_{};
    vorbis_comment comment_{};
    std::int64_t packets_ = 0;
    long previousBlock_ = 0;
    std::int64_t samples_ = 0;
    bool audio_ = false;
};

// The page at `at` of `source` into `bytes`; false where there is none.
bool ReadPage(Source &source, std::int64_t at, std::vector<unsigned char> &bytes)
{
    std::array<unsigned char, 27 + 255> header{};
    source.position = at;
    if (source.read(header.data(), header.size()) < 27
        || std::memcmp(header.data(), "OggS", 4) != 0)
        return false;
    const std::size_t segments = header[26];
    std::size_t size = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i)
        size += header[27 + i];
    bytes.resize(size);
    source.position = at;
    return source.read(bytes.data(), bytes.size()) == static_cast<std::int64_t>(size);
}

std::uint64_t LittleEndian(const unsigned char *bytes, std::size_t size)
{
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

// The samples that the audio packets give up to the end of the first page on which one ends,
// from the packets themselves: what that page's granule position says in a stream that starts
// where its packets do. Where it says otherwise, it is damaged: `source` is made to read the
// page with this value (and a checksum to match), and the library then places the stream from
// its packets. False where the first pages cannot be read, or where the page's granule position
// is one a stream cut from a longer one has (more than the packets give: it starts late; less,
// but not so little that the page's own samples are all dropped: its first ones are).
// `agrees` tells whether the page says just what its packets give.
bool CorrectFirstGranule(Source &source, Codec codec, bool &agrees)
{
    agrees = false;
    PacketSamples count(codec);
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> packet;
    std::int64_t at = 0;
    std::uint64_t serial = 0;
    for (int page = 0; page < 64 && ReadPage(source, at, bytes); ++page) {
        const std::int64_t pageAt = at;
        at += static_cast<std::int64_t>(bytes.size());
        if (page == 0)
            serial = LittleEndian(&bytes[14], 4);
        if (LittleEndian(&bytes[14], 4) != serial)
            continue; // another stream's page
        const std::int64_t before = count.samples();
        const std::size_t segments = bytes[26];
        std::size_t body = 27 + segments;
        for (std::size_t i = 0; i < segments; ++i) {
            const std::size_t lacing = bytes[27 + i];
            packet.insert(packet.end(), bytes.begin() + static_cast<std::ptrdiff_t>(body),
                          bytes.begin() + static_cast<std::ptrdiff_t>(body + lacing));
            body += lacing;
            if (lacing < 255 && !count.take(packet))
                break;
            if (lacing < 255)
                packet.clear();
        }
        if (!count.audio())
            continue;
        source.position = 0;
        const auto granule = static_cast<std::int64_t>(LittleEndian(&bytes[6], 8));
        agrees = granule == count.samples();
        if (granule > before && granule < MostFirstGranule)
            return false;
        source.patchGranule(bytes, pageAt, static_cast<std::uint64_t>(count.samples()));
        return true;
    }
    source.position = 0;
    return false;
}

// Whether the stream starts later than its first packets (an excerpt cut from a longer stream
// without re-encoding): libvorbisfile gives those packets' samples as well and then, at the
// first granule position, drops some of the ones that belong to the excerpt.
bool StartsLate(Library &library)
{
    if (!library.placesLate())
        return false;
    std::vector<float> samples;
    std::int64_t next = 0;
    std::int64_t page = -1;
    bool late = false;
    int pagesAfter = 0;
    for (;;) {
        int link = 0;
        const int got = library.read(samples, link);
        if (got <= 0 || link != 0)
            return false;
        const std::int64_t start = Before(library.tell(), got);
        if (start != next) {
            if (start > next || late)
                return false;
            // Placed earlier than it was read: a cut, if the next page bears it out.
            late = true;
            page = library.bytePosition();
        } else if (page < 0) {
            page = library.bytePosition();
        } else if (library.bytePosition() > page) {
            if (!late || ++pagesAfter > 1)
                return late;
            page = library.bytePosition();
        }
        next = start + got;
    }
}

// A stretch of the file that one library reads as a file of its own: the whole file, or one
// link of it where the library would not find where the link begins.
struct Part
{
    std::unique_ptr<Source> source;
    std::unique_ptr<Library> library;
};

class OggDecoder final : public Decoder
{
public:
    // `pageSamples`: each link's samples as its pages give them, read past damaged granule
    // positions.
    OggDecoder(std::unique_ptr<InputFile> file, std::vector<Part> parts,
               const std::vector<std::int64_t> &pageSamples);
    OggDecoder(const OggDecoder &) = delete;
    OggDecoder &operator=(const OggDecoder &) = delete;

    int sampleRate() const override { return rate_; }
    int channels() const override { return channels_; }
    std::int64_t lengthFrames() const override { return length_; }
    void seek(std::int64_t frame) override;
    std::size_t read(float *out, std::size_t frames) override;
    FileChange fileChange() const override { return file_->change(); }
    std::vector<FrameStretch> damageSinceSeek() const override;

private:
    struct Link
    {
        int rate = 0;
        int channels = 0;
        // Where it begins among the library's positions, and its samples at its own rate.
        std::int64_t libraryStart = 0;
        std::int64_t samples = 0;
        // Where its frames begin in the chain, and how many, at the first link's rate.
        std::int64_t start = 0;
        std::int64_t frames = 0;
        bool converted = false;
        // Whether its granule positions place its samples; if not, they follow one another
        // from its start (and so in every link after it, whose positions follow from its).
        bool placed = true;
        // The part of the file it is in, and its place among the part's links.
        int part = 0;
        int inPart = 0;
    };

    // Finds where the last link's sound really ends: a last granule position may say more than
    // its packets give, and libopusfile then places the last page's packets later than the
    // ones before them, leaving a stretch that holds nothing.
    void measureEnd();
    // Counts the samples of the links from `first` on, which are not placed, by decoding them.
    void countUnplaced(int first);
    // The library's position of the link's sample `sample` (ours: no empty stretch).
    std::int64_t libraryPosition(int link, std::int64_t sample) const;
    // The link's sample (ours) at the library's position within it.
    std::int64_t ourSample(int link, std::int64_t local) const;
    // More frames into ready_; false at the end.
    bool fill();
    // fill() once the library has nothing more.
    bool fillPastTheEnd();
    // The library reads `link`, after the current one: the ones before it are done.
    void reachLink(int link);
    // Samples read at the library's `local` while their place is not yet known (settling_),
    // and once it is.
    void settle(int got, std::int64_t local);
    void place(int got, std::int64_t local);
    void enterLink(int link);
    // The current link's output is complete: what its resampler holds, then silence for what
    // it was short of.
    void finishLink();
    // Samples of the current link that the library placed at `start`.
    void take(const float *samples, std::int64_t frames, std::int64_t start);
    // Hands samples of the current link (or silence, `samples` null) to the output.
    void deliver(const float *samples, std::int64_t frames);
    void appendOutput(const float *samples, std::int64_t frames);
    void appendSilence(std::int64_t frames);
    void noteDamage(std::int64_t from, std::int64_t to);
    // Makes the part's source read the page the library read last as though no packet ended
    // on it (granule position -1), where that page bears one: its granule position is damaged,
    // and libvorbisfile then counts on through it. False where it cannot.
    bool hideLastPagesGranule();
    bool openResampler();
    void startFromScratch();

    std::unique_ptr<InputFile> file_;
    std::vector<Part> parts_;
    // The part read now.
    int part_ = 0;
    Library &library() const { return *parts_[static_cast<std::size_t>(part_)].library; }
    std::int64_t openedSize_ = 0;
    std::vector<Link> links_;
    int rate_ = 0;
    int channels_ = 0;
    std::int64_t length_ = 0;
    // In the last link, the library's empty stretch after this sample (ours), this long.
    std::int64_t emptyAt_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t emptyLength_ = 0;

    // Reading: the link read, the next of its samples to take (ours), where output goes next in
    // the chain.
    int link_ = 0;
    std::int64_t taken_ = 0;
    std::int64_t produced_ = 0;
    bool ended_ = false;
    // Whether the library lost data since the samples read last.
    bool hole_ = false;
    // Whether the samples read next are the first after lost data, and the frames of real
    // sound still owed to the damage listed after such a loss (they do not sound as the file's).
    bool afterHole_ = false;
    std::int64_t owedDamage_ = 0;
    // Whether reading starts again from the output's position (a damaged page just hidden).
    bool restart_ = false;
    // Samples held until the library's position is known (placesLate()): they were read from
    // `settleLibrary_` on as the library counted, while it read at `settleBytes_`.
    bool settling_ = false;
    std::vector<float> settled_;
    std::int64_t settleLibrary_ = 0;
    std::int64_t settleNext_ = 0;
    std::int64_t settleBytes_ = -1;
    // Silence owed before `held_`, the samples that come after it.
    std::int64_t silenceBefore_ = 0;
    std::vector<float> held_;
    std::int64_t heldFrames_ = 0;
    ResamplerPtr resampler_;
    ChannelLayout inLayout_;
    ChannelLayout outLayout_;
    std::vector<float> chunk_;
    std::vector<float> converted_;

    // What read() hands out next: `skip_` frames dropped, then ready_ from readyOffset_.
    std::vector<float> ready_;
    std::size_t readyOffset_ = 0; // in frames
    std::int64_t skip_ = 0;
    std::int64_t position_ = 0;
    std::int64_t seekTarget_ = 0;
    std::vector<FrameStretch> damage_;
};

OggDecoder::OggDecoder(std::unique_ptr<InputFile> file, std::vector<Part> parts,
                       const std::vector<std::int64_t> &pageSamples)
    : file_(std::move(file))
    , parts_(std::move(parts))
{
    openedSize_ = file_->currentSize();
    rate_ = library().rate(0);
    const int firstChannels = library().channels(0);
    if (rate_ <= 0 || firstChannels <= 0 || firstChannels > MaximumChannels)
        throw DecoderRefusal(DecoderRefusal::Reason::DamagedHeader,
                             CannotOpenMessage(file_->path(), "повреждён его заголовок"));
    channels_ = std::min(firstChannels, 2);
    av_channel_layout_default(outLayout_.get(), channels_);
    for (std::size_t p = 0; p < parts_.size(); ++p) {
        const Library &from = *parts_[p].library;
        std::int64_t libraryStart = 0;
        for (int i = 0; i < from.links(); ++i) {
            Link link;
            link.part = static_cast<int>(p);
            link.inPart = i;
            link.rate = from.rate(i);
            link.channels = from.channels(i);
            link.libraryStart = libraryStart;
            link.samples = std::max<std::int64_t>(from.samples(i), 0);
            if (link.rate <= 0 || link.channels <= 0 || link.channels > MaximumChannels)
                link.samples = 0;
            if (__builtin_add_overflow(libraryStart, link.samples, &libraryStart))
                libraryStart = std::numeric_limits<std::int64_t>::max();
            link.converted = link.rate != rate_ || link.channels != channels_;
            links_.push_back(link);
        }
    }
    const std::int64_t most =
            openedSize_ > std::numeric_limits<std::int64_t>::max() / MostSamplesPerByte
                    ? std::numeric_limits<std::int64_t>::max()
                    : openedSize_ * MostSamplesPerByte;
    for (std::size_t i = 0; i < links_.size(); ++i)
        if (links_[i].placed && links_[i].samples > most)
            countUnplaced(static_cast<int>(i));
    if (links_.back().placed)
        measureEnd();
    // Where the library's granule positions disagree with the pages', some are damaged: the
    // samples follow one another, as many as the pages give.
    bool agree = pageSamples.size() == links_.size();
    for (std::size_t i = 0; agree && i < links_.size(); ++i)
        agree = !links_[i].placed || links_[i].samples == pageSamples[i];
    if (!agree && pageSamples.size() == links_.size()) {
        for (std::size_t i = 0; i < links_.size(); ++i) {
            links_[i].placed = false;
            links_[i].samples = pageSamples[i];
        }
    }
    for (Link &link : links_) {
        link.start = length_;
        link.frames = Rescale(link.samples, rate_, link.rate);
        if (__builtin_add_overflow(length_, link.frames, &length_))
            length_ = std::numeric_limits<std::int64_t>::max();
    }
    if (length_ <= 0)
        throw DecoderRefusal(
                DecoderRefusal::Reason::NoDecodableSound,
                CannotOpenMessage(file_->path(), "в нём нет звука, который можно воспроизвести"));
    seek(0);
    for (Part &part : parts_) {
        part.source->opening = false;
        part.source->reader.setAheadBytes(
                ReadAhead::BlockFor(openedSize_, static_cast<double>(length_) / rate_));
    }
}

void OggDecoder::measureEnd()
{
    Link &link = links_.back();
    part_ = link.part;
    const int last = link.inPart;
    for (const std::int64_t seconds : TailSeconds) {
        const std::int64_t from = std::max<std::int64_t>(0, link.samples - seconds * link.rate);
        if (!library().seek(link.libraryStart + from))
            continue;
        std::int64_t contiguous = from;
        std::int64_t gapAt = std::numeric_limits<std::int64_t>::max();
        std::int64_t gap = 0;
        bool hole = false;
        bool first = true;
        bool landedInGap = false;
        for (;;) {
            int got = 0;
            int at = last;
            got = library().read(chunk_, at);
            if (got == Library::Hole) {
                hole = true;
                continue;
            }
            if (got <= 0 || at != last)
                break;
            const std::int64_t start = Before(library().tell(), got, link.libraryStart);
            if (start > contiguous && !hole && !library().placesLate()) {
                if (first && from > 0) {
                    landedInGap = true;
                    break;
                }
                gapAt = contiguous;
                gap = start - contiguous;
            } else {
                contiguous = start;
            }
            contiguous += got;
            hole = false;
            first = false;
        }
        if (landedInGap)
            continue;
        if (contiguous < link.samples && contiguous > from) {
            link.samples = contiguous;
            if (gap > 0) {
                emptyAt_ = gapAt;
                emptyLength_ = gap;
            }
        }
        return;
    }
}

void OggDecoder::countUnplaced(int first)
{
    const Link &start = links_[static_cast<std::size_t>(first)];
    part_ = start.part;
    const int base = first - start.inPart;
    for (auto i = static_cast<std::size_t>(first);
         i < links_.size() && links_[i].part == start.part; ++i) {
        links_[i].placed = false;
        links_[i].samples = 0;
    }
    if (!(start.inPart == 0 ? library().rewind() : library().seek(start.libraryStart)))
        return;
    for (;;) {
        int link = start.inPart;
        const int got = library().read(chunk_, link);
        if (got == Library::Hole)
            continue;
        if (got <= 0)
            break;
        const auto at = static_cast<std::size_t>(base) + static_cast<std::size_t>(link);
        if (link >= start.inPart && at < links_.size() && links_[at].part == start.part)
            links_[at].samples += got;
    }
}

std::int64_t OggDecoder::libraryPosition(int link, std::int64_t sample) const
{
    const Link &k = links_[static_cast<std::size_t>(link)];
    std::int64_t local = sample;
    if (link + 1 == static_cast<int>(links_.size()) && sample >= emptyAt_)
        local += emptyLength_;
    return k.libraryStart + local;
}

std::int64_t OggDecoder::ourSample(int link, std::int64_t local) const
{
    if (link + 1 == static_cast<int>(links_.size()) && local >= emptyAt_) {
        if (local < emptyAt_ + emptyLength_)
            return emptyAt_;
        return local - emptyLength_;
    }
    return local;
}

void OggDecoder::startFromScratch()
{
    ready_.clear();
    readyOffset_ = 0;
    skip_ = 0;
    ended_ = false;
    hole_ = false;
    afterHole_ = false;
    owedDamage_ = 0;
    restart_ = false;
    settling_ = false;
    settled_.clear();
    settleBytes_ = -1;
    silenceBefore_ = 0;
    held_.clear();
    heldFrames_ = 0;
    resampler_.reset();
    damage_.clear();
}

void OggDecoder::seek(std::int64_t frame)
{
    startFromScratch();
    position_ = std::clamp<std::int64_t>(frame, 0, length_);
    seekTarget_ = position_;
    if (position_ >= length_) {
        ended_ = true;
        return;
    }
    int link = 0;
    while (link + 1 < static_cast<int>(links_.size())
           && position_ >= links_[static_cast<std::size_t>(link) + 1].start)
        ++link;
    const Link &k = links_[static_cast<std::size_t>(link)];
    const std::int64_t offset = position_ - k.start;
    part_ = k.part;
    std::int64_t from = std::max<std::int64_t>(0, offset - library().preroll());
    std::int64_t outFrom = from;
    if (k.converted && k.rate != rate_) {
        // From a sample whose place at the output rate is a whole frame, as a conversion from
        // the link's start places it, and early enough for the resampler to settle.
        const std::int64_t step = k.rate / std::gcd(k.rate, rate_);
        const std::int64_t target = Rescale(offset, k.rate, rate_);
        from = std::max<std::int64_t>(0, target - std::max(ResamplerPreroll, library().preroll()))
               / step * step;
        outFrom = Rescale(from, rate_, k.rate);
    }
    int first = link;
    while (!k.placed && first > 0 && !links_[static_cast<std::size_t>(first) - 1].placed
           && links_[static_cast<std::size_t>(first) - 1].part == k.part)
        --first;
    if (!k.placed) {
        // Decoded from the first such link's start, on to the target.
        link = first;
        from = 0;
        outFrom = 0;
    }
    link_ = link;
    taken_ = from;
    produced_ = links_[static_cast<std::size_t>(link)].start + outFrom;
    skip_ = position_ - produced_;
    const Link &begin = links_[static_cast<std::size_t>(first)];
    const bool placedSeek = k.placed            ? library().seek(libraryPosition(link, from))
                            : begin.inPart == 0 ? library().rewind()
                                                : library().seek(begin.libraryStart);
    if (!placedSeek) {
        // Nothing can be read from here on: the rest of the length is silence.
        ended_ = true;
        return;
    }
    settling_ = library().placesLate() && k.placed;
    settleBytes_ = -1;
    settleLibrary_ = from;
    settleNext_ = from;
}

bool OggDecoder::openResampler()
{
    const Link &k = links_[static_cast<std::size_t>(link_)];
    resampler_.reset();
    inLayout_.reset();
    av_channel_layout_default(inLayout_.get(), k.channels);
    SwrContext *made = nullptr;
    const int set = swr_alloc_set_opts2(&made, outLayout_.get(), AV_SAMPLE_FMT_FLT, rate_,
                                        inLayout_.get(), AV_SAMPLE_FMT_FLT, k.rate, 0, nullptr);
    resampler_.reset(made);
    if (set < 0 || swr_init(resampler_.get()) < 0) {
        resampler_.reset();
        return false;
    }
    return true;
}

std::vector<FrameStretch> OggDecoder::damageSinceSeek() const
{
    // Only what was read: the output decoded ahead of it may hold more.
    std::vector<FrameStretch> read;
    for (const FrameStretch &stretch : damage_)
        if (stretch.from < position_)
            read.push_back({stretch.from, std::min(stretch.to, position_)});
    return read;
}

bool OggDecoder::hideLastPagesGranule()
{
    // Pages hidden at most: past them the rest is placed by what it decodes.
    constexpr std::size_t MostHidden = 64;
    constexpr std::int64_t LongestPage = 27 + 255 + 255 * 255;
    Source &source = *parts_[static_cast<std::size_t>(part_)].source;
    const std::int64_t end = library().bytePosition();
    if (source.patches.size() >= MostHidden || end < 28)
        return false;
    const std::int64_t from = std::max<std::int64_t>(0, end - LongestPage);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(end - from));
    if (ReadAt(file_->descriptor(), source.base + from, bytes.data(), bytes.size()) != bytes.size())
        return false;
    for (std::size_t at = bytes.size() - 27; at-- > 0;) {
        if (std::memcmp(bytes.data() + at, "OggS", 4) != 0 || at + 27 > bytes.size())
            continue;
        const std::size_t segments = bytes[at + 26];
        if (at + 27 + segments > bytes.size())
            continue;
        std::size_t size = 27 + segments;
        for (std::size_t i = 0; i < segments; ++i)
            size += bytes[at + 27 + i];
        if (at + size != bytes.size())
            continue;
        const auto start = bytes.cbegin() + static_cast<std::ptrdiff_t>(at);
        if (std::all_of(start + 6, start + 14, [](unsigned char b) { return b == 0xffu; }))
            return false;
        std::vector<unsigned char> page(start, bytes.cend());
        source.patchGranule(page, from + static_cast<std::int64_t>(at),
                            std::numeric_limits<std::uint64_t>::max());
        return true;
    }
    return false;
}

void OggDecoder::noteDamage(std::int64_t from, std::int64_t to)
{
    from = std::max(from, seekTarget_);
    if (to <= from)
        return;
    if (!damage_.empty() && damage_.back().to >= from)
        damage_.back().to = std::max(damage_.back().to, to);
    else
        damage_.push_back({from, to});
}

void OggDecoder::appendOutput(const float *samples, std::int64_t frames)
{
    const Link &k = links_[static_cast<std::size_t>(link_)];
    frames = std::min(frames, k.start + k.frames - produced_);
    if (frames <= 0)
        return;
    ready_.insert(ready_.end(), samples,
                  samples + static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_));
    produced_ += frames;
}

void OggDecoder::appendSilence(std::int64_t frames)
{
    if (frames <= 0)
        return;
    noteDamage(produced_, produced_ + frames);
    ready_.insert(ready_.end(),
                  static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_), 0.0f);
    produced_ += frames;
}

void OggDecoder::deliver(const float *samples, std::int64_t frames)
{
    const Link &k = links_[static_cast<std::size_t>(link_)];
    frames = std::min(frames, k.samples - taken_);
    if (frames <= 0)
        return;
    std::vector<float> zeros;
    if (samples == nullptr) {
        zeros.assign(static_cast<std::size_t>(frames) * static_cast<std::size_t>(k.channels), 0.0f);
        samples = zeros.data();
    }
    const std::int64_t before = produced_;
    if (!k.converted) {
        appendOutput(samples, frames);
    } else {
        if (!resampler_ && !openResampler()) {
            taken_ += frames;
            return;
        }
        const int capacity = swr_get_out_samples(resampler_.get(), static_cast<int>(frames));
        if (capacity > 0) {
            converted_.resize(static_cast<std::size_t>(capacity)
                              * static_cast<std::size_t>(channels_));
            auto *out = reinterpret_cast<std::uint8_t *>(converted_.data());
            const auto *in = reinterpret_cast<const std::uint8_t *>(samples);
            const int got =
                    swr_convert(resampler_.get(), &out, capacity, &in, static_cast<int>(frames));
            if (got > 0)
                appendOutput(converted_.data(), got);
        }
    }
    if (!zeros.empty()) {
        noteDamage(before, produced_);
    } else if (owedDamage_ > 0) {
        const std::int64_t owed = std::min(produced_ - before, owedDamage_);
        noteDamage(before, before + owed);
        owedDamage_ -= owed;
    }
    taken_ += frames;
}

void OggDecoder::take(const float *samples, std::int64_t frames, std::int64_t start)
{
    const Link &k = links_[static_cast<std::size_t>(link_)];
    const auto count = static_cast<std::size_t>(k.channels);
    if (start > taken_) {
        // Lost data before them: silence in their place, then they.
        silenceBefore_ = std::min(start, k.samples) - taken_;
        held_.assign(samples, samples + static_cast<std::size_t>(frames) * count);
        heldFrames_ = frames;
        return;
    }
    const std::int64_t drop = start <= taken_ - frames ? frames : taken_ - start;
    deliver(samples + static_cast<std::size_t>(drop) * count, frames - drop);
}

void OggDecoder::enterLink(int link)
{
    finishLink();
    link_ = link;
    taken_ = 0;
    produced_ = links_[static_cast<std::size_t>(link)].start;
    resampler_.reset();
    settling_ = library().placesLate() && links_[static_cast<std::size_t>(link)].placed;
    settleBytes_ = -1;
    settleLibrary_ = 0;
    settleNext_ = 0;
    settled_.clear();
}

void OggDecoder::finishLink()
{
    const Link &k = links_[static_cast<std::size_t>(link_)];
    if (settling_ && !settled_.empty()) {
        settling_ = false;
        const std::vector<float> held = std::move(settled_);
        settled_.clear();
        take(held.data(), static_cast<std::int64_t>(held.size()) / k.channels,
             ourSample(link_, settleLibrary_));
    }
    settling_ = false;
    if (heldFrames_ > 0 || silenceBefore_ > 0) {
        const std::vector<float> held = std::move(held_);
        const std::int64_t frames = heldFrames_;
        const std::int64_t silence = silenceBefore_;
        held_.clear();
        heldFrames_ = 0;
        silenceBefore_ = 0;
        for (std::int64_t left = silence; left > 0; left -= SilenceChunk)
            deliver(nullptr, std::min(left, SilenceChunk));
        deliver(held.data(), frames);
    }
    if (resampler_) {
        const int capacity = swr_get_out_samples(resampler_.get(), 0);
        if (capacity > 0) {
            converted_.resize(static_cast<std::size_t>(capacity)
                              * static_cast<std::size_t>(channels_));
            auto *out = reinterpret_cast<std::uint8_t *>(converted_.data());
            const int got = swr_convert(resampler_.get(), &out, capacity, nullptr, 0);
            if (got > 0)
                appendOutput(converted_.data(), got);
        }
        resampler_.reset();
    }
}

bool OggDecoder::fill()
{
    ready_.clear();
    readyOffset_ = 0;
    while (ready_.empty()) {
        const Link &k = links_[static_cast<std::size_t>(link_)];
        if (silenceBefore_ > 0) {
            const std::int64_t frames = std::min(silenceBefore_, SilenceChunk);
            silenceBefore_ -= frames;
            deliver(nullptr, frames);
            continue;
        }
        if (heldFrames_ > 0) {
            const std::int64_t frames = heldFrames_;
            heldFrames_ = 0;
            const std::vector<float> held = std::move(held_);
            held_.clear();
            deliver(held.data(), frames);
            continue;
        }
        if (ended_) {
            if (!fillPastTheEnd())
                return false;
            continue;
        }
        int link = k.inPart;
        const int got = library().read(chunk_, link);
        link += link_ - k.inPart;
        if (got == Library::Hole) {
            hole_ = true;
            afterHole_ = true;
            if (library().placesLate() && !settling_ && k.placed) {
                settling_ = true;
                settleBytes_ = -1;
                settled_.clear();
                settleLibrary_ = settleNext_ = Before(library().tell(), k.libraryStart);
            }
            continue;
        }
        if (got <= 0 || link < 0 || link >= static_cast<int>(links_.size())
            || links_[static_cast<std::size_t>(link)].part != part_) {
            ended_ = true;
            continue;
        }
        if (link < link_)
            continue; // a link before this one: the library went back, nothing to play
        if (link != link_)
            reachLink(link);
        const Link &now = links_[static_cast<std::size_t>(link_)];
        if (afterHole_) {
            afterHole_ = false;
            owedDamage_ = Rescale(got + library().settleAfterHole(), rate_, now.rate);
        }
        if (!now.placed) {
            deliver(chunk_.data(), got);
            continue;
        }
        const std::int64_t local = Before(library().tell(), got, now.libraryStart);
        if (settling_)
            settle(got, local);
        else
            place(got, local);
        if (restart_) {
            restart_ = false;
            const std::vector<FrameStretch> damage = damageSinceSeek();
            const std::int64_t target = seekTarget_;
            seek(position_);
            damage_ = damage;
            seekTarget_ = target;
        }
    }
    return true;
}

bool OggDecoder::fillPastTheEnd()
{
    // The library has nothing more: the frames the links promised are silence, unless the
    // file was cut short since the open.
    const Link &k = links_[static_cast<std::size_t>(link_)];
    const std::int64_t linkEnd = k.start + k.frames;
    finishLink();
    if (!ready_.empty())
        return true;
    const bool whole = file_->currentSize() >= openedSize_;
    if (produced_ < linkEnd && whole) {
        appendSilence(std::min(linkEnd - produced_, SilenceChunk));
        return true;
    }
    produced_ = std::max(produced_, linkEnd);
    if (link_ + 1 >= static_cast<int>(links_.size()) || !whole)
        return false;
    const Link &next = links_[static_cast<std::size_t>(link_) + 1];
    if (next.part != part_) {
        // The next part of the file, read from its start.
        part_ = next.part;
        ended_ = !library().rewind();
        enterLink(link_ + 1);
        return true;
    }
    ++link_;
    taken_ = 0;
    produced_ = next.start;
    return true;
}

void OggDecoder::reachLink(int link)
{
    // Every link in between plays as silence.
    while (link_ < link) {
        finishLink();
        const Link &done = links_[static_cast<std::size_t>(link_)];
        if (produced_ < done.start + done.frames)
            appendSilence(done.start + done.frames - produced_);
        if (link_ + 1 >= link)
            break;
        ++link_;
        produced_ = links_[static_cast<std::size_t>(link_)].start;
        taken_ = 0;
    }
    enterLink(link);
}

void OggDecoder::settle(int got, std::int64_t local)
{
    const auto count = static_cast<std::size_t>(links_[static_cast<std::size_t>(link_)].channels);
    const auto chunkEnd =
            chunk_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(got) * count);
    if (settleBytes_ < 0) {
        settleBytes_ = library().bytePosition();
        settleLibrary_ = local;
        settleNext_ = local;
    }
    if (local != settleNext_ && !settled_.empty()) {
        // The library has placed its samples: those held end where these begin.
        settling_ = false;
        const std::vector<float> held = std::move(settled_);
        settled_.clear();
        const auto heldFrames = static_cast<std::int64_t>(held.size() / count);
        if (Before(ourSample(link_, local), heldFrames) < taken_) {
            // Placed over what came before: a damaged granule position.
            links_[static_cast<std::size_t>(link_)].placed = false;
            deliver(held.data(), heldFrames);
            deliver(chunk_.data(), got);
            return;
        }
        take(held.data(), heldFrames, Before(ourSample(link_, local), heldFrames));
        if (heldFrames_ > 0 || silenceBefore_ > 0) {
            // (Silence comes before what was held; what follows waits its turn.)
            held_.insert(held_.end(), chunk_.begin(), chunkEnd);
            heldFrames_ += got;
        } else {
            take(chunk_.data(), got, ourSample(link_, local));
        }
        return;
    }
    settled_.insert(settled_.end(), chunk_.begin(), chunkEnd);
    settleNext_ = local + got;
    if (library().bytePosition() > settleBytes_) {
        settling_ = false;
        const std::vector<float> held = std::move(settled_);
        settled_.clear();
        take(held.data(), static_cast<std::int64_t>(held.size() / count),
             ourSample(link_, settleLibrary_));
    }
}

void OggDecoder::place(int got, std::int64_t local)
{
    // libvorbisfile tells of lost data, and only that opens a gap; libopusfile may just place
    // what follows later, by no more than a page holds. Any other jump of the granule positions
    // is damage, and so is a gap longer than lost pages leave (libopusfile tells of a granule
    // position that its packets cannot reach as of lost data): the samples go on where the ones
    // before them end.
    Link &now = links_[static_cast<std::size_t>(link_)];
    const std::int64_t at = ourSample(link_, local);
    // (libopusfile says no more than the link's length, however far a granule position says.)
    const bool farAhead =
            at > taken_ && (at - taken_ > MostGapSeconds * now.rate || at + got >= now.samples);
    const bool damaged =
            farAhead || (!hole_ && at != taken_ && (library().placesLate() || at < taken_));
    hole_ = false;
    if (damaged && library().placesLate() && hideLastPagesGranule()) {
        // Read again from where the output is, the page read as though it bore none.
        restart_ = true;
        return;
    }
    if (damaged) {
        // From here on the link is placed by what it decodes, and a seek into it decodes from
        // its start.
        now.placed = false;
        deliver(chunk_.data(), got);
        return;
    }
    take(chunk_.data(), got, at);
}

std::size_t OggDecoder::read(float *out, std::size_t frames)
{
    const auto channelCount = static_cast<std::size_t>(channels_);
    std::size_t done = 0;
    while (done < frames && position_ < length_) {
        const std::size_t available = ready_.size() / channelCount - readyOffset_;
        if (available == 0) {
            if (!fill())
                break;
            continue;
        }
        if (skip_ > 0) {
            const auto drop = std::min(available, static_cast<std::size_t>(skip_));
            readyOffset_ += drop;
            skip_ -= static_cast<std::int64_t>(drop);
            continue;
        }
        const std::size_t take =
                std::min({available, frames - done, static_cast<std::size_t>(length_ - position_)});
        std::copy_n(ready_.begin() + static_cast<std::ptrdiff_t>(readyOffset_ * channelCount),
                    take * channelCount, out + done * channelCount);
        readyOffset_ += take;
        done += take;
        position_ += static_cast<std::int64_t>(take);
    }
    return done;
}

// The library for the stretch of `file` from `begin` to `end` (-1: its end), whose first link
// the pages give `pages` samples, or none.
std::optional<Part> OpenPart(const InputFile &file, Codec codec, std::int64_t begin,
                             std::int64_t end, std::int64_t pages)
{
    // A damaged first granule position would have libvorbis drop samples or place the stream
    // far off, and libopusfile refuse it: it is read as the packets give it, where the pages'
    // length bears that out.
    bool agrees = false;
    for (const bool corrected : {true, false}) {
        Part part{std::make_unique<Source>(file, begin, end), nullptr};
        if (corrected && !CorrectFirstGranule(*part.source, codec, agrees))
            continue;
        std::unique_ptr<Library> library;
        if (codec == Codec::Vorbis)
            library = std::make_unique<VorbisLibrary>();
        else
            library = std::make_unique<OpusLibrary>();
        if (!library->open(*part.source) || (corrected && library->samples(0) != pages))
            continue;
        // An excerpt cut from a longer stream is left to the timeline read from the pages. (A
        // stream whose first granule position says what its packets give starts with them.)
        if (!agrees && StartsLate(*library))
            return std::nullopt;
        part.library = std::move(library);
        return part;
    }
    return std::nullopt;
}

} // namespace

std::unique_ptr<Decoder> OpenOggDecoder(std::unique_ptr<InputFile> &file)
{
    const Codec codec = FirstCodec(*file);
    if (codec == Codec::None)
        return nullptr;
    const std::unique_ptr<OggChain> chain = OggChain::Open(file->descriptor(), 0);
    if (!chain)
        return nullptr;
    const auto open = [&](std::int64_t begin, std::int64_t end, int link) {
        return OpenPart(*file, codec, begin, end,
                        chain->linkSamples(std::min(link, chain->linkCount() - 1)));
    };
    std::optional<Part> whole = open(0, -1, 0);
    if (!whole)
        return nullptr;
    std::vector<Part> parts;
    // Where the library would take a link for part of the one before it, each link is read
    // alone.
    if (chain->linkCount() > whole->library->links()) {
        for (int i = 0; i < chain->linkCount(); ++i) {
            std::optional<Part> link =
                    open(chain->linkBegin(i),
                         i + 1 < chain->linkCount() ? chain->linkBegin(i + 1) : -1, i);
            if (!link)
                return nullptr;
            parts.push_back(std::move(*link));
        }
    } else {
        parts.push_back(std::move(*whole));
    }
    std::vector<std::int64_t> pageSamples;
    pageSamples.reserve(static_cast<std::size_t>(chain->linkCount()));
    for (int i = 0; i < chain->linkCount(); ++i)
        pageSamples.push_back(chain->linkSamples(i));
    return std::make_unique<OggDecoder>(std::move(file), std::move(parts), pageSamples);
}

} // namespace sulmarix
