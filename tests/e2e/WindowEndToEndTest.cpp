// The whole program in one process: the real window with the real player on a real display
// and a PulseAudio null sink. It runs on an X server (Xvfb) and on a Wayland compositor
// (weston, at a scale of 200 %), the same tests on both. The ladder fixture is opened through
// Ctrl+O and the dialog, a short exercise runs, FOUND is pressed at a wrong and at a right
// moment, and the counters, the picture and the sound that reached the sink are checked. Files
// dropped onto the window open in the real player too, the sample recording among them; Ctrl
// with the key labelled O opens the dialog under a Russian layout; the picture is drawn for the
// screen's scale. Under an address space too small for a sound output the learner is told that
// memory is missing, and the sound comes once there is room again.

#include "exercise/RandomGenerator.h"
#include "tests/e2e/Recording.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/ui/ModalBox.h"
#include "tests/ui/NativeKeys.h"
#include "ui/ErrorDisplay.h"
#include "ui/NoSettings.h"
#include "ui/Unit1.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

using sulmarix::test::Recorder;
using sulmarix::test::Segment;

class WindowEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shortExercise();
    void droppedFilesOpen();
    void ctrlOUnderRussianLayout();
    void pictureAtScreenScale();
    void smallAddressSpaceIsToldAsMemory();
};

namespace {

// Makes `form` the active window. There is no window manager under Xvfb and no seat under a
// headless compositor to do it.
bool Activate(QWidget &form)
{
    form.activateWindow();
    QApplication::setActiveWindow(&form);
    return QTest::qWaitForWindowActive(&form);
}

void TypeInto(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

} // namespace

void WindowEndToEndTest::initTestCase()
{
    // The display server the run was set up for, with no fallback to another.
    QCOMPARE(QGuiApplication::platformName(), qEnvironmentVariable("QT_QPA_PLATFORM"));
    sulmarix::KeepNothingBetweenRuns(); // no dialog state from the user's own runs
}

void WindowEndToEndTest::shortExercise()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    Recorder recorder;
    QVERIFY2(recorder.start(work.filePath(QStringLiteral("sink.raw"))),
             "parec did not start: run inside scripts/pulse-session.sh");

    sulmarix::SeedRandomGenerator();
    sulmarix::TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(Activate(form));
    const auto state = [&form]() -> const sulmarix::ExerciseState & {
        return form.exercise().state();
    };
    auto *image = form.findChild<QLabel *>(QStringLiteral("ImageOrlund"));
    auto *found = form.findChild<QPushButton *>(QStringLiteral("ButtonFound"));
    auto *rightScore = form.findChild<QLineEdit *>(QStringLiteral("EditRightScore"));
    auto *wrongScore = form.findChild<QLineEdit *>(QStringLiteral("EditWrongScore"));
    QVERIFY(image && found && rightScore && wrongScore);

    // Open the ladder (12 s; second k sounds at 400 + 100 k Hz) through Ctrl+O and the dialog.
    const QString fixture = QString::fromStdString(sulmarix::test::FixturePath("ladder-cbr.mp3"));
    sulmarix::test::ModalWatcher<QFileDialog> dialog(
            [&fixture](QFileDialog *open) { sulmarix::test::EnterFileName(open, fixture); });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
    QTRY_VERIFY(dialog.found());
    QTRY_COMPARE(state().SoundFileDuration, 12);
    // Back from the dialog there is no window manager to hand the focus back to the window.
    QApplication::setActiveWindow(&form);
    QTRY_COMPARE(QApplication::activeWindow(), &form);
    QCOMPARE(form.findChild<QLineEdit *>(QStringLiteral("EditSoundFileDuration"))->text(),
             QStringLiteral("12"));

