// The memory of many opens in a row: the window with the real player opens the fixture files in
// turn, 250 opens, and the resident memory is printed every 50 against the resident memory after
// the first round of opens. Twice, each in a process of its own: with the heap set up as the
// program sets it (KeepLargeBlocksMapped), and with glibc's defaults.
//
// Usage: open_repeat_bench [OPENS [FILE...]]   (offscreen platform unless QT_QPA_PLATFORM names
// another; SDL's dummy driver unless SDL_AUDIODRIVER names another); the FILEs, long recordings
// say, are opened in turn with the fixtures.
#include "player/SoundPlayer.h"
#include "resources/Resources.h"
#include "tests/fixtures/Fixtures.h"
#include "ui/ProcessMemory.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QCoreApplication>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The resident memory of this process now, in MiB.
double ResidentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0.0;
}

void DropSizeHintNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("propagateSizeHints")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

int Run(int argc, char *argv[], bool asTheProgram)
{
    if (asTheProgram)
        sulmarix::KeepLargeBlocksMapped();
    std::printf("\n%s:\n",
                asTheProgram ? "the heap as the program sets it up" : "glibc's defaults");
    const int opens = argc > 1 ? std::atoi(argv[1]) : 250;
    QApplication app(argc, argv);
    sulmarix::InitResources();

    std::vector<std::string> files;
    for (const char *name : {"ladder-vbr.mp3", "ladder.flac", "ladder.ogg", "ladder.m4a",
                             "ladder.opus", "ladder.wav", "ladder.webm", "ladder-cbr.mp3"})
        files.push_back(sulmarix::test::FixturePath(name));
    for (int i = 2; i < argc; ++i)
        files.emplace_back(argv[i]);
    sulmarix::TForm1 form(std::make_unique<sulmarix::SoundPlayer>());
    form.show();
    QCoreApplication::processEvents();
    const double atStart = ResidentMiB();
    double afterFirstRound = 0;
    std::printf("resident memory at the start: %.1f MiB\n", atStart);
    for (int i = 1; i <= opens; ++i) {
        form.FileOpen1Accept(
                QString::fromStdString(files[static_cast<std::size_t>(i) % files.size()]));
        QCoreApplication::processEvents();
        if (i == static_cast<int>(files.size()))
            afterFirstRound = ResidentMiB();
        if (i % 50 == 0)
            std::printf("after %3d opens: %.1f MiB resident, %.2f x the first round's %.1f MiB\n",
                        i, ResidentMiB(), ResidentMiB() / afterFirstRound, afterFirstRound);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    qInstallMessageHandler(DropSizeHintNotes);
    int failed = 0;
    for (const bool asTheProgram : {true, false}) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            const int result = Run(argc, argv, asTheProgram);
            std::fflush(stdout);
            ::_exit(result);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        failed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }
    return failed;
}
