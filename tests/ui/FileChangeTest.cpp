// The window with the real player and decoders on recordings that go bad. SDL's disk driver
// records every sample played. Each fragment the exercise plays must be heard whole, as placed;
// or the learner is told and the run stops before a trial with a broken fragment is scored.
//
// Two tables. The open file changes on disk during a run: written over in place, emptied, cut
// short, replaced by a rename, before the long fragment or while it plays; the learner is told
// once that the file changed. A recording has junk in the middle already when it is opened, as
// a broken download has: before a fragment through the junk sounds, the learner is told the
// seconds it takes and the run stops; the fragments played before are heard as placed.
//
// The run: settings 3 / 1 / 1 on the 12-second tone ladder, so a trial is 7 ticks (cue at tick
// 0, its stop at 1, the long fragment at 2, its stop at 5, the score at 6).

#include "decoder/Decoder.h"
#include "exercise/RandomGenerator.h"
#include "resources/Resources.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/TempFolder.h"
#include "tests/ui/RecordedWindow.h"
#include "ui/Translations.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace sulmarix::test;

// Without a word: a trial, scored, and the next trial's cue. Waiting for a word: three trials
// (what a decoder read before the change still plays as it was, and a trial may lie there).
constexpr int HeardTicks = TrialTicks + 2;
constexpr int ToldTicks = 3 * TrialTicks;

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

// Writes `bytes` over the file at `path` in place: the same file, opened again and truncated.
bool WriteInPlace(const std::string &path, const std::vector<char> &bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0)
        return false;
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    return ::close(fd) == 0 && written == static_cast<ssize_t>(bytes.size());
}

// What damage a broken download leaves in the middle of a recording.
enum class Junk {
    Inserted, // 64 KB of random bytes among the recording's (a stream capture that hiccuped)
    Written, // a twenty-fourth of the file written over with random bytes (a lost piece)
};

// Where the sound past the junk plays.
enum class Past {
    InPlace, // where it is in the intact recording: the format's timestamps or tables place it
    Sooner, // sooner by what the junk took: mp3 has no timestamps, its frames are its time
};

