// The main window with a fake player: its layout and initial state, the commands, the open
// dialog, the wiring of every event to the exercise, and errors shown and survived; how it
// fares on a learner's desktop: long and odd paths, keyboard layouts, palettes, pixel ratios,
// Qt's own texts in Russian, and a machine without a sound device.

#include "ui/Unit1.h"
#include "resources/Resources.h"
#include "tests/ui/FakePlayerWindow.h"
#include "tests/ui/ModalBox.h"
#include "tests/ui/NativeKeys.h"
#include "ui/Colours.h"
#include "ui/ErrorDisplay.h"
#include "ui/NoSettings.h"
#include "ui/OpenFileDialog.h"
#include "ui/Translations.h"

#include <QAbstractFileIconProvider>
#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QtGui/private/qhighdpiscaling_p.h>

#include <memory>

using sulmarix::TForm1;
using sulmarix::test::BoxSeen;
using sulmarix::test::ModalWatcher;
using sulmarix::test::PressNativeKey;
using sulmarix::test::RecordAndClose;
using Window = sulmarix::test::FakePlayerWindow;

namespace {

// Gives a window on the fake player, left hidden unless asked for. Hidden is enough for tests that
// read properties or call a handler directly; tests of focus, key presses, layout or painting pass
// true and then wait for the window where they depend on it.
Window MakeWindow(bool show = false)
{
    return Window(show ? Window::Shown::Yes : Window::Shown::No);
}

// Brings pixmaps to one pixel format, because two images of different formats compare as unequal
// even where they look the same. The format keeps the alpha channel, which artwork() reads to tell
// a drawn picture from a blank one.
QImage Normalized(const QPixmap &pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// What a tooltip shows, read as Qt reads it.
QString ShownToolTip(const QString &toolTip)
{
    // Follows the two readings a tooltip can get. A path put there raw and holding bold tags would
    // count as rich text and lose its tags here, so comparing this result with the path shows
    // whether the window escaped it.
    QTextDocument document;
    if (Qt::mightBeRichText(toolTip))
        document.setHtml(toolTip);
    else
        document.setPlainText(toolTip);
    // Gives the text as a reader would see it: tags gone and entities turned back into their
    // characters.
    return document.toPlainText();
}

// A text and the background it is drawn on.
struct TextOnBackground
{
    // The widget's or action's object name, used to say in a failure message which text is
    // unreadable.
    QString what;
    QColor text;
    QColor background;
};

// Every text of the window drawn on a background the window fixes, with its colours.
QList<TextOnBackground> TextsOnFixedBackgrounds(const Window &w)
{
    // Colours are read from the widgets' palettes, not from painted pixels. The list comes to 13
    // entries: six labels, three read-only edits, the help, the status panel and two tool bar
    // buttons. readableOnFixedBackgrounds() checks that number, so a text added here needs its
    // count raised there.
    QList<TextOnBackground> texts;
    // The form's own background, taken as what lies behind the status panel and the tool bar's
    // buttons.
    const QColor face = w.form->palette().color(QPalette::Window);
    auto *panel = w.child<QWidget>("Panel1");
    for (QLabel *label : panel->findChildren<QLabel *>()) {
        // The picture is a QLabel too, but it shows no text, so it is left out; the six captions
        // remain.
        if (label->objectName() != QStringLiteral("ImageOrlund"))
            texts.append({label->objectName(), label->palette().color(QPalette::WindowText),
                          panel->palette().color(QPalette::Window)});
    }
    // The edits whose field colour the window sets itself. The three settings' edits keep the
    // palette's own field colours and so do not belong in this list.
    for (const char *name : {"EditSoundFileDuration", "EditRightScore", "EditWrongScore"}) {
        const QPalette palette = w.edit(name)->palette();
        // An edit draws Text on Base, where a label draws WindowText on the Window colour behind
        // it. A palette may suit one pair and not the other, so the roles must not be mixed up.
        texts.append({QString::fromLatin1(name), palette.color(QPalette::Text),
                      palette.color(QPalette::Base)});
    }
    const QPalette help = w.child<QTextEdit>("RichEditHelp")->palette();
    texts.append({QStringLiteral("RichEditHelp"), help.color(QPalette::Text),
                  help.color(QPalette::Base)});
    texts.append({QStringLiteral("StatusPanel"),
                  w.child<QLabel>("StatusPanel")->palette().color(QPalette::WindowText), face});
    auto *toolBar = w.child<QToolBar>("ActionToolBar1");
    // An action has no palette of its own; the colour comes from the button the tool bar made for
    // it.
    for (QAction *action : toolBar->actions())
        texts.append({action->objectName(),
                      toolBar->widgetForAction(action)->palette().color(QPalette::ButtonText),
                      face});
    return texts;
}

// The palette Fusion brings itself, whatever style and palette the application has now, so that
// the rows built on it do not depend on the desktop.
QPalette FusionPalette()
{
    // The factory hands the style over to its caller, hence the owning pointer. The palette is
    // returned by value and outlives the style.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion->standardPalette();
}

QPalette DarkPalette()
{
    // This constructor takes the button and the window colour and works out the other roles from
    // them. The calls below then replace the roles that matter; without a colour group given, each
    // sets the active, inactive and disabled colour alike.
    QPalette dark(QColor(53, 53, 53), QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(42, 42, 42));
    dark.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::BrightText, Qt::red);
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    return dark;
}

// Fields and labels differ on purpose here: yellow for Text, white for WindowText and ButtonText.
// White suits this black background but not the window's light panel, where contrastRatio_data()
// puts it at 1.62 : 1.
QPalette HighContrastPalette()
{
    QPalette contrast(Qt::black, Qt::black);
    contrast.setColor(QPalette::WindowText, Qt::white);
    contrast.setColor(QPalette::Base, Qt::black);
    contrast.setColor(QPalette::Text, Qt::yellow);
    contrast.setColor(QPalette::ButtonText, Qt::white);
    contrast.setColor(QPalette::Highlight, Qt::cyan);
    contrast.setColor(QPalette::HighlightedText, Qt::black);
    return contrast;
}

// A palette whose edit text suits its white fields but not its dark button face.
QPalette DarkButtonsPalette()
{
    // Starts from Fusion for its white fields and the dark text that goes with them. A read-only
    // edit has the button face as its field, so that same text would be dark on (40, 40, 60)
    // there.
    QPalette palette = FusionPalette();
    palette.setColor(QPalette::Button, QColor(40, 40, 60));
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Window, QColor(40, 40, 60));
    // Dark on dark as well: (20, 20, 20) on the window colour above comes to about 1.3 : 1, far
    // below the 4.5 the test asks for, so a window that took WindowText as it is would fail on its
    // status panel.
    palette.setColor(QPalette::WindowText, QColor(20, 20, 20));
    return palette;
}

// The application palette for one test, put back afterwards.
class PaletteForTest
{
public:
    // Saves the palette at construction and changes nothing itself. QVERIFY and QCOMPARE leave the
    // test function at a failure, so the restoring has to sit in a destructor to happen then too.
    PaletteForTest()
        : saved_(QApplication::palette())
    { }
    ~PaletteForTest() { QApplication::setPalette(saved_); }
    // A copy would put the palette back at its own end, while the test might still be using the
    // other one.
    PaletteForTest(const PaletteForTest &) = delete;
    PaletteForTest &operator=(const PaletteForTest &) = delete;

private:
    QPalette saved_;
};

// The screen's scale factor for one test, put back afterwards.
class ScreenFactorForTest
{
public:
    // Does not set the factor, nor note the one in force: the test sets it, and the destructor
    // goes back to 1. It therefore relies on the screen having factor 1 when the test begins.
    explicit ScreenFactorForTest(QScreen *screen)
        : screen_(screen)
    { }
    // The application's screen outlives a test, so a factor left behind would change geometry and
    // pixel counts in the tests that run later.
    ~ScreenFactorForTest() { QHighDpiScaling::setScreenFactor(screen_, 1); }
    ScreenFactorForTest(const ScreenFactorForTest &) = delete;
    ScreenFactorForTest &operator=(const ScreenFactorForTest &) = delete;

private:
    // Not owned; the screen must still exist when the destructor runs.
    QScreen *screen_;
};

} // namespace

// Qt Test runs the private slots in the order declared, initTestCase() first, and calls a test
// once for each row its _data() partner adds. A test that needs a window makes its own, so scores,
// paths and player calls do not carry over. What belongs to the whole application, the palette and
// the screen's factor, is put back by the two guards above.
class Unit1Test : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void windowSettings();
    void placedWithinScreen_data();
    void placedWithinScreen();
    void placeWithin_data();
    void placeWithin();
    void accessibleTexts();
    void controls_data();
    void controls();
    void colours();
    void helpText_data();
    void helpText();
    void helpTextEditableOverPanel();
    void picture();
    void artwork();
    void tabOrder();
    void buddies_data();
    void buddies();
    void actions_data();
    void actions();

    void timerAdapterKeepsRhythm();
    void openReachesCore();
    void startTickFoundStopReachCore();
    void ctrlOOpensDialog_data();
    void ctrlOOpensDialog();
    void dialogSettings();
    void dialogAllFilesShowsEveryName();
    void dialogTypesFilesByNameAlone();
    void dialogTypedNameAndMemory();
    void exitClosesWindow();

    void openErrorShownAndSurvived_data();
    void openErrorShownAndSurvived();
    void ticksGoOnWhileBoxIsOpen();

    void statusPanelShowsPathAsItStands_data();
    void statusPanelShowsPathAsItStands();
    void hintsStayOutOfStatusBar();
    void ctrlOInEveryLayout_data();
    void ctrlOInEveryLayout();
    void contrastRatio_data();
    void contrastRatio();
    void readableOnFixedBackgrounds_data();
    void readableOnFixedBackgrounds();
    void pictureAtPixelRatio_data();
    void pictureAtPixelRatio();
    void russianDialogAndBox();
    void noSoundDeviceNotice_data();
    void noSoundDeviceNotice();
};

