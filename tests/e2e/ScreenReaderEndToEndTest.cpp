// The real `sulmarix` executable as a screen reader meets it over AT-SPI, under X and under
// Wayland: every text query on the window's edits and help text is answered at once (the
// program is the child that answers, each query has a deadline, so a window that hangs fails
// the row at once rather than the whole run), the settings read as they stand and say what
// they count, and a score that changes is told in a notification while the focus stays put.

#include "tests/e2e/AtSpi.h"
#include "tests/fixtures/Fixtures.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

#include <optional>

using sulmarix::test::Accessible;
using sulmarix::test::AtSpi;
using sulmarix::test::TextAnswer;

class ScreenReaderEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void settingsReadAsTheyStand_data();
    void settingsReadAsTheyStand();
    void editTextQueriesAnswer_data();
    void editTextQueriesAnswer();
    void helpTextQueriesAnswer();
    void scoresNotified();

private:
    std::optional<Accessible> edit(const QString &name) const;

    std::optional<AtSpi> atSpi_;
    QProcess program_;
    std::optional<Accessible> application_;
    // The query the program stopped answering at: every later test fails at once.
    QString hung_;
};

namespace {

// How long the program may take to come up and register on the accessibility bus: under
// AddressSanitizer on a loaded machine that is seconds.
constexpr int StartBoundMs = 30000;
// A text query's answer is a matter of microseconds; a loaded sanitizer build is given
// seconds. One that loops for ever never answers.
constexpr int AnswerBoundMs = 3000;

const QStringList Queries{QStringLiteral("GetTextAtOffset"), QStringLiteral("GetTextBeforeOffset"),
                          QStringLiteral("GetTextAfterOffset")};
const QStringList Boundaries{QStringLiteral("character"),    QStringLiteral("word start"),
                             QStringLiteral("word end"),     QStringLiteral("sentence start"),
                             QStringLiteral("sentence end"), QStringLiteral("line start"),
                             QStringLiteral("line end")};

// Every query at every offset of `text` in `offsets` and every boundary, each answered within
// its bound and with a piece that is the text's own; empty when all were, else the first
// that was not.
QString AskEverything(const AtSpi &atSpi, const Accessible &object, const QString &text,
                      const QList<int> &offsets)
{
    for (int offset : offsets) {
        for (uint boundary = 0; boundary < uint(Boundaries.size()); ++boundary) {
            for (const QString &query : Queries) {
                const QString asked = QStringLiteral("%1(%2, %3) on \"%4\"")
                                              .arg(query)
                                              .arg(offset)
                                              .arg(Boundaries.at(int(boundary)), text.left(40));
                const std::optional<TextAnswer> answer =
                        atSpi.textPiece(object, query, offset, boundary, AnswerBoundMs);
                if (!answer)
                    return asked + QStringLiteral(": no answer within %1 ms").arg(AnswerBoundMs);
                if (answer->start < 0 && !answer->text.isEmpty())
                    return asked
                           + QStringLiteral(": text \"%1\" without a place").arg(answer->text);
                if (answer->start >= 0
                    && (answer->end < answer->start || answer->end > text.size()
                        || answer->text != text.mid(answer->start, answer->end - answer->start)))
                    return asked
                           + QStringLiteral(": \"%1\" at %2..%3 is not the text's")
                                     .arg(answer->text)
                                     .arg(answer->start)
                                     .arg(answer->end);
                const bool inside = offset >= 0 && offset < text.size();
                if (query == Queries.first() && inside
                    && !(answer->start <= offset && offset < answer->end))
                    return asked
                           + QStringLiteral(": %1..%2 does not hold the offset")
                                     .arg(answer->start)
                                     .arg(answer->end);
            }
        }
    }
    return {};
}

} // namespace

void ScreenReaderEndToEndTest::initTestCase()
{
    atSpi_ = AtSpi::connect();
    QVERIFY2(atSpi_.has_value(), "no accessibility bus on the session bus");
    // Qt's bridge answers as it does once a screen reader is running.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    program_.setProcessEnvironment(environment);
    program_.setProcessChannelMode(QProcess::ForwardedChannels);
    program_.start(QStringLiteral(SULMARIX_EXECUTABLE),
                   {QString::fromStdString(sulmarix::test::FixturePath("ladder-cbr.mp3"))});
    QVERIFY(program_.waitForStarted(10000));
    application_ = atSpi_->application(program_.processId(), StartBoundMs);
    QVERIFY2(application_, "the program did not appear on the accessibility bus");
    const std::optional<Accessible> duration = edit(QStringLiteral("Время звучания файла:"));
    QVERIFY(duration);
    QTRY_COMPARE_WITH_TIMEOUT(atSpi_->text(*duration), QStringLiteral("12"), 10000);
}

void ScreenReaderEndToEndTest::init()
{
    if (!hung_.isEmpty())
        QFAIL(qPrintable(QStringLiteral("the window answers no more since ") + hung_));
}

void ScreenReaderEndToEndTest::cleanupTestCase()
{
    // A window that hangs answers no Exit: the program is ended here either way.
    program_.kill();
    program_.waitForFinished(10000);
}

