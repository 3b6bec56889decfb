#include "player/SoundPlayer.h"

#include "decoder/Decoder.h"
#include "exercise/PortErrors.h"
#include "player/Playback.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>

namespace sulmarix {

SoundPlayer::SoundPlayer(DecoderFactory openDecoder)
    : openDecoder_(std::move(openDecoder))
{ }

SoundPlayer::~SoundPlayer() = default;

void SoundPlayer::setFileName(const std::string &path)
{
    fileName_ = path;
}

void SoundPlayer::setAutoDeviceType()
{
    // The decoder is always chosen from the file itself.
}

void SoundPlayer::open()
{
    close();
    std::unique_ptr<Decoder> decoder;
    try {
        decoder = openDecoder_(fileName_);
    } catch (const Error &error) {
        // A refusal always says something to the learner.
        if (*error.what() == '\0')
            throw Error("Unknown error code");
        throw;
    }
    if (!care_)
        care_ = std::make_unique<detail::OutputCare>();
    care_->setMediaName(std::filesystem::path(fileName_).filename().string());
    playback_ = std::make_unique<detail::Playback>(std::move(decoder), *care_, restDelay_);
    // An output may have been opened on the caller's thread, which may be one started for this
    // open alone (the window opens on such a thread) and end without SDL freeing what it keeps
    // for it.
    detail::AudioOutput::releaseThread();
}

void SoundPlayer::close()
{
    if (!playback_)
        return;
    // Silent from here on; the file's thread and decoder are ended, and its output closed once
    // it has rested, where no caller waits for them. The next file keeps the output if it fits.
    care_->detach(playback_.get());
    care_->closeLater(std::shared_ptr<void>(std::move(playback_)));
}

std::int64_t SoundPlayer::length()
{
    const detail::Playback &playback = openPlayback();
    return playback.lengthFrames() * 1000 / playback.sampleRate();
}

void SoundPlayer::seek(std::int64_t milliseconds)
{
    detail::Playback &playback = openPlayback();
    const std::int64_t rate = playback.sampleRate();
    const std::int64_t length = playback.lengthFrames();
    // Compared in milliseconds first, so that no product below can overflow.
    if (milliseconds < 0 || milliseconds > length * 1000 / rate + 1
        || milliseconds * rate / 1000 > length) {
        playback.stop();
        throw DeviceError("Позиция находится за пределами файла");
    }
    playback.seek(milliseconds * rate / 1000);
}

void SoundPlayer::play()
{
    openPlayback().play();
}

void SoundPlayer::stop()
{
    openPlayback().stop();
}

std::optional<std::int64_t> SoundPlayer::playableUntil()
{
    if (!playback_)
        return std::nullopt;
    const std::int64_t frames = playback_->intactFrames();
    if (frames < 0)
        return std::nullopt;
    return frames * 1000 / playback_->sampleRate();
}

void SoundPlayer::prepare(std::int64_t fromMs, std::int64_t toMs)
{
    if (!playback_)
        return;
    const std::int64_t rate = playback_->sampleRate();
    const std::int64_t length = playback_->lengthFrames();
    // In milliseconds first, so that no product below can overflow.
    const auto frameAt = [rate, length](std::int64_t ms) {
        return std::clamp<std::int64_t>(ms, 0, length * 1000 / rate + 1) * rate / 1000;
    };
    if (toMs < fromMs)
        toMs = fromMs;
    playback_->prepare(frameAt(fromMs), frameAt(toMs + RegionMarginMs));
}

Preparation SoundPlayer::preparation()
{
    if (!playback_)
        return {};
    const detail::Playback::RegionStatus status = playback_->regionStatus();
    const std::int64_t rate = playback_->sampleRate();
    switch (status.state) {
    case detail::Playback::RegionState::None:
        return {};
    case detail::Playback::RegionState::Reading:
        return {Preparation::State::Reading};
    case detail::Playback::RegionState::Ready:
        return {Preparation::State::Ready};
    case detail::Playback::RegionState::Unheld:
        return {Preparation::State::Unheld};
    case detail::Playback::RegionState::Damaged:
        // Whole milliseconds that hold every damaged frame.
        return {Preparation::State::Damaged, status.damagedFrom * 1000 / rate,
                (status.damagedTo * 1000 + rate - 1) / rate};
    }
    return {};
}

bool SoundPlayer::soundLate()
{
    return playback_ && playback_->soundLate();
}

void SoundPlayer::setRestDelay(std::chrono::milliseconds delay)
{
    restDelay_ = delay;
}

bool SoundPlayer::hasSoundDevice() const
{
    return playback_ && care_->audible();
}

bool SoundPlayer::holdsOutput() const
{
    return playback_ && care_->holdsOutput();
}

std::int64_t SoundPlayer::dropouts() const
{
    return playback_ ? playback_->dropouts() : 0;
}

std::int64_t SoundPlayer::framesHandedToOutput() const
{
    return playback_ ? playback_->handedFrames() : 0;
}

detail::Playback &SoundPlayer::openPlayback()
{
    if (!playback_)
        throw NoDeviceOpenError();
    return *playback_;
}

} // namespace sulmarix
