/*
 * Reads the sample tables in an MP4 file's 'moov' and turns them into packets, each with a start
 * in samples of the rate asked for. Open() loads the 'moov' whole, notes where each track's tables
 * lie and builds a header without them. choose() then picks a track, sets marks along its run
 * tables, and settles how many packets play, where the sound starts and how long it is. After that
 * seek() places cursor_ by the marks, and read() takes the packet there and advances it. The
 * tables stay big-endian in moov_ and are decoded at each lookup.
 */
#include "decoder/mp4/Mp4Timeline.h"

#include "decoder/ByteOrder.h"
#include "decoder/InputFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <string_view>

namespace sulmarix {

namespace {

// A box type as the number its four characters form in big-endian order, so it compares directly
// with what ReadBigEndian32 gives: "moov" is 0x6D6F6F76.
constexpr std::uint32_t Tag(const char (&name)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24
           | static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16
           | static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8
           | static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

// The 'moov' of the longest audiobook is some 20 MiB; a larger one is damage.
constexpr std::uint64_t MaxMoovBytes = 256u << 20;
// Top-level boxes looked at for the 'moov' at most.
constexpr int MaxTopLevelBoxes = 1024;
// No packet of sound is this large; a size beyond it is damage.
constexpr std::uint32_t MaxPacketBytes = 16u << 20;
// A mark every so many runs of the time and chunk tables.
constexpr std::uint32_t RunsPerMark = 256;
// Longer than any recording, and short enough that sample arithmetic cannot overflow.
constexpr std::uint64_t MaxSeconds = std::uint64_t{1} << 28;
// Box nesting followed at most (moov/trak/mdia/minf/stbl is five deep).
constexpr int MaxDepth = 8;

// A box within a buffer: its type, where its content begins, and where it ends.
struct Box
{
    std::uint32_t type = 0;
    // Where the header starts; AppendStripped copies from here so that a box keeps its header.
    std::size_t begin = 0;
    std::size_t content = 0;
    std::size_t end = 0;
};

// The box at `at`, which must end by `end`; false when its header does not fit.
bool BoxAt(const std::vector<std::uint8_t> &bytes, std::size_t at, std::size_t end, Box &box)
{
    if (at > end || end - at < 8)
        return false;
    // The size counts the header too. Size 1 means that a 64-bit size follows the type, and size 0
    // that the box runs to the end of what holds it.
    std::uint64_t size = ReadBigEndian32(bytes.data() + at);
    std::size_t header = 8;
    if (size == 1) {
        if (end - at < 16)
            return false;
        size = ReadBigEndian64(bytes.data() + at + 8);
        header = 16;
    } else if (size == 0) {
        size = end - at;
    }
    // Refusing a size below the header also keeps ForEachBox moving: each step goes at least 8
    // bytes on.
    if (size < header || size > end - at)
        return false;
    box.type = ReadBigEndian32(bytes.data() + at + 4);
    box.begin = at;
    box.content = at + header;
    box.end = at + size;
    return true;
}

// Calls visit(box) for each box in [from, to), in order.
template<typename Visit>
void ForEachBox(const std::vector<std::uint8_t> &bytes, std::size_t from, std::size_t to,
                Visit &&visit)
{
    Box box;
    // Stops at the first box that does not fit, without telling the caller; the boxes before it
    // have been visited by then.
    for (std::size_t at = from; BoxAt(bytes, at, to, box); at = box.end)
        visit(box);
}

// Whether a full box's content (version and flags first) holds `size` bytes from `offset`.
bool Holds(const Box &box, std::size_t offset, std::uint64_t size)
{
    // Subtracts instead of adding offset and size, whose sum could wrap. With 20 bytes of content,
    // 12 bytes from offset 8 fit and 13 do not.
    return box.end - box.content >= offset && box.end - box.content - offset >= size;
}

// The tables left out of the header given to FFmpeg. 'stsd' is not among them: it describes the
// codec, which FFmpeg must still learn.
bool IsSampleTable(std::uint32_t type)
{
    static constexpr std::array<std::uint32_t, 17> Tables = {
            Tag("stts"), Tag("stsc"), Tag("stsz"), Tag("stz2"), Tag("stco"), Tag("co64"),
            Tag("stss"), Tag("stps"), Tag("ctts"), Tag("cslg"), Tag("sdtp"), Tag("sbgp"),
            Tag("sgpd"), Tag("saiz"), Tag("saio"), Tag("subs"), Tag("padb")};
    return std::find(Tables.begin(), Tables.end(), type) != Tables.end();
}

// The boxes on the way down to the sample tables. They are rebuilt child by child; any other box
// is copied whole.
bool IsStrippedContainer(std::uint32_t type)
{
    return type == Tag("moov") || type == Tag("trak") || type == Tag("mdia") || type == Tag("minf")
           || type == Tag("stbl");
}

// Appends `box` to `out` without the sample tables inside it, fixing the sizes of the boxes
// that held them.
void AppendStripped(const std::vector<std::uint8_t> &bytes, const Box &box, int depth,
                    std::vector<std::uint8_t> &out)
{
    // The depth limit bounds the recursion when a damaged file nests these containers in each
    // other; what lies deeper is copied as it is.
    if (!IsStrippedContainer(box.type) || depth >= MaxDepth) {
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(box.begin),
                   bytes.begin() + static_cast<std::ptrdiff_t>(box.end));
        return;
    }
    // The size is known once the children are written, so 8 bytes are kept for the header and the
    // size is filled in last. The place is held as an index because out may reallocate meanwhile.
    const std::size_t start = out.size();
    out.resize(start + 8);
    WriteBigEndian32(out.data() + start + 4, box.type);
    ForEachBox(bytes, box.content, box.end, [&](const Box &child) {
        if (box.type != Tag("stbl") || !IsSampleTable(child.type))
            AppendStripped(bytes, child, depth + 1, out);
    });
    // 32 bits are enough, since the 'moov' copied from is at most MaxMoovBytes. A box that had a
    // 16-byte header gets an 8-byte one here.
    WriteBigEndian32(out.data() + start, static_cast<std::uint32_t>(out.size() - start));
}

// floor(a * b / c) for a within 64 bits of sample time, b and c below 2^32, without overflow.
std::int64_t Scale(std::int64_t a, std::int64_t b, std::int64_t c)
{
    // Dividing first avoids the full product a * b. C++ division rounds toward zero, so a negative
    // remainder is moved up by c and the quotient down by one: Scale(-1024, 48000, 44100) takes
    // quotient -1 and remainder 43076, giving -48000 + 46885 = -1115, the floor of -1114.56.
    std::int64_t quotient = a / c;
    std::int64_t remainder = a % c;
    if (remainder < 0) {
        remainder += c;
        --quotient;
    }
    return quotient * b + remainder * b / c;
}

} // namespace

// What one 'trak' says. Table places are byte offsets into the 'moov' buffer, not into the file; 0
// can stand for a missing table because the 'moov' header itself is at 0. A track that cannot be
// used is still kept, and choose() turns it down.
struct Mp4Timeline::Track
{
    std::uint32_t id = 0;
    bool sound = false;
    // Ticks per second, the unit of the track's times, its duration and its edit start.
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;
    // Entries in 'stsd'. With more than one, readChunkRuns accepts chunks of the first alone.
    std::uint32_t descriptions = 0;
    // The tables: where their first entry is, and how many there are; 0: missing.
    std::size_t times = 0;
    // Entries of 8 bytes: a count of packets, then the ticks each of them lasts.
    std::uint32_t timeRuns = 0;
    std::size_t chunkRuns = 0;
    // Entries of 12 bytes: the first chunk, counted from 1, the packets per chunk, and the sample
    // description.
    std::uint32_t chunkRunCount = 0;
    std::size_t sizes = 0;
    std::uint32_t sizeCount = 0;
    // Not 0 when one size holds for every packet and no table of sizes follows; choose() turns
    // such a track down.
    std::uint32_t constantSize = 0;
    std::size_t offsets = 0;
    std::uint32_t offsetCount = 0;
    bool wideOffsets = false;
    bool unreadable = false; // a table this does not read, or one that does not fit its box
    // The edit list: none, one plain edit, or anything else (unreadable).
    bool edited = false;
    std::uint64_t editDuration = 0; // in the movie's timescale
    std::uint64_t editStart = 0; // in the track's
};

namespace {

using Track = Mp4Timeline::Track;

// Notes where each table of the 'stbl' lies after checking that its entries fit the box. Later
// lookups index moov_ without a check of their own, so a table that is added here needs the same
// test.
void ReadSampleTable(const std::vector<std::uint8_t> &moov, const Box &stbl, Track &track)
{
    ForEachBox(moov, stbl.content, stbl.end, [&](const Box &box) {
        const std::uint8_t *content = moov.data() + box.content;
        if (box.type == Tag("stsd")) {
            if (Holds(box, 0, 8))
                track.descriptions = ReadBigEndian32(content + 4);
        } else if (box.type == Tag("stts")) {
            // The first Holds must pass before the count may be read. The count is widened before
            // it is multiplied: 0x20000001 entries of 8 bytes would wrap to 8 in 32 bits and seem
            // to fit.
            if (!Holds(box, 0, 8)
                || !Holds(box, 8, std::uint64_t{ReadBigEndian32(content + 4)} * 8))
                track.unreadable = true;
            else {
                track.timeRuns = ReadBigEndian32(content + 4);
                track.times = box.content + 8;
            }
        } else if (box.type == Tag("stsc")) {
            if (!Holds(box, 0, 8)
                || !Holds(box, 8, std::uint64_t{ReadBigEndian32(content + 4)} * 12))
                track.unreadable = true;
            else {
                track.chunkRunCount = ReadBigEndian32(content + 4);
                track.chunkRuns = box.content + 8;
            }
        } else if (box.type == Tag("stsz")) {
            if (!Holds(box, 0, 12))
                track.unreadable = true;
            else {
                track.constantSize = ReadBigEndian32(content + 4);
                track.sizeCount = ReadBigEndian32(content + 8);
                track.sizes = box.content + 12;
                // With a constant size the count stands without a table behind it, so there are no
                // entries to check.
                if (track.constantSize == 0 && !Holds(box, 12, std::uint64_t{track.sizeCount} * 4))
                    track.unreadable = true;
            }
        } else if (box.type == Tag("stco") || box.type == Tag("co64")) {
            // 'co64' differs from 'stco' in the width of an entry, 8 bytes in place of 4;
            // chunkOffset() picks the width by this flag.
            const bool wide = box.type == Tag("co64");
            if (!Holds(box, 0, 8)
                || !Holds(box, 8, std::uint64_t{ReadBigEndian32(content + 4)} * (wide ? 8 : 4)))
                track.unreadable = true;
            else {
                track.offsetCount = ReadBigEndian32(content + 4);
                track.offsets = box.content + 8;
                track.wideOffsets = wide;
            }
        } else if (box.type == Tag("stz2")) {
            // This box packs its sizes into fields of 4, 8 or 16 bits, which sampleSize() does not
            // read.
            track.unreadable = true;
        } else if (box.type == Tag("ctts")) {
            // Composition offsets move packets in time: not for sound.
            if (!Holds(box, 0, 8) || ReadBigEndian32(content + 4) != 0)
                track.unreadable = true;
        }
    });
}

// Accepts an edit list with one entry that plays at normal speed from a place in the track. A list
// without entries leaves the track as if it had none; anything else marks it unreadable.
void ReadEditList(const std::vector<std::uint8_t> &moov, const Box &edts, Track &track)
{
    ForEachBox(moov, edts.content, edts.end, [&](const Box &box) {
        if (box.type != Tag("elst"))
            return;
        const std::uint8_t *content = moov.data() + box.content;
        if (!Holds(box, 0, 8)) {
            track.unreadable = true;
            return;
        }
        const bool wide = content[0] == 1;
        const std::uint32_t count = ReadBigEndian32(content + 4);
        // An entry is the duration, the start and the rate: 8 + 8 + 4 bytes in version 1, 4 + 4 +
        // 4 before it.
        const std::size_t entry = wide ? 20 : 12;
        if (count == 0)
            return;
        if (count != 1 || !Holds(box, 8, entry)) {
            track.unreadable = true;
            return;
        }
        const std::uint8_t *first = content + 8;
        const std::uint64_t duration = wide ? ReadBigEndian64(first) : ReadBigEndian32(first);
        // A 32-bit start is sign-extended through int32_t, so 0xFFFFFFFF stays -1 and is caught
        // below instead of becoming a start of 4294967295.
        const auto start = static_cast<std::int64_t>(
                wide ? ReadBigEndian64(first + 8)
                     : static_cast<std::uint64_t>(
                             static_cast<std::int32_t>(ReadBigEndian32(first + 4))));
        const std::uint32_t rate = ReadBigEndian32(first + (wide ? 16 : 8));
        // Rate 1.0 as 16.16; a start of -1 is an empty edit (a pause).
        if (start < 0 || rate != 0x10000u) {
            track.unreadable = true;
            return;
        }
        track.edited = true;
        track.editDuration = duration;
        track.editStart = static_cast<std::uint64_t>(start);
    });
}

// Collects the timescale, the kind of track and, through 'minf', the tables. These boxes may come
// in any order, as each fills fields of its own.
void ReadMedia(const std::vector<std::uint8_t> &moov, const Box &mdia, Track &track)
{
    ForEachBox(moov, mdia.content, mdia.end, [&](const Box &box) {
        const std::uint8_t *content = moov.data() + box.content;
        if (box.type == Tag("mdhd")) {
            const bool wide = Holds(box, 0, 1) && content[0] == 1;
            // Version 1 stores the two dates before the timescale in 8 bytes each instead of 4: 4
            // + 16 = 20 against 4 + 8 = 12.
            const std::size_t at = wide ? 20 : 12;
            if (Holds(box, at, wide ? 12 : 8)) {
                track.timescale = ReadBigEndian32(content + at);
                track.duration = wide ? ReadBigEndian64(content + at + 4)
                                      : ReadBigEndian32(content + at + 4);
            }
        } else if (box.type == Tag("hdlr")) {
            // The handler type follows the version and flags and one more 4-byte field.
            track.sound = Holds(box, 8, 4) && ReadBigEndian32(content + 8) == Tag("soun");
        } else if (box.type == Tag("minf")) {
            ForEachBox(moov, box.content, box.end, [&](const Box &table) {
                if (table.type == Tag("stbl"))
                    ReadSampleTable(moov, table, track);
            });
        }
    });
}

Track ReadTrack(const std::vector<std::uint8_t> &moov, const Box &trak)
{
    Track track;
    ForEachBox(moov, trak.content, trak.end, [&](const Box &box) {
        const std::uint8_t *content = moov.data() + box.content;
        if (box.type == Tag("tkhd")) {
            // The id also follows two dates, so its place depends on the version as in 'mdhd'.
            // choose() looks tracks up by this id, which Mp4Source takes from FFmpeg's stream.
            const std::size_t at = Holds(box, 0, 1) && content[0] == 1 ? 20 : 12;
            if (Holds(box, at, 4))
                track.id = ReadBigEndian32(content + at);
        } else if (box.type == Tag("edts")) {
            ReadEditList(moov, box, track);
        } else if (box.type == Tag("mdia")) {
            ReadMedia(moov, box, track);
        }
    });
    return track;
}

// The text of the iTunes tag named `name` (a '----' box of the 'com.apple.iTunes' kind) in the
// 'ilst' of the 'meta' box `meta`; empty where it has none.
std::string ItunesTag(const std::vector<std::uint8_t> &moov, const Box &meta, std::string_view name)
{
    // iTunes writes 'meta' as a full box; QuickTime without the version and flags.
    const bool full =
            !Holds(meta, 4, 4) || ReadBigEndian32(moov.data() + meta.content + 4) != Tag("hdlr");
    const std::size_t from = meta.content + (full ? 4 : 0);
    // The content of a box after its first `skip` bytes, as a view into moov; an empty view for a
    // shorter box.
    const auto text = [&](const Box &box, std::size_t skip) {
        if (box.end - box.content < skip)
            return std::string_view();
        return std::string_view(reinterpret_cast<const char *>(moov.data() + box.content + skip),
                                box.end - box.content - skip);
    };
    std::string found;
    ForEachBox(moov, from, meta.end, [&](const Box &ilst) {
        if (ilst.type != Tag("ilst"))
            return;
        ForEachBox(moov, ilst.content, ilst.end, [&](const Box &item) {
            if (item.type != Tag("----"))
                return;
            // The three parts are gathered before they are compared, so their order within the
            // item does not matter.
            std::string_view mean;
            std::string_view key;
            std::string_view value;
            ForEachBox(moov, item.content, item.end, [&](const Box &part) {
                if (part.type == Tag("mean"))
                    mean = text(part, 4);
                else if (part.type == Tag("name"))
                    key = text(part, 4);
                else if (part.type == Tag("data"))
                    value = text(part, 8); // its type and locale first
            });
            // Copies the text out of moov. Where several items match, the last one counts.
            if (mean == "com.apple.iTunes" && key == name)
                found = value;
        });
    });
    return found;
}

// iTunes' gapless tag, "iTunSMPB": hexadecimal fields, of which the second is the encoder's
// priming, the third its padding at the end and the fourth the samples that were encoded. False
// where the text is no such tag.
bool ParseGapless(std::string_view text, Mp4Timeline::Gapless &gapless)
{
    // Four fields are enough; whatever text follows them is not looked at. " 00000000 00000840
    // 00000100 000000000000AC44" gives a priming of 2112 and 44100 frames.
    std::array<std::uint64_t, 4> fields{};
    std::size_t at = 0;
    for (std::uint64_t &field : fields) {
        while (at < text.size() && text[at] == ' ')
            ++at;
        std::size_t digits = 0;
        // Up to 17 digits are taken, one more than 64 bits hold, so that a field that is too long
        // is seen and refused below.
        for (; at < text.size() && digits <= 16; ++at, ++digits) {
            const char c = text[at];
            const int value = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            // The character stays where it is. If it is not a space, the next field finds no
            // digits and the text is refused.
            if (value < 0)
                break;
            field = field << 4 | static_cast<std::uint64_t>(value);
        }
        if (digits == 0 || digits > 16)
            return false;
    }
    gapless = {fields[1], fields[3]};
    return gapless.frames > 0;
}

// iTunes' gapless tag in the 'meta' boxes of the 'udta' box `udta`, into `gapless`; false where
// there is none.
bool ReadGapless(const std::vector<std::uint8_t> &moov, const Box &udta,
                 Mp4Timeline::Gapless &gapless)
{
    bool found = false;
    ForEachBox(moov, udta.content, udta.end, [&](const Box &meta) {
        if (meta.type == Tag("meta") && ParseGapless(ItunesTag(moov, meta, "iTunSMPB"), gapless))
            found = true;
    });
    return found;
}

} // namespace

// Returns null wherever the tables cannot be read in full, and Mp4Source::Open then passes null
// on. A track with unusable tables does not fail the open; that is left to choose().
std::unique_ptr<Mp4Timeline> Mp4Timeline::Open(int descriptor)
{
    struct stat info
    { };
    if (::fstat(descriptor, &info) != 0 || info.st_size <= 0)
        return nullptr;
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);

