#pragma once

#include <QProcess>
#include <QString>

#include <vector>

namespace sulmarix::test {

// Records what is played on the private PulseAudio server's null sink "cap" (the tests run
// inside scripts/pulse-session.sh): 48000 Hz, stereo, 16-bit.
class Recorder
{
public:
    static constexpr int SampleRate = 48000;
    static constexpr int Channels = 2;

    Recorder() = default;
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;
    ~Recorder();

    // Starts recording into `rawFile`; false when parec cannot be started.
    bool start(const QString &rawFile);
    // Stops recording and returns the samples, interleaved, scaled to -1 ... 1.
    std::vector<float> stop();

private:
    QProcess parec_;
    QString file_;
};

// A stretch of the recording where sound is heard, in seconds from the recording's start.
struct Segment
{
    double start = 0;
    double end = 0;
    double length() const { return end - start; }
};

// The stretches louder than `threshold` (RMS over 10 ms blocks); gaps shorter than
// `bridgeSeconds` inside one stretch are bridged.
std::vector<Segment> SoundSegments(const std::vector<float> &interleaved, double threshold = 0.05,
                                   double bridgeSeconds = 0.1);

// The stretches as "[start s, end s]" one after the other, for a failure's message.
QString Describe(const std::vector<Segment> &heard);

// The ladder second heard in the 100 ms around `at` seconds, or -1.
int LadderSecondAt(const std::vector<float> &interleaved, double at);

// What is wrong with the first sound heard in a recording of the 12-second ladder played as
// the whole long fragment: it is to be a cue of three seconds, three seconds of the ladder one
// after the other. Empty when it is so.
QString LadderCueFault(const std::vector<float> &interleaved);

} // namespace sulmarix::test
