#pragma once

#include <QString>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

namespace sulmarix::test {

// A key pressed and released as the platform reports it, native fields included, so that it
// goes through Qt's shortcut matching and then to the focused widget like a real one.
inline void PressNativeKey(QWindow *window, int key, Qt::KeyboardModifiers modifiers,
                           quint32 scanCode, quint32 keysym, quint32 nativeModifiers,
                           const QString &text)
{
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QWindowSystemInterface::handleExtendedKeyEvent(window, type, key, modifiers, scanCode,
                                                       keysym, nativeModifiers, text);
        QWindowSystemInterface::flushWindowSystemEvents();
    }
}

// Ctrl and the key labelled O (evdev's KEY_O + 8, under X and Wayland alike), as the platform
// reports it under a Latin layout or a Russian one (Ctrl+Щ: the keysym Cyrillic_shcha).
inline void PressControlO(QWindow *window, bool russian)
{
    PressNativeKey(window, russian ? 0x429 : int(Qt::Key_O), Qt::ControlModifier, 32,
                   russian ? 0x6d9u : 0x6fu, 0x4,
                   russian ? QStringLiteral("щ") : QStringLiteral("\x0f"));
}

} // namespace sulmarix::test