    // The top-level boxes, up to the 'moov'.
    std::uint64_t at = 0;
    std::uint64_t moovAt = 0;
    std::uint64_t moovSize = 0;
    std::uint64_t ftypAt = 0;
    std::uint64_t ftypSize = 0;
    for (int count = 0; count < MaxTopLevelBoxes && moovSize == 0; ++count) {
        // 16 bytes cover the longer form of the header. Near the end of the file 8 are accepted,
        // since a small last box may have no more.
        std::array<unsigned char, 16> head{};
        if (fileSize - at < 8
            || ReadAt(descriptor, static_cast<std::int64_t>(at), head.data(), 16) < 8)
            return nullptr;
        std::uint64_t size = ReadBigEndian32(head.data());
        std::uint64_t header = 8;
        if (size == 1) {
            size = ReadBigEndian64(head.data() + 8);
            header = 16;
        } else if (size == 0) {
            size = fileSize - at;
        }
        // Keeps `at` growing and within the file, so that fileSize - at cannot wrap on the next
        // turn.
        if (size < header || size > fileSize - at)
            return nullptr;
        const std::uint32_t type = ReadBigEndian32(head.data() + 4);
        if (type == Tag("moof"))
            return nullptr; // fragmented: the samples are described outside the 'moov'
        // A small 'ftyp' at the very start is remembered, to go ahead of the stripped 'moov' as it
        // does in the file.
        if (type == Tag("ftyp") && count == 0 && size <= 4096) {
            ftypAt = at;
            ftypSize = size;
        }
        if (type == Tag("moov")) {
            moovAt = at;
            moovSize = size;
        }
        at += size;
    }
    // Checked before the buffer is allocated, so a damaged size cannot ask for more memory than
    // the limit.
    if (moovSize == 0 || moovSize > MaxMoovBytes)
        return nullptr;

