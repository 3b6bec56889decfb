#include "exercise/RandomGenerator.h"
#include "ui/ErrorDisplay.h"
#include "ui/Translations.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <cstdio>
#include <exception>
#include <optional>

namespace {

struct CommandLine
{
    QCommandLineParser parser;
    QCommandLineOption help;
    QCommandLineOption version;

    CommandLine()
        : help(parser.addHelpOption())
        , version(parser.addVersionOption())
    {
        parser.setApplicationDescription(
                QStringLiteral("Тренажёр слуха: найдите короткий фрагмент иноязычной речи в "
                               "длинном."));
        parser.addPositionalArgument(QStringLiteral("ФАЙЛ"),
                                     QStringLiteral("Звуковой файл, который открыть при запуске."),
                                     QStringLiteral("[ФАЙЛ]"));
    }
};

QStringList Arguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    return arguments;
}

// Answers --help and --version before there is a window's application object, so that they
// need neither a window nor a display. False when the program is to start.
bool AnsweredAlone(CommandLine &line, int argc, char *argv[])
{
    const QStringList arguments = Arguments(argc, argv);
    // Qt's own options (-platform and the like) are not known yet: those wait for the
    // application object, which takes them out.
    if (!line.parser.parse(arguments))
        return false;
    if (line.parser.isSet(line.help)) {
        // Qt's own lines of the help in Russian too: they need an application object of their
        // own, one that needs no display.
        int coreArgc = 1;
        QCoreApplication core(coreArgc, argv);
        sulmarix::InstallTranslations(core);
        CommandLine translated; // the options' own descriptions are taken as they are added
        QString text = translated.parser.helpText();
        // The program by its name, as it is called, not by the path it was started from.
        const QString name = QFileInfo(arguments.value(0)).fileName();
        text.replace(QStringLiteral("<executable_name>"), name);
        text.replace(QStringLiteral(": ") + arguments.value(0) + QLatin1Char(' '),
                     QStringLiteral(": ") + name + QLatin1Char(' '));
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return true;
    }
    if (line.parser.isSet(line.version)) {
        std::fputs(QStringLiteral("%1 %2\n")
                           .arg(QCoreApplication::applicationName(),
                                QCoreApplication::applicationVersion())
                           .toLocal8Bit()
                           .constData(),
                   stdout);
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("sulmarix"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SULMARIX_VERSION));
    CommandLine line;
    if (AnsweredAlone(line, argc, argv))
        return 0;

    // The fragments' sequence starts afresh before the window exists.
    sulmarix::SeedRandomGenerator();

    std::optional<QApplication> application;
    const auto showError = [&application](const char *message) {
        if (application) // without the application object no box can be shown
            sulmarix::ShowErrorBox(nullptr, message);
    };
    try {
        application.emplace(argc, argv);
        sulmarix::InstallTranslations(*application);
        // A wrong option or a second file ends the program here, with a message.
        line.parser.process(*application);
        const QStringList files = line.parser.positionalArguments();
        if (files.size() > 1) {
            std::fputs("sulmarix: можно открыть только один файл\n", stderr);
            return 1;
        }
        sulmarix::TForm1 Form1;
        Form1.show();
        if (!files.isEmpty()) {
            // As a confirm in the dialog: an absolute name, opened from the event loop with its
            // errors in the error box.
            const QString file = QFileInfo(files.front()).absoluteFilePath();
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
