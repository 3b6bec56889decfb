// The window as a learner on the keyboard and with a screen reader meets it: Space presses
// FOUND during a run wherever the focus is but in the help text, Enter presses a focused
// button, the tool bar is in the tab order; the edits answer text queries by their own
// segmentation; a score is told in a notification while the focus stays; a long path shows
// its file's name.

#include "tests/ui/FakePlayerWindow.h"
#include "ui/AccessibleLineEdit.h"
#include "ui/ElidedLabel.h"
#include "ui/NoSettings.h"
#include "ui/Unit1.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTextEdit>

#include <memory>

using sulmarix::TextPiece;
using sulmarix::TextSpan;
using Window = sulmarix::test::FakePlayerWindow;

// Lets a TextSpan be a column of the textPieces table, since addColumn and QFETCH pass values by
// their meta type. It must stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(TextSpan)

namespace {

// A shown and active window with a file open; running when `run`.
Window OpenWindow(bool run)
{
    // Held by value and returned to the test, so each test owns a window of its own and no run,
    // score or focus carries over to the next.
    Window window;
    // The file is opened for both kinds of window, before any start. A window with `run` false
    // thus differs from a running one by the Start click alone.
    window.form->FileOpen1Accept(QStringLiteral("lesson.mp3"));
    if (run)
        window.form->ButtonStartClick();
    return window;
}

// Sends one half of a key stroke at a time, which QTest::keyClick doesn't: that gives a press and
// its release together, with no auto-repeat flag. sendEvent delivers at once and takes no
// ownership, so the event may live on the stack.
void SendKey(QWidget *to, QEvent::Type type, int key, bool autoRepeat = false)
{
    // An edit inserts the event's text, not its key code, so Space has to carry its blank. Other
    // keys go without text.
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
    QKeyEvent event(type, key, Qt::NoModifier, text, autoRepeat);
    QApplication::sendEvent(to, &event);
}

} // namespace

// Every test that needs a window opens its own. A slot ending in _data fills the table for the
// slot of the same name, which then runs once for each row, with a new window each time where it
// uses one.
class KeysAndSpeechTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void space_data();
    void space();
    void heldSpaceIsOnePress();
    void enter_data();
    void enter();
    void textPieces_data();
    void textPieces();
    void editsAnswerAsEdits();
    void scoresNotified();
    void longPathShowsFileName();
};

void KeysAndSpeechTest::initTestCase()
{
    // Called once before the first test, so before any window is made. The tests count on
    // EditLongSoundDuration starting at "15".
    sulmarix::KeepNothingBetweenRuns();
}

// Focus is given by object name. The first four rows place it on a button, a score and the tool
// bar during a run, where Space goes to FOUND. The last two are the exceptions: the help text, and
// a window with no run.
void KeysAndSpeechTest::space_data()
{
    QTest::addColumn<bool>("run");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("pressesFound");
    QTest::newRow("run, FOUND") << true << "ButtonFound" << true;
    QTest::newRow("run, Stop") << true << "ButtonStop" << true;
    QTest::newRow("run, a score") << true << "EditRightScore" << true;
    QTest::newRow("run, Open on the tool bar") << true << "FileOpen1Button" << true;
    QTest::newRow("run, the help text") << true << "RichEditHelp" << false;
    QTest::newRow("no run, a setting") << false << "EditLongSoundDuration" << false;
}

void KeysAndSpeechTest::space()
{
    QFETCH(bool, run);
    QFETCH(QString, focus);
    QFETCH(bool, pressesFound);
    Window w = OpenWindow(run);
    // QApplication::focusWidget() is null while no window of the program is active, so the focus
    // check further down needs an active window first.
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QWidget *focused = w.focus(focus);
    QVERIFY2(focused, qPrintable(focus));
    auto *help = w.child<QTextEdit>(QStringLiteral("RichEditHelp"));
    const QString helpBefore = help->toPlainText();
    auto *setting = w.child<QLineEdit>(QStringLiteral("EditLongSoundDuration"));
    // The spies are made after the window is set up, so they count just the clicks that the key
    // below brings about.
    QSignalSpy found(w.child<QPushButton>(QStringLiteral("ButtonFound")), &QPushButton::clicked);
    QSignalSpy stop(w.child<QPushButton>(QStringLiteral("ButtonStop")), &QPushButton::clicked);

    QTest::keyClick(focused, Qt::Key_Space);
    QCOMPARE(found.size(), pressesFound ? 1 : 0);
    QCOMPARE(w.form->exercise().state().FoundPressed, pressesFound);
    // A focused QPushButton clicks itself on Space. In the "run, Stop" row this shows that the key
    // was taken before the button could act on it and end the run.
    QCOMPARE(stop.size(), 0);
    QCOMPARE(QApplication::focusWidget(), focused); // the focus stays where it was
    // Where the key is not FOUND's, it types as ever.
    QCOMPARE(help->toPlainText() != helpBefore, focus == QStringLiteral("RichEditHelp"));
    // The one row without a run is also the one that focuses this edit, so there the blank lands
    // after "15". In the other rows a changed text would mean that Space had leaked into a
    // setting.
    QCOMPARE(setting->text(), run ? QStringLiteral("15") : QStringLiteral("15 "));
}