    std::unique_ptr<Mp4Timeline> timeline(new Mp4Timeline);
    timeline->fd_ = descriptor;
    timeline->fileSize_ = info.st_size;
    std::vector<std::uint8_t> &moov = timeline->moov_;
    moov.resize(moovSize);
    if (ReadAt(descriptor, static_cast<std::int64_t>(moovAt), moov.data(), moov.size())
        != moov.size())
        return nullptr;

    bool fragmented = false;
    Box moovBox;
    // Parsed again from the buffer, where the 'moov' starts at 0: all table places are counted
    // from there.
    if (!BoxAt(moov, 0, moov.size(), moovBox))
        return nullptr;
    ForEachBox(moov, moovBox.content, moovBox.end, [&](const Box &box) {
        const std::uint8_t *content = moov.data() + box.content;
        if (box.type == Tag("mvex") || box.type == Tag("cmov"))
            fragmented = true; // also a compressed 'moov': nothing here to read
        else if (box.type == Tag("mvhd")) {
            const std::size_t field = Holds(box, 0, 1) && content[0] == 1 ? 20 : 12;
            if (Holds(box, field, 4))
                timeline->movieTimescale_ = ReadBigEndian32(content + field);
        } else if (box.type == Tag("trak")) {
            // Tracks of every kind are kept; choose() asks for one of sound.
            timeline->tracks_.push_back(ReadTrack(moov, box));
        } else if (box.type == Tag("udta") && ReadGapless(moov, box, timeline->gapless_)) {
            timeline->hasGapless_ = true;
        }
    });
    if (fragmented || timeline->tracks_.empty())
        return nullptr;

