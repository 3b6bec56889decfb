#include "ui/FolderOrder.h"

#include <QDateTime>
#include <QFileSystemModel>

#include <algorithm>
#include <functional>
#include <limits>

namespace sulmarix {

namespace {

enum Column { NameColumn, SizeColumn, TypeColumn, TimeColumn };

} // namespace

int FolderOrder::NameKey::compare(const NameKey &other) const
{
    if (collated && other.collated)
        return collated->compare(*other.collated);
    return folded.compare(other.folded);
}

FolderOrder::FolderOrder(QObject *parent)
    : QAbstractProxyModel(parent)
{
    collator_.setNumericMode(true);
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    cLocale_ = collator_.locale().language() == QLocale::C;
}

FolderOrder::~FolderOrder() = default;

void FolderOrder::setSourceModel(QAbstractItemModel *source)
{
    beginResetModel();
    for (const QMetaObject::Connection &connection : connections_)
        disconnect(connection);
    connections_.clear();
    folders_.clear();
    QAbstractProxyModel::setSourceModel(source);
    if (source != nullptr) {
        connections_ = {
                connect(source, &QAbstractItemModel::rowsInserted, this,
                        &FolderOrder::onRowsInserted),
                connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                        &FolderOrder::onRowsAboutToBeRemoved),
                connect(source, &QAbstractItemModel::rowsRemoved, this,
                        &FolderOrder::onRowsRemoved),
                connect(source, &QAbstractItemModel::dataChanged, this,
                        &FolderOrder::onDataChanged),
                connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this,
                        &FolderOrder::onLayoutAboutToBeChanged),
                connect(source, &QAbstractItemModel::layoutChanged, this,
                        &FolderOrder::onLayoutChanged),
                connect(source, &QAbstractItemModel::modelAboutToBeReset, this,
                        [this] { beginResetModel(); }),
                connect(source, &QAbstractItemModel::modelReset, this, &FolderOrder::onModelReset),
                connect(source, &QAbstractItemModel::headerDataChanged, this,
                        &FolderOrder::headerDataChanged),
        };
    }
    endResetModel();
}

QFileSystemModel *FolderOrder::files() const
{
    return qobject_cast<QFileSystemModel *>(sourceModel());
}

FolderOrder::Folder *FolderOrder::folderOf(const QModelIndex &sourceParent) const
{
    const QModelIndex parent = sourceParent.siblingAtColumn(0);
    auto &slot = folders_[parent.internalPointer()];
    // A node the model freed may come back at the same address as another folder.
    if (!slot || QModelIndex(slot->source) != parent) {
        slot = std::make_unique<Folder>();
        slot->source = parent;
        order(*slot);
    }
    return slot.get();
}

const FolderOrder::NameKey &FolderOrder::keyOf(const QString &name) const
{
    auto known = keys_.find(name);
    if (known != keys_.end())
        return known->second;
    NameKey key;
    if (cLocale_)
        key.folded = name.toCaseFolded();
    else
        key.collated = collator_.sortKey(name);
    return keys_.emplace(name, std::move(key)).first->second;
}

void FolderOrder::order(Folder &folder) const
{
    QAbstractItemModel *source = sourceModel();
    QFileSystemModel *model = files();
    const int rows = source != nullptr ? source->rowCount(folder.source) : 0;
    struct Entry
    {
        int row = 0;
        bool folder = false;
        qint64 value = 0; // size or time
        const NameKey *type = nullptr;
        const NameKey *key = nullptr;
        QString name;
    };
    std::vector<Entry> entries(static_cast<std::size_t>(rows));
    keys_.reserve(keys_.size() + static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        Entry &entry = entries[static_cast<std::size_t>(row)];
        const QModelIndex index = source->index(row, 0, folder.source);
        entry.row = row;
        entry.name = index.data(Qt::DisplayRole).toString();
        entry.key = &keyOf(entry.name);
        if (model == nullptr)
            continue;
        entry.folder = model->isDir(index);
        if (column_ == SizeColumn)
            entry.value = model->size(index);
        else if (column_ == TimeColumn)
            entry.value = model->lastModified(index).toMSecsSinceEpoch();
        else if (column_ == TypeColumn)
            entry.type = &keyOf(model->type(index));
    }
    const auto byName = [](const Entry &a, const Entry &b) {
        const int keys = a.key->compare(*b.key);
        return keys != 0 ? keys < 0 : a.name < b.name;
    };
    const auto before = [this, &byName](const Entry &a, const Entry &b) {
        if (column_ != TypeColumn && column_ != TimeColumn && a.folder != b.folder)
            return a.folder;
        if ((column_ == SizeColumn || column_ == TimeColumn) && a.value != b.value)
            return a.value < b.value;
        if (column_ == TypeColumn) {
            const int types = a.type->compare(*b.type);
            if (types != 0)
                return types < 0;
        }
        return byName(a, b);
    };
    std::sort(entries.begin(), entries.end(), before);
    if (order_ == Qt::DescendingOrder)
        std::reverse(entries.begin(), entries.end());
    folder.toSource.resize(entries.size());
    folder.fromSource.resize(entries.size());
    for (std::size_t at = 0; at < entries.size(); ++at) {
        folder.toSource[at] = entries[at].row;
        folder.fromSource[static_cast<std::size_t>(entries[at].row)] = static_cast<int>(at);
    }
}