void KeysAndSpeechTest::heldSpaceIsOnePress()
{
    Window w = OpenWindow(true);
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QWidget *stopButton = w.child(QStringLiteral("ButtonStop"));
    stopButton->setFocus();
    QSignalSpy found(w.child<QPushButton>(QStringLiteral("ButtonFound")), &QPushButton::clicked);
    SendKey(stopButton, QEvent::KeyPress, Qt::Key_Space);
    // A held key arrives as pairs of release and press, both marked as repeats. With the first
    // press and the last release that makes six of each, of which one may count.
    for (int i = 0; i < 5; ++i) {
        SendKey(stopButton, QEvent::KeyRelease, Qt::Key_Space, true);
        SendKey(stopButton, QEvent::KeyPress, Qt::Key_Space, true);
    }
    // The true release, with no repeat flag. A push button clicks on this event, so had the first
    // press reached Stop, the run would end here.
    SendKey(stopButton, QEvent::KeyRelease, Qt::Key_Space);
    QCOMPARE(found.size(), 1);
    // The sum is compared, so the test doesn't depend on whether the press was judged right or
    // wrong, just that it was judged once.
    QCOMPARE(w.form->exercise().state().WrongScore + w.form->exercise().state().RightScore, 1);
    QVERIFY(w.form->timer().isActive()); // Stop's own key never reached it
}

// `runsAfter` is read from the timer and `shownAfter` from the window. FOUND leaves both as they
// were, so enter() also counts answers. Enter in a setting neither starts a run nor closes the
// window.
void KeysAndSpeechTest::enter_data()
{
    QTest::addColumn<bool>("run");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("runsAfter");
    QTest::addColumn<bool>("shownAfter");
    QTest::newRow("Start") << false << "ButtonStart" << true << true;
    QTest::newRow("Stop") << true << "ButtonStop" << false << true;
    QTest::newRow("FOUND") << true << "ButtonFound" << true << true;
    QTest::newRow("Exit on the tool bar") << false << "FileExit1Button" << false << false;
    QTest::newRow("a setting") << false << "EditLongSoundDuration" << false << true;
}

void KeysAndSpeechTest::enter()
{
    QFETCH(bool, run);
    QFETCH(QString, focus);
    QFETCH(bool, runsAfter);
    QFETCH(bool, shownAfter);
    Window w = OpenWindow(run);
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QWidget *focused = w.focus(focus);
    QVERIFY2(focused, qPrintable(focus));
    // Taken before the key, so that the difference afterwards is what Enter alone added.
    const int answers =
            w.form->exercise().state().RightScore + w.form->exercise().state().WrongScore;
    QTest::keyClick(focused, Qt::Key_Return);
    QCOMPARE(w.form->timer().isActive(), runsAfter);
    // In the Exit row the window is hidden but the object still belongs to `w`, so it can be asked
    // after it has closed.
    QCOMPARE(w.form->isVisible(), shownAfter);
    const int answered =
            w.form->exercise().state().RightScore + w.form->exercise().state().WrongScore - answers;
    // One answer for FOUND and none for the other rows. Two would mean that a single Enter was
    // handled twice.
    QCOMPARE(answered, focus == QStringLiteral("ButtonFound") ? 1 : 0);
}

