// The window with the real player and decoders while the open file changes on disk during a run:
// written over in place, emptied, cut short, replaced by a rename, before the long fragment or
// while it plays. SDL's disk driver records every sample played. Each fragment the exercise
// plays must be heard whole, as placed; or the learner is told once that the file changed and
// the run stops before a trial with a broken fragment is scored.
//
// The run: settings 3 / 1 / 1 on the 12-second tone ladder, so a trial is 7 ticks (cue at tick
// 0, its stop at 1, the long fragment at 2, its stop at 5, the score at 6).

#include "exercise/RandomGenerator.h"
#include "resources/Resources.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/TempFolder.h"
#include "ui/Translations.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int ShortSeconds = 1;
constexpr int LongSeconds = 3;
constexpr int TrialTicks = ShortSeconds + LongSeconds + 3;
// Without a word: a trial, scored, and the next trial's cue. Waiting for a word: three trials
// (what a decoder read before the change still plays as it was, and a trial may lie there).
constexpr int HeardTicks = TrialTicks + 2;
constexpr int ToldTicks = 3 * TrialTicks;
constexpr int Rate = 44100; // of both recordings used
constexpr int Channels = 2;

enum class Change {
    WrittenSame, // the same bytes written over it in place (a sync tool that copies again)
    WrittenOther, // another recording written over it in place
    Emptied, // truncated to nothing
    CutInside, // truncated inside the long fragment
    CutPast, // truncated past the long fragment
    Renamed, // another recording renamed over its name
};

enum class When {
    Gap, // after the cue stopped, before the long fragment starts
    During, // one second into the long fragment
};

enum class Outcome {
    Heard, // the run goes on with no word, every fragment whole
    Told, // the learner is told, at the latest a few trials on
    FirstTrialHeard, // the trial of the change is heard whole and scored; later ones may be told
};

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

std::vector<char> ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `bytes` over the file at `path` in place: the same file, opened again and truncated.
bool WriteInPlace(const std::string &path, const std::vector<char> &bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0)
        return false;
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    return ::close(fd) == 0 && written == static_cast<ssize_t>(bytes.size());
}

// The stretches of sound, split where the output wrote silence (exact zeros, as a paused output
// does) for a third of a second or more. The tone ladder itself never holds such a run.
std::vector<Stretch> SoundStretches(const std::vector<float> &samples)
{
    constexpr std::size_t SilentFrames = Rate / 3;
    std::vector<Stretch> stretches;
    std::size_t silent = SilentFrames;
    for (std::size_t frame = 0; frame * Channels + 1 < samples.size(); ++frame) {
        const bool sound =
                samples[frame * Channels] != 0.0f || samples[frame * Channels + 1] != 0.0f;
        if (!sound) {
            ++silent;
            continue;
        }
        if (silent >= SilentFrames)
            stretches.push_back(Stretch{frame, 0});
        silent = 0;
        stretches.back().frames = frame + 1 - stretches.back().first;
    }
    return stretches;
}

// Whether a stretch is the fragment whole: as long as it (a late tick may add a little), and
// each of its seconds the ladder second placed there.
QString Mismatch(const std::vector<float> &samples, const Stretch &stretch,
                 const Fragment &fragment)
{
    const double seconds = static_cast<double>(stretch.frames) / Rate;
    if (seconds < fragment.seconds - 0.15 || seconds > fragment.seconds + 0.5)
        return QStringLiteral("lasts %1 s instead of %2 s").arg(seconds).arg(fragment.seconds);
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

} // namespace

Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(When)
Q_DECLARE_METATYPE(Outcome)

class FileChangeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fragmentsHeardOrToldOnce_data();
    void fragmentsHeardOrToldOnce();
};

void FileChangeTest::initTestCase()
{
    sulmarix::InitResources();
    sulmarix::InstallTranslations(*qApp);
}