QModelIndex FolderOrder::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || sourceModel() == nullptr)
        return {};
    const auto *folder = static_cast<const Folder *>(proxyIndex.internalPointer());
    const auto row = static_cast<std::size_t>(proxyIndex.row());
    if (row >= folder->toSource.size())
        return {};
    return sourceModel()->index(folder->toSource[row], proxyIndex.column(), folder->source);
}

QModelIndex FolderOrder::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceModel() == nullptr)
        return {};
    Folder *folder = folderOf(sourceIndex.parent());
    const auto row = static_cast<std::size_t>(sourceIndex.row());
    if (row >= folder->fromSource.size() || folder->fromSource[row] < 0)
        return {};
    return createIndex(folder->fromSource[row], sourceIndex.column(), folder);
}

QModelIndex FolderOrder::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || sourceModel() == nullptr || parent.column() > 0)
        return {};
    const QModelIndex sourceParent = mapToSource(parent);
    if (parent.isValid() && !sourceParent.isValid())
        return {};
    Folder *folder = folderOf(sourceParent);
    if (static_cast<std::size_t>(row) >= folder->toSource.size()
        || column >= sourceModel()->columnCount(sourceParent))
        return {};
    return createIndex(row, column, folder);
}

QModelIndex FolderOrder::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    const auto *folder = static_cast<const Folder *>(child.internalPointer());
    return mapFromSource(folder->source);
}

int FolderOrder::rowCount(const QModelIndex &parent) const
{
    if (sourceModel() == nullptr || parent.column() > 0)
        return 0;
    const QModelIndex sourceParent = mapToSource(parent);
    if (parent.isValid() && !sourceParent.isValid())
        return 0;
    return static_cast<int>(folderOf(sourceParent)->toSource.size());
}

int FolderOrder::columnCount(const QModelIndex &parent) const
{
    if (sourceModel() == nullptr)
        return 0;
    return sourceModel()->columnCount(mapToSource(parent));
}

bool FolderOrder::hasChildren(const QModelIndex &parent) const
{
    if (sourceModel() == nullptr)
        return false;
    return sourceModel()->hasChildren(mapToSource(parent));
}

QVariant FolderOrder::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (sourceModel() == nullptr)
        return {};
    if (orientation == Qt::Horizontal)
        return sourceModel()->headerData(section, orientation, role);
    return QAbstractProxyModel::headerData(section, orientation, role);
}

QModelIndex FolderOrder::sibling(int row, int column, const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    return this->index(row, column, parent(index));
}

void FolderOrder::sort(int column, Qt::SortOrder order)
{
    onLayoutAboutToBeChanged();
    column_ = std::clamp(column, int{NameColumn}, int{TimeColumn});
    order_ = order;
    onLayoutChanged();
}

void FolderOrder::Folder::index(std::size_t sourceRows)
{
    fromSource.assign(sourceRows, -1);
    for (std::size_t at = 0; at < toSource.size(); ++at)
        fromSource[static_cast<std::size_t>(toSource[at])] = static_cast<int>(at);
}

void FolderOrder::reorderAll()
{
    for (auto &[node, folder] : folders_)
        order(*folder);
}

