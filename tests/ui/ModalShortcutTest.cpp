// Ctrl+O while the open dialog or an error box is up: the key, pressed in that box or in the
// window behind it, opens no second dialog and does not open the dialog again from inside the
// first; the box stays as it was, and once it is closed Ctrl+O opens the dialog as before.

#include "resources/Resources.h"
#include "tests/ui/FakePlayerWindow.h"
#include "tests/ui/ModalBox.h"
#include "tests/ui/NativeKeys.h"
#include "ui/Translations.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>

using sulmarix::test::BoxSeen;
using sulmarix::test::ModalWatcher;
using sulmarix::test::PressControlO;
using sulmarix::test::RecordAndClose;
using Window = sulmarix::test::FakePlayerWindow;

namespace {

enum class Modal { OpenDialog, ErrorBox };
enum class Target { TheModal, TheWindowBehind };

} // namespace

Q_DECLARE_METATYPE(Modal)
Q_DECLARE_METATYPE(Target)

class ModalShortcutTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void controlOWhileModal_data();
    void controlOWhileModal();
};

void ModalShortcutTest::initTestCase()
{
    sulmarix::InitResources();
    sulmarix::InstallTranslations(*qApp);
}

void ModalShortcutTest::controlOWhileModal_data()
{
    QTest::addColumn<Modal>("modal");
    QTest::addColumn<Target>("target");
    QTest::addColumn<bool>("russian");
    for (const Modal modal : {Modal::OpenDialog, Modal::ErrorBox})
        for (const Target target : {Target::TheModal, Target::TheWindowBehind})
            for (const bool russian : {false, true})
                QTest::addRow("%s, pressed in %s, %s",
                              modal == Modal::OpenDialog ? "open dialog" : "error box",
                              target == Target::TheModal ? "it" : "the window behind",
                              russian ? "Ctrl+Щ" : "Ctrl+O")
                        << modal << target << russian;
}

void ModalShortcutTest::controlOWhileModal()
{
    QFETCH(Modal, modal);
    QFETCH(Target, target);
    QFETCH(bool, russian);

    // Qt refuses to run a dialog again from inside itself, and says so.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("[Rr]ecursive")));
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    w.form->FileOpen1Accept(QStringLiteral("lesson.mp3"));
    const std::size_t callsBefore = w.player->calls.size();

    // Any open dialog that comes up while the box is shown is one too many: it is closed and
    // counted. One opened again from inside the first leaves the key's delivery waiting on it.
    int dialogsInside = 0;
    bool keyReturned = false;
    bool stillModal = false;
    QWidget *shownModal = nullptr;
    QTimer guard;
    guard.setInterval(10);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        QWidget *now = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<QFileDialog *>(now);
        if (dialog == nullptr || !dialog->isVisible())
            return;
        if (dialog != shownModal || (shownModal != nullptr && !keyReturned)) {
            ++dialogsInside;
            dialog->reject();
        }
    });
    const auto pressInside = [&](QWidget *box) {
        shownModal = box;
        guard.start();
        QWindow *window = target == Target::TheModal ? box->windowHandle() : w.form->windowHandle();
        // A dialog opened again from inside this one, with the key still being delivered.
        QTimer::singleShot(2000, box, [&] {
            if (!keyReturned && QApplication::activeModalWidget() != nullptr) {
                ++dialogsInside;
                QApplication::activeModalWidget()->close();
            }
        });
        PressControlO(window, russian);
        keyReturned = true;
        QTest::qWait(100);
        stillModal = QApplication::activeModalWidget() == box && box->isVisible();
        guard.stop();
    };

    if (modal == Modal::OpenDialog) {
        ModalWatcher<QFileDialog> dialog([&](QFileDialog *shown) {
            pressInside(shown);
            shown->reject();
        });
        w.form->FileOpen1Execute();
        QVERIFY(dialog.found());
    } else {
        w.player->failOpen = true;
        w.player->openError = "Cannot open \"damaged.mp3\": it is damaged";
        BoxSeen seen;
        const auto record = RecordAndClose(seen);
        ModalWatcher<QMessageBox> box([&](QMessageBox *shown) {
            pressInside(shown);
            record(shown);
        });
        w.form->FileOpen1Accept(QStringLiteral("damaged.mp3"));
        QVERIFY(box.found());
        QVERIFY2(seen.text.contains(QStringLiteral("damaged.mp3")), qPrintable(seen.text));
        w.player->failOpen = false;
    }
    QVERIFY(keyReturned);
    QCOMPARE(dialogsInside, 0);
    QVERIFY(stillModal);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    if (modal == Modal::OpenDialog) {
        // The dialog was left without a choice: the player was asked for nothing.
        QCOMPARE(w.player->calls.size(), callsBefore);
    }

    // Once it is closed, Ctrl+O opens the dialog again.
    w.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    ModalWatcher<QFileDialog> again([](QFileDialog *shown) { shown->reject(); });
    PressControlO(w.form->windowHandle(), russian);
    QVERIFY(again.found());
}

QTEST_MAIN(ModalShortcutTest)
#include "ModalShortcutTest.moc"
