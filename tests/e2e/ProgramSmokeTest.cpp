// The installed shape of the program: the real `sulmarix` executable on a private X server,
// driven from outside with xdotool as a learner would: Ctrl+O, the path typed into the dialog,
// Enter, Start with the mouse, a few seconds of the exercise, then Exit from the toolbar by its
// keyboard mnemonic. The program must survive all of it, play the cue into the sink and end
// with exit code 0. The same with the file named on the command line, as the desktop starts
// it, and with the sample recording that scripts/run.sh opens; a file on the command line that
// cannot be opened shows its error in the error box; --help, --version and a wrong command line
// answer without any window; a low limit of open descriptors is raised, or told where it cannot be.

#include "tests/e2e/Recording.h"
#include "tests/fixtures/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/resource.h>

using sulmarix::test::Describe;
using sulmarix::test::LadderCueFault;
using sulmarix::test::Recorder;
using sulmarix::test::Segment;

class ProgramSmokeTest : public QObject
{
    Q_OBJECT

private slots:
    void openStartAndExit();
    void fileOnCommandLine_data();
    void fileOnCommandLine();
    void refusedFileOnCommandLineShowsItsError();
    void sampleRecordingSounds();
    void answersWithoutWindow_data();
    void answersWithoutWindow();
    void refusesWithoutWindow_data();
    void refusesWithoutWindow();
    void tooFewOpenFilesAreTold();
};

namespace {

// Runs xdotool with `arguments`; its output, or a null string when it failed.
QString Xdotool(const QStringList &arguments, int timeoutMs = 20000)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    const QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return out.isNull() ? QStringLiteral("") : out;
}

// The first visible window whose title is exactly `title`.
QString FindWindow(const QString &title)
{
    const QString found = Xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                                   QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                   QStringLiteral("^%1$").arg(title)});
    return found.section(u'\n', 0, 0);
}

bool DialogShown()
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--name"), QStringLiteral("^Откройте звуковой файл$")});
    search.waitForFinished(10000);
    return search.exitCode() == 0;
}

// Starts the program with `arguments`; the id of its main window, or an empty string.
QString StartProgram(QProcess &program, const QStringList &arguments)
{
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(SULMARIX_EXECUTABLE), arguments);
    if (!program.waitForStarted(10000))
        return {};
    QString window = FindWindow(QStringLiteral("SULMARIX"));
    if (window.isEmpty()
        || Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).isNull())
        return {};
    return window;
}

// Clicks Start, which sits at (16, 184) in the panel below the 26-pixel toolbar.
bool ClickStart(const QString &window)
{
    return !Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                     QStringLiteral("56"), QStringLiteral("222"), QStringLiteral("click"),
                     QStringLiteral("1")})
                    .isNull();
}

// Exit: Alt with the toolbar item's underlined letter ("&Выход"); true when the program then
// ended normally with exit code 0.
//
// Cyrillic_ve is in no key of the X server's US map, so xdotool maps it onto a spare key for the
// keystroke and takes the mapping back at once; a program busy at that moment reads the
// keystroke under the restored map and sees no letter. The window then still stands, and the
// keystroke is sent again. How long the exit itself may take: under AddressSanitizer the leak
// check at the end symbolizes the system libraries' known leaks, which takes seconds when every
// core is busy with other tests.
constexpr int ExitBoundMs = 30000;
constexpr int KeystrokeTries = 3;

