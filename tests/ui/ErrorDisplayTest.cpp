// The error display: its title and text rules, and the box it shows.

#include "ui/ErrorDisplay.h"
#include "exercise/PortErrors.h"
#include "tests/ui/ModalBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>

using sulmarix::test::BoxSeen;
using sulmarix::test::ModalWatcher;
using sulmarix::test::RecordAndClose;

// Qt Test runs each slot once for every row that the slot of the same name ending in _data adds,
// so the column names there must match those fetched in the test.
class ErrorDisplayTest : public QObject
{
    Q_OBJECT

private slots:
    void applicationTitle_data();
    void applicationTitle();
    void boxText_data();
    void boxText();
    void shownBox();
    void exceptionsShown_data();
    void exceptionsShown();
    void noExceptionNoBox();
};

// The title is the file name up to its first full stop, with the first character kept and the rest
// lowered. SULMARIX.EXE is cut to SULMARIX and becomes Sulmarix, while sULMARIX keeps its small s.
// Nothing stands before the full stop in .hidden, so its title is empty.
void ErrorDisplayTest::applicationTitle_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("title");
    QTest::newRow("our executable") << "sulmarix"
                                    << "sulmarix";
    QTest::newRow("upper case with extension") << "SULMARIX.EXE"
                                               << "Sulmarix";
    QTest::newRow("first letter kept as it is") << "sULMARIX"
                                                << "sulmarix";
    QTest::newRow("up to the first full stop") << "My.Trainer.exe"
                                               << "My";
    QTest::newRow("non-ASCII lowered") << "ТРЕНАЖЁР.exe"
                                       << "Тренажёр";
    QTest::newRow("digits and signs unchanged") << "A1-B_2"
                                                << "A1-b_2";
    QTest::newRow("name starting with a full stop") << ".hidden"
                                                    << "";
    QTest::newRow("empty") << ""
                           << "";
}

void ErrorDisplayTest::applicationTitle()
{
    QFETCH(QString, fileName);
    QFETCH(QString, title);
    QCOMPARE(sulmarix::ApplicationTitle(fileName), title);
}

// The rows fit one rule on the last character: if its code is above that of the full stop
// (U+002E), a full stop is added, otherwise the text stays as it is. Slash is U+002F, so "a/"
// becomes "a/."; hyphen is U+002D, so "half-" stays. This is why a colon or a closing square
// bracket gets a full stop but a comma or a closing parenthesis does not. An empty message stays
// empty.
void ErrorDisplayTest::boxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "No MCI device open"
                            << "No MCI device open.";
    QTest::newRow("digit") << "Error 263"
                           << "Error 263.";
    QTest::newRow("non-ASCII letter") << "Файл не найден"
                                      << "Файл не найден.";
    QTest::newRow("non-ASCII sign") << "Жду…"
                                    << "Жду….";
    QTest::newRow("slash comes after the full stop") << "a/"
                                                     << "a/.";
    QTest::newRow("colon") << "Path:"
                           << "Path:.";
    QTest::newRow("closing bracket ]") << "see [1]"
                                       << "see [1].";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("exclamation mark") << "Stop!"
                                      << "Stop!";
    QTest::newRow("closing parenthesis") << "(code 5)"
                                         << "(code 5)";
    QTest::newRow("quotation mark") << "file \"a\""
                                    << "file \"a\"";
    QTest::newRow("comma") << "one,"
                           << "one,";
    QTest::newRow("hyphen") << "half-"
                            << "half-";
    QTest::newRow("blank") << "trailing "
                           << "trailing ";
    QTest::newRow("apostrophe") << "it's'"
                                << "it's'";
    QTest::newRow("single full stop") << "."
                                      << ".";
    QTest::newRow("empty") << ""
                           << "";
}

void ErrorDisplayTest::boxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(sulmarix::ErrorBoxText(message), shown);
}

void ErrorDisplayTest::shownBox()
{
    BoxSeen seen;
    // Set up before the box is shown, since nothing after ShowErrorBox runs until that call
    // returns.
    ModalWatcher<QMessageBox> watcher(RecordAndClose(seen));
    sulmarix::ShowErrorBox(nullptr, "Not enough timers available");
    QVERIFY(watcher.found());
    // The expected title comes from the test program's own file name through the same function, so
    // the two could agree on an empty string; the next check rules that out.
    QCOMPARE(seen.title, sulmarix::ApplicationTitle(
                                 QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
    QVERIFY(!seen.title.isEmpty());
    QCOMPARE(seen.text, QStringLiteral("Not enough timers available."));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(seen.okText, QStringLiteral("ОК")); // Cyrillic, as the window's other texts
    QVERIFY(seen.applicationModal);
}

// The kind picks what the action throws. Texts taken from an exception also get the closing full
// stop, and the bytes of a standard exception's text are read as UTF-8. A thrown value with no
// text still brings up a box, an empty one.
void ErrorDisplayTest::exceptionsShown_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown");
    QTest::newRow("project error") << 0 << "No MCI device open.";
    QTest::newRow("standard exception with UTF-8 text") << 1 << "Ошибка чтения.";
    QTest::newRow("not a standard exception") << 2 << "";
}

void ErrorDisplayTest::exceptionsShown()
{
    QFETCH(int, kind);
    QFETCH(QString, shown);
    BoxSeen seen;
    ModalWatcher<QMessageBox> watcher(RecordAndClose(seen));
    // The exception must end inside ShowingErrors: if it came through, the checks below would not
    // be reached.
    sulmarix::ShowingErrors(nullptr, [kind] {
        if (kind == 0)
            throw sulmarix::NoDeviceOpenError();
        if (kind == 1)
            throw std::runtime_error("Ошибка чтения");
        // An int is not derived from std::exception, so a handler for that type alone would miss
        // it.
        throw 7;
    });
    QVERIFY(watcher.found());
    QCOMPARE(seen.text, shown);
}

// The action must run exactly once and leave no box behind.
void ErrorDisplayTest::noExceptionNoBox()
{
    BoxSeen seen;
    ModalWatcher<QMessageBox> watcher(RecordAndClose(seen), 200);
    int steps = 0;
    sulmarix::ShowingErrors(nullptr, [&steps] { ++steps; });
    // Keeps the event loop going for longer than the 200 given to the watcher, so that a box shown
    // with a delay would not be missed by asking too early.
    QTest::qWait(300);
    QCOMPARE(steps, 1);
    QVERIFY(!watcher.found());
}

// Message boxes are widgets and need a QApplication, which this macro creates when the test is
// built with Qt Widgets.
QTEST_MAIN(ErrorDisplayTest)
#include "ErrorDisplayTest.moc"
