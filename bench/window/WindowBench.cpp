// What the learner waits for in the window: building it (launch), making the open dialog at
// its first use, how long the window thread goes without handling events while a slow open runs
// (a player whose open takes two seconds), and while the open dialog lists a folder of 100,000
// files, beside the same dialog with the folder ordered by Qt's model itself (a locale
// comparison of every two names at each sort) and a plain QFileDialog (Qt's own file types
// too) listing it in the same run; then the open of real files through the window with the
// real player, from the accepted name to the length shown, beside the decoder's own open of the
// same file in the same run. Files follow one another as a learner opens them: some with the
// rate and channels of the one before, some with others.
//
// Usage: window_bench [FILE...]   (offscreen platform unless QT_QPA_PLATFORM names another;
// SDL's disk driver into /dev/null unless SDL_AUDIODRIVER names another; the fixtures, then
// each FILE)
#include "decoder/Decoder.h"
#include "exercise/Ports.h"
#include "resources/Resources.h"
#include "tests/fixtures/Fixtures.h"
#include "ui/NoSettings.h"
#include "ui/OpenFileDialog.h"
#include "ui/TimeZone.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A player that opens anything after `openMs` milliseconds and does nothing else.
class StillPlayer final : public sulmarix::MediaPlayer
{
public:
    explicit StillPlayer(int openMs)
        : openMs_(openMs)
    { }
    void setFileName(const std::string &) override { }
    void setAutoDeviceType() override { }
    void open() override { std::this_thread::sleep_for(std::chrono::milliseconds(openMs_)); }
    void close() override { }
    std::int64_t length() override { return 60000; }
    void seek(std::int64_t) override { }
    void play() override { }
    void stop() override { }
    std::optional<std::int64_t> playableUntil() override { return std::nullopt; }
    void prepare(std::int64_t, std::int64_t) override { }
    sulmarix::Preparation preparation() override { return {}; }
    bool soundLate() override { return false; }

private:
    int openMs_;
};

// The offscreen platform says at every window that it cannot pass size hints on; the figures
// are what this program prints, so that note is dropped and everything else is let through.
void DropSizeHintNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("propagateSizeHints")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

constexpr int ManyFiles = 100000;

// The longest the window thread goes without a tick of a 5 ms timer, from start() to stop().
class TickGaps
{
public:
    TickGaps()
    {
        probe_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&probe_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, static_cast<double>(sinceTick_.nsecsElapsed()) / 1e6);
            sinceTick_.restart();
        });
    }
    TickGaps(const TickGaps &) = delete;
    TickGaps &operator=(const TickGaps &) = delete;

    void start()
    {
        probe_.start(5);
        sinceTick_.start();
    }
    // The longest gap, in ms.
    double stop()
    {
        probe_.stop();
        return longest_;
    }

private:
    QTimer probe_;
    QElapsedTimer sinceTick_;
    double longest_ = 0;
};

// The longest the window thread goes without a 5 ms timer's tick while `dialog` lists `folder`
// (until the model has taken in the listing's last batch, and the folder is in its order where
// the dialog orders it itself), and half a second after; `listedMs` is when the listing was in,
// `orderedMs` when it was in order.
double LongestGapListing(QFileDialog &dialog, const QString &folder, double &listedMs,
                         double &orderedMs)
{
    dialog.setNameFilters({QStringLiteral("all files (*)")});
    auto *model = dialog.findChild<QFileSystemModel *>();
    TickGaps gaps;
    QElapsedTimer clock;
    clock.start();
    listedMs = -1;
    orderedMs = -1;
    // Delivered after the listing's last batch.
    const QMetaObject::Connection loaded =
            QObject::connect(model, &QFileSystemModel::directoryLoaded, [&](const QString &path) {
                if (QDir(path) == QDir(folder)
                    && model->rowCount(model->index(folder)) >= ManyFiles)
                    listedMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            });
    gaps.start();
    dialog.setDirectory(folder);
    dialog.show();
    while (clock.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The dialog's order is kept as the rows come: in order once they are in.
        if (listedMs >= 0 && orderedMs < 0)
            orderedMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (orderedMs >= 0 && static_cast<double>(clock.elapsed()) > orderedMs + 500)
            break;
    }
    const double longestGap = gaps.stop();
    QObject::disconnect(loaded);
    dialog.hide();
    return longestGap;
}

// How the open dialog lists a folder of many files, in Qt's model's own order, beside two
// dialogs in the same run, in turn, each round with dialogs of its own (a dialog lists a folder
// once): the same dialog with no order at all, what Qt's model itself costs the window's thread
// while it takes the listing in; and a plain QFileDialog, Qt's own file types too, once (it
// takes seconds).
void MeasureListings(const QString &folder)
{
    constexpr int Rounds = 3;
    struct Figures
    {
        std::vector<double> gap, listed, ordered;
        void add(double gapMs, double listedMs, double orderedMs)
        {
            gap.push_back(gapMs);
            listed.push_back(listedMs);
            ordered.push_back(orderedMs);
        }
    };
    Figures own, unordered, plain;
    const auto measure = [&folder](QFileDialog &dialog, Figures &figures) {
        double listed = 0;
        double ordered = 0;
        const double gap = LongestGapListing(dialog, folder, listed, ordered);
        figures.add(gap, listed, ordered);
    };
    // A column the model does not have: its sorter finds every two entries alike.
    const auto withoutOrder = [](sulmarix::OpenFileDialog &dialog) {
        if (auto *model = dialog.findChild<QFileSystemModel *>())
            model->sort(-1);
    };
    for (int round = 0; round < Rounds; ++round) {
        sulmarix::OpenFileDialog ownDialog(nullptr);
        measure(ownDialog, own);
        sulmarix::OpenFileDialog unorderedDialog(nullptr);
        withoutOrder(unorderedDialog);
        measure(unorderedDialog, unordered);
    }
    QFileDialog plainDialog;
    plainDialog.setOption(QFileDialog::DontUseNativeDialog);
    measure(plainDialog, plain);
    const double ownGap = median(own.gap);
    std::printf("open dialog on a folder of %d files, longest gap between 5 ms ticks (medians of "
                "%d rounds):\n",
                ManyFiles, Rounds);
    std::printf("  this dialog              %7.1f ms (listed in %.0f ms, in order in %.0f ms)\n",
                ownGap, median(own.listed), median(own.ordered));
    std::printf("  Qt's model, no order     %7.1f ms (listed in %.0f ms), ratio %.2f\n",
                median(unordered.gap), median(unordered.listed), ownGap / median(unordered.gap));
    std::printf("  a plain QFileDialog      %7.1f ms (listed in %.0f ms, once), ratio %.2f\n",
                plain.gap.front(), plain.listed.front(), ownGap / plain.gap.front());
}