    // L = 4, S = 1, one trial per long fragment: cue 1 s, gap 1 s, long fragment 4 s.
    TypeInto(form.findChild<QLineEdit *>(QStringLiteral("EditLongSoundDuration")),
             QStringLiteral("4"));
    TypeInto(form.findChild<QLineEdit *>(QStringLiteral("EditShortSoundDuration")),
             QStringLiteral("1"));
    TypeInto(form.findChild<QLineEdit *>(QStringLiteral("EditNumberOfTrials")),
             QStringLiteral("1"));
    QVERIFY(!image->isVisible());
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("ButtonStart")), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), found);
    const int longStart = state().LongSoundStart;

    // First tick: the cue plays and the picture shows. A press now is wrong.
    QTRY_COMPARE_WITH_TIMEOUT(state().SecondInTrial, 1, 5000);
    QVERIFY(image->isVisible());
    const int cueStart = state().ShortSoundStart;
    QVERIFY(cueStart >= longStart && cueStart <= longStart + 3);
    QTest::keyClick(found, Qt::Key_Space);
    QCOMPARE(wrongScore->text(), QStringLiteral("1"));
    QCOMPARE(rightScore->text(), QStringLiteral("0"));

    // The cue is over: the picture goes.
    QTRY_COMPARE_WITH_TIMEOUT(state().SecondInTrial, 2, 5000);
    QVERIFY(!image->isVisible());

    // While the cue's second sounds again inside the long fragment, a press is right.
    const int rightMoment = cueStart - longStart + 3;
    QTRY_COMPARE_WITH_TIMEOUT(state().SecondInTrial, rightMoment, 10000);
    QTest::mouseClick(found, Qt::LeftButton);
    QCOMPARE(rightScore->text(), QStringLiteral("1"));
    QCOMPARE(wrongScore->text(), QStringLiteral("1"));

    // The trial ends (8 ticks); it was answered, so it adds no miss.
    QTRY_COMPARE_WITH_TIMEOUT(state().SecondInTrial, 7, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(state().SecondInTrial, 0, 5000);
    QCOMPARE(rightScore->text(), QStringLiteral("1"));
    QCOMPARE(wrongScore->text(), QStringLiteral("1"));
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("ButtonStop")), Qt::LeftButton);
    QVERIFY(!form.timer().isActive());
    QVERIFY(!image->isVisible());

    QTest::qWait(500);
    const std::vector<float> sound = recorder.stop();
    QVERIFY(!sound.empty());

    // What reached the sink: the cue's second of the ladder for 1 s, 1 s of silence, then the
    // long fragment's four seconds.
    const std::vector<Segment> heard = sulmarix::test::SoundSegments(sound);
    const QString seen = sulmarix::test::Describe(heard);
    QVERIFY2(heard.size() == 2, qPrintable(seen));
    const Segment cue = heard[0];
    const Segment stretch = heard[1];
    QVERIFY2(std::abs(cue.length() - 1.0) < 0.3, qPrintable(seen));
    QVERIFY2(std::abs(stretch.start - cue.end - 1.0) < 0.3, qPrintable(seen));
    QVERIFY2(std::abs(stretch.length() - 4.0) < 0.3, qPrintable(seen));
    QCOMPARE(sulmarix::test::LadderSecondAt(sound, (cue.start + cue.end) / 2), cueStart);
    for (int k = 0; k < 4; ++k)
        QCOMPARE(sulmarix::test::LadderSecondAt(sound, stretch.start + 0.5 + k), longStart + k);
}

void WindowEndToEndTest::droppedFilesOpen()
{
    sulmarix::TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *panel = form.findChild<QWidget *>(QStringLiteral("Panel1"));
    auto *duration = form.findChild<QLineEdit *>(QStringLiteral("EditSoundFileDuration"));
    QVERIFY(panel && duration);
    const auto drop = [panel](const QString &path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        const QPoint at = panel->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel, &enter);
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel, &dropped);
        return enter.isAccepted() && dropped.isAccepted();
    };

    QVERIFY(drop(QString::fromStdString(sulmarix::test::FixturePath("ladder.flac"))));
    QTRY_COMPARE(duration->text(), QStringLiteral("12"));
    // The sample: 2 min 44 s of speech.
    QVERIFY(drop(QStringLiteral(SULMARIX_SAMPLE)));
    QTRY_COMPARE(duration->text(), QStringLiteral("164"));
    QCOMPARE(form.exercise().state().SoundFileName, std::string(SULMARIX_SAMPLE));
    QVERIFY(form.findChild<QPushButton *>(QStringLiteral("ButtonStart"))->isEnabled());
}