    std::vector<std::uint8_t> &header = timeline->header_;
    if (ftypSize > 0) {
        header.resize(ftypSize);
        // An 'ftyp' that cannot be read is left out, and the open goes on without it.
        if (ReadAt(descriptor, static_cast<std::int64_t>(ftypAt), header.data(), header.size())
            != header.size())
            header.clear();
    }
    AppendStripped(moov, moovBox, 0, header);
    return timeline;
}

Mp4Timeline::~Mp4Timeline() = default;

// Does not check `at`. Callers must keep their index below the count that was checked against the
// table's box.
std::uint32_t Mp4Timeline::readU32(std::size_t at) const
{
    return ReadBigEndian32(moov_.data() + at);
}

std::uint32_t Mp4Timeline::sampleSize(std::uint32_t sample) const
{
    return readU32(sizes_ + std::size_t{sample} * 4);
}

std::uint64_t Mp4Timeline::chunkOffset(std::uint32_t chunk) const
{
    // The chunk is counted from 0 here, while the numbers in the chunk runs start at 1. The result
    // is a place in the file, not in moov_.
    return wideOffsets_ ? ReadBigEndian64(moov_.data() + offsets_ + std::size_t{chunk} * 8)
                        : readU32(offsets_ + std::size_t{chunk} * 4);
}

