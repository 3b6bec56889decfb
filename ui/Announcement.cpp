/*
 * Registers a notification-role accessible for the widget, then renames and re-shows it for each
 * announcement.
 */
#include "ui/Announcement.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace sulmarix {

namespace {

QAccessibleInterface *AnnouncementFactory(const QString &className, QObject *object)
{
    // Null for other classes leaves them to Qt's remaining factories.
    if (className != QLatin1String(Announcement::staticMetaObject.className())
        || !object->isWidgetType())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Notification);
}

} // namespace

Announcement::Announcement(QWidget *parent)
    : QWidget(parent)
{
    QAccessible::installFactory(AnnouncementFactory); // a second install is ignored
    setObjectName(QStringLiteral("Announcement"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
    hide();
}

void Announcement::announce(const QString &text)
{
    setAccessibleName(text);
    // show() does nothing on a visible widget, so a second announcement needs this hide first.
    hide();
    show();
}

} // namespace sulmarix
