// The real `sulmarix` executable on a private Wayland compositor (weston's headless backend,
// tests/e2e/with-weston.sh) with no X display to fall back to, and a private PulseAudio null
// sink. There is no xdotool under Wayland: the window is read and driven over AT-SPI, as a
// screen reader would. The window comes up natively (a Wayland toplevel carrying the desktop
// entry's name), with the file named on the command line open; Start plays the cue into the
// sink; the open dialog works from the toolbar, and can be read while it is open; Exit ends the
// program with exit code 0.

#include "tests/e2e/AtSpi.h"
#include "tests/e2e/Recording.h"
#include "tests/fixtures/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using sulmarix::test::Accessible;
using sulmarix::test::AtSpi;
using sulmarix::test::Recorder;

class WaylandEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void nativeToplevelWithDesktopEntry();
    void fileOnCommandLinePlays();
    void openFromToolbar();

private:
    std::optional<AtSpi> atSpi_;
};

namespace {

// How long the program may take to come up and register on the accessibility bus: under
// AddressSanitizer on a loaded machine that is seconds.
constexpr int StartBoundMs = 30000;
// How long it may take to end after Exit, the leak check of a sanitizer build included.
constexpr int ExitBoundMs = 30000;

// The names and roles of the objects under `root`, one a line, for a failure's message.
QString Tree(const AtSpi &atSpi, const Accessible &root, int depth = 0)
{
    QString lines = QString(depth * 2, u' ')
                    + QStringLiteral("%1 \"%2\"\n").arg(atSpi.roleName(root), atSpi.name(root));
    for (const Accessible &child : atSpi.children(root))
        lines += Tree(atSpi, child, depth + 1);
    return lines;
}

// The edit that shows the open file's length.
std::optional<Accessible> DurationEdit(const AtSpi &atSpi, const Accessible &application)
{
    return atSpi.find(application, [&atSpi](const Accessible &object) {
        return atSpi.roleName(object) == QStringLiteral("text")
               && atSpi.name(object) == QStringLiteral("Время звучания файла:");
    });
}

// Presses Exit on the toolbar; empty when the program then ended with exit code 0, else what
// went wrong.
QString ExitProgram(const AtSpi &atSpi, const Accessible &application, QProcess &program)
{
    const std::optional<Accessible> exit = atSpi.findByName(application, QStringLiteral("Выход"));
    if (!exit)
        return QStringLiteral("no Exit on the toolbar:\n") + Tree(atSpi, application);
    if (!atSpi.press(*exit))
        return QStringLiteral("Exit could not be pressed");
    if (!program.waitForFinished(ExitBoundMs))
        return QStringLiteral("the program did not end within %1 s of Exit")
                .arg(ExitBoundMs / 1000);
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0)
        return QStringLiteral("the program ended with status %1, exit code %2")
                .arg(static_cast<int>(program.exitStatus()))
                .arg(program.exitCode());
    return {};
}

} // namespace

void WaylandEndToEndTest::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
             "no Wayland compositor: run inside tests/e2e/with-weston.sh");
    QVERIFY2(qEnvironmentVariableIsEmpty("DISPLAY"), "an X display is there to fall back to");
    atSpi_ = AtSpi::connect();
    QVERIFY2(atSpi_.has_value(), "no accessibility bus on the session bus");
}

void WaylandEndToEndTest::nativeToplevelWithDesktopEntry()
{
    // Under another name than its own, so that the application id cannot come from the
    // executable's name. libwayland's own trace of the requests the program sends shows what
    // the compositor is told.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString renamed = work.filePath(QStringLiteral("trainer"));
    QVERIFY(QFile::copy(QStringLiteral(SULMARIX_EXECUTABLE), renamed));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setStandardErrorFile(work.filePath(QStringLiteral("trace")));
    program.start(renamed, {});
    QVERIFY(program.waitForStarted(10000));
    const std::optional<Accessible> application =
            atSpi_->application(program.processId(), StartBoundMs);
    QVERIFY2(application, "the program did not appear on the accessibility bus");
    QVERIFY(atSpi_->findByName(*application, QStringLiteral("SULMARIX")));
    const QString exited = ExitProgram(*atSpi_, *application, program);
    QVERIFY2(exited.isEmpty(), qPrintable(exited));

    QFile trace(work.filePath(QStringLiteral("trace")));
    QVERIFY(trace.open(QIODevice::ReadOnly));
    const QByteArray requests = trace.readAll();
    QVERIFY2(requests.contains("xdg_toplevel@"), "no Wayland toplevel was made");
    QVERIFY(requests.contains(".set_title(\"SULMARIX\")"));
    QVERIFY2(requests.contains(".set_app_id(\"sulmarix\")"),
             "the window does not name the desktop entry");
}