// Runs once before the other slots; if a check in it fails, Qt Test does not run the rest.
void Unit1Test::initTestCase()
{
    sulmarix::InitResources();
    sulmarix::KeepNothingBetweenRuns(); // no dialog state from the user's own runs
    // Checked, since many expected texts below are Russian and would otherwise fail one by one
    // with a less telling message.
    QVERIFY(sulmarix::InstallTranslations(*qApp));
}

void Unit1Test::windowSettings()
{
    // Shown and exposed before anything is measured, because the tool bar, the panel and the
    // status bar get their final places only when the window is laid out.
    Window w = MakeWindow(true);
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    TForm1 &form = *w.form;
    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.windowTitle(), QStringLiteral("SULMARIX"));
    QCOMPARE(form.pos(), QPoint(192, 114));
    QCOMPARE(form.size(), QSize(492, 446));
    QCOMPARE(form.font().pixelSize(), 11);
    // families() lists what was asked for, not the face the system found, so this holds on
    // machines without that font.
    QCOMPARE(form.font().families().value(0), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form.font().families().size(), 3); // the last is the system's sans-serif
    QCOMPARE(form.font().styleHint(), QFont::SansSerif);

    auto *toolBar = w.child<QToolBar>("ActionToolBar1");
    auto *statusBar = w.child<QStatusBar>("StatusBar1");
    auto *panel = w.child<QWidget>("Panel1");
    QVERIFY(toolBar && statusBar && panel);
    QCOMPARE(toolBar->geometry(), QRect(0, 0, 492, 26));
    QCOMPARE(statusBar->geometry(), QRect(0, 446 - 19, 492, 19));
    // The panel takes what the two bars leave: 446 - 26 - 19 = 401 pixels high, starting at 26.
    // The three strips fill the window without a gap. The position is mapped to the form so that
    // it does not depend on which widget is the panel's parent.
    QCOMPARE(QRect(panel->mapTo(&form, QPoint(0, 0)), panel->size()),
             QRect(0, 26, 492, 446 - 26 - 19));
    QVERIFY(!toolBar->isMovable());
    QCOMPARE(toolBar->layout()->spacing(), 0);

    // One panel spanning the bar.
    QCOMPARE(w.status(), QStringLiteral("Откройте звуковой файл!"));
    auto *statusPanel = w.child<QLabel>("StatusPanel");
    QCOMPARE(statusPanel->parentWidget(), statusBar);
    // A lower bound is enough to show that the panel spans the 492-pixel bar, and leaves some room
    // for the margins a style may add.
    QVERIFY(statusPanel->width() > 400);
}

void Unit1Test::placedWithinScreen_data()
{
    // The offscreen screen is 800 x 800 pixels; at a scale its logical size shrinks. Room is
    // kept for a frame of 8 x 34 around the window's 492 x 446.
    QTest::addColumn<qreal>("scale");
    // The corner is that of the frame and the size is that of the window inside it, as pos() and
    // size() give them.
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("100 %: the fixed position") << qreal(1) << QRect(192, 114, 492, 446);
    // With its frame the window takes 492 + 8 = 500 by 446 + 34 = 480. At 800 / 1.25 = 640 the
    // right edge would lie at 192 + 500 = 692, so x becomes 140; the bottom edge at 114 + 480 =
    // 594 still fits and y stays. At 150 % the bottom edge, 594, passes 533 too, which gives (33,
    // 53).
    QTest::newRow("125 %: 640 x 640, moved left") << 1.25 << QRect(640 - 500, 114, 492, 446);
    QTest::newRow("150 %: 533 x 533, moved left and up")
            << 1.5 << QRect(533 - 500, 533 - 480, 492, 446);
    // Neither 500 nor 480 fits into 400, so the window goes to the corner and shrinks; what
    // remains inside the frame is 392 x 366.
    QTest::newRow("200 %: 400 x 400, smaller than the window")
            << qreal(2) << QRect(0, 0, 400 - 8, 400 - 34);
}

void Unit1Test::placedWithinScreen()
{
    QFETCH(qreal, scale);
    QFETCH(QRect, geometry);
    QScreen *screen = QGuiApplication::primaryScreen();
    // Declared before the window, so it is destroyed after it: the factor returns to 1 when the
    // window is gone.
    ScreenFactorForTest restore(screen);
    // Comes before the window is made, so that the window finds the shrunken screen when it
    // chooses its place. QHighDpiScaling belongs to Qt's private headers and may change with a Qt
    // update.
    QHighDpiScaling::setScreenFactor(screen, scale);
    Window w = MakeWindow(true);
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QCOMPARE(QRect(w.form->pos(), w.form->size()), geometry);
    // Checked with the frame the platform really gave, besides the 8 x 34 the expected geometry
    // reckons with.
    QVERIFY(screen->availableGeometry().contains(w.form->frameGeometry()));
}

// Tests the placing as plain arithmetic on rectangles, which reaches cases the one offscreen
// screen cannot show: a second screen, a panel at the top, no screen.
void Unit1Test::placeWithin_data()
{
    QTest::addColumn<QRect>("wanted");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("placed");
    // The window with its frame, 492 + 8 by 446 + 34. In the row under a panel the area is 640 x
    // 423 from y = 27: x becomes 640 - 500 = 140, and as 480 is more than 423 the height is cut to
    // 423 and the top set to 27.
    const QRect window(192, 114, 500, 480);
    QTest::newRow("fits where it is") << window << QRect(0, 0, 1280, 900) << window;
    // 1280 x 900 at 200 %, below a 27-pixel panel at the top.
    QTest::newRow("200 % of 1280 x 900 under a panel")
            << window << QRect(0, 27, 640, 423) << QRect(140, 27, 500, 423);
    // 192 lies left of this screen, so x moves to its left edge at 1920. Vertically 114 + 480 =
    // 594 fits into 768, and y is kept.
    QTest::newRow("a screen to the right of another")
            << window << QRect(1920, 0, 1024, 768) << QRect(1920, 114, 500, 480);
    // Moved back just as far as needed: 1024 - 400 = 624 and 768 - 300 = 468. The size stays,
    // since it fits.
    QTest::newRow("off the bottom right only")
            << QRect(700, 500, 400, 300) << QRect(0, 0, 1024, 768) << QRect(624, 468, 400, 300);
    // Here the near edges count: the area begins at (10, 30), not at the origin, and the rectangle
    // is moved to that corner.
    QTest::newRow("left of and above the area")
            << QRect(-50, -20, 400, 300) << QRect(10, 30, 1024, 768) << QRect(10, 30, 400, 300);
    // An empty area must leave the rectangle alone; clamping to it would shrink the window to
    // nothing.
    QTest::newRow("no screen known") << window << QRect() << window;
}

void Unit1Test::placeWithin()
{
    QFETCH(QRect, wanted);
    QFETCH(QRect, available);
    QFETCH(QRect, placed);
    QCOMPARE(sulmarix::PlaceWithin(wanted, available), placed);
}

void Unit1Test::accessibleTexts()
{
    Window w = MakeWindow(true);
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    // Asks as a screen reader would, through the accessible interface, instead of reading the
    // widget's properties.
    const auto text = [&w](const char *name, QAccessible::Text which) {
        QAccessibleInterface *accessible =
                QAccessible::queryAccessibleInterface(w.child<QWidget>(name));
        // The interface is null for a widget that has none. A text in its place makes the
        // comparison fail with a readable message instead of crashing the test.
        return accessible ? accessible->text(which) : QStringLiteral("(not accessible)");
    };
    QCOMPARE(text("Panel1", QAccessible::Name), QStringLiteral("Упражнение"));
    QCOMPARE(text("ImageOrlund", QAccessible::Name), QStringLiteral("Картинка"));
    // The status bar's panel is described by what it shows, as plain text: a path with markup
    // characters stays as it is, no tags of the tooltip around it.
    QCOMPARE(text("StatusPanel", QAccessible::Description),
             QStringLiteral("Откройте звуковой файл!"));
    // No such file is needed: the fake player stands behind the window. The tags and the ampersand
    // are there to be changed by any step that treats the path as markup.
    const QString path = QStringLiteral("/home/learner/<b>урок</b> & 1.mp3");
    w.form->FileOpen1Accept(path);
    QCOMPARE(w.status(), path);
    QCOMPARE(text("StatusPanel", QAccessible::Description), path);
}