std::uint32_t Mp4Timeline::chunkRunFirst(std::uint32_t run) const
{
    return readU32(chunkRunTable_ + std::size_t{run} * 12);
}

std::uint32_t Mp4Timeline::chunkRunSamples(std::uint32_t run) const
{
    return readU32(chunkRunTable_ + std::size_t{run} * 12 + 4);
}

std::uint32_t Mp4Timeline::timeRunCount(std::uint32_t run) const
{
    return readU32(times_ + std::size_t{run} * 8);
}

std::uint32_t Mp4Timeline::timeRunDelta(std::uint32_t run) const
{
    return readU32(times_ + std::size_t{run} * 8 + 4);
}

// Walks the chunk runs until they hold as many packets as there are sizes, and sets a mark every
// RunsPerMark runs for cursorAt(). Runs {1, 21 packets} and {3, 5 packets} over 3 chunks hold 2 *
// 21 + 1 * 5 = 47. False where the runs are out of order, empty or of another sample description.
bool Mp4Timeline::readChunkRuns(const Track &track, std::uint64_t &held)
{
    // The chunk runs: each from its first chunk up to the next run's; the samples they hold.
    chunkMarks_.clear();
    chunkRuns_ = 0;
    held = 0;
    for (std::uint32_t run = 0; run < track.chunkRunCount && held < track.sizeCount; ++run) {
        const std::uint32_t first = chunkRunFirst(run);
        const std::uint32_t perChunk = chunkRunSamples(run);
        const std::uint32_t description = readU32(chunkRunTable_ + std::size_t{run} * 12 + 8);
        // The lookups rest on these rules: the runs start at chunk 1 and rise strictly, and
        // perChunk, by which cursorAt() divides, is not 0.
        if ((run == 0 ? first != 1 : first <= chunkRunFirst(run - 1)) || perChunk == 0
            || (track.descriptions > 1 && description != 1))
            return false;
        if (first > chunks_)
            break;
        // The following run has not been checked yet. If it does not start later, this run adds
        // nothing, and the next turn refuses the table.
        const std::uint32_t next = run + 1 < track.chunkRunCount
                                           ? std::min(chunkRunFirst(run + 1), chunks_ + 1)
                                           : chunks_ + 1;
        if (run % RunsPerMark == 0)
            chunkMarks_.push_back({run, static_cast<std::uint32_t>(held)});
        // The mark above is taken before this addition, so it names the first packet of its run;
        // held is still below sizeCount there and fits 32 bits.
        held += std::uint64_t{next > first ? next - first : 0} * perChunk;
        chunkRuns_ = run + 1;
    }
    return true;
}

