#pragma once

#include <QString>
#include <QWidget>

namespace sulmarix {

// Tells a screen reader a piece of news without moving the focus: Qt 6.4 has no call for it,
// and its bridge sends a name or description change without the new text. An object of the
// notification role that is shown is spoken by Orca with its name. The widget has no size and
// draws nothing, so the window looks as it did.
class Announcement final : public QWidget
{
    Q_OBJECT

public:
    explicit Announcement(QWidget *parent);

    // Shows the notification anew with `text` as its name.
    void announce(const QString &text);
};

} // namespace sulmarix