double Ms(const QElapsedTimer &clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// Each file opened through the window many times, in turn with the others, and by the decoder
// alone just before: the window's open against 1.5 x the decoder's own plus 5 ms.
void MeasureWindowOpens(const std::vector<std::string> &files)
{
    constexpr int Rounds = 15;
    sulmarix::TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    // The first open loads the modules and starts the sound output: not what a learner waits
    // for at every file.
    form.FileOpen1Accept(QString::fromStdString(files.front()));
    std::vector<std::vector<double>> window(files.size());
    std::vector<std::vector<double>> decoder(files.size());
    for (int round = 0; round < Rounds; ++round) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            QElapsedTimer clock;
            clock.start();
            auto alone = sulmarix::OpenDecoder(files[i]);
            decoder[i].push_back(Ms(clock));
            alone.reset();
            clock.restart();
            form.FileOpen1Accept(QString::fromStdString(files[i]));
            window[i].push_back(Ms(clock));
            // A learner looks at the file before the next: let what was closed go meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            QCoreApplication::processEvents();
        }
    }
    std::printf("\nopen through the window, accepted name to length shown (medians of %d, "
                "output driver %s)\n",
                Rounds, std::getenv("SDL_AUDIODRIVER"));
    std::printf("%-28s %12s %12s %10s %14s %10s\n", "file", "decoder ms", "window ms", "window/dec",
                "1.5 x dec + 5", "within");
    int within = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const double dec = median(decoder[i]);
        const double win = median(window[i]);
        const double bound = 1.5 * dec + 5.0;
        within += win <= bound ? 1 : 0;
        const std::string name = files[i].substr(files[i].rfind('/') + 1);
        std::printf("%-28s %12.2f %12.2f %10.2f %14.2f %10s   (window max %.2f ms)\n", name.c_str(),
                    dec, win, dec > 0 ? win / dec : 0.0, bound, win <= bound ? "yes" : "NO",
                    *std::max_element(window[i].begin(), window[i].end()));
    }
    std::printf("files within 1.5 x the decoder's open + 5 ms: %d of %zu\n", within, files.size());
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(DropSizeHintNotes);
    sulmarix::ReadTimeZoneOnce(); // as the program does, for every dialog measured
    sulmarix::KeepNothingBetweenRuns(); // nor a sort or view left by the user's own runs
    QApplication app(argc, argv);
    sulmarix::InitResources();

    std::vector<double> build;
    std::vector<double> dialog;
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer clock;
        clock.start();
        sulmarix::TForm1 form(std::make_unique<StillPlayer>(0));
        form.show();
        QCoreApplication::processEvents();
        build.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        clock.restart();
        form.openDialog();
        dialog.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("window built and shown: median %.2f ms, max %.2f ms (21 runs)\n", median(build),
                *std::max_element(build.begin(), build.end()));
    std::printf("open dialog at its first use: median %.2f ms\n", median(dialog));

    // The longest the window thread goes without a 5 ms timer's tick while a 2 s open runs.
    sulmarix::TForm1 form(std::make_unique<StillPlayer>(2000));
    form.show();
    QCoreApplication::processEvents();
    TickGaps gaps;
    gaps.start();
    QElapsedTimer clock;
    clock.start();
    form.FileOpen1Accept(QStringLiteral("slow.mp3"));
    const double openMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const double longestGap = gaps.stop();
    std::printf("2 s open: took %.0f ms; longest gap between 5 ms ticks meanwhile %.1f ms\n",
                openMs, longestGap);

    // Small files whose names say nothing of their kind.
    QTemporaryDir many;
    for (int i = 0; i < ManyFiles; ++i) {
        QFile file(many.filePath(QStringLiteral("take-%1").arg(i, 6, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly) || file.write("a recording's take, no sound\n") < 0) {
            std::printf("could not make the folder of %d files\n", ManyFiles);
            return 1;
        }
    }
    MeasureListings(many.path());

    // SDL's disk driver into nothing: a device that counts as heard, so that the window has no
    // notice of a missing one to show.
    if (std::getenv("SDL_AUDIODRIVER") == nullptr) {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    }
    // In an order that keeps the output for some (the same rate and channels as the file
    // before) and changes it for others.
    std::vector<std::string> files;
    for (const char *name :
         {"ladder-cbr.mp3", "ladder.flac", "ladder.wav", "ladder.ogg", "ladder.opus", "ladder.m4a",
          "ladder-mono-22050.mp3", "surround-5.1.flac"})
        files.push_back(sulmarix::test::FixturePath(name));
    for (int i = 1; i < argc; ++i)
        files.emplace_back(argv[i]);
    MeasureWindowOpens(files);
    return 0;
}