// Adds up the time runs until every packet that has a size is timed, with marks as for the chunks.
// False where the total would pass MaxSeconds.
bool Mp4Timeline::readTimeRuns(const Track &track, std::uint64_t &timed)
{
    // The time runs, as far as there are samples.
    timeMarks_.clear();
    timeRuns_ = 0;
    timed = 0;
    std::uint64_t time = 0;
    // At most 2^28 seconds times a timescale below 2^32, so times stay below 2^60 and can be
    // turned into signed numbers.
    const std::uint64_t timeLimit = MaxSeconds * timescale_;
    for (std::uint32_t run = 0; run < track.timeRuns && timed < track.sizeCount; ++run) {
        if (run % RunsPerMark == 0)
            timeMarks_.push_back({run, static_cast<std::uint32_t>(timed), time});
        // The last run may count more packets than there are sizes; the surplus is cut off so that
        // it adds no time.
        const std::uint64_t count =
                std::min<std::uint64_t>(timeRunCount(run), track.sizeCount - timed);
        const std::uint64_t span = count * timeRunDelta(run);
        // Since time never exceeds timeLimit, the subtraction cannot wrap.
        if (span > timeLimit - time)
            return false;
        timed += count;
        time += span;
        timeRuns_ = run + 1;
    }
    return true;
}

// Makes a track the one that is read, with places given at `rate`. It may be called again, as
// Mp4Source does when the codec opens at another rate than the header names: the marks, the count,
// the length and the cursor are all worked out anew.
bool Mp4Timeline::choose(std::uint32_t trackId, int rate)
{
    const auto found = std::find_if(tracks_.begin(), tracks_.end(),
                                    [&](const Track &track) { return track.id == trackId; });
    if (found == tracks_.end() || rate <= 0)
        return false;
    const Track &track = *found;
    // Each table must be there, since the lookups do not test for it. Both timescales serve as
    // divisors, the movie's when there is an edit list.
    if (!track.sound || track.unreadable || track.timescale == 0 || track.times == 0
        || track.chunkRuns == 0 || track.sizes == 0 || track.offsets == 0 || track.constantSize != 0
        || track.sizeCount == 0 || track.offsetCount == 0 || track.chunkRunCount == 0
        || track.timeRuns == 0 || track.descriptions == 0 || (track.edited && movieTimescale_ == 0))
        return false;
    // These are set before the runs are read: readChunkRuns() and readTimeRuns() go through the
    // lookups, which use them.
    times_ = track.times;
    chunkRunTable_ = track.chunkRuns;
    sizes_ = track.sizes;
    offsets_ = track.offsets;
    wideOffsets_ = track.wideOffsets;
    chunks_ = track.offsetCount;
    timescale_ = track.timescale;
    rate_ = rate;

    std::uint64_t held = 0;
    std::uint64_t timed = 0;
    if (!readChunkRuns(track, held) || !readTimeRuns(track, timed))
        return false;
    // A packet needs a size, a chunk and a time, so the shortest table decides: 1000 sizes and
    // times with chunks for 990 give 990 packets.
    samples_ = static_cast<std::uint32_t>(std::min({std::uint64_t{track.sizeCount}, held, timed}));
    if (samples_ == 0 || chunkMarks_.empty() || timeMarks_.empty())
        return false;

    // Only packets that lie whole in the file play: a file cut short ends with its last one.
    const auto fits = [&](std::uint32_t sample) {
        const Cursor at = cursorAt(sample);
        // The offset is tested first, so that the subtraction after it cannot wrap.
        return at.offset <= static_cast<std::uint64_t>(fileSize_)
               && sampleSize(sample) <= static_cast<std::uint64_t>(fileSize_) - at.offset;
    };
    if (!fits(samples_ - 1)) {
        // Packets lie in the file in their order: the last one that fits is found by halves.
        std::uint32_t low = 0; // packets known to fit
        std::uint32_t high = samples_ - 1; // the first known not to
        while (low < high) {
            // With 8 packets of which 5 fit, low and high go from 0 and 7 to 4 and 7, 4 and 5,
            // then 5 and 5.
            const std::uint32_t middle = low + (high - low) / 2;
            if (fits(middle))
                low = middle + 1;
            else
                high = middle;
        }
        // low is now the count of packets that fit. It may be 0: choose() still succeeds, with a
        // length of 0, and seek() then returns false.
        samples_ = low;
    }

    // The tick at which frame 0 lies; samplesOf() and seek() count from it.
    mediaStart_ = track.edited ? track.editStart : 0;
    const std::uint64_t end = samples_ == 0 ? 0 : timeAt(samples_);
    // What is heard when nothing else trims it: from the start to the end of the last packet, or
    // nothing when the start lies beyond that.
    std::uint64_t presented = end > mediaStart_ ? end - mediaStart_ : 0;
    if (gaplessFits(track, end)) {
        // iTunes' own count, to the sample: an edit list gives the same in the movie's
        // timescale, often milliseconds; without one the priming would play.
        mediaStart_ = gapless_.priming;
        presented = gapless_.frames;
    } else if (track.edited) {
        // The edit's length is in the movie's timescale, often milliseconds; 0 is to the end.
        if (track.editDuration > 0 && track.editDuration / movieTimescale_ <= MaxSeconds)
            presented = std::min<std::uint64_t>(
                    presented,
                    static_cast<std::uint64_t>(Scale(static_cast<std::int64_t>(track.editDuration),
                                                     timescale_, movieTimescale_)));
    } else if (track.duration > 0 && track.duration < end && end - track.duration < timescale_) {
        // Without an edit list the track's duration trims the codec's padding at the end.
        presented = track.duration;
    }
    // From ticks to frames at the given rate, rounded down: 441000 ticks at a timescale of 44100
    // are 480000 frames at 48000.
    length_ = Scale(static_cast<std::int64_t>(presented), rate_, timescale_);
    cursor_ = samples_ > 0 ? cursorAt(0) : Cursor{};
    return true;
}

