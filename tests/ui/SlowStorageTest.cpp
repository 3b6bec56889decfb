// The window with the real player on storage that is slow to seek, as a spun-down USB drive, a
// network share or a cloud folder is: a pass-through FUSE file system whose every read that
// does not go on where the last one ended waits first (tests/fixtures/with-slow-storage.sh).
// Whatever the wait, the ticks keep their second, and every fragment is heard whole, on its tick,
// as placed; or the learner is told that the file reads too slowly and the run stops before a late
// or silent trial is scored. Once the storage answers again, the next Start plays.

#include "resources/Resources.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/ui/RecordedWindow.h"
#include "ui/Translations.h"

#include <QFile>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sulmarix::test;

// How far a tick may come from a second after the one before it.
constexpr qint64 TickSlackMs = 50;
// How far the long fragment's sound may start from two seconds after its cue's, in the
// recording: SDL's disk driver starts a sound at its next period, of 4096 frames.
constexpr double StartSlackSeconds = 0.12;

void WriteDelay(const std::string &path, double seconds)
{
    std::ofstream(path) << seconds;
}

// Every tick of the run a second after the one before it; every fragment started heard, whole
// and as placed, and nothing else; each long fragment two seconds after its cue. Closes the
// window, whose recording is complete then.
void VerifyHeardOnTime(RecordedWindow &window)
{
    const std::vector<qint64> ticks = window.tickTimes();
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        const qint64 gapMs = (ticks[i] - ticks[i - 1]) / 1000000;
        QVERIFY2(gapMs >= 1000 - TickSlackMs && gapMs <= 1000 + TickSlackMs,
                 qPrintable(QStringLiteral("tick %1 came %2 ms after the one before")
                                    .arg(i)
                                    .arg(gapMs)));
    }
    const std::vector<Fragment> started = window.started();
    const std::vector<float> samples = window.close();
    const std::vector<Stretch> stretches = SoundStretches(samples, Rate);
    QCOMPARE(stretches.size(), started.size());
    for (std::size_t i = 0; i < started.size(); ++i) {
        const QString mismatch = Mismatch(samples, stretches[i], started[i]);
        QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("fragment %1 (from second %2): %3")
                                                        .arg(i)
                                                        .arg(started[i].start)
                                                        .arg(mismatch)));
        if (i % 2 == 1) {
            const double apart =
                    static_cast<double>(stretches[i].first - stretches[i - 1].first) / Rate;
            QVERIFY2(std::abs(apart - (ShortSeconds + 1)) <= StartSlackSeconds,
                     qPrintable(QStringLiteral("fragment %1 starts %2 s after its cue")
                                        .arg(i)
                                        .arg(apart)));
        }
    }
}

} // namespace

class SlowStorageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fragmentsOnTheirTicksOrTold_data();
    void fragmentsOnTheirTicksOrTold();

private:
    std::string mount_;
    std::string delayFile_;
};

void SlowStorageTest::initTestCase()
{
    sulmarix::InitResources();
    sulmarix::InstallTranslations(*qApp);
    const char *source = std::getenv("SULMARIX_SLOW_SOURCE");
    const char *mount = std::getenv("SULMARIX_SLOW_MOUNT");
    const char *delay = std::getenv("SULMARIX_SLOW_DELAY");
    if (source == nullptr || mount == nullptr || delay == nullptr)
        QSKIP("run through tests/fixtures/with-slow-storage.sh");
    mount_ = mount;
    delayFile_ = delay;
    for (const char *fixture : {"ladder-cbr.mp3", "ladder.wav", "ladder.ogg"}) {
        const std::string extension = std::filesystem::path(fixture).extension().string();
        std::filesystem::copy_file(FixturePath(fixture),
                                   std::filesystem::path(source) / ("lesson" + extension));
    }
}

void SlowStorageTest::fragmentsOnTheirTicksOrTold_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<double>("delay");
    // Whether the fragments must be heard: where a seek waits less than the second before a
    // fragment's tick, and the format's seek reads the file once.
    QTest::addColumn<bool>("heard");
    for (const char *extension : {"mp3", "wav", "ogg"}) {
        for (const double delay : {0.2, 1.0, 2.5}) {
            const bool heard = delay < 0.5 && QByteArray(extension) != "ogg";
            QTest::addRow("%s-%gs", extension, delay)
                    << QString::fromLatin1(extension) << delay << heard;
        }
    }
}

void SlowStorageTest::fragmentsOnTheirTicksOrTold()
{
    QFETCH(QString, extension);
    QFETCH(double, delay);
    QFETCH(bool, heard);

    const std::string path =
            (std::filesystem::path(mount_) / ("lesson." + extension.toStdString())).string();
    const TempFolder output;
    {
        RecordedWindow window(output.file("run.raw"));
        QVERIFY(QTest::qWaitForWindowExposed(&window.form()));
        WriteDelay(delayFile_, 0);
        window.open(path);
        QCOMPARE(window.boxes(), QStringList());

        WriteDelay(delayFile_, delay);
        QVERIFY(window.run(3 * TrialTicks));
        const QStringList boxes = window.boxes();
        if (heard)
            QCOMPARE(boxes, QStringList());
        if (boxes.isEmpty()) {
            QTest::mouseClick(window.button("ButtonStop"), Qt::LeftButton);
            VerifyHeardOnTime(window);
            return;
        }
        // Told once, the run stopped as Stop stops it, and the file kept.
        QTest::qWait(1500);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.front(),
                 QStringLiteral("Файл «%1» читается с диска слишком медленно: звук не был готов к "
                                "своей секунде, и упражнение остановлено. Нажмите «Старт», чтобы "
                                "начать снова.")
                         .arg(QString::fromStdString(path)));
        QVERIFY(!window.form().timer().isActive());
        QVERIFY(window.button("ButtonStart")->isEnabled());
        VerifyHeardOnTime(window);
        if (QTest::currentTestFailed())
            return;
    }
    // The storage answers again, once the read that waits has ended: the next run plays a whole
    // trial with no word.
    WriteDelay(delayFile_, 0);
    QTest::qWait(static_cast<int>(delay * 1000));
    RecordedWindow window(output.file("again.raw"));
    QVERIFY(QTest::qWaitForWindowExposed(&window.form()));
    window.open(path);
    QVERIFY(window.run(TrialTicks));
    QCOMPARE(window.boxes(), QStringList());
    QTest::mouseClick(window.button("ButtonStop"), Qt::LeftButton);
    VerifyHeardOnTime(window);
    QCOMPARE(window.started().size(), 2u);
}

QTEST_MAIN(SlowStorageTest)
#include "SlowStorageTest.moc"