void FileChangeTest::fragmentsHeardOrToldOnce_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<Change>("change");
    QTest::addColumn<When>("when");
    QTest::addColumn<Outcome>("outcome");
    // The rows' names are listed in CMakeLists.txt too, which runs each in a process of its own.
    struct Row
    {
        const char *name;
        Change change;
        When when;
        Outcome outcome;
    };
    const Row rows[] = {
            {"written-same-during", Change::WrittenSame, When::During, Outcome::Heard},
            {"written-other-gap", Change::WrittenOther, When::Gap, Outcome::Told},
            {"written-other-during", Change::WrittenOther, When::During, Outcome::Told},
            {"emptied-gap", Change::Emptied, When::Gap, Outcome::Told},
            {"emptied-during", Change::Emptied, When::During, Outcome::Told},
            {"cut-inside-gap", Change::CutInside, When::Gap, Outcome::Told},
            {"cut-inside-during", Change::CutInside, When::During, Outcome::Told},
            {"cut-past-gap", Change::CutPast, When::Gap, Outcome::FirstTrialHeard},
            {"renamed-during", Change::Renamed, When::During, Outcome::Heard},
    };
    for (const char *fixture : {"ladder-cbr.mp3", "ladder.flac"}) {
        const QString format = QString::fromLatin1(fixture).section(u'.', -1);
        for (const Row &row : rows)
            QTest::addRow("%s-%s", qPrintable(format), row.name)
                    << QString::fromLatin1(fixture) << row.change << row.when << row.outcome;
    }
}

