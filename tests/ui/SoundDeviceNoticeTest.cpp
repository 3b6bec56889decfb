// The main window with the real player on a machine without a sound device (SDL's dummy
// driver): the learner is told once, the exercise still runs silently.

#include "resources/Resources.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/ui/ModalBox.h"
#include "ui/ErrorDisplay.h"
#include "ui/Translations.h"
#include "ui/Unit1.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using sulmarix::TForm1;
using sulmarix::test::BoxSeen;
using sulmarix::test::ModalWatcher;
using sulmarix::test::RecordAndClose;

class SoundDeviceNoticeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void toldOnceAndRunsSilently();
};

void SoundDeviceNoticeTest::initTestCase()
{
    sulmarix::InitResources();
    sulmarix::InstallTranslations(*qApp);
}

void SoundDeviceNoticeTest::toldOnceAndRunsSilently()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QString ladder = QString::fromStdString(sulmarix::test::FixturePath("ladder.wav"));
    const QString missing = QString::fromStdString(sulmarix::test::FixturePath("no such file.mp3"));

    // Opens in turn, and the boxes they showed.
    QStringList boxes;
    QList<QMessageBox::Icon> icons;
    const auto open = [&form, &boxes, &icons](const QString &path) {
        BoxSeen seen;
        ModalWatcher<QMessageBox> watcher(RecordAndClose(seen), 5000);
        form.FileOpen1Accept(path);
        if (watcher.found()) {
            boxes << seen.text;
            icons << seen.icon;
        }
    };
    open(missing); // refused: its own error, not the notice
    QCOMPARE(boxes.size(), 1);
    QVERIFY(!boxes.front().startsWith(QStringLiteral("Звук недоступен")));
    open(ladder);
    open(ladder);
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.back(),
             sulmarix::ErrorBoxText(QString::fromUtf8(sulmarix::SoundUnavailableNotice)));
    QCOMPARE(icons.back(), QMessageBox::Warning);

    // The exercise runs on without sound: Start works and the timer ticks.
    auto *start = form.findChild<QPushButton *>(QStringLiteral("ButtonStart"));
    QVERIFY(start->isEnabled());
    QCOMPARE(form.findChild<QLineEdit *>(QStringLiteral("EditSoundFileDuration"))->text(),
             QStringLiteral("12"));
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(form.exercise().state().SecondInTrial, 1, 5000);
    QCOMPARE(boxes.size(), 2);
}

QTEST_MAIN(SoundDeviceNoticeTest)
#include "SoundDeviceNoticeTest.moc"