// Empty when the program ended normally with exit code 0 after Exit; else what went wrong.
QString ExitProgram(QProcess &program, const QString &window)
{
    for (int attempt = 0; attempt < KeystrokeTries; ++attempt) {
        if (Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).isNull())
            return QStringLiteral("the window could not be focused");
        if (Xdotool({QStringLiteral("key"), QStringLiteral("alt+Cyrillic_ve")}).isNull())
            return QStringLiteral("xdotool could not send the keystroke");
        if (program.waitForFinished(2000))
            break;
        // Still there after the keystroke: it was read under the restored map.
        if (Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QStringLiteral("^SULMARIX$")},
                    2000)
                    .isEmpty())
            break; // the window is gone and the program is ending
    }
    if (program.state() != QProcess::NotRunning && !program.waitForFinished(ExitBoundMs))
        return QStringLiteral("the program did not end within %1 s of Exit (its window %2)")
                .arg(ExitBoundMs / 1000)
                .arg(FindWindow(QStringLiteral("SULMARIX")).isEmpty()
                             ? QStringLiteral("gone")
                             : QStringLiteral("still there"));
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0)
        return QStringLiteral("the program ended with status %1, exit code %2")
                .arg(static_cast<int>(program.exitStatus()))
                .arg(program.exitCode());
    return {};
}

// Starts `program` with `arguments`, a file to open among them, presses Start once the file is
// open (without the dialog), lets the first trial play for `playMs` and exits: empty when all of
// it went so, else what went wrong.
QString PlayFirstTrial(QProcess &program, const QStringList &arguments, int playMs)
{
    const QString window = StartProgram(program, arguments);
    if (window.isEmpty())
        return QStringLiteral("the main window did not appear");
    QTest::qWait(1000); // the file opens once the window is up
    if (DialogShown())
        return QStringLiteral("the open dialog came up");
    if (!ClickStart(window)) // Start is enabled only once a file is open
        return QStringLiteral("Start could not be clicked");
    QTest::qWait(playMs);
    if (program.state() != QProcess::Running)
        return QStringLiteral("the program ended during the trial");
    return ExitProgram(program, window);
}

// Runs the program with `arguments` and no display to show a window on (X or Wayland): true
// when it ended by itself, normally, within 20 s.
bool RunWithoutDisplay(QProcess &program, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(SULMARIX_EXECUTABLE), arguments);
    return program.waitForFinished(20000) && program.exitStatus() == QProcess::NormalExit;
}

// Starts `program` with its limit of open descriptors set to `soft` (and the hard one to `hard`,
// where given), as `ulimit -n` would set it.
void LimitOpenFiles(QProcess &program, rlim_t soft, std::optional<rlim_t> hard = std::nullopt)
{
    program.setChildProcessModifier([soft, hard] {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = soft;
        if (hard)
            limit.rlim_max = *hard;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
}

} // namespace

void ProgramSmokeTest::openStartAndExit()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    Recorder recorder;
    QVERIFY2(recorder.start(work.filePath(QStringLiteral("sink.raw"))),
             "parec did not start: run inside scripts/pulse-session.sh");

    // Where Qt keeps what its open dialog saw (the folder, the view, the sort), which this
    // program leaves alone: it keeps nothing between runs.
    const QString config = work.filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkdir(config));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);

    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(SULMARIX_EXECUTABLE), {});
    QVERIFY(program.waitForStarted(10000));

    const QString window = FindWindow(QStringLiteral("SULMARIX"));
    QVERIFY2(!window.isEmpty(), "the main window did not appear");
    QVERIFY(!Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).isNull());

    // Ctrl+O, then the fixture's path typed into the dialog and Enter.
    QVERIFY(!Xdotool({QStringLiteral("key"), QStringLiteral("ctrl+o")}).isNull());
    const QString dialog = FindWindow(QStringLiteral("Откройте звуковой файл"));
    QVERIFY2(!dialog.isEmpty(), "the open dialog did not appear");
    const QString fixture = QString::fromStdString(sulmarix::test::FixturePath("ladder-cbr.mp3"));
    QVERIFY(!Xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"),
                      fixture})
                     .isNull());
    QVERIFY(!Xdotool({QStringLiteral("key"), QStringLiteral("Return")}).isNull());
    QTRY_VERIFY_WITH_TIMEOUT(!DialogShown(), 10000);
    QTest::qWait(500);
    QCOMPARE(program.state(), QProcess::Running);

    // Start sits at (16, 184) in the panel, which begins below the 26-pixel toolbar.
    QVERIFY(!Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                      QStringLiteral("56"), QStringLiteral("222"), QStringLiteral("click"),
                      QStringLiteral("1")})
                     .isNull());
    // The first tick comes after a second and plays the 3-second cue.
    QTest::qWait(5000);
    QCOMPARE(program.state(), QProcess::Running);

    const QString exited = ExitProgram(program, window);
    QVERIFY2(exited.isEmpty(), qPrintable(exited));
    QVERIFY(!QFile::exists(QDir(config).filePath(QStringLiteral("QtProject.conf"))));

    // The whole 12-second file is the long fragment, so the cue is three consecutive seconds
    // of the ladder.
    const QString cue = LadderCueFault(recorder.stop());
    QVERIFY2(cue.isEmpty(), qPrintable(cue));
}