void WaylandEndToEndTest::fileOnCommandLinePlays()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    Recorder recorder;
    QVERIFY2(recorder.start(work.filePath(QStringLiteral("sink.raw"))),
             "parec did not start: run inside scripts/pulse-session.sh");

    // Named as the desktop does for "Exec=sulmarix %f".
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(SULMARIX_EXECUTABLE),
                  {QString::fromStdString(sulmarix::test::FixturePath("ladder-cbr.mp3"))});
    QVERIFY(program.waitForStarted(10000));
    const std::optional<Accessible> application =
            atSpi_->application(program.processId(), StartBoundMs);
    QVERIFY2(application, "the program did not appear on the accessibility bus");
    const std::optional<Accessible> duration = DurationEdit(*atSpi_, *application);
    QVERIFY2(duration, qPrintable(Tree(*atSpi_, *application)));
    // The file opens once the window is up: its length, its path in the status bar.
    QTRY_COMPARE_WITH_TIMEOUT(atSpi_->text(*duration), QStringLiteral("12"), 10000);
    const QString path = QString::fromStdString(sulmarix::test::FixturePath("ladder-cbr.mp3"));
    const std::optional<Accessible> status = atSpi_->findByName(*application, path);
    QVERIFY2(status, qPrintable(Tree(*atSpi_, *application)));
    QCOMPARE(atSpi_->description(*status), path); // plain text, not the tooltip's markup

    const std::optional<Accessible> start =
            atSpi_->findByName(*application, QStringLiteral("Старт"));
    QVERIFY(start);
    QVERIFY(atSpi_->press(*start));
    // The first tick comes after a second and plays the 3-second cue.
    QTest::qWait(5000);
    QCOMPARE(program.state(), QProcess::Running);
    const QString exited = ExitProgram(*atSpi_, *application, program);
    QVERIFY2(exited.isEmpty(), qPrintable(exited));

    // The whole 12-second file is the long fragment, so the cue is three consecutive seconds
    // of the ladder.
    const QString cue = sulmarix::test::LadderCueFault(recorder.stop());
    QVERIFY2(cue.isEmpty(), qPrintable(cue));
}

void WaylandEndToEndTest::openFromToolbar()
{
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(SULMARIX_EXECUTABLE), {});
    QVERIFY(program.waitForStarted(10000));
    const std::optional<Accessible> application =
            atSpi_->application(program.processId(), StartBoundMs);
    QVERIFY2(application, "the program did not appear on the accessibility bus");
    const std::optional<Accessible> open =
            atSpi_->findByName(*application, QStringLiteral("Открыть..."));
    QVERIFY2(open, qPrintable(Tree(*atSpi_, *application)));
    QVERIFY(atSpi_->press(*open));

    // The dialog, a window of its own on the compositor; the fixture's path typed into its name
    // field, then its Open button.
    std::optional<Accessible> dialog;
    QTRY_VERIFY_WITH_TIMEOUT(
            (dialog = atSpi_->findByName(*application, QStringLiteral("Откройте звуковой файл"))),
            10000);
    const std::optional<Accessible> name = atSpi_->find(*dialog, [this](const Accessible &object) {
        return atSpi_->roleName(object) == QStringLiteral("text")
               && atSpi_->name(object).contains(QStringLiteral("Имя файла"));
    });
    QVERIFY2(name, qPrintable(Tree(*atSpi_, *dialog)));
    const QString fixture = QString::fromStdString(sulmarix::test::FixturePath("ladder.flac"));
    QVERIFY(atSpi_->setText(*name, fixture));
    const std::optional<Accessible> confirm =
            atSpi_->find(*dialog, [this](const Accessible &object) {
                return atSpi_->roleName(object) == QStringLiteral("push button")
                       && atSpi_->name(object) == QStringLiteral("Открыть");
            });
    QVERIFY2(confirm, qPrintable(Tree(*atSpi_, *dialog)));
    QVERIFY(atSpi_->press(*confirm));

    const std::optional<Accessible> duration = DurationEdit(*atSpi_, *application);
    QVERIFY(duration);
    QTRY_COMPARE_WITH_TIMEOUT(atSpi_->text(*duration), QStringLiteral("12"), 10000);
    const QString exited = ExitProgram(*atSpi_, *application, program);
    QVERIFY2(exited.isEmpty(), qPrintable(exited));
}

QTEST_GUILESS_MAIN(WaylandEndToEndTest)
#include "WaylandEndToEndTest.moc"
