#include "exercise/RandomGenerator.h"
#include "ui/ErrorDisplay.h"
#include "ui/FontConfiguration.h"
#include "ui/NoSettings.h"
#include "ui/OpenFileLimit.h"
#include "ui/ProcessMemory.h"
#include "ui/TimeZone.h"
#include "ui/Translations.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaObject>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

namespace {

// The options Qt's application object takes for itself, with whether each takes a value. They
// are known to the parser too, so that the command line is judged whole before there is an
// application object, which needs a display.
struct QtOption
{
    const char *name;
    bool takesValue;
};
constexpr QtOption QtOptions[] = {
        {"platform", true},      {"platformpluginpath", true},
        {"platformtheme", true}, {"plugin", true},
        {"qmljsdebugger", true}, {"qwindowgeometry", true},
        {"geometry", true},      {"qwindowtitle", true},
        {"title", true},         {"qwindowicon", true},
        {"icon", true},          {"display", true},
        {"name", true},          {"session", true},
        {"style", true},         {"stylesheet", true},
        {"reverse", false},      {"widgetcount", false},
        {"nograb", false},       {"dograb", false},
        {"sync", false},
};

struct CommandLine
{
    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption version;

    // Qt's own help option would offer --help-all too, which lists Qt's generic options; the
    // program lists its own, and says below that Qt's are taken.
    CommandLine()
        : help({QStringLiteral("h"), QStringLiteral("help")},
               QStringLiteral("Вывести список параметров и выйти."))
        , version({QStringLiteral("v"), QStringLiteral("version")},
                  QStringLiteral("Вывести версию и выйти."))
    {
        parser.addOption(help);
        parser.addOption(version);
        // The same description as the desktop entry's and the manual page's.
        parser.setApplicationDescription(
                QStringLiteral("Тренажёр восприятия речи на слух: найдите короткий фрагмент "
                               "иностранной речи в длинном.\n"
                               "Принимаются и параметры программ на Qt, например -platform "
                               "wayland."));
        parser.addPositionalArgument(QStringLiteral("ФАЙЛ"),
                                     QStringLiteral("Звуковой файл, открываемый при запуске."),
                                     QStringLiteral("[ФАЙЛ]"));
        // Qt's own options are written with one dash, as whole words.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        for (const QtOption &qt : QtOptions) {
            QCommandLineOption option(QString::fromLatin1(qt.name));
            if (qt.takesValue)
                option.setValueName(QStringLiteral("value"));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(option);
        }
    }
};

QStringList Arguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    return arguments;
}

// What the command line asks for before any window exists.
enum class Answer {
    Start, // start the program, with the file named if any
    Done, // --help or --version has been answered
    Refused, // a wrong command line has been answered
};

// Prints `text` to `stream` in the terminal's encoding.
void Print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

// Answers --help, --version and a wrong command line before there is a window's application
// object, so that they need neither a window nor a display.
Answer AnsweredAlone(CommandLine &line, int argc, char *argv[])
{
    const QStringList arguments = Arguments(argc, argv);
    const QString name = QFileInfo(arguments.value(0)).fileName();
    const bool parsed = line.parser.parse(arguments);
    const bool oneFileAtMost = line.parser.positionalArguments().size() <= 1;
    const bool helpAsked = parsed && line.parser.isSet(line.help);
    if (parsed && oneFileAtMost && !helpAsked) {
        if (!line.parser.isSet(line.version))
            return Answer::Start;
        Print(stdout, QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                    QCoreApplication::applicationVersion()));
        return Answer::Done;
    }
    // The help and the parser's messages in Russian, Qt's own lines too: they need an
    // application object of their own, one that needs no display.
    int coreArgc = 1;
    QCoreApplication core(coreArgc, argv);
    sulmarix::InstallTranslations(core);
    CommandLine translated; // texts are translated as the options are added and parsed
    if (!helpAsked) {
        const QString why = translated.parser.parse(arguments)
                                    ? QStringLiteral("можно открыть только один файл")
                                    : translated.parser.errorText();
        Print(stderr, QStringLiteral("%1: %2\nСправка: %1 --help\n").arg(name, why));
        return Answer::Refused;
    }
    QString text = translated.parser.helpText();
    // The program by its name, as it is called, not by the path it was started from.
    text.replace(QStringLiteral("<executable_name>"), name);
    text.replace(QStringLiteral(": ") + arguments.value(0) + QLatin1Char(' '),
                 QStringLiteral(": ") + name + QLatin1Char(' '));
    Print(stdout, text);
    return Answer::Done;
}

// Under a limit of open descriptors too low to start with, says so and which limit it is; the
// program then ends instead of aborting in GLib.
bool TooFewOpenFiles(rlim_t openFiles, const char *program)
{
    if (openFiles >= sulmarix::FewestOpenFiles)
        return false;
    Print(stderr,
          QStringLiteral("%1: система позволяет открыть только %2 файлов (ulimit -n), а программе "
                         "нужно не меньше %3. Увеличьте предел, например: ulimit -n %4\n")
                  .arg(QFileInfo(QFile::decodeName(program)).fileName())
                  .arg(openFiles)
                  .arg(sulmarix::FewestOpenFiles)
                  .arg(sulmarix::UsualOpenFiles));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // First of all: every library after this may open descriptors.
    const rlim_t openFiles = sulmarix::RaiseOpenFileLimit();
    sulmarix::KeepLargeBlocksMapped();
    sulmarix::ReadTimeZoneOnce();
    sulmarix::KeepNothingBetweenRuns();
    QCoreApplication::setApplicationName(QStringLiteral("sulmarix"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SULMARIX_VERSION));
    // The entry the desktop knows the program by, for its icon and name: on Wayland the window
    // carries it as its application id, whatever the executable is called.
    QGuiApplication::setDesktopFileName(QStringLiteral("sulmarix"));
    CommandLine line;
    switch (AnsweredAlone(line, argc, argv)) {
    case Answer::Done:
        return 0;
    case Answer::Refused:
        return 2; // a wrong command line, as command-line tools answer it
    case Answer::Start:
        break;
    }
    if (TooFewOpenFiles(openFiles, argv[0]))
        return 1;

    // The fragments' sequence starts afresh before the window exists.
    sulmarix::SeedRandomGenerator();

    // Read while the application object is made; the window's first text would wait for it.
    const sulmarix::FontConfigurationAhead fontConfiguration;
    std::optional<QApplication> application;
    const auto showError = [&application](const char *message) {
        if (application) // without the application object no box can be shown
            sulmarix::ShowErrorBox(nullptr, message);
    };
    try {
        // A file named here begins to open (its decoder, the sound output) as soon as there is
        // an application object, while the window is made, so that the window shows its
        // length from its first paint. As a confirm in the dialog: an absolute name.
        const QStringList files = line.parser.positionalArguments();
        const QString file =
                files.isEmpty() ? QString() : QFileInfo(files.front()).absoluteFilePath();
        application.emplace(argc, argv);
        std::unique_ptr<sulmarix::BackgroundOpenPlayer> player = sulmarix::MakeWindowPlayer(file);
        sulmarix::InstallTranslations(*application);
        sulmarix::TForm1 Form1(std::move(player));
        Form1.show();
        if (!file.isEmpty()) {
            // Opened from the event loop with its errors in the error box; it takes up the
            // open begun above.
            QMetaObject::invokeMethod(
                    &Form1, [&Form1, file] { Form1.OpenFile(file); }, Qt::QueuedConnection);
        }
        QApplication::exec();
    } catch (const std::exception &error) {
        showError(error.what());
    } catch (...) {
        showError("");
    }
    return 0;
}