void Unit1Test::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // Relative to Panel1, which controls() requires as the parent. In the window's coordinates the
    // same widgets lie 26 pixels lower, below the tool bar.
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<bool>("enabled");
    // Looked at for the line edits alone; the rows of labels and buttons hold false to fill the
    // column.
    QTest::addColumn<bool>("readOnly");
    // Whether the focus policy includes Tab, not whether Tab gets there now. The buttons have true
    // although they start out disabled.
    QTest::addColumn<bool>("tabStop");

    QTest::newRow("LabelSoundFileDuration")
            << "LabelSoundFileDuration"
            << "Время звучания файла:" << QRect(8, 40, 120, 13) << true << false << false;
    QTest::newRow("LabelLongSoundDuration")
            << "LabelLongSoundDuration"
            << "Длинный фрагмент:" << QRect(24, 72, 103, 13) << true << false << false;
    QTest::newRow("LabelShortSoundDuration")
            << "LabelShortSoundDuration"
            << "Короткий фрагмент:" << QRect(24, 104, 104, 13) << true << false << false;
    QTest::newRow("LabelNumberOfTrials")
            << "LabelNumberOfTrials"
            << "Количество повторов:" << QRect(16, 136, 112, 13) << true << false << false;
    QTest::newRow("LabelRightScore")
            << "LabelRightScore"
            << "Верно:" << QRect(344, 48, 34, 13) << true << false << false;
    QTest::newRow("LabelWrongScore")
            << "LabelWrongScore"
            << "Ошибочно:" << QRect(344, 104, 54, 13) << true << false << false;
    // The dashes stand until a file has been opened; after a failed open they are still there, as
    // openErrorShownAndSurvived() checks.
    QTest::newRow("EditSoundFileDuration")
            << "EditSoundFileDuration"
            << "----" << QRect(128, 40, 80, 21) << true << true << false;
    // The default settings 15, 3 and 3 are what a run starts with if nothing is typed;
    // startTickFoundStopReachCore() finds the 15 again in the exercise's state.
    QTest::newRow("EditLongSoundDuration")
            << "EditLongSoundDuration"
            << "15" << QRect(128, 72, 80, 21) << true << false << true;
    QTest::newRow("EditShortSoundDuration")
            << "EditShortSoundDuration"
            << "3" << QRect(128, 104, 80, 21) << true << false << true;
    QTest::newRow("EditNumberOfTrials") << "EditNumberOfTrials"
                                        << "3" << QRect(128, 136, 80, 21) << true << false << true;
    QTest::newRow("EditRightScore") << "EditRightScore"
                                    << "0" << QRect(344, 72, 80, 21) << true << true << false;
    QTest::newRow("EditWrongScore") << "EditWrongScore"
                                    << "0" << QRect(344, 128, 80, 21) << true << true << false;
    // The three buttons start disabled, since there is no file to play yet.
    QTest::newRow("ButtonStart") << "ButtonStart"
                                 << "Старт" << QRect(16, 184, 80, 25) << false << false << true;
    QTest::newRow("ButtonStop") << "ButtonStop"
                                << "Стоп" << QRect(128, 184, 80, 25) << false << false << true;
    QTest::newRow("ButtonFound") << "ButtonFound"
                                 << "НАЙДЕНО!" << QRect(344, 184, 80, 25) << false << false << true;
}

void Unit1Test::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, geometry);
    QFETCH(bool, enabled);
    QFETCH(bool, readOnly);
    QFETCH(bool, tabStop);

    Window w = MakeWindow(true);
    // Looked up as a plain QWidget because the rows name labels, edits and buttons; the casts
    // below then find the real type and choose the checks for it.
    auto *widget = w.form->findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget()->objectName(), QStringLiteral("Panel1"));
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(widget->isEnabled(), enabled);
    QVERIFY(widget->isVisible());
    // Tests the Tab bit alone. Qt::StrongFocus contains it and Qt::ClickFocus does not, so a
    // read-only edit that takes the focus by mouse still counts as no tab stop.
    QCOMPARE(bool(widget->focusPolicy() & Qt::TabFocus), tabStop);
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        QCOMPARE(label->text(), text);
        // The whole text shows, whichever face stood in for the window's font.
        QVERIFY(label->fontMetrics().horizontalAdvance(text) <= label->width());
    } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        QCOMPARE(edit->text(), text);
        QCOMPARE(edit->isReadOnly(), readOnly);
        if (readOnly) // still reachable with the mouse, e.g. to copy a score
            QCOMPARE(edit->focusPolicy(), Qt::ClickFocus);
    } else {
        auto *button = qobject_cast<QPushButton *>(widget);
        // What is neither a label nor a line edit has to be a push button; a widget of another
        // type fails here instead of passing unchecked.
        QVERIFY(button);
        QCOMPARE(button->text(), text);
    }
}

void Unit1Test::colours()
{
    Window w = MakeWindow();
    const QColor inactiveCaption(191, 205, 219);
    const QColor buttonFace = w.form->palette().color(QPalette::Button);
    // The form's background follows the palette's button colour, not its window colour. With a
    // palette where the two differ, this is what the text on the tool bar and the status panel has
    // to be readable on.
    QCOMPARE(w.form->palette().color(QPalette::Window), buttonFace);
    auto *panel = w.child<QWidget>("Panel1");
    QCOMPARE(panel->palette().color(QPalette::Window), inactiveCaption);
    // A plain child widget paints its palette's Window colour only with this switched on. Without
    // it the colour above would still compare as equal while the panel showed the form's
    // background.
    QVERIFY(panel->autoFillBackground());
    auto *help = w.child<QTextEdit>("RichEditHelp");
    QCOMPARE(help->palette().color(QPalette::Base), inactiveCaption);
    for (const char *name : {"EditSoundFileDuration", "EditRightScore", "EditWrongScore"})
        QCOMPARE(w.edit(name)->palette().color(QPalette::Base), buttonFace);
    // Compared with the application's palette, not with a fixed colour: the settings' edits are
    // ordinary fields and follow the desktop.
    QCOMPARE(w.edit("EditLongSoundDuration")->palette().color(QPalette::Base),
             QApplication::palette().color(QPalette::Base));
}

void Unit1Test::helpText_data()
{
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("text");
    // The blank at the end belongs to the expected text. A sentence that goes on in the next line
    // keeps it, so that the words do not run together when the lines are joined.
    QTest::newRow("2") << 2
                       << "чтобы помочь изучающим иностранный язык. Данное упражнение улучшает ";
    QTest::newRow("3") << 3
                       << "восприятие устной речи. Необходимо найти короткий звуковой фрагмент в ";
    QTest::newRow("4") << 4 << "длинном.";
    QTest::newRow("5") << 5 << "1. Откройте звуковой файл с иностранной речью.";
    QTest::newRow("6") << 6 << "2. Нажмите на кнопку \"Старт\".";
    QTest::newRow("7") << 7 << "3. Запомните звук, который вы слышите при появлении картинки.";
    QTest::newRow("8") << 8
                       << "4. Найдите этот звук после исчезновения картинки и нажмите на кнопку ";
    QTest::newRow("9") << 9 << "\"НАЙДЕНО!\".";
    QTest::newRow("10") << 10
                        << "Вы можете изменить продолжительность короткого и длинного фрагментов, ";
    QTest::newRow("11") << 11 << "нажав на кнопку \"Стоп\".";
}

void Unit1Test::helpText()
{
    QFETCH(int, line);
    QFETCH(QString, text);
    Window w = MakeWindow();
    // Splits at the line breaks stored in the text. Rows made by wrapping would not show here, so
    // the 11 lines are breaks of the text itself.
    const QStringList lines = w.child<QTextEdit>("RichEditHelp")->toPlainText().split(u'\n');
    QCOMPARE(lines.size(), 11);
    QCOMPARE(lines.at(line - 1), text);

    // Line 1 names the program and its laboratory and leads into line 2.
    const QString &first = lines.at(0);
    QVERIFY(first.contains(QStringLiteral("sulmarix")));
    QVERIFY(first.contains(QStringLiteral("лаборатори")));
    QVERIFY(first.endsWith(QStringLiteral(", ")));
}

