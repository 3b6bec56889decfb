#pragma once

#include "exercise/Ports.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sulmarix {

class Decoder;

namespace detail {
class OutputCare;
class Playback;
} // namespace detail

// The media player: decodes the open file on a thread of its own and plays it through the
// desktop's sound server (libpulse; SDL where no such server answers). Where no sound device can
// be opened it plays silently, in real time. When nothing has played for the rest delay the
// output is released, so that a player at rest costs nothing; the next seek or play opens one
// again. A file opened while the output is held plays through it when its rate and channel count
// fit; what is closed (the file replaced, an output that does not fit or has rested) is closed on
// a thread of the player's own, not the caller's. A device that is lost (the sound server went
// away) is replaced by silent playing in real time from the frame it stopped at; then, as when
// there was no device at the open, each play tries to open one, and the sound is heard once
// there is.
//
// None of seek(), play(), stop() and prepare() waits on the file. The region given to prepare()
// is read into memory, and a seek inside it plays from there. seek() stops playback, also when
// it refuses a position outside the file (DeviceError), and the next play() starts exactly at
// the sample sought, or, outside a prepared region whose sound is not read in time, stays silent
// and says so (soundLate()). play() after stop() resumes after what the output had been handed
// (a sound server's buffer is dropped at a stop: up to two seconds on); play() at the end of the
// file (reached by playing or by seeking) starts again from the beginning; play() while playing
// changes nothing.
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
    // Learnt on the decode thread: at each seek (so before the play that follows it), at each
    // refill while playing, and where a read ends before the length.
    std::optional<std::int64_t> playableUntil() override;
    void prepare(std::int64_t fromMs, std::int64_t toMs) override;
    Preparation preparation() override;
    bool soundLate() override;

    // How long the output is kept after playback stops before it is released; for files opened
    // from then on. Longer than the exercise's own pauses, so that a running exercise keeps its
    // quick start.
    static constexpr std::chrono::milliseconds DefaultRestDelay{5000};
    // A prepared region holds this much more than it was given, so that a stop that comes a
    // little late still finds the sound it cuts.
    static constexpr std::int64_t RegionMarginMs = 250;
    void setRestDelay(std::chrono::milliseconds delay);

    // True when the open file plays through a real sound device; false with no file open and
    // while it plays silently for want of one. While the output is released at rest, it tells
    // how the last output was.
    bool hasSoundDevice() const;

    // True while the open file holds a sound output (a device, or the clock that plays
    // silently); false at rest and with no file.
    bool holdsOutput() const;

    // Periods the output asked for that could not be filled in time, since the file was opened.
    std::int64_t dropouts() const;

    // Frames of the open file handed to the sound output since it was opened (0 with no file):
    // lets tests and benchmarks see when the output has taken samples.
    std::int64_t framesHandedToOutput() const;

private:
    detail::Playback &openPlayback();

    DecoderFactory openDecoder_;
    std::string fileName_;
    std::chrono::milliseconds restDelay_ = DefaultRestDelay;
    // Made at the first open; outlives every file, so that the next one may keep its output.
    std::unique_ptr<detail::OutputCare> care_;
    std::unique_ptr<detail::Playback> playback_;
};

} // namespace sulmarix
