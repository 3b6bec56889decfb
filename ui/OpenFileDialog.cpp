#include "ui/OpenFileDialog.h"

#include "ui/FileNames.h"

#include <QFileInfo>
#include <QFileSystemModel>

namespace sulmarix {

OpenFileDialog::OpenFileDialog(QWidget *parent)
    : QFileDialog(parent, QStringLiteral("Откройте звуковой файл"))
{
    setObjectName(QStringLiteral("OpenDialog"));
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::AnyFile); // a missing file fails when it is opened
    setNameFilters({QStringLiteral("mp3 sound files (*.mp3)"), QStringLiteral("all files (*.*)")});
    selectNameFilter(nameFilters().front());
    setSizeGripEnabled(true);
    // "*.*" means every file to the learner, but Qt matches it only against names with a dot:
    // the dialog's list then shows names without an extension too.
    connect(this, &QFileDialog::filterSelected, this, [this](const QString &filter) {
        if (filter != nameFilters().back())
            return;
        if (auto *model = findChild<QFileSystemModel *>())
            model->setNameFilters({QStringLiteral("*")});
    });
}

void OpenFileDialog::accept()
{
    const QString name = selectedFiles().value(0);
    const QFileInfo info(name);
    if (!name.isEmpty() && !info.fileName().contains(u'.') && !ExistingNativePath(name))
        chosen_ = name + u'.' + DefaultExtension;
    else
        chosen_ = name;
    QFileDialog::accept();
}

} // namespace sulmarix