void ProgramSmokeTest::fileOnCommandLine_data()
{
    QTest::addColumn<int>("openFiles");
    QTest::newRow("as the desktop starts it") << 0;
    // `ulimit -Sn 16`: GLib would abort at the first pipe of its event loop. The program raises
    // the limit and runs as usual.
    QTest::newRow("a soft limit of 16 open descriptors") << 16;
}

void ProgramSmokeTest::fileOnCommandLine()
{
    QFETCH(int, openFiles);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    Recorder recorder;
    QVERIFY2(recorder.start(work.filePath(QStringLiteral("sink.raw"))),
             "parec did not start: run inside scripts/pulse-session.sh");

    // Named as the desktop does for "Exec=sulmarix %f". The first tick comes after a second and
    // plays the 3-second cue.
    QProcess program;
    if (openFiles > 0)
        LimitOpenFiles(program, static_cast<rlim_t>(openFiles));
    const QString played = PlayFirstTrial(
            program, {QString::fromStdString(sulmarix::test::FixturePath("ladder-cbr.mp3"))}, 5000);
    QVERIFY2(played.isEmpty(), qPrintable(played));
    const QString cue = LadderCueFault(recorder.stop());
    QVERIFY2(cue.isEmpty(), qPrintable(cue));
}

void ProgramSmokeTest::refusedFileOnCommandLineShowsItsError()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // A name relative to the folder the program starts in, of a file that is not there.
    QProcess program;
    program.setWorkingDirectory(work.path());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(SULMARIX_EXECUTABLE), {QStringLiteral("урок 1.mp3")});
    QVERIFY(program.waitForStarted(10000));
    // The visible windows by their exact titles: the window is "SULMARIX", the error display's
    // box is titled with the executable's name, "sulmarix" (xdotool's search ignores case).
    const auto shown = [] {
        QMap<QString, QString> byTitle;
        const QStringList ids = Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--name"), QStringLiteral("^sulmarix$")})
                                        .split(u'\n', Qt::SkipEmptyParts);
        for (const QString &id : ids)
            byTitle.insert(Xdotool({QStringLiteral("getwindowname"), id}), id);
        return byTitle;
    };
    QTRY_COMPARE_WITH_TIMEOUT(shown().keys(), QStringList({"SULMARIX", "sulmarix"}), 20000);
    const QMap<QString, QString> windows = shown();
    QVERIFY(!Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                      windows.value(QStringLiteral("sulmarix"))})
                     .isNull());
    QVERIFY(!Xdotool({QStringLiteral("key"), QStringLiteral("Return")}).isNull());
    QTRY_COMPARE_WITH_TIMEOUT(shown().keys(), QStringList{"SULMARIX"}, 10000);
    QCOMPARE(program.state(), QProcess::Running);
    const QString exited = ExitProgram(program, windows.value(QStringLiteral("SULMARIX")));
    QVERIFY2(exited.isEmpty(), qPrintable(exited));
}