// Spans are half open: {0, 1} is the first character. `step` picks the piece at the offset (0),
// the one before it (-1) or the one after it (1). TextSpan{} means that there is no such piece,
// which differs from an empty piece such as {2, 2}.
void KeysAndSpeechTest::textPieces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("boundary");
    QTest::addColumn<int>("step");
    QTest::addColumn<TextSpan>("piece");
    // The boundaries go through the table as plain ints, and textPieces() casts them back to the
    // enumeration.
    const int character = QAccessible::CharBoundary;
    const int word = QAccessible::WordBoundary;
    const int line = QAccessible::LineBoundary;
    QTest::newRow("a digit") << "15" << 0 << character << 0 << TextSpan{0, 1};
    QTest::newRow("the character after") << "15" << 0 << character << 1 << TextSpan{1, 2};
    QTest::newRow("no character before the first") << "15" << 0 << character << -1 << TextSpan{};
    QTest::newRow("the end: an empty character") << "15" << 2 << character << 0 << TextSpan{2, 2};
    // The digit outside the basic plane takes two UTF-16 units, at 1 and 2. Offset 2 falls between
    // its halves, so the piece starts back at 1 and ends at 3, never splitting the pair.
    QTest::newRow("a surrogate pair, from its second half")
            << QStringLiteral("1\U0001D7D8") << 2 << character << 0 << TextSpan{1, 3};
    QTest::newRow("the word") << "15" << 1 << word << 0 << TextSpan{0, 2};
    // With the cursor behind the last digit the word is still "15", though the character there is
    // empty. Neither a word nor a line query comes back empty at the end of a text that has one.
    QTest::newRow("the word at the end") << "15" << 2 << word << 0 << TextSpan{0, 2};
    QTest::newRow("no word after the last") << "15" << 2 << word << 1 << TextSpan{};
    // The sign belongs to its digits. A cut between them would give {1, 2}, and the minus would go
    // unread.
    QTest::newRow("a negative number is one word") << "-5" << 1 << word << 0 << TextSpan{0, 2};
    // Blanks belong to the word before them, so "12 34" is {0, 3} and {3, 5}, with no gap between
    // the pieces. Offset 2, the blank itself, is therefore in the first.
    QTest::newRow("a word with its blanks") << "12 34" << 2 << word << 0 << TextSpan{0, 3};
    QTest::newRow("the word before") << "12 34" << 4 << word << -1 << TextSpan{0, 3};
    QTest::newRow("the word after") << "12 34" << 0 << word << 1 << TextSpan{3, 5};
    // Leading blanks have no word before them and make a piece of their own, {0, 2}. The next
    // piece is "7 " with its trailing blank, {2, 4}.
    QTest::newRow("leading blanks") << "  7 " << 1 << word << 0 << TextSpan{0, 2};
    QTest::newRow("after leading blanks") << "  7 " << 1 << word << 1 << TextSpan{2, 4};
    // An empty text has one empty word at 0 and no neighbours, so stepping from it finds nothing.
    QTest::newRow("an empty text's word") << "" << 0 << word << 0 << TextSpan{0, 0};
    QTest::newRow("an empty text's next word") << "" << 0 << word << 1 << TextSpan{};
    QTest::newRow("the line at the end") << "0x1F" << 4 << line << 0 << TextSpan{0, 4};
    QTest::newRow("no line before the only one") << "0x1F" << 2 << line << -1 << TextSpan{};
    // Valid offsets run from 0 to the length inclusive: for "15", 2 is the last that answers and 3
    // is outside.
    QTest::newRow("past the end") << "15" << 3 << word << 0 << TextSpan{};
    QTest::newRow("before the start") << "15" << -3 << line << 0 << TextSpan{};
}

void KeysAndSpeechTest::textPieces()
{
    QFETCH(QString, text);
    QFETCH(int, offset);
    QFETCH(int, boundary);
    QFETCH(int, step);
    QFETCH(TextSpan, piece);
    const TextSpan got =
            TextPiece(text, offset, static_cast<QAccessible::TextBoundaryType>(boundary), step);
    // Start and end are compared apart as ints, so a failure prints the offset that is wrong.
    QCOMPARE(got.start, piece.start);
    QCOMPARE(got.end, piece.end);
}

void KeysAndSpeechTest::editsAnswerAsEdits()
{
    Window w = OpenWindow(false);
    auto *setting = w.child<QLineEdit>(QStringLiteral("EditLongSoundDuration"));
    // Qt keeps and owns the interface it returns, so the test doesn't delete it.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(setting);
    QVERIFY(accessible);
    // The window's own, not Qt's, whose word query can loop for ever.
    QVERIFY(dynamic_cast<sulmarix::AccessibleLineEdit *>(accessible) != nullptr);
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Длинный фрагмент:"));
    QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("15"));
    QVERIFY(accessible->text(QAccessible::Description).contains(QStringLiteral("секундах")));
    QVERIFY(accessible->state().editable && !accessible->state().readOnly);
    QAccessibleTextInterface *text = accessible->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), 2);
    int start = 0;
    int end = 0;
    // The same case as "the word at the end" in the table, asked through the interface that a
    // screen reader uses.
    QCOMPARE(text->textAtOffset(2, QAccessible::WordBoundary, &start, &end), QStringLiteral("15"));
    // Edited through the edit's own editing.
    QAccessibleEditableTextInterface *editable = accessible->editableTextInterface();
    QVERIFY(editable);
    // Each edit builds on the one before: [0, 2) of "15" becomes "20", a "5" at 2 makes "205", and
    // deleting [0, 1) leaves "05".
    editable->replaceText(0, 2, QStringLiteral("20"));
    QCOMPARE(setting->text(), QStringLiteral("20"));
    editable->insertText(2, QStringLiteral("5"));
    QCOMPARE(setting->text(), QStringLiteral("205"));
    editable->deleteText(0, 1);
    QCOMPARE(setting->text(), QStringLiteral("05"));
    text->setSelection(0, 0, 1);
    text->selection(0, &start, &end);
    QCOMPARE(std::pair(start, end), std::pair(0, 1));

    // A score: read-only, not edited from outside.
    auto *score = w.child<QLineEdit>(QStringLiteral("EditRightScore"));
    QAccessibleInterface *scoreAccessible = QAccessible::queryAccessibleInterface(score);
    QVERIFY(scoreAccessible->state().readOnly && !scoreAccessible->state().editable);
    // Tries both ways in which an assistive tool can write, by a range of text and by the whole
    // value. The score must stay "0" after either.
    scoreAccessible->editableTextInterface()->replaceText(0, 1, QStringLiteral("9"));
    scoreAccessible->setText(QAccessible::Value, QStringLiteral("9"));
    QCOMPARE(score->text(), QStringLiteral("0"));
}