void FileChangeTest::fragmentsHeardOrToldOnce()
{
    QFETCH(QString, fixture);
    QFETCH(Change, change);
    QFETCH(When, when);
    QFETCH(Outcome, outcome);

    const sulmarix::test::TempFolder folder;
    const std::string source = sulmarix::test::FixturePath(fixture.toStdString());
    const std::string path = folder.file("lesson." + fixture.section(u'.', -1).toStdString());
    std::filesystem::copy_file(source, path);
    const std::vector<char> original = ReadBytes(path);
    const std::vector<char> other = ReadBytes(sulmarix::test::FixturePath("short.mp3"));
    QVERIFY(!original.empty() && !other.empty());
    const std::string recording = folder.file("output.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", recording.c_str(), 1);

    sulmarix::SeedRandomGenerator();
    auto form = std::make_unique<sulmarix::TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    // Every box shown, closed as it comes.
    QStringList boxes;
    QTimer boxWatch;
    QObject::connect(&boxWatch, &QTimer::timeout, [&boxes] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            box && box->isVisible()) {
            boxes << box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    boxWatch.start(10);

    form->findChild<QLineEdit *>(QStringLiteral("EditLongSoundDuration"))
            ->setText(QString::number(LongSeconds));
    form->findChild<QLineEdit *>(QStringLiteral("EditShortSoundDuration"))
            ->setText(QString::number(ShortSeconds));
    form->findChild<QLineEdit *>(QStringLiteral("EditNumberOfTrials"))
            ->setText(QStringLiteral("1"));
    form->FileOpen1Accept(QString::fromStdString(path));
    QCOMPARE(boxes, QStringList());

    // After each tick the window handled: the fragments it started, and the change made.
    const sulmarix::ExerciseState &state = form->exercise().state();
    std::vector<Fragment> started;
    int ticks = 0;
    bool changed = false;
    QString changeFailure;
    const auto makeChange = [&] {
        const auto cutAt = [&](double second) {
            const auto size = static_cast<double>(original.size());
            return static_cast<off_t>(size * second / sulmarix::test::LadderSeconds);
        };
        const int longEnd = state.LongSoundStart + LongSeconds;
        bool done = false;
        switch (change) {
        case Change::WrittenSame:
            done = WriteInPlace(path, original);
            break;
        case Change::WrittenOther:
            done = WriteInPlace(path, other);
            break;
        case Change::Emptied:
            done = ::truncate(path.c_str(), 0) == 0;
            break;
        case Change::CutInside:
            done = ::truncate(path.c_str(), cutAt(state.LongSoundStart + 2.5)) == 0;
            break;
        case Change::CutPast:
            if (longEnd + 1.5 > sulmarix::test::LadderSeconds - 0.5)
                changeFailure = QStringLiteral("the long fragment ends too late to cut past it");
            done = ::truncate(path.c_str(), cutAt(longEnd + 1.5)) == 0;
            break;
        case Change::Renamed: {
            const std::string replacement = folder.file("replacement");
            std::ofstream(replacement, std::ios::binary).write(other.data(), std::ssize(other));
            done = ::rename(replacement.c_str(), path.c_str()) == 0;
            break;
        }
        }
        if (!done)
            changeFailure = QStringLiteral("the file could not be changed");
    };
    int lastSecond = 0;
    QObject::connect(&form->timer(), &QTimer::timeout, form.get(), [&] {
        ++ticks;
        // A tick that stops the run leaves the second where it was.
        const bool advanced = state.SecondInTrial != lastSecond;
        lastSecond = state.SecondInTrial;
        if (advanced && state.SecondInTrial == 1)
            started.push_back({state.ShortSoundStart, ShortSeconds});
        if (advanced && state.SecondInTrial == ShortSeconds + 2)
            started.push_back({state.LongSoundStart, LongSeconds});
        const int mark = when == When::Gap ? ShortSeconds + 1 : ShortSeconds + 3;
        if (!changed && ticks < TrialTicks && state.SecondInTrial == mark) {
            changed = true;
            makeChange();
        }
    });

    auto *start = form->findChild<QPushButton *>(QStringLiteral("ButtonStart"));
    auto *stop = form->findChild<QPushButton *>(QStringLiteral("ButtonStop"));
    QTest::mouseClick(start, Qt::LeftButton);
    const int ticksToRun = outcome == Outcome::Heard ? HeardTicks : ToldTicks;
    QVERIFY(QTest::qWaitFor([&] { return ticks >= ticksToRun || !boxes.isEmpty(); },
                            (ticksToRun + 10) * 1000));
    QVERIFY2(changeFailure.isEmpty(), qPrintable(changeFailure));
    QVERIFY(changed);
    if (outcome == Outcome::Told)
        QVERIFY2(!boxes.isEmpty(), "not told");
    if (outcome == Outcome::Heard)
        QCOMPARE(boxes, QStringList());
    if (outcome != Outcome::Told)
        QVERIFY(state.WrongScore >= 1);

    if (!boxes.isEmpty()) {
        // Told once, and the run stopped as after a failed open: nothing more ticks or plays.
        QTest::qWait(1500);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.front(), QStringLiteral("Файл «%1» изменился на диске во время "
                                               "упражнения, и упражнение остановлено. Откройте "
                                               "файл снова.")
                                        .arg(QString::fromStdString(path)));
        QVERIFY(!form->timer().isActive());
        QVERIFY(!start->isEnabled());
        QVERIFY(!stop->isEnabled());
    } else {
        QTest::mouseClick(stop, Qt::LeftButton);
    }
    // Each trial scored has its cue and its long fragment; with one trial to a long fragment the
    // fragments come in these pairs.
    const std::size_t scoredFragments = 2 * static_cast<std::size_t>(state.WrongScore);
    form.reset(); // the output is closed and its file complete

    const std::vector<char> bytes = ReadBytes(recording);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    const std::vector<Stretch> stretches = SoundStretches(samples);
    // Every fragment started was heard, and nothing else.
    QCOMPARE(stretches.size(), started.size());
    QVERIFY(scoredFragments <= started.size());
    for (std::size_t i = 0; i < started.size(); ++i) {
        // Once told, the fragment of the trial that was cut short may break off where the change
        // was found: that trial was not scored.
        if (!boxes.isEmpty() && i >= scoredFragments)
            break;
        const QString mismatch = Mismatch(samples, stretches[i], started[i]);
        QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("fragment %1 (from second %2): %3")
                                                        .arg(i)
                                                        .arg(started[i].start)
                                                        .arg(mismatch)));
    }
}

QTEST_MAIN(FileChangeTest)
#include "FileChangeTest.moc"
