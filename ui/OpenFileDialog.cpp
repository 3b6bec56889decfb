#include "ui/OpenFileDialog.h"

#include "ui/FileNames.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QLocale>
#include <QMimeDatabase>
#include <QMutex>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <array>

namespace sulmarix {

namespace {

// Icons and kinds of the files the dialog lists, from their extensions alone. Qt's own provider
// types a file by its content where the name leaves doubt, which reads every such file, on the
// window thread as well (the listing's model asks again for each file it shows): a folder of
// many files stalls the window, and one file that waits when read (/proc/kmsg) stops it for
// good. The listing's thread and the window's both ask, so what an extension gives is kept.
class IconsByName final : public QFileIconProvider
{
public:
    IconsByName()
        : folderType_(Comment(types_.mimeTypeForName(QStringLiteral("inode/directory"))))
    {
        // The icon theme's, or where it has none (a desktop without one) the style's. Each is
        // made here, on the window's thread, where the style may be asked; the listing's thread
        // then only reads them.
        for (IconType type : {Computer, Desktop, Trashcan, Network, Drive, Folder, File})
            QFileIconProvider::icon(type);
    }

    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }

    QIcon icon(const QFileInfo &info) const override
    {
        if (!info.isFile())
            return QFileIconProvider::icon(info.isDir() ? Folder : File);
        return kind(info).icon;
    }

    QString type(const QFileInfo &info) const override
    {
        // Folders typed as files are, by the MIME database in the locale's language: Qt's own
        // name for them has no Russian translation.
        if (info.isDir() && !info.isRoot())
            return folderType_;
        // Drives, devices and links are told from the entry alone.
        if (!info.isFile())
            return QFileIconProvider::type(info);
        return kind(info).type;
    }

private:
    struct Kind
    {
        QIcon icon;
        QString type;
    };

    Kind kind(const QFileInfo &info) const
    {
        const QString extension = info.suffix().toLower();
        const QMutexLocker lock(&mutex_);
        const auto known = kinds_.constFind(extension);
        if (known != kinds_.cend())
            return *known;
        const QMimeType mime =
                extension.isEmpty()
                        ? types_.mimeTypeForName(QStringLiteral("application/octet-stream"))
                        : types_.mimeTypeForFile(QStringLiteral("file.") + extension,
                                                 QMimeDatabase::MatchExtension);
        Kind kind{QIcon::fromTheme(mime.iconName()), Comment(mime)};
        if (kind.icon.isNull())
            kind.icon = QIcon::fromTheme(mime.genericIconName());
        if (kind.icon.isNull())
            kind.icon = QFileIconProvider::icon(File);
        kinds_.insert(extension, kind);
        return kind;
    }

    static QString Comment(const QMimeType &mime)
    {
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

    QMimeDatabase types_;
    mutable QMutex mutex_;
    mutable QHash<QString, Kind> kinds_;
    const QString folderType_;
};

// The size column in Russian units: Qt's own says "17 байты" and "469 KiB".
class SizeInRussian final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const auto *files = qobject_cast<const QFileSystemModel *>(index.model());
        if (files != nullptr && !files->isDir(index))
            option->text = SizeText(files->size(index));
    }
};

// The columns that the dialog's details show after the name.
constexpr std::array FittedColumns{1, 2, 3}; // size, type, date

} // namespace

QString SizeText(qint64 bytes)
{
    if (bytes < 1024) {
        // One form for 2, 3, 4 (22, 103...), another for the rest: "1 байт", "17 байт".
        const qint64 lastTwo = bytes % 100;
        const qint64 last = bytes % 10;
        const bool few = last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14);
        return QStringLiteral("%1 %2").arg(bytes).arg(few ? QStringLiteral("байта")
                                                          : QStringLiteral("байт"));
    }
    static const std::array<QString, 5> Units{QStringLiteral("КиБ"), QStringLiteral("МиБ"),
                                              QStringLiteral("ГиБ"), QStringLiteral("ТиБ"),
                                              QStringLiteral("ПиБ")};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < Units.size()) {
        value /= 1024;
        ++unit;
    }
    // A decimal below 10 ("4,5 МиБ"), whole numbers above ("469 КиБ").
    const int decimals = value < 10 ? 1 : 0;
    return QStringLiteral("%1 %2").arg(QLocale().toString(value, 'f', decimals), Units.at(unit));
}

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
    // The listing's model and its thread ask this for every file; it outlives every dialog.
    static IconsByName icons;
    setIconProvider(&icons);
    setOption(QFileDialog::DontUseCustomDirectoryIcons);
    // The listing is in Qt's own order (folders first, names by the locale with numbers by
    // their value, case aside): on a folder of 100,000 files it holds the window a few hundred
    // milliseconds while the last batches come in (the README's figures).
    //
    // The details' columns after the name fit what they show once a folder is listed: Qt's
    // first widths cut sizes, types and dates in the middle.
    if (auto *details = findChild<QTreeView *>(QStringLiteral("treeView"))) {
        details->setItemDelegateForColumn(1, new SizeInRussian(details));
        if (auto *model = findChild<QFileSystemModel *>()) {
            connect(model, &QFileSystemModel::directoryLoaded, details, [details] {
                for (int column : FittedColumns)
                    details->resizeColumnToContents(column);
            });
        }
    }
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
