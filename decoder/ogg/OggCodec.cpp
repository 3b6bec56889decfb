#include "decoder/ogg/OggCodec.h"

#include <cstring>

namespace sulmarix {

namespace {

// The bits of a packet read backwards from its last one; a field read this way comes most
// significant bit first, so its value reads as it was written.
class BackwardBits
{
public:
    explicit BackwardBits(const std::vector<std::uint8_t> &data)
        : data_(data)
        , left_(data.size() * 8)
    { }
    std::size_t left() const { return left_; }
    unsigned bit()
    {
        if (left_ == 0)
            return 0;
        --left_;
        return static_cast<unsigned>(data_[left_ / 8] >> (left_ % 8)) & 1u;
    }
    unsigned bits(int count)
    {
        unsigned value = 0;
        for (int i = 0; i < count; ++i)
            value = value << 1 | bit();
        return value;
    }

private:
    const std::vector<std::uint8_t> &data_;
    std::size_t left_;
};

int BitsFor(unsigned value)
{
    int bits = 0;
    for (; value != 0; value >>= 1)
        ++bits;
    return bits;
}

std::uint32_t Little32(const std::uint8_t *p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16
           | std::uint32_t{p[3]} << 24;
}

// Xiph lacing of one size: 255 for every full 255 bytes, then the rest.
void PutLacedSize(std::vector<std::uint8_t> &out, std::size_t size)
{
    for (; size >= 255; size -= 255)
        out.push_back(255);
    out.push_back(static_cast<std::uint8_t>(size));
}

} // namespace

bool OggCodec::Identify(const std::uint8_t *packet, std::size_t size, Kind &kind)
{
    if (size >= 7 && packet[0] == 1 && std::memcmp(packet + 1, "vorbis", 6) == 0) {
        kind = Kind::Vorbis;
        return true;
    }
    if (size >= 8 && std::memcmp(packet, "OpusHead", 8) == 0) {
        kind = Kind::Opus;
        return true;
    }
    return false;
}

OggCodec::OggCodec(Kind kind)
    : kind_(kind)
{ }

bool OggCodec::takeHeader(int index, const std::vector<std::uint8_t> &data, bool whole)
{
    if (kind_ == Kind::Opus) {
        if (index == 0) {
            valid_ = whole && data.size() >= 19 && std::memcmp(data.data(), "OpusHead", 8) == 0
                     && data[9] > 0;
            if (valid_) {
                channels_ = data[9];
                preSkip_ = data[10] | data[11] << 8;
                rate_ = 48000;
                identification_ = data;
            }
        }
        return valid_;
    }
    if (index == 0) {
        valid_ = whole && data.size() >= 30 && data[0] == 1
                 && std::memcmp(data.data() + 1, "vorbis", 6) == 0;
        if (valid_) {
            channels_ = data[11];
            rate_ = static_cast<int>(Little32(data.data() + 12) & 0x7fffffffu);
            blockSizes_[0] = 1 << (data[28] & 0x0f);
            blockSizes_[1] = 1 << (data[28] >> 4);
            valid_ = blockSizes_[0] >= 64 && blockSizes_[0] <= blockSizes_[1]
                     && blockSizes_[1] <= 8192 && channels_ > 0 && rate_ > 0;
            identification_ = data;
        }
    } else if (index == 2) {
        valid_ = valid_ && whole && data.size() >= 7 && data[0] == 5
                 && std::memcmp(data.data() + 1, "vorbis", 6) == 0;
        if (valid_) {
            modeLong_ = VorbisModes(data);
            modeBits_ =
                    modeLong_.empty() ? 0 : BitsFor(static_cast<unsigned>(modeLong_.size() - 1));
            valid_ = !modeLong_.empty();
            setup_ = data;
        }
    }
    return valid_;
}

int OggCodec::blockSize(const std::uint8_t *packet, std::size_t size) const
{
    if (size == 0 || (packet[0] & 1u) != 0)
        return -1;
    const unsigned mode = (packet[0] >> 1) & ((1u << modeBits_) - 1u);
    if (mode >= modeLong_.size())
        return -1;
    return blockSizes_[modeLong_[mode] ? 1 : 0];
}

std::vector<std::uint8_t> OggCodec::decoderConfiguration() const
{
    if (kind_ == Kind::Opus)
        return identification_;
    // Vendor string of no length, no comments, the framing bit.
    static constexpr std::uint8_t Comments[] = {3, 'v', 'o', 'r', 'b', 'i', 's', 0,
                                                0, 0,   0,   0,   0,   0,   0,   1};
    std::vector<std::uint8_t> out{2};
    PutLacedSize(out, identification_.size());
    PutLacedSize(out, sizeof Comments);
    out.insert(out.end(), identification_.begin(), identification_.end());
    out.insert(out.end(), std::begin(Comments), std::end(Comments));
    out.insert(out.end(), setup_.begin(), setup_.end());
    return out;
}

std::int64_t OpusPacketSamples(const std::uint8_t *packet, std::size_t size)
{
    if (size == 0)
        return -1;
    const unsigned toc = packet[0];
    const unsigned config = toc >> 3;
    static constexpr int Silk[] = {480, 960, 1920, 2880};
    static constexpr int Celt[] = {120, 240, 480, 960};
    const int frame = config < 12   ? Silk[config & 3u]
                      : config < 16 ? ((config & 1u) != 0 ? 960 : 480)
                                    : Celt[config & 3u];
    int frames = 1;
    switch (toc & 3u) {
    case 0:
        frames = 1;
        break;
    case 1:
    case 2:
        frames = 2;
        break;
    default:
        // Code 3: the frame count is the low six bits of the second byte.
        if (size < 2)
            return -1;
        frames = packet[1] & 0x3f;
        break;
    }
    const int samples = frame * frames;
    return samples > 0 && samples <= 5760 ? samples : -1;
}

// The modes end the header (each: block flag, window type 0, transform type 0, mapping; then
// the framing bit) and the fields before them would need the whole header decoded, so the table
// is read backwards: modes as long as they look valid, their count being the one that the six
// bits before them confirm.
std::vector<bool> VorbisModes(const std::vector<std::uint8_t> &setup)
{
    BackwardBits bits(setup);
    while (bits.left() > 0 && bits.bit() == 0) { }
    const std::size_t framing = bits.left();
    unsigned count = 0;
    unsigned confirmed = 0;
    while (bits.left() >= 41 + 6 && count < 64) {
        if (bits.bits(8) > 63 || bits.bits(16) != 0 || bits.bits(16) != 0)
            break;
        bits.bit();
        ++count;
        BackwardBits ahead = bits;
        if (ahead.bits(6) + 1 == count)
            confirmed = count;
    }
    std::vector<bool> modes(confirmed);
    BackwardBits again(setup);
    while (again.left() > framing)
        again.bit();
    for (unsigned i = confirmed; i > 0; --i) {
        again.bits(40);
        modes[i - 1] = again.bit() != 0;
    }
    return modes;
}

} // namespace sulmarix
