/*
 * Shows a message in a modal box and returns once it is closed. The error and warning boxes differ
 * only in their icon; one helper takes the title from the running executable and completes the
 * text.
 */
#include "ui/ErrorDisplay.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace sulmarix {

QString ApplicationTitle(const QString &executableFileName)
{
    // Without a full stop indexOf gives -1 and the whole name is used; ".exe" gives an empty
    // title.
    const qsizetype stop = executableFileName.indexOf(u'.');
    QString name = stop < 0 ? executableFileName : executableFileName.left(stop);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString ErrorBoxText(const QString &message)
{
    // "Failed" gains a full stop; "Failed!" does not, as "!" sorts before ".".
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

namespace {

void ShowBox(QWidget *parent, QMessageBox::Icon icon, const char *message)
{
    const QString title =
            ApplicationTitle(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    QMessageBox box(icon, title, ErrorBoxText(QString::fromUtf8(message)), QMessageBox::Ok, parent);
    // Otherwise Qt could take a message containing tags for rich text.
    box.setTextFormat(Qt::PlainText);
    // In Russian, as the rest of the window; Qt's own Russian keeps the Latin "OK".
    box.button(QMessageBox::Ok)->setText(QStringLiteral("ОК"));
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace

void ShowErrorBox(QWidget *parent, const char *message)
{
    ShowBox(parent, QMessageBox::Critical, message);
}

void ShowWarningBox(QWidget *parent, const char *message)
{
    ShowBox(parent, QMessageBox::Warning, message);
}

} // namespace sulmarix
