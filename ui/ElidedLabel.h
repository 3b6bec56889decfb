#pragma once

#include <QLabel>
#include <QString>

class QPaintEvent;

namespace sulmarix {

// A one-line label that shows a text too long for it cut in the middle, with an ellipsis, so
// that both ends stay in sight (a path's folder and its file's name). Its text, and with it
// what a screen reader reads, stays whole.
class ElidedLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    // What the label draws at its current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace sulmarix
