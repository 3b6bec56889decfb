#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>

namespace sulmarix::test {

// Waits (from inside whatever modal loop runs) for a modal widget of type W, hands it to
// `inspect`, which must close it. Gives up after `timeoutMs`; `found` tells whether one came.
template<typename W>
class ModalWatcher
{
public:
    explicit ModalWatcher(std::function<void(W *)> inspect, int timeoutMs = 20000)
        : inspect_(std::move(inspect))
        , timeoutMs_(timeoutMs)
    {
        clock_.start();
        poll_.setInterval(10);
        QObject::connect(&poll_, &QTimer::timeout, [this] { poll(); });
        poll_.start();
    }

    bool found() const { return found_; }

private:
    void poll()
    {
        if (auto *widget = qobject_cast<W *>(QApplication::activeModalWidget())) {
            if (widget->isVisible()) {
                poll_.stop();
                found_ = true;
                inspect_(widget);
                return;
            }
        }
        if (clock_.elapsed() > timeoutMs_)
            poll_.stop();
    }

    std::function<void(W *)> inspect_;
    int timeoutMs_;
    QElapsedTimer clock_;
    QTimer poll_;
    bool found_ = false;
};

// What an error box showed.
struct BoxSeen
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QString okText;
    bool applicationModal = false;
};

// Records the next error box and presses its OK button.
inline std::function<void(QMessageBox *)> RecordAndClose(BoxSeen &seen)
{
    return [&seen](QMessageBox *box) {
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            seen.okText = ok->text();
        seen.applicationModal = box->windowModality() == Qt::ApplicationModal;
        box->button(QMessageBox::Ok)->click();
    };
}

// Enters `path` in the open dialog's name field and presses Enter, as the learner would after
// typing it. A dialog that does not close on it is cancelled, so the test fails instead of
// waiting forever.
inline void EnterFileName(QFileDialog *dialog, const QString &path)
{
    if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
        name->setFocus();
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
    }
    if (!QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, 10000))
        dialog->reject();
}

} // namespace sulmarix::test