std::optional<Accessible> ScreenReaderEndToEndTest::edit(const QString &name) const
{
    return atSpi_->find(*application_, [this, &name](const Accessible &object) {
        return atSpi_->roleName(object) == QStringLiteral("text") && atSpi_->name(object) == name;
    });
}

void ScreenReaderEndToEndTest::settingsReadAsTheyStand_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("describes");
    QTest::newRow("long") << "Длинный фрагмент:"
                          << "15"
                          << "секундах";
    QTest::newRow("short") << "Короткий фрагмент:"
                           << "3"
                           << "секундах";
    QTest::newRow("trials") << "Количество повторов:"
                            << "3"
                            << "Сколько раз";
}

void ScreenReaderEndToEndTest::settingsReadAsTheyStand()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, describes);
    const std::optional<Accessible> setting = edit(name);
    QVERIFY(setting);
    QCOMPARE(atSpi_->text(*setting), value);
    // The whole value where the caret stands when the edit gets the focus, not one digit.
    const std::optional<TextAnswer> line = atSpi_->textPiece(
            *setting, QStringLiteral("GetTextAtOffset"), int(value.size()), 5, AnswerBoundMs);
    QVERIFY(line);
    QCOMPARE(line->text, value);
    QVERIFY2(atSpi_->description(*setting).contains(describes),
             qPrintable(atSpi_->description(*setting)));
}

void ScreenReaderEndToEndTest::editTextQueriesAnswer_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("one digit") << "3";
    QTest::newRow("two digits") << "15";
    QTest::newRow("negative") << "-5";
    QTest::newRow("hexadecimal") << "0x1F";
    QTest::newRow("blanks around") << "  7 ";
    QTest::newRow("two words") << "12 34";
    QTest::newRow("a word") << "пятнадцать";
    QTest::newRow("outside the basic plane") << QStringLiteral("1\U0001D7D8");
}

void ScreenReaderEndToEndTest::editTextQueriesAnswer()
{
    QFETCH(QString, text);
    const std::optional<Accessible> setting = edit(QStringLiteral("Длинный фрагмент:"));
    QVERIFY(setting);
    QVERIFY(atSpi_->setText(*setting, text));
    QCOMPARE(atSpi_->text(*setting), text);
    QList<int> offsets;
    for (int offset = -1; offset <= text.size() + 1; ++offset)
        offsets.append(offset);
    const QString failed = AskEverything(*atSpi_, *setting, text, offsets);
    if (failed.contains(QStringLiteral("no answer"))) {
        hung_ = failed;
        QFAIL(qPrintable(failed));
    }
    atSpi_->setText(*setting, QStringLiteral("15"));
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

void ScreenReaderEndToEndTest::helpTextQueriesAnswer()
{
    const std::optional<Accessible> help = atSpi_->find(*application_, [this](const Accessible &o) {
        return atSpi_->roleName(o) == QStringLiteral("text")
               && atSpi_->text(o).startsWith(QStringLiteral("Программа"));
    });
    QVERIFY(help);
    const QString text = atSpi_->text(*help);
    const auto length = int(text.size());
    const QString failed =
            AskEverything(*atSpi_, *help, text, {0, 1, length / 2, length - 2, length - 1, length});
    if (failed.contains(QStringLiteral("no answer")))
        hung_ = failed;
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

void ScreenReaderEndToEndTest::scoresNotified()
{
    // A short run: a 1-second cue in a 2-second stretch, a trial every 6 seconds.
    for (const auto &[name, value] :
         {std::pair{"Длинный фрагмент:", "2"}, std::pair{"Короткий фрагмент:", "1"}}) {
        const std::optional<Accessible> setting = edit(QString::fromUtf8(name));
        QVERIFY(setting);
        QVERIFY(atSpi_->setText(*setting, QString::fromUtf8(value)));
    }
    const std::optional<Accessible> start =
            atSpi_->findByName(*application_, QStringLiteral("Старт"));
    const std::optional<Accessible> found =
            atSpi_->findByName(*application_, QStringLiteral("НАЙДЕНО!"));
    const std::optional<Accessible> notice =
            atSpi_->find(*application_, [this](const Accessible &object) {
                return atSpi_->roleName(object) == QStringLiteral("notification");
            });
    QVERIFY(start && found);
    QVERIFY2(notice, "the window has no notification");
    QVERIFY(atSpi_->press(*start));
    // A trial without a press is a wrong answer.
    QTRY_COMPARE_WITH_TIMEOUT(atSpi_->name(*notice), QStringLiteral("Ошибочно: 1"), 15000);
    QCOMPARE(atSpi_->text(*edit(QStringLiteral("Ошибочно:"))), QStringLiteral("1"));
    // A press is told with the score it changed.
    QVERIFY(atSpi_->press(*found));
    static const QRegularExpression told(QStringLiteral("^(Верно: 1|Ошибочно: 2)$"));
    QTRY_VERIFY_WITH_TIMEOUT(told.match(atSpi_->name(*notice)).hasMatch(), 5000);
    const QString right = atSpi_->text(*edit(QStringLiteral("Верно:")));
    QCOMPARE(atSpi_->name(*notice).startsWith(QStringLiteral("Верно")),
             right == QStringLiteral("1"));
}

QTEST_GUILESS_MAIN(ScreenReaderEndToEndTest)
#include "ScreenReaderEndToEndTest.moc"