void FolderOrder::onRowsInserted(const QModelIndex &sourceParent, int first, int last)
{
    const QModelIndex parent = sourceParent.siblingAtColumn(0);
    const auto known = folders_.find(parent.internalPointer());
    if (known == folders_.end() || QModelIndex(known->second->source) != parent)
        return; // no view has asked for these rows yet
    Folder &folder = *known->second;
    const int count = last - first + 1;
    const int end = static_cast<int>(folder.toSource.size());
    // The new rows go at the end, as the model itself shows them until the sort it runs next,
    // once the batch is in: then they are put in their places with the rest.
    beginInsertRows(mapFromSource(parent), end, end + count - 1);
    for (int &row : folder.toSource) {
        if (row >= first)
            row += count;
    }
    for (int row = first; row <= last; ++row)
        folder.toSource.push_back(row);
    folder.index(folder.toSource.size());
    endInsertRows();
}

void FolderOrder::onRowsAboutToBeRemoved(const QModelIndex &sourceParent, int first, int last)
{
    const QModelIndex parent = sourceParent.siblingAtColumn(0);
    const auto known = folders_.find(parent.internalPointer());
    if (known == folders_.end() || QModelIndex(known->second->source) != parent)
        return;
    Folder &folder = *known->second;
    std::vector<int> gone;
    for (int row = first; row <= last; ++row)
        gone.push_back(folder.fromSource[static_cast<std::size_t>(row)]);
    std::sort(gone.begin(), gone.end(), std::greater<>());
    const QModelIndex proxyParent = mapFromSource(parent);
    // Runs of neighbouring rows, from the bottom up, so that the rows above keep their numbers.
    for (std::size_t at = 0; at < gone.size();) {
        std::size_t run = at + 1;
        while (run < gone.size() && gone[run] == gone[run - 1] - 1)
            ++run;
        const int top = gone[run - 1];
        const int bottom = gone[at];
        beginRemoveRows(proxyParent, top, bottom);
        folder.toSource.erase(folder.toSource.begin() + top, folder.toSource.begin() + bottom + 1);
        folder.index(folder.fromSource.size());
        endRemoveRows();
        at = run;
    }
}

void FolderOrder::onRowsRemoved(const QModelIndex &sourceParent, int first, int last)
{
    const QModelIndex parent = sourceParent.siblingAtColumn(0);
    const auto known = folders_.find(parent.internalPointer());
    if (known != folders_.end() && QModelIndex(known->second->source) == parent) {
        Folder &folder = *known->second;
        const int count = last - first + 1;
        for (int &row : folder.toSource) {
            if (row > last)
                row -= count;
        }
        folder.index(folder.toSource.size());
    }
    dropGoneFolders();
}

void FolderOrder::onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    const QModelIndex parent = topLeft.parent().siblingAtColumn(0);
    const auto known = folders_.find(parent.internalPointer());
    if (known == folders_.end() || QModelIndex(known->second->source) != parent)
        return;
    if (column_ != NameColumn) {
        // A size, type or date the order rests on may have changed.
        onLayoutAboutToBeChanged();
        onLayoutChanged();
    }
    const Folder &folder = *known->second;
    int top = std::numeric_limits<int>::max();
    int bottom = -1;
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const int shown = folder.fromSource[static_cast<std::size_t>(row)];
        if (shown < 0)
            continue;
        top = std::min(top, shown);
        bottom = std::max(bottom, shown);
    }
    if (bottom < 0)
        return;
    auto *at = const_cast<Folder *>(&folder);
    emit dataChanged(createIndex(top, topLeft.column(), at),
                     createIndex(bottom, bottomRight.column(), at));
}

void FolderOrder::onLayoutAboutToBeChanged()
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    layoutProxy_ = persistentIndexList();
    layoutSource_.clear();
    layoutSource_.reserve(layoutProxy_.size());
    for (const QModelIndex &index : std::as_const(layoutProxy_))
        layoutSource_.append(QPersistentModelIndex(mapToSource(index)));
}

void FolderOrder::onLayoutChanged()
{
    dropGoneFolders();
    reorderAll();
    QModelIndexList now;
    now.reserve(layoutSource_.size());
    for (const QPersistentModelIndex &index : std::as_const(layoutSource_))
        now.append(mapFromSource(index));
    changePersistentIndexList(layoutProxy_, now);
    layoutProxy_.clear();
    layoutSource_.clear();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void FolderOrder::onModelReset()
{
    folders_.clear();
    endResetModel();
}

void FolderOrder::dropGoneFolders()
{
    for (auto folder = folders_.begin(); folder != folders_.end();) {
        if (folder->first != nullptr && !folder->second->source.isValid())
            folder = folders_.erase(folder);
        else
            ++folder;
    }
}

} // namespace sulmarix