void Unit1Test::helpTextEditableOverPanel()
{
    Window w = MakeWindow(true);
    // Waits until the window is active, not just exposed, because a widget has the keyboard focus
    // only in the active window, and hasFocus() is checked below.
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    auto *help = w.child<QTextEdit>("RichEditHelp");
    // Each line of the help fits on one row, so the whole text shows without a scroll bar.
    QVERIFY(help->document()->documentLayout()->documentSize().height()
            <= help->viewport()->height());
    QVERIFY(!help->verticalScrollBar()->isVisible());
    QCOMPARE(QRect(help->mapTo(w.form.get(), QPoint(0, 0)), help->size()),
             QRect(16, 248, 409, 169));
    QCOMPARE(help->frameShape(), QFrame::NoFrame);
    // The click is what brings the focus. This keeps the help out of the Tab order that tabOrder()
    // checks, while a learner can still type in it.
    QCOMPARE(help->focusPolicy(), Qt::ClickFocus);
    QVERIFY(!help->isReadOnly());
    // It is drawn over the panel: the panel is its background, not its cover.
    QWidget *atCentre = w.form->childAt(help->mapTo(w.form.get(), help->rect().center()));
    // childAt() gives the innermost widget at the point, which for a text edit is normally its
    // viewport. Both the edit and a widget inside it are therefore accepted; the panel would mean
    // that it covers the help.
    QVERIFY(atCentre && (atCentre == help || help->isAncestorOf(atCentre)));

    // The learner may type in it.
    QTest::mouseClick(help->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(help->hasFocus());
    // The click put the cursor near the top left corner. It is moved to the end so that the typed
    // words land where endsWith() looks for them.
    help->moveCursor(QTextCursor::End);
    QTest::keyClicks(help, QStringLiteral("my note"));
    QVERIFY(help->toPlainText().endsWith(QStringLiteral("my note")));
}

void Unit1Test::picture()
{
    Window w = MakeWindow(true);
    auto *image = w.child<QLabel>("ImageOrlund");
    QVERIFY(image);
    QCOMPARE(image->geometry(), QRect(240, 73, 80, 128));
    // The space is reserved from the start, but the picture is hidden until a cue.
    QVERIFY(!image->isVisible());
    // Hidden, it is not decoded yet: the start does without the picture and its image plugins.
    QVERIFY(image->pixmap().isNull());
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    w.form->setPictureVisible(true);
    // repaint() paints before it returns, where update() would wait for the event loop, so a
    // picture decoded for painting is there at the next line.
    image->repaint();
    // Scaled down with its proportions kept: 427 x 655 into 80 x 128 gives 80 x 122.
    QCOMPARE(image->pixmap().size(), QSize(80, 122));
    // The width is what limits the scaling: 655 x 80 / 427 is 122.7, cut to 122, while the full
    // height of 128 would need more than 80 pixels of width. The six rows to spare stay below the
    // picture.
    QCOMPARE(image->alignment(), Qt::AlignLeft | Qt::AlignTop);
}

void Unit1Test::artwork()
{
    // A reader is used because it tells the format the data is stored in; a QImage loaded from the
    // same path would not.
    QImageReader cue(sulmarix::CuePicturePath);
    QCOMPARE(cue.format(), QByteArray("jpeg"));
    const QImage picture = cue.read();
    QCOMPARE(picture.size(), QSize(427, 655));
    QVERIFY(!picture.isGrayscale());

    const QImage icon(sulmarix::WindowIconPath);
    QCOMPARE(icon.size(), QSize(32, 32));
    // The icon has a colour table, held to 16 entries by the next check.
    QCOMPARE(icon.format(), QImage::Format_Indexed8);
    QVERIFY(icon.colorCount() <= 16);
    Window w = MakeWindow();
    QVERIFY(!w.form->windowIcon().isNull());

    // The order matters: actions_data() refers to these pictures by index, 0 for open and 1 for
    // exit.
    const QList<QPixmap> &images = w.form->imageList();
    // One for each command on the toolbar: open and exit.
    QCOMPARE(images.size(), 2);
    for (const QPixmap &image : images)
        QCOMPARE(image.size(), QSize(16, 16));
    // Every picture is drawn, and no two are the same.
    for (qsizetype i = 0; i < images.size(); ++i) {
        // In one format, so that the comparison of two pictures below is about their pixels.
        const QImage a = Normalized(images[i]);
        // One pixel that is not fully transparent is enough, and both loops stop there. A picture
        // without one would leave its command with a blank icon.
        bool drawn = false;
        for (int y = 0; y < 16 && !drawn; ++y)
            for (int x = 0; x < 16 && !drawn; ++x)
                drawn = qAlpha(a.pixel(x, y)) != 0;
        QVERIFY2(drawn, qPrintable(QString::number(i)));
        // Starting after i compares each pair once and no picture with itself.
        for (qsizetype j = i + 1; j < images.size(); ++j)
            QVERIFY2(a != Normalized(images[j]), qPrintable(QStringLiteral("%1 %2").arg(i).arg(j)));
    }
}

void Unit1Test::tabOrder()
{
    Window w = MakeWindow(true);
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    // Gives the names of the widgets that hold the focus in turn, beginning with the long
    // fragment's edit. The name is noted before Tab is pressed, so the starting widget is the
    // first in the list. It needs the active window, as there is no focus widget to press the key
    // on otherwise.
    const auto chain = [&w](int length) {
        QStringList names;
        w.edit("EditLongSoundDuration")->setFocus();
        for (int i = 0; i < length; ++i) {
            names << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return names;
    };
    // No file: the buttons are disabled and skipped; read-only edits and the help never come;
    // the tool bar's Open and Exit come last.
    QCOMPARE(chain(7), QStringList({"EditLongSoundDuration", "EditShortSoundDuration",
                                    "EditNumberOfTrials", "FileOpen1Button", "FileExit1Button",
                                    "EditLongSoundDuration", "EditShortSoundDuration"}));
    // Enabled by hand, because opening a file enables Start but not Stop and starting a run turns
    // that round. Five stops become eight, and the ninth name shows that the chain closes where it
    // began.
    for (const char *name : {"ButtonStart", "ButtonStop", "ButtonFound"})
        w.button(name)->setEnabled(true);
    QCOMPARE(chain(9),
             QStringList({"EditLongSoundDuration", "EditShortSoundDuration", "EditNumberOfTrials",
                          "ButtonStart", "ButtonStop", "ButtonFound", "FileOpen1Button",
                          "FileExit1Button", "EditLongSoundDuration"}));
}

void Unit1Test::buddies_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("label");
    QTest::newRow("duration") << "EditSoundFileDuration"
                              << "LabelSoundFileDuration";
    QTest::newRow("long") << "EditLongSoundDuration"
                          << "LabelLongSoundDuration";
    QTest::newRow("short") << "EditShortSoundDuration"
                           << "LabelShortSoundDuration";
    QTest::newRow("trials") << "EditNumberOfTrials"
                            << "LabelNumberOfTrials";
    QTest::newRow("right") << "EditRightScore"
                           << "LabelRightScore";
    QTest::newRow("wrong") << "EditWrongScore"
                           << "LabelWrongScore";
}

void Unit1Test::buddies()
{
    QFETCH(QString, edit);
    QFETCH(QString, label);
    Window w = MakeWindow();
    auto *editWidget = w.form->findChild<QLineEdit *>(edit);
    auto *labelWidget = w.form->findChild<QLabel *>(label);
    QVERIFY(editWidget && labelWidget);
    // The buddy is also what gives the edit its accessible name: the label's text, read back
    // below. An edit without it would be announced by a screen reader without saying what it
    // holds.
    QCOMPARE(labelWidget->buddy(), editWidget);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(editWidget);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), labelWidget->text());
}

void Unit1Test::actions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    // The button's caption is kept apart from the action's own: the action stays English, the
    // learner reads the Russian text on the tool bar.
    QTest::addColumn<QString>("toolBarCaption");
    QTest::addColumn<QString>("shortHint");
    QTest::addColumn<QString>("longHint");
    QTest::addColumn<QKeySequence>("shortcut");
    // The index into the form's image list, which in these two rows is the position on the tool
    // bar as well.
    QTest::addColumn<int>("image");
    QTest::newRow("FileOpen1") << "FileOpen1"
                               << "&Open..."
                               << "&Открыть..."
                               << "Open"
                               << "Opens an existing file" << QKeySequence(Qt::CTRL | Qt::Key_O)
                               << 0;
    QTest::newRow("FileExit1") << "FileExit1"
                               << "E&xit"
                               << "&Выход"
                               << "Exit"
                               << "Quits the application" << QKeySequence() << 1;
}

void Unit1Test::actions()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, toolBarCaption);
    QFETCH(QString, shortHint);
    QFETCH(QString, longHint);
    QFETCH(QKeySequence, shortcut);
    QFETCH(int, image);

    Window w = MakeWindow(true);
    auto *action = w.form->findChild<QAction *>(name);
    QVERIFY(action);
    QCOMPARE(action->text(), caption);
    QCOMPARE(action->property("category").toString(), QStringLiteral("File"));
    QCOMPARE(action->toolTip(), shortHint);
    QCOMPARE(action->statusTip(), longHint);
    QCOMPARE(action->shortcut(), shortcut);
    // Both sides are normalized, since a picture that went through an icon may come back in
    // another format.
    QCOMPARE(Normalized(action->icon().pixmap(16, 16)), Normalized(w.form->imageList().at(image)));

    auto *toolBar = w.child<QToolBar>("ActionToolBar1");
    const int position = int(toolBar->actions().indexOf(action));
    QCOMPARE(position, name == QStringLiteral("FileOpen1") ? 0 : 1);
    QCOMPARE(toolBar->actions().size(), 2);
    auto *item = qobject_cast<QToolButton *>(toolBar->widgetForAction(action));
    QVERIFY(item);
    QCOMPARE(item->text(), toolBarCaption);
    QCOMPARE(item->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    QCOMPARE(item->iconSize(), QSize(16, 16));
    QCOMPARE(item->toolTip(), shortHint);

    // The long hint is kept with the action but never shown: the status bar keeps its panel.
    QSignalSpy changed(w.child<QStatusBar>("StatusBar1"), &QStatusBar::messageChanged);
    // Asks for the action's status tip as pointing at its button would. By Qt's default a main
    // window answers by showing it as a message in the status bar, which would hide the panel with
    // the path.
    action->showStatusText(item);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(w.status(), QStringLiteral("Откройте звуковой файл!"));
}

void Unit1Test::timerAdapterKeepsRhythm()
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1000);
    // Works on the timer given to it, so the effect of each call is read from the timer itself.
    sulmarix::Timer1Adapter adapter(timer);
    adapter.setEnabled(true);
    QVERIFY(timer.isActive());
    QTest::qWait(400);
    // At most 600 of the 1000 ms are left after the wait. A restart would bring it back to about
    // 1000, which is what the comparison after the repeated calls looks for.
    const int before = timer.remainingTime();
    QVERIFY(before <= 600);
    // Switched on again with the same interval: no restart, the next tick stays where it was.
    adapter.setEnabled(true);
    // QTimer begins its interval anew when it is started or given an interval while running, even
    // the same one. The adapter therefore has to leave out calls that change nothing, or ticks
    // would come late.
    adapter.setInterval(1000);
    QVERIFY(timer.remainingTime() <= before);
    // A different interval does have to get through to the timer.
    adapter.setInterval(2000);
    QCOMPARE(timer.interval(), 2000);
    adapter.setEnabled(false);
    QVERIFY(!timer.isActive());
    // Switching off twice must be as harmless as once.
    adapter.setEnabled(false);
    QVERIFY(!timer.isActive());
}