void WindowEndToEndTest::ctrlOUnderRussianLayout()
{
    sulmarix::TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(Activate(form));
    // Ctrl and the key labelled O with only a Russian layout, as the display server reports it
    // through Qt: Щ, the key code of O (evdev's KEY_O + 8, under X and Wayland alike), the
    // keysym Cyrillic_shcha and the Control bit of the modifier state.
    bool shown = false;
    sulmarix::test::ModalWatcher<QFileDialog> dialog([&shown](QFileDialog *open) {
        shown = open->windowTitle() == QStringLiteral("Откройте звуковой файл");
        open->reject();
    });
    sulmarix::test::PressControlO(form.windowHandle(), true);
    QTRY_VERIFY(dialog.found());
    QVERIFY(shown);
}

void WindowEndToEndTest::pictureAtScreenScale()
{
    // The scale the display was set up with (SULMARIX_SCREEN_SCALE, 1 when unset).
    bool given = false;
    const int scale = qEnvironmentVariableIntValue("SULMARIX_SCREEN_SCALE", &given);
    const qreal expected = given ? scale : 1;
    sulmarix::TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.devicePixelRatioF(), expected);
    auto *image = form.findChild<QLabel *>(QStringLiteral("ImageOrlund"));
    QVERIFY(image);
    form.setPictureVisible(true);
    image->repaint();
    // 80 x 122 at the box's top-left, with every pixel the screen has.
    const QPixmap drawn = image->pixmap();
    QCOMPARE(drawn.devicePixelRatio(), expected);
    QCOMPARE(drawn.size(), QSize(80, 122) * expected);
    QCOMPARE(drawn.deviceIndependentSize(), QSizeF(80, 122));
    // Within the screen's free area, whatever the scale.
    QVERIFY(form.screen()->availableGeometry().contains(form.geometry()));
}

void WindowEndToEndTest::smallAddressSpaceIsToldAsMemory()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers' shadow memory takes more address space than any limit leaves");
#else
    QTemporaryDir work;
    QVERIFY(work.isValid());
    Recorder recorder;
    QVERIFY2(recorder.start(work.filePath(QStringLiteral("sink.raw"))),
             "parec did not start: run inside scripts/pulse-session.sh");
    const QString ladder = QString::fromStdString(sulmarix::test::FixturePath("ladder-cbr.mp3"));
    {
        // The sound device's module loaded first, as by an earlier open: it plays, no notice.
        sulmarix::TForm1 earlier;
        sulmarix::test::BoxSeen notice;
        sulmarix::test::ModalWatcher<QMessageBox> watcher(sulmarix::test::RecordAndClose(notice),
                                                          1000);
        earlier.FileOpen1Accept(ladder);
        QTest::qWait(1100);
        QVERIFY2(!watcher.found(), qPrintable(notice.text));
    }
    sulmarix::TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // Room for the open and its threads, not for what the sound server's output maps too.
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    const rlim_t mapped = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    rlimit before{};
    QVERIFY(::getrlimit(RLIMIT_AS, &before) == 0);
    rlimit limited = before;
    limited.rlim_cur = mapped + (rlim_t{160} << 20);
    QVERIFY(::setrlimit(RLIMIT_AS, &limited) == 0);
    sulmarix::test::BoxSeen seen;
    sulmarix::test::ModalWatcher<QMessageBox> box(sulmarix::test::RecordAndClose(seen), 10000);
    form.FileOpen1Accept(ladder);
    QVERIFY(::setrlimit(RLIMIT_AS, &before) == 0);
    QVERIFY(box.found());
    QCOMPARE(seen.text, sulmarix::ErrorBoxText(QString::fromUtf8(sulmarix::SoundMemoryNotice)));

    // With room again, the next fragment finds the device.
    auto *start = form.findChild<QPushButton *>(QStringLiteral("ButtonStart"));
    QVERIFY(start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);
    QTest::qWait(3500);
    form.ButtonStopClick();
    const std::vector<Segment> heard = sulmarix::test::SoundSegments(recorder.stop());
    QVERIFY2(!heard.empty(), "no sound reached the sink once the limit was lifted");
#endif
}

QTEST_MAIN(WindowEndToEndTest)
#include "WindowEndToEndTest.moc"