void KeysAndSpeechTest::scoresNotified()
{
    Window w = OpenWindow(true);
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QWidget *notice = w.child(QStringLiteral("Announcement"));
    QVERIFY(notice);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(notice);
    QCOMPARE(accessible->role(), QAccessible::Notification);
    QCOMPARE(notice->size(), QSize(0, 0)); // nothing to see
    QWidget *found = w.child(QStringLiteral("ButtonFound"));
    // The start has put the focus on FOUND. This is the baseline for the same check after the
    // second notification.
    QCOMPARE(QApplication::focusWidget(), found);

    // A press before the first tick is wrong, and the trial that then begins has no press.
    w.form->ButtonFoundClick();
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Ошибочно: 1"));
    // The widget has no size, yet it must be visible, as Qt reports a hidden widget to screen
    // readers as invisible.
    QVERIFY(notice->isVisible());
    const int trial = w.form->exercise().state().ShortSoundDuration
                      + w.form->exercise().state().LongSoundDuration + 3;
    // The ticks are called by hand, so a whole trial passes without waiting for the clock. No
    // press comes in it, which takes the wrong count from 1 to 2.
    for (int tick = 0; tick < trial; ++tick)
        w.form->Timer1Timer();
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Ошибочно: 2"));
    QCOMPARE(QApplication::focusWidget(), found);
    // A new file resets the scores: nothing is told.
    w.form->ButtonStopClick();
    w.form->FileOpen1Accept(QStringLiteral("other.mp3"));
    // The notice keeps the last text it told. Still reading 2 after the stop and the new file, it
    // shows that neither of them announced anything.
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Ошибочно: 2"));
}

void KeysAndSpeechTest::longPathShowsFileName()
{
    Window w = OpenWindow(false);
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    const QString path = QStringLiteral("/home/ученик/Курсы/Немецкий язык/Второй год/Часть "
                                        "третья/Аудио к урокам/урок 12 — диалог в кафе.mp3");
    w.form->FileOpen1Accept(path);
    w.form->resize(400, w.form->height());
    // Lets the layout settle at the new width; before that, the label could still have its old
    // size and text.
    QApplication::processEvents();
    auto *panel = w.child<sulmarix::ElidedLabel>(QStringLiteral("StatusPanel"));
    QVERIFY(panel);
    const QString shown = panel->shownText();
    QVERIFY2(shown.endsWith(QStringLiteral("диалог в кафе.mp3")), qPrintable(shown));
    QVERIFY2(shown.startsWith(QStringLiteral("/home/")), qPrintable(shown));
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown)); // an ellipsis in the middle
    // The ends and the ellipsis alone don't prove a fit, so the shown text is measured in the
    // label's own font against the room it has.
    QVERIFY(panel->fontMetrics().horizontalAdvance(shown) <= panel->contentsRect().width());
    // The whole path for a screen reader and in the tooltip.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(panel);
    QCOMPARE(accessible->text(QAccessible::Name), path);
    QCOMPARE(accessible->text(QAccessible::Description), path);
    // Compared in escaped form, because a tooltip may be read as rich text, where a character such
    // as & or < in a path would be taken for markup.
    QVERIFY(panel->toolTip().contains(path.toHtmlEscaped()));
    // Wide enough, the path as it stands.
    w.form->resize(2000, w.form->height());
    QApplication::processEvents();
    // The width granted and the font differ between platforms, so the full text is asked for just
    // where it fits.
    if (panel->contentsRect().width() > panel->fontMetrics().horizontalAdvance(path))
        QCOMPARE(panel->shownText(), path);
}

QTEST_MAIN(KeysAndSpeechTest)
#include "KeysAndSpeechTest.moc"
