#pragma once

#include "exercise/Ports.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sulmarix {

class Decoder;

namespace detail {
class Playback;
}

// The media player: decodes the open file on a thread of its own and plays it through SDL's
// audio output. Where no sound device can be opened it plays silently, in real time.
//
// seek() stops playback, also when it refuses a position outside the file (DeviceError), and
// the next play() starts exactly at the sample sought. play() after stop() resumes with the
// first sample the output had not yet taken; play() at the end of the file (reached by playing
// or by seeking) starts again from the beginning; play() while playing changes nothing.
class SoundPlayer final : public MediaPlayer
{
public:
    using DecoderFactory = std::function<std::unique_ptr<Decoder>(const std::string &path)>;

    // Opens files with OpenDecoder().
    SoundPlayer();
    // Opens files with `openDecoder`, which throws Error when it cannot.
    explicit SoundPlayer(DecoderFactory openDecoder);
    ~SoundPlayer() override;

    SoundPlayer(const SoundPlayer &) = delete;
    SoundPlayer &operator=(const SoundPlayer &) = delete;

    void setFileName(const std::string &path) override;
    void setAutoDeviceType() override;
    void open() override;
    void close() override;
    std::int64_t length() override;
    void seek(std::int64_t milliseconds) override;
    void play() override;
    void stop() override;

    // True when the open file plays through a real sound device; false with no file open and
    // while it plays silently for want of one.
    bool hasSoundDevice() const;

    // Frames of the open file handed to the sound output since it was opened (0 with no file):
    // lets tests and benchmarks see when the output has taken samples.
    std::int64_t framesHandedToOutput() const;

private:
    detail::Playback &openPlayback();

    DecoderFactory openDecoder_;
    std::string fileName_;
    std::unique_ptr<detail::Playback> playback_;
};

} // namespace sulmarix
