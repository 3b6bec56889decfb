#pragma once

// The window with the real player and decoders, its output recorded by SDL's disk driver, and
// what tells whether a fragment was heard whole as it was placed on the tone ladder.

#include "exercise/RandomGenerator.h"
#include "tests/fixtures/Fixtures.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace sulmarix::test {

// The run: settings 3 / 1 / 1, so a trial is 7 ticks (cue at tick 0, its stop at 1, the long
// fragment at 2, its stop at 5, the score at 6).
constexpr int ShortSeconds = 1;
constexpr int LongSeconds = 3;
constexpr int TrialTicks = ShortSeconds + LongSeconds + 3;
constexpr int Rate = 44100; // of the ladders the tests use
constexpr int Channels = 2; // of every recording used

// A fragment the exercise started: in whole seconds of the file.
struct Fragment
{
    int start = 0;
    int seconds = 0;
};

// A stretch of sound in the recording, in frames.
struct Stretch
{
    std::size_t first = 0;
    std::size_t frames = 0;
};

inline std::vector<char> ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stretches of sound, split where the output wrote silence (exact zeros, as a paused output
// does) for a third of a second or more. The tone ladder itself never holds such a run.
inline std::vector<Stretch> SoundStretches(const std::vector<float> &samples, int rate)
{
    const auto silentFrames = static_cast<std::size_t>(rate / 3);
    std::vector<Stretch> stretches;
    std::size_t silent = silentFrames;
    for (std::size_t frame = 0; frame * Channels + 1 < samples.size(); ++frame) {
        const bool sound =
                samples[frame * Channels] != 0.0f || samples[frame * Channels + 1] != 0.0f;
        if (!sound) {
            ++silent;
            continue;
        }
        if (silent >= silentFrames)
            stretches.push_back(Stretch{frame, 0});
        silent = 0;
        stretches.back().frames = frame + 1 - stretches.back().first;
    }
    return stretches;
}

// Whether a stretch lasts as long as the fragment (a late tick may add a little).
inline QString LengthMismatch(const Stretch &stretch, const Fragment &fragment, int rate)
{
    const double seconds = static_cast<double>(stretch.frames) / rate;
    if (seconds < fragment.seconds - 0.15 || seconds > fragment.seconds + 0.5)
        return QStringLiteral("lasts %1 s instead of %2 s").arg(seconds).arg(fragment.seconds);
    return {};
}

// Whether a stretch is the fragment whole: as long as it, and each of its seconds the ladder
// second placed there.
inline QString Mismatch(const std::vector<float> &samples, const Stretch &stretch,
                        const Fragment &fragment)
{
    if (QString length = LengthMismatch(stretch, fragment, Rate); !length.isEmpty())
        return length;
    for (int k = 0; k < fragment.seconds; ++k) {
        // 200 ms in the middle of each second.
        const std::size_t at = stretch.first + static_cast<std::size_t>(k) * Rate + Rate * 4 / 10;
        const int heard = sulmarix::test::DominantLadderSecond(samples.data() + at * Channels,
                                                               Rate / 5, Channels, Rate);
        if (heard != fragment.start + k)
            return QStringLiteral("plays ladder second %1 where %2 is placed")
                    .arg(heard)
                    .arg(fragment.start + k);
    }
    return {};
}

// The window with the real player, its output recorded by SDL's disk driver. Every box shown is
// noted and closed as it comes; after each tick the window handles, the fragments the exercise
// started are noted.
class RecordedWindow
{
public:
    explicit RecordedWindow(const std::string &recording)
        : recording_(recording)
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", recording.c_str(), 1);
        sulmarix::SeedRandomGenerator();
        form_ = std::make_unique<sulmarix::TForm1>();
        form_->show();
        QObject::connect(&boxWatch_, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                box && box->isVisible()) {
                boxes_ << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        boxWatch_.start(10);
    }

    sulmarix::TForm1 &form() { return *form_; }
    const sulmarix::ExerciseState &state() { return form_->exercise().state(); }
    const QStringList &boxes() const { return boxes_; }
    const std::vector<Fragment> &started() const { return started_; }
    int ticks() const { return ticks_; }
    // When each tick was handled, in nanoseconds of the steady clock.
    const std::vector<qint64> &tickTimes() const { return tickTimes_; }
    QPushButton *button(const char *name)
    {
        return form_->findChild<QPushButton *>(QString::fromLatin1(name));
    }

    // Opens the file with the run's settings.
    void open(const std::string &path)
    {
        form_->findChild<QLineEdit *>(QStringLiteral("EditLongSoundDuration"))
                ->setText(QString::number(LongSeconds));
        form_->findChild<QLineEdit *>(QStringLiteral("EditShortSoundDuration"))
                ->setText(QString::number(ShortSeconds));
        form_->findChild<QLineEdit *>(QStringLiteral("EditNumberOfTrials"))
                ->setText(QStringLiteral("1"));
        form_->FileOpen1Accept(QString::fromStdString(path));
    }

    // Starts the run and waits for `ticks` ticks or a box; `afterTick` runs after each tick.
    bool run(int ticks, std::function<void()> afterTick = {})
    {
        QObject::connect(&form_->timer(), &QTimer::timeout, form_.get(),
                         [this, afterTick = std::move(afterTick)] {
                             ++ticks_;
                             tickTimes_.push_back(clock_.nsecsElapsed());
                             const sulmarix::ExerciseState &now = state();
                             // A tick that stops the run leaves the second where it was.
                             const bool advanced = now.SecondInTrial != lastSecond_;
                             lastSecond_ = now.SecondInTrial;
                             if (advanced && now.SecondInTrial == 1)
                                 started_.push_back({now.ShortSoundStart, ShortSeconds});
                             if (advanced && now.SecondInTrial == ShortSeconds + 2)
                                 started_.push_back({now.LongSoundStart, LongSeconds});
                             if (afterTick)
                                 afterTick();
                         });
        QTest::mouseClick(button("ButtonStart"), Qt::LeftButton);
        return QTest::qWaitFor([&] { return ticks_ >= ticks || !boxes_.isEmpty(); },
                               (ticks + 10) * 1000);
    }

    // Starts the run once more, after run() and a stop, and waits for `ticks` more ticks or
    // another box.
    bool runAgain(int ticks)
    {
        const int until = ticks_ + ticks;
        const qsizetype boxes = boxes_.size();
        QTest::mouseClick(button("ButtonStart"), Qt::LeftButton);
        return QTest::qWaitFor([&] { return ticks_ >= until || boxes_.size() > boxes; },
                               (ticks + 10) * 1000);
    }

    // Closes the window, which completes the output's file, and gives what it recorded.
    std::vector<float> close()
    {
        form_.reset();
        const std::vector<char> bytes = ReadBytes(recording_);
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        return samples;
    }

private:
    std::string recording_;
    std::unique_ptr<sulmarix::TForm1> form_;
    QStringList boxes_;
    QTimer boxWatch_;
    std::vector<Fragment> started_;
    int ticks_ = 0;
    QElapsedTimer clock_ = Started();
    std::vector<qint64> tickTimes_;

    static QElapsedTimer Started()
    {
        QElapsedTimer clock;
        clock.start();
        return clock;
    }
    int lastSecond_ = 0;
};

} // namespace sulmarix::test