void Unit1Test::openReachesCore()
{
    Window w = MakeWindow();
    const QString path = QStringLiteral("/музыка/урок 1.mp3");
    w.form->FileOpen1Accept(path);
    // The path crosses from QString to std::string and back. The Cyrillic letters and the blank
    // show that it is UTF-8 on the way and not cut or replaced.
    QCOMPARE(QString::fromStdString(w.player->fileName), path);
    QVERIFY(w.player->isOpen);
    QCOMPARE(QString::fromStdString(w.state().SoundFileName), path);
    // The duration the fake player reports, in seconds. The state and the read-only edit must both
    // carry it.
    QCOMPARE(w.state().SoundFileDuration, 60);
    QCOMPARE(w.edit("EditSoundFileDuration")->text(), QStringLiteral("60"));
    QCOMPARE(w.status(), path);
    QVERIFY(w.button("ButtonStart")->isEnabled());
    QVERIFY(!w.button("ButtonStop")->isEnabled());
}

void Unit1Test::startTickFoundStopReachCore()
{
    Window w = MakeWindow(true);
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    w.form->FileOpen1Accept(QStringLiteral("lesson.mp3"));
    QTimer &timer = w.form->timer();
    // Qt's default, the coarse timer, may be off by about 5 %, or 50 ms in a second; the exercise
    // counts its seconds by these ticks.
    QCOMPARE(timer.timerType(), Qt::PreciseTimer);
    QVERIFY(!timer.isActive());

    QTest::mouseClick(w.button("ButtonStart"), Qt::LeftButton);
    QVERIFY(timer.isActive());
    QCOMPARE(timer.interval(), 1000);
    QCOMPARE(w.state().TrialNumber, 1);
    // Read from the edit when the run starts, so a change typed before Start counts. The edit is
    // disabled for the length of the run, as checked below.
    QCOMPARE(w.state().LongSoundDuration, 15);
    QVERIFY(!w.button("ButtonStart")->isEnabled());
    QVERIFY(w.button("ButtonStop")->isEnabled());
    QVERIFY(!w.edit("EditLongSoundDuration")->isEnabled());
    // The focus goes to FOUND at the start, so that the learner can answer with the space bar
    // without looking for the button.
    QCOMPARE(QApplication::focusWidget(), w.button("ButtonFound"));

    // A real tick runs the first second of the trial: the cue plays with the picture.
    auto *image = w.child<QLabel>("ImageOrlund");
    // Waits for the window's own timer instead of calling the handler, so the connection between
    // the two is tested as well. The tick is due after one second; five leave room for a busy
    // machine.
    QTRY_COMPARE_WITH_TIMEOUT(w.state().SecondInTrial, 1, 5000);
    QVERIFY(image->isVisible());
    QCOMPARE(w.player->calls.back(), std::string("play"));

    // Space presses FOUND: a press during the cue is wrong.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // The first press of the trial is remembered and scored at once, without waiting for the next
    // tick.
    QVERIFY(w.state().FoundPressed);
    QCOMPARE(w.state().WrongScore, 1);
    QCOMPARE(w.edit("EditWrongScore")->text(), QStringLiteral("1"));
    QTest::mouseClick(w.button("ButtonFound"), Qt::LeftButton);
    // A further press in the same trial counts again, so the score goes from 1 to 2. This also
    // tries the mouse after the keyboard.
    QCOMPARE(w.state().WrongScore, 2);

    // Stop undoes what the start did: the timer, the picture, the buttons and the settings go
    // back, and the player is told to stop last.
    QTest::mouseClick(w.button("ButtonStop"), Qt::LeftButton);
    QVERIFY(!timer.isActive());
    QVERIFY(!image->isVisible());
    QVERIFY(w.button("ButtonStart")->isEnabled());
    QVERIFY(!w.button("ButtonFound")->isEnabled());
    QVERIFY(w.edit("EditLongSoundDuration")->isEnabled());
    QCOMPARE(w.player->calls.back(), std::string("stop"));
}

void Unit1Test::ctrlOOpensDialog_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("no file") << false;
    QTest::newRow("during a run") << true;
}

