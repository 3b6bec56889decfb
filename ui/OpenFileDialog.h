#pragma once

#include <QFileDialog>
#include <QString>

namespace sulmarix {

// A file's size as the open dialog shows it: bytes with their Russian form ("17 байт",
// "2 байта"), then binary units ("4,5 КиБ", "469 КиБ", "12 МиБ").
QString SizeText(qint64 bytes);

// The open-file dialog: "Откройте звуковой файл", mp3 sound files first and all files second,
// the default extension "mp3", any name accepted (a missing file fails when it is opened).
//
// The default extension is added only to a name without one that does not exist as typed: an
// existing file, with or without an extension, is chosen as itself. Qt's own default suffix is
// not used, as it goes on every name without an extension, also on one that exists, and the
// name field's completion would then pick the suffixed file in the list.
class OpenFileDialog final : public QFileDialog
{
    Q_OBJECT

public:
    explicit OpenFileDialog(QWidget *parent);

    static inline const QString DefaultExtension = QStringLiteral("mp3");

    // The name confirmed last; empty before the first confirm.
    QString chosenFile() const { return chosen_; }

protected:
    void accept() override;

private:
    QString chosen_;
};

} // namespace sulmarix
