/*
 * Runs parec as a child process to capture a sink's monitor into a raw file, then judges the
 * samples. stop() ends the capture and turns the file into floats, which LadderCueFault splits by
 * loudness, taking the first stretch as the cue and asking LadderSecondAt what sounds in the
 * middle of each of its seconds. The analysis functions share no state and expect interleaved
 * stereo at the Recorder's rate.
 */
#include "tests/e2e/Recording.h"

#include "tests/fixtures/Fixtures.h"

#include <QFile>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace sulmarix::test {

Recorder::~Recorder()
{
    // Covers a test that returns early, between start() and stop().
    if (parec_.state() != QProcess::NotRunning) {
        parec_.kill();
        parec_.waitForFinished(5000);
    }
}

bool Recorder::start(const QString &rawFile)
{
    file_ = rawFile;
    // QProcess applies the redirection at launch, so it has to be set before start().
    parec_.setStandardOutputFile(rawFile);
    // Format, rate and channels must agree with the int16 read in stop() and with SampleRate and
    // Channels.
    parec_.start(QStringLiteral("parec"),
                 {QStringLiteral("--latency-msec=10"), QStringLiteral("-d"),
                  QStringLiteral("cap.monitor"), QStringLiteral("--raw"),
                  QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                  QStringLiteral("--channels=2")});
    return parec_.waitForStarted(5000);
}

std::vector<float> Recorder::stop()
{
    // parec has to be gone before the file is read, or the tail of the recording could be missing.
    parec_.terminate();
    if (!parec_.waitForFinished(5000)) {
        parec_.kill();
        parec_.waitForFinished(5000);
    }
    QFile file(file_);
    std::vector<float> samples;
    // An unreadable file yields no samples, which LadderCueFault reports as silence.
    if (!file.open(QIODevice::ReadOnly))
        return samples;
    const QByteArray bytes = file.readAll();
    // The division drops an odd byte at the end.
    const auto count = static_cast<std::size_t>(bytes.size()) / sizeof(std::int16_t);
    samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::int16_t value = 0;
        std::memcpy(&value, bytes.constData() + i * sizeof value, sizeof value);
        samples[i] = static_cast<float>(value) / 32768.0f;
    }
    return samples;
}

std::vector<Segment> SoundSegments(const std::vector<float> &interleaved, double threshold,
                                   double bridgeSeconds)
{
    // 480 frames of 2 channels, 960 samples; a shorter remainder at the end is ignored.
    const std::size_t block = Recorder::SampleRate / 100 * Recorder::Channels;
    std::vector<Segment> segments;
    bool inSound = false;
    double lastLoud = 0;
    for (std::size_t first = 0; first + block <= interleaved.size(); first += block) {
        double sum = 0;
        for (std::size_t i = first; i < first + block; ++i)
            sum += double(interleaved[i]) * double(interleaved[i]);
        const bool loud = std::sqrt(sum / double(block)) > threshold;
        const std::size_t frame = first / Recorder::Channels;
        const double at = double(frame) / Recorder::SampleRate;
        if (loud) {
            // With a bridge of 0.1 s and sound up to 1.01 s, a loud block at 1.05 s extends the
            // segment, one at 1.20 s opens another.
            if (!inSound && (segments.empty() || at - lastLoud > bridgeSeconds))
                segments.push_back({at, at});
            inSound = true;
            lastLoud = at + 0.01;
            segments.back().end = lastLoud;
        } else {
            inSound = false;
        }
    }
    return segments;
}

QString Describe(const std::vector<Segment> &heard)
{
    QString seen;
    for (const Segment &segment : heard)
        seen += QStringLiteral("[%1 s, %2 s] ").arg(segment.start).arg(segment.end);
    return seen;
}

int LadderSecondAt(const std::vector<float> &interleaved, double at)
{
    const auto frames = static_cast<std::size_t>(Recorder::SampleRate / 10);
    const double startSeconds = at - 0.05;
    if (startSeconds < 0)
        return -1;
    // Truncating to a frame before multiplying keeps the window starting on the first channel.
    const auto first =
            static_cast<std::size_t>(startSeconds * Recorder::SampleRate) * Recorder::Channels;
    if (first + frames * Recorder::Channels > interleaved.size())
        return -1;
    return DominantLadderSecond(interleaved.data() + first, frames, Recorder::Channels,
                                Recorder::SampleRate);
}

QString LadderCueFault(const std::vector<float> &interleaved)
{
    const std::vector<Segment> heard = SoundSegments(interleaved);
    if (heard.empty())
        return QStringLiteral("no sound reached the sink");
    const Segment cue = heard.front();
    if (std::abs(cue.length() - 3.0) >= 0.3)
        return QStringLiteral("the cue is not 3 s long: ") + Describe(heard);
    // The half second keeps the 100 ms window clear of the boundaries between seconds. 9 is the
    // highest start, giving 9, 10, 11.
    const int first = LadderSecondAt(interleaved, cue.start + 0.5);
    if (first < 0 || first > 9)
        return QStringLiteral("the cue starts on no ladder second that has two after it: %1 (%2)")
                .arg(first)
                .arg(Describe(heard));
    for (int k = 1; k < 3; ++k)
        if (const int second = LadderSecondAt(interleaved, cue.start + 0.5 + k);
            second != first + k)
            return QStringLiteral("second %1 of the cue is ladder second %2, not %3 (%4)")
                    .arg(k + 1)
                    .arg(second)
                    .arg(first + k)
                    .arg(Describe(heard));
    return {};
}

} // namespace sulmarix::test
