#pragma once

#include <QAbstractProxyModel>
#include <QCollator>
#include <QPersistentModelIndex>
#include <QString>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

QT_BEGIN_NAMESPACE
class QFileSystemModel;
QT_END_NAMESPACE

namespace sulmarix {

// The open dialog's listing in the order a file manager shows it: folders first, then names in
// the order of the locale, numbers by their value ("Урок 2" before "Урок 10"), case aside; by
// size, type or date when a column header is clicked, names breaking ties. It stands between
// the dialog's file-system model and its views, and only reorders rows.
//
// The model sorts each folder itself too, every time the listing's thread delivers files, with
// a locale comparison for every pair: on a folder of 100,000 files that holds the window for
// a second. Here each name's collation key is made once and kept, so a folder is sorted by
// comparing bytes, and the model's own sort is left with nothing to compare (see the dialog).
class FolderOrder final : public QAbstractProxyModel
{
public:
    explicit FolderOrder(QObject *parent = nullptr);
    ~FolderOrder() override;

    void setSourceModel(QAbstractItemModel *source) override;

    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    // The rows of one source folder: proxy row -> source row, and back.
    struct Folder
    {
        QPersistentModelIndex source;
        std::vector<int> toSource;
        std::vector<int> fromSource; // -1 for a row being removed
        // fromSource again from toSource, for a source folder of `sourceRows` rows.
        void index(std::size_t sourceRows);
    };
    // A name's place among names: the locale's collation key, or under the C locale (which
    // has no collation) the name case-folded.
    struct NameKey
    {
        std::optional<QCollatorSortKey> collated;
        QString folded;
        int compare(const NameKey &other) const;
    };
    struct NameHash
    {
        std::size_t operator()(const QString &name) const noexcept { return qHash(name); }
    };

    QFileSystemModel *files() const;
    Folder *folderOf(const QModelIndex &sourceParent) const;
    const NameKey &keyOf(const QString &name) const;
    void order(Folder &folder) const;
    void reorderAll();
    void onRowsInserted(const QModelIndex &sourceParent, int first, int last);
    void onRowsAboutToBeRemoved(const QModelIndex &sourceParent, int first, int last);
    void onRowsRemoved(const QModelIndex &sourceParent, int first, int last);
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    void onLayoutAboutToBeChanged();
    void onLayoutChanged();
    void onModelReset();
    void dropGoneFolders();

    int column_ = 0;
    Qt::SortOrder order_ = Qt::AscendingOrder;
    QCollator collator_;
    bool cLocale_ = false;
    // Folders by their source node; made when a view first asks for their rows.
    mutable std::unordered_map<const void *, std::unique_ptr<Folder>> folders_;
    mutable std::unordered_map<QString, NameKey, NameHash> keys_;
    // Across a layout change of the source: the persistent indexes and where they point.
    QModelIndexList layoutProxy_;
    QList<QPersistentModelIndex> layoutSource_;
    std::vector<QMetaObject::Connection> connections_;
};

} // namespace sulmarix
