/*
 * Replaces only the painting: the shortened string is worked out from the current width and font
 * each time, never stored.
 */
#include "ui/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

namespace sulmarix {

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    // Under auto-detection, a text resembling HTML would be measured as rich text.
    setTextFormat(Qt::PlainText);
}

QString ElidedLabel::shownText() const
{
    // The margin counts twice: width 200 with margin 4 leaves 192.
    const int room = contentsRect().width() - 2 * margin();
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, room);
}

void ElidedLabel::paintEvent(QPaintEvent * /*event*/)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const auto flags =
            static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment()).toInt());
    style()->drawItemText(&painter, area, flags, palette(), isEnabled(), shownText(),
                          foregroundRole());
}

} // namespace sulmarix