// Bytes no encoder writes: a fixed pseudo-random sequence.
std::vector<char> RandomBytes(std::size_t size)
{
    std::uint32_t seed = 1;
    std::vector<char> bytes(size);
    for (char &byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// A file decoded from the start to its end (stereo, as every ladder used is).
struct Decoded
{
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;
    std::int64_t frames() const { return static_cast<std::int64_t>(samples.size() / Channels); }
};

Decoded DecodeAll(const std::string &path)
{
    const std::unique_ptr<sulmarix::Decoder> decoder = sulmarix::OpenDecoder(path);
    Decoded decoded{decoder->sampleRate(), decoder->channels(), {}};
    if (decoded.channels != Channels)
        return decoded;
    constexpr std::size_t ChunkFrames = 4096;
    std::vector<float> chunk(ChunkFrames * Channels);
    // Bounded, so that a decoder that never ends fails the test instead of hanging it.
    while (decoded.frames() <= decoder->lengthFrames()) {
        const std::size_t got = std::min(decoder->read(chunk.data(), ChunkFrames), ChunkFrames);
        if (got == 0)
            break;
        decoded.samples.insert(decoded.samples.end(), chunk.begin(),
                               chunk.begin() + static_cast<std::ptrdiff_t>(got * Channels));
    }
    return decoded;
}

// Far enough from the ladder to tell a misplaced or silent frame (a shift by one frame of the
// lowest tone is 0.028 off), near enough for a lossy decoder that finds its footing again.
constexpr float SameSound = 0.01f;

// The frames of the damaged recording that do not play as the intact one does: from the first
// frame that differs to the last one that differs from the intact frame it stands for, `lost`
// frames on past the damage.
struct Damage
{
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int64_t lost = 0;
    bool crosses(std::int64_t from, std::int64_t to) const { return from <= last && first < to; }
};

float FrameDifference(const float *a, const float *b)
{
    return std::max(std::abs(a[0] - b[0]), std::abs(a[1] - b[1]));
}

const float *FrameAt(const Decoded &decoded, std::int64_t frame)
{
    return decoded.samples.data() + frame * Channels;
}

// The fewest frames, up to `most`, that the damaged recording's sound past the damage comes
// sooner than the intact one's; -1 if it is nowhere near. Held against a second and a half
// before the end, which spans a change of tone (the tones repeat within a second); the end
// itself is left out: a decoder may keep the encoder's padding there once frames are gone.
std::int64_t FramesLost(const Decoded &damaged, const Decoded &intact, std::int64_t most)
{
    const std::int64_t to = damaged.frames() - damaged.rate;
    const std::int64_t from = to - damaged.rate * 3 / 2;
    for (std::int64_t lost = 0; lost <= most && from >= 0; ++lost) {
        if (to + lost > intact.frames())
            break;
        std::int64_t f = from;
        while (f < to
               && FrameDifference(FrameAt(damaged, f), FrameAt(intact, f + lost)) <= SameSound)
            ++f;
        if (f == to)
            return lost;
    }
    return -1;
}

Damage FindDamage(const Decoded &damaged, const Decoded &intact, std::int64_t mostLost)
{
    Damage damage;
    damage.lost = FramesLost(damaged, intact, mostLost);
    if (damage.lost < 0)
        return damage;
    const std::int64_t frames = std::min(damaged.frames(), intact.frames() - damage.lost);
    for (std::int64_t f = 0; f < frames && damage.first < 0; ++f)
        if (FrameDifference(FrameAt(damaged, f), FrameAt(intact, f)) > SameSound)
            damage.first = f;
    for (std::int64_t f = frames - 1; f >= 0 && damage.last < 0; --f)
        if (FrameDifference(FrameAt(damaged, f), FrameAt(intact, f + damage.lost)) > SameSound)
            damage.last = f;
    return damage;
}

// Whether a stretch is the fragment as placed: every frame the damage did not take plays as the
// intact recording has it there, so the sound past the junk is heard where it belongs.
QString DamagedMismatch(const std::vector<float> &samples, const Stretch &stretch,
                        const Fragment &fragment, const Decoded &intact, const Damage &damage)
{
    const int rate = intact.rate;
    if (QString length = LengthMismatch(stretch, fragment, rate); !length.isEmpty())
        return length;
    const std::int64_t from = std::int64_t{fragment.start} * rate;
    const std::int64_t frames = std::int64_t{fragment.seconds} * rate;
    // The recording is lined up with the fragment's first frames, which must be whole; the
    // first sound the output wrote is one of the first few (the ladder starts each second at 0).
    constexpr std::int64_t Lineup = 1000;
    if (damage.crosses(from - 4, from + Lineup))
        return QStringLiteral("starts in the damage: place the junk elsewhere");
    // Where the intact recording has what plays at `frame` of the damaged one; null past its end.
    const auto intactAt = [&](std::int64_t frame) -> const float * {
        const std::int64_t source = frame < damage.first ? frame : frame + damage.lost;
        return source < intact.frames() ? FrameAt(intact, source) : nullptr;
    };
    const auto worstFrom = [&](std::int64_t first, std::int64_t count, std::int64_t &worstAt) {
        float worst = 0.0f;
        for (std::int64_t i = 0; i < count; ++i) {
            if (damage.crosses(from + i, from + i + 1))
                continue;
            const std::int64_t heard = first + i;
            const float *expected = intactAt(from + i);
            const float difference =
                    heard < 0 || expected == nullptr
                                    || static_cast<std::size_t>(heard + 1) * Channels
                                               > samples.size()
                            ? 1.0f
                            : FrameDifference(samples.data() + heard * Channels, expected);
            if (difference > worst) {
                worst = difference;
                worstAt = i;
            }
        }
        return worst;
    };
    std::int64_t first = -1;
    float best = 2.0f;
    for (std::int64_t lead = 0; lead <= 3; ++lead) {
        std::int64_t ignored = 0;
        const float worst =
                worstFrom(static_cast<std::int64_t>(stretch.first) - lead, Lineup, ignored);
        if (worst < best) {
            best = worst;
            first = static_cast<std::int64_t>(stretch.first) - lead;
        }
    }
    const std::int64_t heardFrames = std::min<std::int64_t>(
            frames, static_cast<std::int64_t>(stretch.first + stretch.frames) - first);
    std::int64_t worstAt = 0;
    const float worst = worstFrom(first, heardFrames, worstAt);
    if (worst > SameSound)
        return QStringLiteral("at %1 s of the file is %2 off the intact recording")
                .arg(static_cast<double>(from + worstAt) / rate)
                .arg(static_cast<double>(worst));
    return {};
}

} // namespace

Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(When)
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(Junk)
Q_DECLARE_METATYPE(Past)

class FileChangeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fragmentsHeardOrToldOnce_data();
    void fragmentsHeardOrToldOnce();
    void junkMidFileHeardAround_data();
    void junkMidFileHeardAround();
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
    // CMake runs each row in a process of its own, as the program lists them (-datatags).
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

    RecordedWindow window(folder.file("output.raw"));
    QVERIFY(QTest::qWaitForWindowExposed(&window.form()));
    window.open(path);
    QCOMPARE(window.boxes(), QStringList());

    // After each tick the window handled: the change made.
    const sulmarix::ExerciseState &state = window.state();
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
    const int ticksToRun = outcome == Outcome::Heard ? HeardTicks : ToldTicks;
    QVERIFY(window.run(ticksToRun, [&] {
        const int mark = when == When::Gap ? ShortSeconds + 1 : ShortSeconds + 3;
        if (!changed && window.ticks() < TrialTicks && state.SecondInTrial == mark) {
            changed = true;
            makeChange();
        }
    }));
    QVERIFY2(changeFailure.isEmpty(), qPrintable(changeFailure));
    QVERIFY(changed);
    const QStringList &boxes = window.boxes();
    if (outcome == Outcome::Told)
        QVERIFY2(!boxes.isEmpty(), "not told");
    if (outcome == Outcome::Heard)
        QCOMPARE(boxes, QStringList());
    if (outcome != Outcome::Told)
        QVERIFY(state.WrongScore >= 1);

    auto *start = window.button("ButtonStart");
    auto *stop = window.button("ButtonStop");
    const bool told = !boxes.isEmpty();
    if (told) {
        // Told once, and the run stopped as after a failed open: nothing more ticks or plays.
        QTest::qWait(1500);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.front(), QStringLiteral("Файл «%1» изменился на диске во время "
                                               "упражнения, и упражнение остановлено. Откройте "
                                               "файл снова.")
                                        .arg(QString::fromStdString(path)));
        QVERIFY(!window.form().timer().isActive());
        QVERIFY(!start->isEnabled());
        QVERIFY(!stop->isEnabled());
    } else {
        QTest::mouseClick(stop, Qt::LeftButton);
    }
    // Each trial scored has its cue and its long fragment; with one trial to a long fragment the
    // fragments come in these pairs.
    const std::size_t scoredFragments = 2 * static_cast<std::size_t>(state.WrongScore);
    const std::vector<Fragment> started = window.started();
    const std::vector<float> samples = window.close();

    const std::vector<Stretch> stretches = SoundStretches(samples, Rate);
    // Every fragment started was heard, and nothing else.
    QCOMPARE(stretches.size(), started.size());
    QVERIFY(scoredFragments <= started.size());
    for (std::size_t i = 0; i < started.size(); ++i) {
        // Once told, the fragment of the trial that was cut short may break off where the change
        // was found: that trial was not scored.
        if (told && i >= scoredFragments)
            break;
        const QString mismatch = Mismatch(samples, stretches[i], started[i]);
        QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("fragment %1 (from second %2): %3")
                                                        .arg(i)
                                                        .arg(started[i].start)
                                                        .arg(mismatch)));
    }
}