void Unit1Test::ctrlOOpensDialog()
{
    QFETCH(bool, running);
    Window w = MakeWindow(true);
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    if (running) {
        w.form->FileOpen1Accept(QStringLiteral("lesson.mp3"));
        QTest::mouseClick(w.button("ButtonStart"), Qt::LeftButton);
    }
    // Noted before the key is pressed, to be compared after the dialog was cancelled. The number
    // of the player's calls shows a command of whatever kind that reached it in between.
    const QString status = w.status();
    const sulmarix::ExerciseState before = w.state();
    const std::size_t calls = w.player->calls.size();

    QString title;
    // Has to be in place before the key press: a modal dialog keeps the code that opened it
    // waiting until it is closed, and the watcher is what closes it.
    ModalWatcher<QFileDialog> watcher([&title](QFileDialog *dialog) {
        title = dialog->windowTitle();
        dialog->reject();
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
    QTRY_VERIFY(watcher.found());
    QCOMPARE(title, QStringLiteral("Откройте звуковой файл"));

    // Cancelled: nothing changed.
    QCOMPARE(w.status(), status);
    QCOMPARE(w.state().SoundFileName, before.SoundFileName);
    QCOMPARE(w.state().SoundFileDuration, before.SoundFileDuration);
    QCOMPARE(w.player->calls.size(), calls);
    // In the row during a run the exercise goes on behind the dialog; without a run, cancelling
    // must not start one.
    QCOMPARE(w.form->timer().isActive(), running);
}

void Unit1Test::dialogSettings()
{
    Window w = MakeWindow();
    QFileDialog &dialog = w.form->openDialog();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Откройте звуковой файл"));
    QCOMPARE(dialog.nameFilters(), QStringList({"mp3 sound files (*.mp3)", "all files (*.*)"}));
    QCOMPARE(dialog.selectedNameFilter(), QStringLiteral("mp3 sound files (*.mp3)"));
    // "mp3" is added by the dialog's own rule (only to a name that does not exist), not Qt's.
    QVERIFY(qobject_cast<sulmarix::OpenFileDialog *>(&dialog));
    QCOMPARE(sulmarix::OpenFileDialog::DefaultExtension, QStringLiteral("mp3"));
    QCOMPARE(dialog.defaultSuffix(), QString());
    QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(dialog.fileMode(), QFileDialog::AnyFile); // the name need not exist
    // Qt's own dialog, not the system's. The tests below depend on it too, as they find its file
    // model, its list of types and its labels as child objects.
    QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
    // Not read-only, so the learner may still make a folder or rename a file in the dialog.
    QVERIFY(!dialog.testOption(QFileDialog::ReadOnly));
    QVERIFY(dialog.isSizeGripEnabled());
}

void Unit1Test::dialogAllFilesShowsEveryName()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // One name that the mp3 filter lets through, one with another extension and one with none.
    for (const char *name : {"lesson.mp3", "lesson.wav", "lesson"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    Window w = MakeWindow();
    QFileDialog &dialog = w.form->openDialog();
    dialog.setDirectory(dir.path());
    auto *model = dialog.findChild<QFileSystemModel *>();
    auto *types = dialog.findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
    QVERIFY(model && types);
    // The model reads the folder in a thread of its own, so the counts below are waited for, not
    // read once.
    const QModelIndex folder = model->index(dir.path());

    QTRY_COMPARE(model->rowCount(folder), 1); // the mp3 filter
    types->setCurrentIndex(1);
    // These two signals report a choice made by the user; setCurrentIndex() alone does not send
    // them. They are emitted by hand so that the dialog acts as after a real choice.
    emit types->activated(1);
    emit types->textActivated(types->currentText());
    // Taken literally, the pattern of the second filter asks for a dot and would stop at two
    // files. The third one shows that a name without an extension passes as well.
    QTRY_COMPARE(model->rowCount(folder), 3); // all files, also the one without an extension
}

void Unit1Test::dialogTypesFilesByNameAlone()
{
    // Content that says one thing under a name that says another, or nothing: a picture without
    // an extension, a text named as a sound.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile picture(dir.filePath(QStringLiteral("lesson")));
    QVERIFY(picture.open(QIODevice::WriteOnly));
    // The length is given because the data holds zero bytes, at the first of which a plain C
    // string would end: 8 bytes, then 4, then the 4 letters.
    picture.write(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
    picture.close();
    // Makes sure of the premise: Qt's usual lookup does recognize this file by what it holds. If
    // the dialog calls it unknown, that comes from the dialog's own way of typing files.
    QCOMPARE(QMimeDatabase().mimeTypeForFile(picture.fileName()).name(),
             QStringLiteral("image/png")); // by its content
    QFile text(dir.filePath(QStringLiteral("notes.mp3")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("Lesson 1: listen and repeat.\n");
    text.close();

    Window w = MakeWindow();
    QFileDialog &dialog = w.form->openDialog();
    // Keeps the dialog from looking into folders for icons of their own.
    QVERIFY(dialog.testOption(QFileDialog::DontUseCustomDirectoryIcons));
    dialog.setDirectory(dir.path());
    auto *model = dialog.findChild<QFileSystemModel *>();
    auto *types = dialog.findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
    QVERIFY(model && types);
    types->setCurrentIndex(1);
    emit types->textActivated(types->currentText());
    const QModelIndex folder = model->index(dir.path());
    QTRY_COMPARE(model->rowCount(folder), 2);

    const QMimeDatabase mime;
    // What the dialog shows as a kind is the type's description, not its name. It depends on the
    // language, so it is taken from the database instead of being written out here.
    const QString unknown =
            mime.mimeTypeForName(QStringLiteral("application/octet-stream")).comment();
    const QString mp3 = mime.mimeTypeForName(QStringLiteral("audio/mpeg")).comment();
    // If both types had the same description, the checks below would pass whichever one the dialog
    // had chosen.
    QVERIFY(unknown != mime.mimeTypeForName(QStringLiteral("image/png")).comment());
    // The listing's kind, as its thread found it, and the provider's own answer.
    QTRY_COMPARE(model->type(model->index(dir.filePath(QStringLiteral("lesson")))), unknown);
    QTRY_COMPARE(model->type(model->index(dir.filePath(QStringLiteral("notes.mp3")))), mp3);
    QVERIFY(dialog.iconProvider());
    QCOMPARE(dialog.iconProvider()->type(QFileInfo(dir.filePath(QStringLiteral("lesson")))),
             unknown);
    // Folders typed by the same database, in the locale's language (Qt's own "Folder" has no
    // Russian); a drive keeps Qt's type.
    QCOMPARE(dialog.iconProvider()->type(QFileInfo(dir.path())),
             mime.mimeTypeForName(QStringLiteral("inode/directory")).comment());
    // The root folder counts as a drive, so the expected text is what Qt's unchanged provider
    // gives for it.
    QCOMPARE(dialog.iconProvider()->type(QFileInfo(QStringLiteral("/"))),
             QAbstractFileIconProvider().type(QFileInfo(QStringLiteral("/"))));
    // Every entry has an icon, the style's where the desktop has no icon theme (as here).
    const QAbstractFileIconProvider *icons = dialog.iconProvider();
    QVERIFY(!icons->icon(QFileInfo(dir.path())).isNull());
    QVERIFY(!icons->icon(QFileInfo(dir.filePath(QStringLiteral("lesson")))).isNull());
    // The general icons, asked for by kind and not for a file; the number in the message tells
    // which one is missing.
    for (auto type : {QAbstractFileIconProvider::Computer, QAbstractFileIconProvider::Drive,
                      QAbstractFileIconProvider::Folder, QAbstractFileIconProvider::File})
        QVERIFY2(!icons->icon(type).isNull(), QByteArray::number(type).constData());
    // The model gets its icons from its thread, later than the names, so this one is waited for.
    QTRY_VERIFY(!model->fileIcon(model->index(dir.filePath(QStringLiteral("lesson")))).isNull());
}

void Unit1Test::dialogTypedNameAndMemory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Window w = MakeWindow(true);
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));

    // A typed name without extension gets ".mp3"; the file need not exist.
    const QString typed = dir.filePath(QStringLiteral("lesson"));
    ModalWatcher<QFileDialog> typeName(
            [&typed](QFileDialog *dialog) { sulmarix::test::EnterFileName(dialog, typed); });
    w.form->FileOpen1Execute();
    // The call above returns when the dialog has closed, so the name has been typed and accepted
    // by now and the player can be looked at directly.
    QVERIFY(typeName.found());
    const QString chosen = typed + QStringLiteral(".mp3");
    // The temporary folder is empty, so the name with the extension did not come from a file found
    // there.
    QCOMPARE(QString::fromStdString(w.player->fileName), chosen);
    QCOMPARE(w.status(), chosen);
    QVERIFY(w.button("ButtonStart")->isEnabled());

    // The next time the dialog starts with that name.
    QStringList preselected;
    ModalWatcher<QFileDialog> look([&preselected](QFileDialog *dialog) {
        // Read as soon as the dialog is up and before it is rejected, so it is what the dialog
        // starts with, not something chosen in it.
        preselected = dialog->selectedFiles();
        dialog->reject();
    });
    w.form->FileOpen1Execute();
    QVERIFY(look.found());
    QCOMPARE(preselected, QStringList({chosen}));
}

void Unit1Test::exitClosesWindow()
{
    Window w = MakeWindow(true);
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    auto *toolBar = w.child<QToolBar>("ActionToolBar1");
    auto *exit = toolBar->widgetForAction(w.child<QAction>("FileExit1"));
    // Clicks the tool bar's button instead of triggering the action, which tests the button's
    // connection too.
    QTest::mouseClick(exit, Qt::LeftButton);
    QTRY_VERIFY(!w.form->isVisible());
}

void Unit1Test::openErrorShownAndSurvived_data()
{
    QTest::addColumn<bool>("nonStandard");
    QTest::addColumn<QString>("text");
    // The text comes from the fake player's exception and must reach the box unchanged.
    QTest::newRow("player error") << false << "Cannot open the file.";
    // What was thrown here carries no message, so the box is empty; it must still appear, and the
    // window must survive.
    QTest::newRow("something else thrown") << true << "";
}

void Unit1Test::openErrorShownAndSurvived()
{
    QFETCH(bool, nonStandard);
    QFETCH(QString, text);
    Window w = MakeWindow(true);
    w.player->failOpen = true;
    w.player->throwNonStd = nonStandard;

    BoxSeen seen;
    // Placed before the open, because the error box is modal and FileOpen1Accept() does not return
    // until it has been closed.
    ModalWatcher<QMessageBox> watcher(RecordAndClose(seen));
    w.form->FileOpen1Accept(QStringLiteral("broken.mp3"));
    QVERIFY(watcher.found());
    QCOMPARE(seen.text, text);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    // The title is made from the name of the running program, which here is the test's own, so it
    // is worked out with the program's function and not written out.
    QCOMPARE(seen.title, sulmarix::ApplicationTitle(
                                 QFileInfo(QCoreApplication::applicationFilePath()).fileName()));

    // The state the handler reached: the path is shown, nothing else changed.
    QCOMPARE(w.status(), QStringLiteral("broken.mp3"));
    // The path is set before the player is asked to open the file; the duration and the buttons
    // follow only after that worked. The new path therefore stands beside the old duration.
    QCOMPARE(w.edit("EditSoundFileDuration")->text(), QStringLiteral("----"));
    QVERIFY(!w.button("ButtonStart")->isEnabled());
    QVERIFY(w.form->isVisible());

    // And the window goes on working.
    w.player->failOpen = false;
    w.player->throwNonStd = false;
    // Shows that the failure left nothing behind that would keep the next open from succeeding.
    w.form->FileOpen1Accept(QStringLiteral("good.mp3"));
    QVERIFY(w.button("ButtonStart")->isEnabled());
}

void Unit1Test::ticksGoOnWhileBoxIsOpen()
{
    Window w = MakeWindow(true);
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    w.form->FileOpen1Accept(QStringLiteral("lesson.mp3"));
    QTest::mouseClick(w.button("ButtonStart"), Qt::LeftButton);
    // The first tick is a second away, so a later value of 1 or more can only come from a tick
    // handled while the box was open.
    QCOMPARE(w.state().SecondInTrial, 0);

    // Stop fails at its first step; while its box is open the ticks are handled.
    w.player->failStop = true;
    BoxSeen seen;
    int secondWhileOpen = 0;
    // Runs while the box is shown. Waiting inside it keeps the event loop going, so the window's
    // timer can fire there and its tick is handled before the box is closed.
    ModalWatcher<QMessageBox> watcher([&](QMessageBox *box) {
        QTRY_VERIFY_WITH_TIMEOUT(w.state().SecondInTrial >= 1, 5000);
        secondWhileOpen = w.state().SecondInTrial;
        // Reset before the box closes, so that the second Stop below succeeds.
        w.player->failStop = false;
        RecordAndClose(seen)(box);
    });
    QTest::mouseClick(w.button("ButtonStop"), Qt::LeftButton);
    QVERIFY(watcher.found());
    QCOMPARE(seen.text, QStringLiteral("No MCI device open."));
    QVERIFY(secondWhileOpen >= 1);

    // The handler stopped at its first step: the run goes on until a Stop succeeds.
    QVERIFY(w.form->timer().isActive());
    // Stop stays enabled after the failure, or the learner would have no way to end the run.
    QVERIFY(w.button("ButtonStop")->isEnabled());
    QTest::mouseClick(w.button("ButtonStop"), Qt::LeftButton);
    QVERIFY(!w.form->timer().isActive());
}

void Unit1Test::statusPanelShowsPathAsItStands_data()
{
    QTest::addColumn<QString>("path");
    const QString course = QStringLiteral("/home/ученик/Документы/Русский язык для начинающих/"
                                          "Аудиокурс/Урок 12 — Разговор в магазине.mp3");
    QTest::newRow("course folder, 96 characters") << course;
    QString deep = QStringLiteral("/home/ученик/Документы");
    // The name appended below, slash included, is 11 characters long, so the folders must fill
    // 239. They start at 22 and grow by 10 until they reach 242.
    while (deep.size() < 250 - 11)
        deep += QStringLiteral("/Аудиокурс");
    // Cut from 242 to 239 characters and completed by 11, which makes 250 exactly. The last
    // folder's name loses its end, which does not matter, as nothing is read from the disk.
    deep = deep.left(250 - 11) + QStringLiteral("/урок 1.mp3");
    QTest::newRow("250 characters") << deep;
    QTest::newRow("folder named like a tag") << QStringLiteral("/home/ученик/<b>bold</b>/урок.mp3");
    QTest::newRow("entity and line break")
            << QStringLiteral("/home/ученик/&amp; <br>курс/<i>урок</i>.mp3");
}

void Unit1Test::statusPanelShowsPathAsItStands()
{
    QFETCH(QString, path);
    Window w = MakeWindow(true);
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    // Both sizes are noted with the short first text in the panel. An ordinary label asks for the
    // width of its whole text, and the layout would pass that on to the window.
    const QSize size = w.form->size();
    const QSize minimum = w.form->minimumSizeHint();

    w.form->FileOpen1Accept(path);
    // Changes of layout are posted as events; without handling them the sizes would be compared
    // before they could change.
    QApplication::processEvents();
    // The window keeps its size and may still be made narrower than the path.
    QCOMPARE(w.form->size(), size);
    QCOMPARE(w.form->minimumSizeHint(), minimum);
    auto *panel = w.child<QLabel>("StatusPanel");
    QCOMPARE(panel->text(), path);
    QCOMPARE(panel->textFormat(), Qt::PlainText);
    // Comes before the resize because a window does not get narrower than its minimum; with a
    // larger one the request for 400 would not be met.
    QVERIFY(w.form->minimumSizeHint().width() < 400);
    w.form->resize(400, size.height());
    QApplication::processEvents();
    QCOMPARE(w.form->width(), 400);
    // The panel has to end inside the narrowed bar, not run on beyond its edge with the long path.
    QVERIFY(panel->geometry().right() < w.child<QStatusBar>("StatusBar1")->width());
    // The whole path, as it stands, in the panel's tooltip.
    QCOMPARE(ShownToolTip(panel->toolTip()), path);
}

void Unit1Test::hintsStayOutOfStatusBar()
{
    Window w = MakeWindow(true);
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    w.form->FileOpen1Accept(QStringLiteral("/музыка/урок 1.mp3"));
    auto *statusBar = w.child<QStatusBar>("StatusBar1");
    auto *panel = w.child<QLabel>("StatusPanel");
    auto *toolBar = w.child<QToolBar>("ActionToolBar1");
    // Counts each change of the status bar's message, so a hint that was shown and taken away
    // again would be noticed too, which the empty message at the end alone would not tell.
    QSignalSpy changed(statusBar, &QStatusBar::messageChanged);
    for (QAction *action : toolBar->actions()) {
        QWidget *item = toolBar->widgetForAction(action);
        // The pointer over the item and away again, and the hint asked for directly.
        QTest::mouseMove(item, item->rect().center());
        QApplication::processEvents();
        // Sends the action's hovered signal directly, in case the simulated pointer did not cause
        // it.
        action->hover();
        action->showStatusText(item);
        QTest::mouseMove(w.child<QWidget>("Panel1"), QPoint(5, 5));
        QApplication::processEvents();
        QCOMPARE(item->toolTip(), action->toolTip()); // the short hint stays a tooltip
    }
    QCOMPARE(changed.size(), 0);
    QVERIFY(statusBar->currentMessage().isEmpty());
    QVERIFY(panel->isVisible());
    QCOMPARE(w.status(), QStringLiteral("/музыка/урок 1.mp3"));
}

void Unit1Test::ctrlOInEveryLayout_data()
{
    // The key as an X server reports it: Qt's key and text, the key code (scan code), the keysym
    // (virtual key) and the modifier state (Control is 0x4).
    QTest::addColumn<int>("key");
    // Qt's modifiers; the native state further on says the same as the X server does, and a row
    // has to keep the two in step.
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("scanCode");
    QTest::addColumn<uint>("keysym");
    QTest::addColumn<uint>("nativeModifiers");
    QTest::addColumn<bool>("running");
    // Whether the key has to open the dialog. The rows taken together say: a Latin letter counts
    // by what it is, a letter of another script by the place of its key.
    QTest::addColumn<bool>("opens");
    // Qt's key for a letter is its upper-case code, in any script.
    constexpr int KeyShcha = 0x429; // Щ
    constexpr int KeySha = 0x428; // Ш
    constexpr int KeyOmicron = 0x39f; // Greek Ο
    const int ctrl = int(Qt::ControlModifier);
    const int ctrlShift = int(Qt::ControlModifier | Qt::ShiftModifier);
    // Key code 32 is where a QWERTY keyboard has O. The Latin, Russian and Greek rows share it and
    // differ in the letter; in the Russian and Greek ones the place alone tells that it is the key
    // for O.
    QTest::newRow("Latin (us), Ctrl+O") << int(Qt::Key_O) << ctrl << QStringLiteral("\x0f") << 32u
                                        << 0x6fu << 0x4u << false << true;
    QTest::newRow("Russian only, Ctrl+Щ")
            << KeyShcha << ctrl << QStringLiteral("щ") << 32u << 0x6d9u << 0x4u << false << true;
    QTest::newRow("Russian only, Ctrl+Щ during a run")
            << KeyShcha << ctrl << QStringLiteral("щ") << 32u << 0x6d9u << 0x4u << true << true;
    QTest::newRow("Greek, Ctrl+Ο")
            << KeyOmicron << ctrl << QStringLiteral("ο") << 32u << 0x7efu << 0x4u << false << true;
    // The other way round: O lies on another key, code 39, and the letter decides.
    QTest::newRow("Dvorak, the key labelled O") << int(Qt::Key_O) << ctrl << QStringLiteral("\x0f")
                                                << 39u << 0x6fu << 0x4u << false << true;
    // The place of O, but the layout gives a Latin R. Going by the place here would take away the
    // shortcut that belongs to that letter.
    QTest::newRow("Dvorak, R where QWERTY has O")
            << int(Qt::Key_R) << ctrl << QStringLiteral("\x12") << 32u << 0x72u << 0x4u << false
            << false;
    // The neighbouring key, code 31, guards against a rule that would let just about each Russian
    // letter open the dialog.
    QTest::newRow("Russian only, Ctrl+Ш beside it")
            << KeySha << ctrl << QStringLiteral("ш") << 31u << 0x6dbu << 0x4u << false << false;
    // The right key with Shift added, state 0x5 for Control 0x4 and Shift 0x1. The shortcut is
    // Ctrl+O without Shift, so it must not match.
    QTest::newRow("Russian only, Ctrl+Shift+Щ") << KeyShcha << ctrlShift << QStringLiteral("Щ")
                                                << 32u << 0x6f9u << 0x5u << false << false;
}

void Unit1Test::ctrlOInEveryLayout()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(uint, scanCode);
    QFETCH(uint, keysym);
    QFETCH(uint, nativeModifiers);
    QFETCH(bool, running);
    QFETCH(bool, opens);

    Window w = MakeWindow(true);
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    if (running) {
        w.form->FileOpen1Accept(QStringLiteral("lesson.mp3"));
        QTest::mouseClick(w.button("ButtonStart"), Qt::LeftButton);
    }
    // Kept to see whether the letter went into an edit. A key that is not taken as a shortcut
    // passes on to the focused widget.
    const QString longSetting = w.edit("EditLongSoundDuration")->text();

    QString title;
    ModalWatcher<QFileDialog> watcher([&title](QFileDialog *dialog) {
        title = dialog->windowTitle();
        dialog->reject();
    });
    // Sent to the native window and not to a widget, so that the key goes through Qt's handling of
    // shortcuts with its scan code and keysym, which QTest::keyClick() does not supply.
    PressNativeKey(w.form->windowHandle(), key, Qt::KeyboardModifiers(modifiers), scanCode, keysym,
                   nativeModifiers, text);
    // Delivered synchronously: a dialog that opened has been shown and closed by now.
    QCOMPARE(watcher.found(), opens);
    // In the rows that must not open the dialog there is no title to compare.
    if (opens)
        QCOMPARE(title, QStringLiteral("Откройте звуковой файл"));
    // The dialog neither stops a run nor starts one, and neither does a key that was turned down.
    QCOMPARE(w.form->timer().isActive(), running);
    QCOMPARE(w.edit("EditLongSoundDuration")->text(), longSetting); // nothing typed
}

void Unit1Test::contrastRatio_data()
{
    QTest::addColumn<QColor>("first");
    QTest::addColumn<QColor>("second");
    QTest::addColumn<double>("ratio");
    // The largest ratio there is: (1 + 0.05) / (0 + 0.05) = 21. The next row swaps the colours, as
    // the order must not matter.
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("white on black") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
    QTest::newRow("same colour") << QColor(191, 205, 219) << QColor(191, 205, 219) << 1.0;
    // Just above 4.5, the limit readableOnFixedBackgrounds() uses, so a small error in the formula
    // would show where it matters.
    QTest::newRow("grey #767676 on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
    QTest::newRow("white on the panel's colour")
            << QColor(Qt::white) << QColor(191, 205, 219) << 1.62;
}

void Unit1Test::contrastRatio()
{
    QFETCH(QColor, first);
    QFETCH(QColor, second);
    QFETCH(double, ratio);
    // The expected ratios are rounded to two decimals, hence the tolerance of 0.01.
    QVERIFY2(std::abs(sulmarix::ContrastRatio(first, second) - ratio) < 0.01,
             qPrintable(QString::number(sulmarix::ContrastRatio(first, second))));
}

void Unit1Test::readableOnFixedBackgrounds_data()
{
    QTest::addColumn<QPalette>("palette");
    // Two rows for each palette: in place before the window is made, and set while it is open. The
    // first tries the colours chosen at the start, the second whether the window chooses them
    // anew.
    QTest::addColumn<bool>("changedWhileOpen");
    const QPalette fusion = FusionPalette();
    const struct
    {
        const char *name;
        QPalette palette;
    } palettes[] = {{"default Fusion", fusion},
                    {"dark", DarkPalette()},
                    {"high contrast", HighContrastPalette()},
                    {"text for white fields, dark buttons", DarkButtonsPalette()}};
    for (const auto &row : palettes) {
        QTest::addRow("%s", row.name) << row.palette << false;
        QTest::addRow("%s, set while the window is open", row.name) << row.palette << true;
    }
}

void Unit1Test::readableOnFixedBackgrounds()
{
    QFETCH(QPalette, palette);
    QFETCH(bool, changedWhileOpen);
    // Stands before the window, so that the window is gone when the old palette comes back.
    PaletteForTest restore;
    if (!changedWhileOpen)
        QApplication::setPalette(palette);
    Window w = MakeWindow(true);
    if (changedWhileOpen)
        QApplication::setPalette(palette);
    // Lets the widgets handle what the change of palette and the showing have left in the queue
    // before their colours are read.
    QApplication::processEvents();

    // The backgrounds stay as the window fixes them.
    const QColor inactiveCaption(191, 205, 219);
    // Taken from the row's palette, not from the window, so that the window cannot confirm its own
    // choice.
    const QColor buttonFace = palette.color(QPalette::Button);
    QCOMPARE(w.form->palette().color(QPalette::Window), buttonFace);
    QCOMPARE(w.child<QWidget>("Panel1")->palette().color(QPalette::Window), inactiveCaption);
    QCOMPARE(w.child<QTextEdit>("RichEditHelp")->palette().color(QPalette::Base), inactiveCaption);
    QCOMPARE(w.edit("EditRightScore")->palette().color(QPalette::Base), buttonFace);

    const QList<TextOnBackground> texts = TextsOnFixedBackgrounds(w);
    // Six labels, three edits, the help, the status panel and two buttons. Without the count, a
    // widget that was not found by the search would drop out and the loop would pass without it.
    QCOMPARE(texts.size(), 6 + 3 + 1 + 1 + 2);
    for (const TextOnBackground &text : texts) {
        const double ratio = sulmarix::ContrastRatio(text.text, text.background);
        // 4.5 : 1 is the usual minimum for text of normal size in the web accessibility
        // guidelines.
        QVERIFY2(ratio >= 4.5,
                 qPrintable(QStringLiteral("%1: %2 on %3 is %4 : 1")
                                    .arg(text.what, text.text.name(), text.background.name())
                                    .arg(ratio, 0, 'f', 2)));
    }
    // The palette's own text colour where it is readable.
    if (sulmarix::ContrastRatio(palette.color(QPalette::Text), buttonFace) >= 4.5)
        QCOMPARE(w.edit("EditRightScore")->palette().color(QPalette::Text),
                 palette.color(QPalette::Text));
    // The settings' edits keep the palette's own field colours.
    QCOMPARE(w.edit("EditLongSoundDuration")->palette().color(QPalette::Base),
             palette.color(QPalette::Base));
    // Their text goes with it: both colours come from the palette, which has to make them fit each
    // other itself.
    QCOMPARE(w.edit("EditLongSoundDuration")->palette().color(QPalette::Text),
             palette.color(QPalette::Text));
}

void Unit1Test::pictureAtPixelRatio_data()
{
    QTest::addColumn<qreal>("ratio");
    // The picture's 80 x 122 times the ratio: 122 x 1.5 = 183 and 122 x 2 = 244. Fitting it afresh
    // into the enlarged box would give 184 and 245 (655 x 120 / 427 is 184.07), so the size is
    // settled in logical pixels first and multiplied afterwards.
    QTest::addColumn<QSize>("pixels");
    QTest::newRow("100 %") << qreal(1) << QSize(80, 122);
    QTest::newRow("150 %") << 1.5 << QSize(120, 183);
    QTest::newRow("200 %") << qreal(2) << QSize(160, 244);
}

void Unit1Test::pictureAtPixelRatio()
{
    QFETCH(qreal, ratio);
    QFETCH(QSize, pixels);
    Window w = MakeWindow(true);
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    auto *image = w.child<QLabel>("ImageOrlund");
    w.form->setPictureVisible(true);
    // Draws it once at 100 %, so that a pixmap of 80 x 122 exists and the change of scale below
    // has something outdated to replace.
    image->repaint();

    // The screen's scale changes while the window is open, as when it moves to another screen.
    ScreenFactorForTest restore(w.form->screen());
    // Set with the window already open, unlike in placedWithinScreen(). The guard is declared
    // after the window and so puts the factor back while the window still exists.
    QHighDpiScaling::setScreenFactor(w.form->screen(), ratio);
    QCOMPARE(image->devicePixelRatioF(), ratio);
    // The picture is made anew when it is painted, so the label has to be painted before its
    // pixmap is read.
    image->repaint();

    const QPixmap drawn = image->pixmap();
    QCOMPARE(drawn.size(), pixels);
    QCOMPARE(drawn.devicePixelRatio(), ratio);
    // Pixels divided by the ratio: 120 x 183 at 1.5 is 80 x 122 again. Without the ratio set on
    // the pixmap it would be drawn too large for its box.
    QCOMPARE(drawn.deviceIndependentSize(), QSizeF(80, 122)); // still at the box's top-left
    QCOMPARE(image->geometry(), QRect(240, 73, 80, 128));
    // Drawn from the full-size picture, not enlarged from a small one.
    QImage expected = QImage(sulmarix::CuePicturePath)
                              .scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32);
    expected.setDevicePixelRatio(ratio);
    // Compares each pixel, so the window has to scale in one step, smoothly and to just this size.
    // Another filter or a step in between would fail here even if the picture looked the same.
    QCOMPARE(Normalized(drawn), expected);
}

void Unit1Test::russianDialogAndBox()
{
    Window w = MakeWindow(true);
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QStringList dialogTexts;
    // The texts are read while the dialog is up, the three labels first and the buttons after
    // them; the expected list has the same order. The ampersands mark the keys for keyboard access
    // and belong to the texts.
    ModalWatcher<QFileDialog> dialog([&dialogTexts](QFileDialog *shown) {
        for (const char *name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
            dialogTexts << shown->findChild<QLabel *>(QString::fromLatin1(name))->text();
        auto *buttons = shown->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        for (QAbstractButton *button : buttons->buttons())
            dialogTexts << button->text();
        shown->reject();
    });
    w.form->FileOpen1Execute();
    QVERIFY(dialog.found());
    QCOMPARE(dialogTexts,
             QStringList({"Перейти к:", "&Имя файла:", "Типы файлов:", "&Открыть", "Отмена"}));

    // A failed open is the simplest way to get a message box, whose button has to be translated as
    // well.
    w.player->failOpen = true;
    BoxSeen seen;
    ModalWatcher<QMessageBox> box(RecordAndClose(seen));
    w.form->FileOpen1Accept(QStringLiteral("broken.mp3"));
    QVERIFY(box.found());
    QCOMPARE(seen.okText, QStringLiteral("ОК"));
}

void Unit1Test::noSoundDeviceNotice_data()
{
    // Successive opens: whether each fails, and whether the player then has a sound device.
    QTest::addColumn<QList<bool>>("failing");
    // Runs parallel to the first list, one entry for each open, and so must be as long. The
    // expected boxes are listed in order, with nothing for an open that showed none.
    QTest::addColumn<QList<bool>>("withDevice");
    QTest::addColumn<QStringList>("boxes");
    const QString notice =
            sulmarix::ErrorBoxText(QString::fromUtf8(sulmarix::SoundUnavailableNotice));
    const QString failed = QStringLiteral("Cannot open the file.");
    // Three opens without a device and one box: the notice is not repeated within a window.
    QTest::newRow("no device: said once")
            << QList<bool>{false, false, false} << QList<bool>{false, false, false}
            << QStringList{notice};
    QTest::newRow("a device: nothing said")
            << QList<bool>{false, false} << QList<bool>{true, true} << QStringList{};
    // The first open gives the error alone, although the device is missing too. The notice is not
    // used up by that and comes with the next open, which works.
    QTest::newRow("a failed open shows its own error, the next one the notice")
            << QList<bool>{true, false, false} << QList<bool>{false, false, false}
            << QStringList{failed, notice};
    // The check is made again at later opens: the first finds a device and says nothing, the
    // second brings the notice, and the third is silent because it has been said.
    QTest::newRow("device gone after one was there")
            << QList<bool>{false, false, false} << QList<bool>{true, false, false}
            << QStringList{notice};
    QTest::newRow("device back after the notice")
            << QList<bool>{false, false} << QList<bool>{false, true} << QStringList{notice};
}

void Unit1Test::noSoundDeviceNotice()
{
    QFETCH(QList<bool>, failing);
    QFETCH(QList<bool>, withDevice);
    QFETCH(QStringList, boxes);
    Window w = MakeWindow(true);
    bool device = false;
    // Takes the place of the real check for a device. It reads the variable by reference, so what
    // the loop sets before each open is what the window learns.
    w.form->setSoundDeviceCheck([&device] { return device; });

    QStringList shown;
    bool opened = false;
    for (qsizetype i = 0; i < failing.size(); ++i) {
        w.player->failOpen = failing.at(i);
        device = withDevice.at(i);
        // New for each open, so that a text from the open before cannot be taken for this one's.
        BoxSeen seen;
        ModalWatcher<QMessageBox> watcher(RecordAndClose(seen), 2000);
        w.form->FileOpen1Accept(QStringLiteral("lesson %1.mp3").arg(i));
        if (watcher.found()) {
            shown << seen.text;
            // The notice is a warning, a failed open an error.
            QCOMPARE(seen.icon, failing.at(i) ? QMessageBox::Critical : QMessageBox::Warning);
        }
        // The exercise can go on silently: an open that worked enables Start.
        opened = opened || !failing.at(i);
        QCOMPARE(w.button("ButtonStart")->isEnabled(), opened);
    }
    // Compares the number and the order of the boxes along with their texts.
    QCOMPARE(shown, boxes);
}

// Makes the QApplication the widgets need and runs the slots. The moc file is included after it
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(Unit1Test)
#include "Unit1Test.moc"