void ProgramSmokeTest::sampleRecordingSounds()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    Recorder recorder;
    QVERIFY2(recorder.start(work.filePath(QStringLiteral("sink.raw"))),
             "parec did not start: run inside scripts/pulse-session.sh");

    // What scripts/run.sh does: the window comes up with the sample, the learner presses Start.
    // The first tick plays a 3-second cue of speech.
    QProcess program;
    const QString played = PlayFirstTrial(program, {QStringLiteral(SULMARIX_SAMPLE)}, 4500);
    QVERIFY2(played.isEmpty(), qPrintable(played));

    const std::vector<Segment> heard = sulmarix::test::SoundSegments(recorder.stop());
    double spoken = 0;
    for (const Segment &segment : heard)
        spoken += segment.length();
    // Speech has its pauses, but most of the cue is voice.
    QVERIFY2(spoken > 1.0 && spoken < 3.5, qPrintable(Describe(heard)));
}

void ProgramSmokeTest::answersWithoutWindow_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("printed");
    // In Russian, Qt's own lines as well.
    QTest::newRow("--help") << "--help"
                            << "Использование: sulmarix [параметры] [ФАЙЛ]";
    QTest::newRow("-h") << "-h"
                        << "Использование: sulmarix [параметры] [ФАЙЛ]";
    QTest::newRow("--version") << "--version" << QStringLiteral("sulmarix " SULMARIX_VERSION);
    // The program described as the desktop entry and the manual page describe it.
    QTest::newRow("--help's description")
            << "--help"
            << "Использование: sulmarix [параметры] [ФАЙЛ]\nТренажёр восприятия речи на слух: "
               "найдите короткий фрагмент иностранной речи в длинном.\n";
}

void ProgramSmokeTest::answersWithoutWindow()
{
    QFETCH(QString, option);
    QFETCH(QString, printed);
    // No display at all: a program that made its application object or a window would fail.
    QProcess program;
    QVERIFY(RunWithoutDisplay(program, {option}));
    QCOMPARE(program.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    QVERIFY2(out.startsWith(printed), qPrintable(out));
    QVERIFY2(program.readAllStandardError().isEmpty(), "it wrote to the error stream");
}

void ProgramSmokeTest::refusesWithoutWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    QTest::newRow("an unknown option")
            << QStringList{"--bogus"} << QStringLiteral("sulmarix: Неизвестный параметр «bogus».");
    QTest::newRow("an unknown short option")
            << QStringList{"-x", "урок.mp3"}
            << QStringLiteral("sulmarix: Неизвестный параметр «x».");
    QTest::newRow("two files") << QStringList{"урок 1.mp3", "урок 2.mp3"}
                               << QStringLiteral("sulmarix: можно открыть только один файл");
    // Qt's --help-all is not offered: it would list Qt's generic options, which the help only
    // mentions.
    QTest::newRow("--help-all") << QStringList{"--help-all"}
                                << QStringLiteral("sulmarix: Неизвестный параметр «help-all».");
    QTest::newRow("Qt's own option without its value")
            << QStringList{"-platform"}
            << QStringLiteral("sulmarix: Отсутствует значение после «-platform».");
}

void ProgramSmokeTest::refusesWithoutWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    // No display at all: the command line is answered before anything needs one.
    QProcess program;
    QVERIFY(RunWithoutDisplay(program, arguments));
    QCOMPARE(program.exitCode(), 2);
    const QStringList lines = QString::fromLocal8Bit(program.readAllStandardError()).split(u'\n');
    QCOMPARE(lines.value(0), said);
    QCOMPARE(lines.value(1), QStringLiteral("Справка: sulmarix --help"));
    QVERIFY(program.readAllStandardOutput().isEmpty());
}

void ProgramSmokeTest::tooFewOpenFilesAreTold()
{
    // The hard limit too: nothing to raise. The program says so and ends, no window, no abort.
    QProcess program;
    LimitOpenFiles(program, 16, 16);
    program.start(QStringLiteral(SULMARIX_EXECUTABLE),
                  {QString::fromStdString(sulmarix::test::FixturePath("ladder-cbr.mp3"))});
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString said = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(said.startsWith(QStringLiteral("sulmarix: система позволяет открыть только 16 файлов "
                                            "(ulimit -n), а программе нужно не меньше 64.")),
             qPrintable(said));
    QVERIFY(program.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(ProgramSmokeTest)
#include "ProgramSmokeTest.moc"