// Whether the tag agrees with the packets: the priming and the padding left at the end must each
// be shorter than a second. With 46 packets of 1024 ticks, a timescale of 44100, a priming of 2112
// and 44100 frames, 47104 - 2112 - 44100 = 892 ticks of padding remain, and the tag fits.
bool Mp4Timeline::gaplessFits(const Track &track, std::uint64_t end) const
{
    // Counted in the track's samples; a tag that does not fit the packets there are, or an edit
    // list that says otherwise (a file cut and the tag kept), is not the sound's.
    if (!hasGapless_ || gapless_.priming >= timescale_ || gapless_.frames > end
        || gapless_.priming > end - gapless_.frames
        || end - gapless_.priming - gapless_.frames >= timescale_)
        return false;
    if (!track.edited)
        return true;
    // The edit's length rounds the count down to a tick of the movie's timescale, or up.
    const auto edited = static_cast<std::uint64_t>(Scale(
            static_cast<std::int64_t>(std::min(track.editDuration, MaxSeconds * movieTimescale_)),
            timescale_, movieTimescale_));
    // One tick of the movie in the track's ticks, rounded up with room to spare: 44100 / 1000 + 1
    // = 45. A count of 44130 stored as 1000 ms comes back as 44100, which lies within 45 of it.
    // Adding the tick on either side avoids an unsigned difference that could wrap.
    const std::uint64_t tick = timescale_ / movieTimescale_ + 1;
    return track.editStart == gapless_.priming && edited + tick >= gapless_.frames
           && edited <= gapless_.frames + tick;
}

// The tick at which a packet starts. samples_ itself is a valid argument and gives the end of the
// last packet, as choose() uses it.
std::uint64_t Mp4Timeline::timeAt(std::uint32_t sample) const
{
    // Finds the first mark past the packet; the one before it is the nearest to start from, which
    // leaves a short walk.
    auto mark = std::upper_bound(
            timeMarks_.begin(), timeMarks_.end(), sample,
            [](std::uint32_t wanted, const TimeMark &each) { return wanted < each.sample; });
    --mark; // the first mark is at sample 0
    std::uint32_t at = mark->sample;
    std::uint64_t time = mark->time;
    for (std::uint32_t run = mark->run; run < timeRuns_ && at < sample; ++run) {
        // The run that holds the packet counts in part: for runs of 10 packets of 1024 ticks and 5
        // of 512, packet 12 starts at 10240 + 2 * 512 = 11264.
        const std::uint32_t count = std::min(timeRunCount(run), sample - at);
        time += std::uint64_t{count} * timeRunDelta(run);
        at += count;
    }
    return time;
}

// Works out the whole reading state for a packet from the marks: first its chunk and place in the
// file, then its time. The packet must be below the count the runs cover. advance() must leave the
// same state as this would give for the next packet.
Mp4Timeline::Cursor Mp4Timeline::cursorAt(std::uint32_t sample) const
{
    Cursor cursor;
    cursor.sample = sample;

    const auto chunkMark = std::prev(std::upper_bound(
            chunkMarks_.begin(), chunkMarks_.end(), sample,
            [](std::uint32_t wanted, const ChunkMark &each) { return wanted < each.sample; }));
    std::uint64_t runSample = chunkMark->sample;
    for (std::uint32_t run = chunkMark->run; run < chunkRuns_; ++run) {
        // The table numbers chunks from 1, the cursor from 0.
        const std::uint32_t first = chunkRunFirst(run) - 1;
        const std::uint32_t perChunk = chunkRunSamples(run);
        const std::uint32_t next =
                run + 1 < chunkRuns_ ? std::min(chunkRunFirst(run + 1) - 1, chunks_) : chunks_;
        const std::uint64_t held = std::uint64_t{next - first} * perChunk;
        // The last run is taken in any case, as there is no further one to go to.
        if (sample - runSample < held || run + 1 == chunkRuns_) {
            cursor.chunkRun = run;
            // With 21 packets per chunk from packet 0 on, packet 50 lies 2 chunks into the run:
            // that chunk starts at packet 42 and ends before 63.
            const std::uint64_t intoRun = (sample - runSample) / perChunk;
            cursor.chunk = first + static_cast<std::uint32_t>(intoRun);
            const std::uint64_t chunkStart = runSample + intoRun * perChunk;
            cursor.chunkEnd = chunkStart + perChunk;
            cursor.offset = chunkOffset(cursor.chunk);
            // The tables give the place of the chunk alone, so the sizes of the packets ahead in
            // it are added up.
            for (auto inChunk = static_cast<std::uint32_t>(chunkStart); inChunk < sample; ++inChunk)
                cursor.offset += sampleSize(inChunk);
            break;
        }
        runSample += held;
    }

    const auto timeMark = std::prev(std::upper_bound(
            timeMarks_.begin(), timeMarks_.end(), sample,
            [](std::uint32_t wanted, const TimeMark &each) { return wanted < each.sample; }));
    runSample = timeMark->sample;
    std::uint64_t runTime = timeMark->time;
    for (std::uint32_t run = timeMark->run; run < timeRuns_; ++run) {
        const std::uint32_t count = timeRunCount(run);
        // A run without packets fails this test and is passed over.
        if (sample - runSample < count) {
            cursor.timeRun = run;
            // Counts this packet too, so advance() leaves the run when it reaches 0.
            cursor.timeLeft = count - static_cast<std::uint32_t>(sample - runSample);
            cursor.time = runTime + (sample - runSample) * timeRunDelta(run);
            break;
        }
        runSample += count;
        runTime += std::uint64_t{count} * timeRunDelta(run);
    }
    return cursor;
}