void FileChangeTest::junkMidFileHeardAround_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<Junk>("junk");
    // Where the junk goes, as a share of the file's bytes: so that one of the first three
    // trials has a fragment through the damage, and none starts in it. The run's trials are
    // at seconds 1 to 4, 5 to 8 and 3 to 6 (cues at 1, 5 and 4); where mp3 frames are lost and
    // the file is a second shorter, at 5 to 8, 2 to 5 and 0 to 3 (cues at 5, 2 and 1). At about
    // 2.5 s, the trials after the one that reads through the damage seek past it. The Ogg files
    // lose a page of about a second, which fits only in 5 to 8, after 6 s.
    QTest::addColumn<double>("at");
    // The most seconds of sound the junk may take: the reference decoder's way past it.
    QTest::addColumn<double>("lostAtMost");
    QTest::addColumn<Past>("past");
    // The recording cannot be opened at all: the learner is told so at the open.
    QTest::addColumn<bool>("refused");
    // CMake runs each row in a process of its own, as the program lists them (-datatags).
    struct Row
    {
        const char *name;
        const char *fixture;
        Junk junk;
        double at;
        double lostAtMost;
        Past past;
        bool refused;
    };
    const Row rows[] = {
            // libmpg123 finds the next frame past the junk. Frames the junk was written over are
            // gone, with nothing to tell where the rest of the sound stood.
            {"mp3-inserted", "ladder-cbr.mp3", Junk::Inserted, 0.21, 0.15, Past::InPlace, false},
            {"mp3-written", "ladder-cbr.mp3", Junk::Written, 0.21, 0.8, Past::Sooner, false},
            // FFmpeg's FLAC decoder finds the next frame header; the frames the junk is in are
            // silent.
            {"flac-inserted", "ladder.flac", Junk::Inserted, 0.21, 0.2, Past::InPlace, false},
            {"flac-written", "ladder.flac", Junk::Written, 0.17, 0.8, Past::InPlace, false},
            // A page whose checksum fails is lost whole, with its sound: in these files, about a
            // second.
            {"ogg-inserted", "ladder.ogg", Junk::Inserted, 0.65, 1.3, Past::InPlace, false},
            {"opus-inserted", "ladder.opus", Junk::Inserted, 0.55, 1.3, Past::InPlace, false},
            // Junk in the sound of an mp4 file gives decode errors for the samples it is in; the
            // sample table keeps the rest in place.
            {"m4a-written", "ladder.m4a", Junk::Written, 0.17, 0.8, Past::InPlace, false},
            // Inserted, it moves the sample table at the end of the file off where the file's
            // boxes say it is: there is nothing to play, and the learner is told at the open.
            {"m4a-inserted", "ladder.m4a", Junk::Inserted, 0.21, 0.0, Past::InPlace, true},
    };
    for (const Row &row : rows)
        QTest::newRow(row.name) << QString::fromLatin1(row.fixture) << row.junk << row.at
                                << row.lostAtMost << row.past << row.refused;
}

