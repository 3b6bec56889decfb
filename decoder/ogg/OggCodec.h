#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sulmarix {

// What a Vorbis or Opus stream's header packets say, as far as placing its audio packets on the
// timeline and opening a decoder for it needs: the rate, the channels, the Opus pre-skip, the
// Vorbis block sizes and modes, and how many samples an audio packet gives.
class OggCodec
{
public:
    enum class Kind { Vorbis, Opus };

    // The codec whose first header packet `packet` is (the first packet of a stream); false
    // when it is neither.
    static bool Identify(const std::uint8_t *packet, std::size_t size, Kind &kind);

    explicit OggCodec(Kind kind);

    Kind kind() const { return kind_; }
    int headerCount() const { return kind_ == Kind::Vorbis ? 3 : 2; }
    // Takes header packet `index` (from 0); `whole` false when the packet was lost or too large
    // to keep. Returns whether the headers taken so far are valid.
    bool takeHeader(int index, const std::vector<std::uint8_t> &packet, bool whole);
    bool valid() const { return valid_; }

    int rate() const { return rate_; }
    int channels() const { return channels_; }
    std::int64_t preSkip() const { return preSkip_; }
    // The most samples one audio packet can give.
    std::int64_t packetMost() const { return kind_ == Kind::Vorbis ? blockSizes_[1] / 2 : 5760; }
    // The block size of a Vorbis audio packet, from its mode; -1 if it is not one.
    int blockSize(const std::uint8_t *packet, std::size_t size) const;
    int shortBlock() const { return blockSizes_[0]; }
    int longBlock() const { return blockSizes_[1]; }
    // The headers as a decoder is opened with them: an Opus stream's identification header; a
    // Vorbis stream's three headers in Xiph lacing (the comments left empty).
    std::vector<std::uint8_t> decoderConfiguration() const;

private:
    Kind kind_;
    bool valid_ = false;
    int rate_ = 0;
    int channels_ = 0;
    std::int64_t preSkip_ = 0;
    int blockSizes_[2] = {0, 0};
    std::vector<bool> modeLong_;
    int modeBits_ = 0;
    std::vector<std::uint8_t> identification_;
    std::vector<std::uint8_t> setup_;
};

// Samples at 48 kHz in an Opus packet, from its table of contents; -1 if it is not valid.
std::int64_t OpusPacketSamples(const std::uint8_t *packet, std::size_t size);

// The block flag (short false, long true) of each mode in a Vorbis setup header.
std::vector<bool> VorbisModes(const std::vector<std::uint8_t> &setup);

} // namespace sulmarix