// Moves the cursor one packet on without a search. It needs a cursor on a packet below samples_,
// whose size and duration it reads before leaving it.
void Mp4Timeline::advance(Cursor &cursor) const
{
    // Packets of one chunk follow each other without gaps; at a chunk's end this place is replaced
    // below.
    cursor.offset += sampleSize(cursor.sample);
    ++cursor.sample;
    cursor.time += timeRunDelta(cursor.timeRun);
    if (--cursor.timeLeft == 0) {
        // Runs of no packets are skipped, or timeLeft would start at 0 and wrap at the next
        // decrement.
        do
            ++cursor.timeRun;
        while (cursor.timeRun < timeRuns_ && timeRunCount(cursor.timeRun) == 0);
        cursor.timeLeft = cursor.timeRun < timeRuns_ ? timeRunCount(cursor.timeRun) : 0;
    }
    // After the last packet there may be no further chunk, so its offset is not looked up.
    if (cursor.sample >= samples_ || cursor.sample != cursor.chunkEnd)
        return;
    ++cursor.chunk;
    // The next run begins once the chunk's number, counted from 1, reaches its first chunk. This
    // comes before chunkEnd is moved, which needs the packets per chunk of the run now in force.
    if (cursor.chunkRun + 1 < chunkRuns_ && cursor.chunk + 1 >= chunkRunFirst(cursor.chunkRun + 1))
        ++cursor.chunkRun;
    cursor.chunkEnd += chunkRunSamples(cursor.chunkRun);
    // The data of other tracks may lie between two chunks, so the place is read anew.
    cursor.offset = chunkOffset(cursor.chunk);
}

// Frames from the start of the sound, negative for packets before it: with a start of 2112 and
// equal rates, tick 1024 is at -1088. Both times are made signed before the subtraction for this.
std::int64_t Mp4Timeline::samplesOf(std::uint64_t time) const
{
    return Scale(static_cast<std::int64_t>(time) - static_cast<std::int64_t>(mediaStart_), rate_,
                 timescale_);
}

// The packet that is playing at a tick, or samples_ when the tick is past the end.
std::uint32_t Mp4Timeline::sampleAtTime(std::uint64_t time) const
{
    // The first mark is at time 0, so there is one at or before any tick.
    const auto mark = std::prev(std::upper_bound(
            timeMarks_.begin(), timeMarks_.end(), time,
            [](std::uint64_t wanted, const TimeMark &each) { return wanted < each.time; }));
    if (mark->sample >= samples_)
        return samples_;
    std::uint32_t sample = mark->sample;
    std::uint64_t at = mark->time;
    for (std::uint32_t run = mark->run; run < timeRuns_ && sample < samples_; ++run) {
        const std::uint32_t count = std::min(timeRunCount(run), samples_ - sample);
        const std::uint32_t delta = timeRunDelta(run);
        const std::uint64_t span = std::uint64_t{count} * delta;
        // A span above what is left of the time is not 0, so delta is not 0 either. In a run of
        // 1024 ticks per packet, tick 5000 falls into packet 4, which covers 4096 to 5119.
        if (time - at < span)
            return sample + static_cast<std::uint32_t>((time - at) / delta);
        sample += count;
        at += span;
    }
    return samples_;
}

bool Mp4Timeline::seek(std::int64_t sample)
{
    if (samples_ == 0)
        return false;
    std::uint32_t first = 0;
    // Frame 0 or less goes to the very first packet, not to the one at mediaStart_, so that the
    // codec gets its priming packets.
    if (sample > 0) {
        // Rounding down here keeps the packet's start at or before the frame asked for. At 48000
        // over a timescale of 44100 and a start of 2112, frame 48000 is tick 46212; with packets
        // of 1024 that is packet 45, which starts at frame 47856.
        const auto time =
                mediaStart_ + static_cast<std::uint64_t>(Scale(sample, timescale_, rate_));
        // A frame past the end gives the last packet instead of failing.
        first = std::min(sampleAtTime(time), samples_ - 1);
    }
    cursor_ = cursorAt(first);
    return true;
}

// Gives the packet at the cursor and its start in frames, which may be negative. False at the end
// of the packets, or when the file no longer holds the bytes.
bool Mp4Timeline::read(std::vector<std::uint8_t> &data, std::int64_t &start)
{
    while (cursor_.sample < samples_) {
        const std::uint32_t size = sampleSize(cursor_.sample);
        const std::uint64_t offset = cursor_.offset;
        const std::int64_t at = samplesOf(cursor_.time);
        // The cursor moves on before the packet is judged, so a damaged one is skipped and the
        // next keeps its own place in time. The size, offset and start are taken beforehand for
        // that reason.
        advance(cursor_);
        // A size no packet has, or a place outside the file as it was opened: damage.
        const auto fileSize = static_cast<std::uint64_t>(fileSize_);
        if (size == 0 || size > MaxPacketBytes || size > fileSize || offset > fileSize - size)
            continue;
        data.resize(size);
        if (ReadAt(fd_, static_cast<std::int64_t>(offset), data.data(), size) != size)
            return false; // the file is shorter now
        start = at;
        return true;
    }
    return false;
}

} // namespace sulmarix
