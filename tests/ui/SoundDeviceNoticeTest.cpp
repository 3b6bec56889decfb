// The main window with the real player on a machine without a sound device (SDL's dummy
// driver): the learner is told once, the exercise still runs silently. Where the address space
// left (`ulimit -v`) is too small for a sound output, the notice says that memory is missing.

#include "resources/Resources.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/ui/ModalBox.h"
#include "ui/ErrorDisplay.h"
#include "ui/Translations.h"
#include "ui/Unit1.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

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
    void smallAddressSpaceIsToldAsMemory();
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

namespace {

// The address space the process maps now, in bytes.
[[maybe_unused]] rlim_t MappedNow()
{
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// Limits the address space for as long as it lives, as `ulimit -v` would.
class AddressSpaceLimit
{
public:
    explicit AddressSpaceLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_AS, &before_);
        rlimit limited = before_;
        limited.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_AS, &limited) == 0;
    }
    ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &before_); }
    AddressSpaceLimit(const AddressSpaceLimit &) = delete;
    AddressSpaceLimit &operator=(const AddressSpaceLimit &) = delete;
    bool set() const { return set_; }

private:
    rlimit before_{};
    bool set_ = false;
};

} // namespace

void SoundDeviceNoticeTest::smallAddressSpaceIsToldAsMemory()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers' shadow memory takes more address space than any limit leaves");
#else
    const QString ladder = QString::fromStdString(sulmarix::test::FixturePath("ladder.wav"));
    {
        // The decoder's and the sound device's modules loaded first, as by an earlier open.
        TForm1 earlier;
        BoxSeen notice;
        ModalWatcher<QMessageBox> watcher(RecordAndClose(notice), 5000);
        earlier.FileOpen1Accept(ladder);
        QVERIFY(watcher.found());
        QCOMPARE(notice.text,
                 sulmarix::ErrorBoxText(QString::fromUtf8(sulmarix::SoundUnavailableNotice)));
    }
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    BoxSeen seen;
    {
        // Room for the open and its threads' stacks, not for what a sound output maps too.
        const AddressSpaceLimit limit(MappedNow() + (std::size_t{160} << 20));
        QVERIFY(limit.set());
        ModalWatcher<QMessageBox> watcher(RecordAndClose(seen), 5000);
        form.FileOpen1Accept(ladder);
        QVERIFY(watcher.found());
    }
    QCOMPARE(seen.text, sulmarix::ErrorBoxText(QString::fromUtf8(sulmarix::SoundMemoryNotice)));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(form.findChild<QLineEdit *>(QStringLiteral("EditSoundFileDuration"))->text(),
             QStringLiteral("12"));
#endif
}

QTEST_MAIN(SoundDeviceNoticeTest)
#include "SoundDeviceNoticeTest.moc"