void FileChangeTest::junkMidFileHeardAround()
{
    QFETCH(QString, fixture);
    QFETCH(Junk, junk);
    QFETCH(double, at);
    QFETCH(double, lostAtMost);
    QFETCH(Past, past);
    QFETCH(bool, refused);

    const sulmarix::test::TempFolder folder;
    const std::string source = sulmarix::test::FixturePath(fixture.toStdString());
    const std::string path = folder.file("lesson." + fixture.section(u'.', -1).toStdString());
    std::vector<char> bytes = ReadBytes(source);
    QVERIFY(!bytes.empty());
    const auto junkAt = static_cast<std::ptrdiff_t>(at * static_cast<double>(bytes.size()));
    if (junk == Junk::Inserted) {
        const std::vector<char> random = RandomBytes(64 * 1024);
        bytes.insert(bytes.begin() + junkAt, random.begin(), random.end());
    } else {
        const std::vector<char> random = RandomBytes(bytes.size() / 24);
        std::copy(random.begin(), random.end(), bytes.begin() + junkAt);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::ssize(bytes));

    RecordedWindow window(folder.file("output.raw"));
    QVERIFY(QTest::qWaitForWindowExposed(&window.form()));
    window.open(path);
    if (refused) {
        QCOMPARE(window.boxes().size(), 1);
        const QString &box = window.boxes().front();
        QVERIFY2(box.contains(QStringLiteral("«%1» не открыт").arg(QString::fromStdString(path))),
                 qPrintable(box));
        QVERIFY(!window.button("ButtonStart")->isEnabled());
        return;
    }
    QCOMPARE(window.boxes(), QStringList());

    // What the decoder makes of the junk, read straight through: the damage is bounded, and past
    // it the sound is the intact recording's.
    const Decoded intact = DecodeAll(source);
    const Decoded damaged = DecodeAll(path);
    QCOMPARE(intact.channels, Channels);
    QCOMPARE(damaged.channels, Channels);
    QCOMPARE(damaged.rate, intact.rate);
    const Damage damage =
            FindDamage(damaged, intact, static_cast<std::int64_t>(lostAtMost * intact.rate));
    const auto seconds = [&](std::int64_t frames) {
        return static_cast<double>(frames) / intact.rate;
    };
    const QString where = QStringLiteral("damage from %1 s to %2 s, %3 s lost")
                                  .arg(seconds(damage.first))
                                  .arg(seconds(damage.last))
                                  .arg(seconds(damage.lost));
    QVERIFY2(damage.lost >= 0, "the sound past the damage is not the intact recording's");
    QVERIFY2(damage.first >= 0, "the junk changed nothing that plays");
    QVERIFY2(seconds(damage.last + 1 - damage.first) <= lostAtMost, qPrintable(where));
    if (past == Past::InPlace)
        QVERIFY2(damage.lost == 0, qPrintable(where));
    else
        QVERIFY2(damage.lost > 0 && seconds(damage.lost) <= lostAtMost, qPrintable(where));

    // Told before a fragment through the damage sounds, with the seconds it takes (whole
    // seconds that hold it), and the run stops.
    QVERIFY(window.run(3 * TrialTicks));
    QCOMPARE(window.boxes().size(), 1);
    const QString box = window.boxes().front();
    const QRegularExpression told(
            QStringLiteral("^В файле «(.*)» повреждён звук от (\\d+):(\\d\\d) "
                           "до (\\d+):(\\d\\d): он не воспроизводится"));
    const QRegularExpressionMatch match = told.match(box);
    QVERIFY2(match.hasMatch(), qPrintable(box));
    QCOMPARE(match.captured(1), QString::fromStdString(path));
    const int toldFrom = match.captured(2).toInt() * 60 + match.captured(3).toInt();
    const int toldTo = match.captured(4).toInt() * 60 + match.captured(5).toInt();
    QVERIFY2(toldFrom <= seconds(damage.first) && seconds(damage.last + 1) <= toldTo,
             qPrintable(box + QStringLiteral(" (") + where + QStringLiteral(")")));
    QVERIFY2(toldTo - toldFrom <= std::ceil(lostAtMost) + 2, qPrintable(box));
    const std::vector<Fragment> started = window.started();
    const std::vector<float> samples = window.close();

    // Every fragment started was heard whole and as placed, none of them through the damage,
    // and nothing else was heard.
    const std::vector<Stretch> stretches = SoundStretches(samples, intact.rate);
    QCOMPARE(stretches.size(), started.size());
    for (std::size_t i = 0; i < started.size(); ++i) {
        const QString which = QStringLiteral("fragment %1 (from second %2, %3)")
                                      .arg(i)
                                      .arg(started[i].start)
                                      .arg(where);
        QVERIFY2(!damage.crosses(std::int64_t{started[i].start} * intact.rate,
                                 std::int64_t{started[i].start + started[i].seconds} * intact.rate),
                 qPrintable(which + QStringLiteral(": played through the damage")));
        const QString mismatch = DamagedMismatch(samples, stretches[i], started[i], intact, damage);
        QVERIFY2(mismatch.isEmpty(), qPrintable(which + QStringLiteral(": ") + mismatch));
    }
}

QTEST_MAIN(FileChangeTest)
#include "FileChangeTest.moc"
