#include "ui/FolderOrder.h"

#include <QCollator>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QThreadPool>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

namespace sulmarix {

namespace {

enum Column { NameColumn, SizeColumn, TypeColumn, TimeColumn };

// Folders up to this many rows are ordered at once, where they change; larger ones on the
// ordering thread (a few ms of the window's time at most).
constexpr std::size_t OrderedAtOnce = 2000;

// How long the window's thread reads new rows at a time before it lets other events in.
constexpr qint64 ReadingSliceNs = 4'000'000;

// Whether the source folder of `node` is gone. The top folder has no node and never goes.
bool Gone(const void *node, const QPersistentModelIndex &source)
{
    return node != nullptr && !source.isValid();
}

} // namespace

class FolderOrder::Sorter
{
public:
    Sorter()
        : here_(QLocale())
        , there_(QLocale())
    {
        pool_.setMaxThreadCount(1);
    }
    ~Sorter() { pool_.waitForDone(); }

    std::vector<void *> orderNow(const std::vector<Place> &places, Criteria criteria)
    {
        return Order(places, criteria, here_);
    }

    // Orders `places` on the ordering thread and hands the result to `done` there. Orders are
    // made one after another.
    void order(std::vector<Place> places, Criteria criteria,
               std::function<void(std::vector<void *>)> done)
    {
        pool_.start([this, places = std::move(places), criteria, done = std::move(done)] {
            done(Order(places, criteria, there_));
        });
    }

private:
    // A name's place among names: the locale's collation key, or under the C locale (which
    // has no collation) the name case-folded. Each name's is made once and kept.
    struct NameKey
    {
        std::optional<QCollatorSortKey> collated;
        QString folded;
        int compare(const NameKey &other) const
        {
            if (collated && other.collated)
                return collated->compare(*other.collated);
            return folded.compare(other.folded);
        }
    };
    struct NameHash
    {
        std::size_t operator()(const QString &name) const noexcept { return qHash(name); }
    };
    // The keys of one thread.
    struct Keys
    {
        explicit Keys(const QLocale &locale)
            : collator(locale)
            , cLocale(locale.language() == QLocale::C)
        {
            collator.setNumericMode(true);
            collator.setCaseSensitivity(Qt::CaseInsensitive);
        }
        const NameKey &of(const QString &name)
        {
            auto known = keys.find(name);
            if (known != keys.end())
                return known->second;
            NameKey key;
            if (cLocale)
                key.folded = name.toCaseFolded();
            else
                key.collated = collator.sortKey(name);
            return keys.emplace(name, std::move(key)).first->second;
        }
        QCollator collator;
        bool cLocale = false;
        std::unordered_map<QString, NameKey, NameHash> keys;
    };

    static std::vector<void *> Order(const std::vector<Place> &places, Criteria criteria,
                                     Keys &keys)
    {
        struct Entry
        {
            const Place *place = nullptr;
            const NameKey *name = nullptr;
            const NameKey *type = nullptr;
        };
        std::vector<Entry> entries;
        entries.reserve(places.size());
        keys.keys.reserve(keys.keys.size() + places.size());
        for (const Place &place : places) {
            entries.push_back({&place, &keys.of(place.name),
                               criteria.column == TypeColumn ? &keys.of(place.type) : nullptr});
        }
        const int column = criteria.column;
        // Names in one folder differ, so no two rows are alike, and the descending order is
        // the ascending one turned round.
        const auto before = [column](const Entry &a, const Entry &b) {
            if (column != TypeColumn && column != TimeColumn && a.place->folder != b.place->folder)
                return a.place->folder;
            if ((column == SizeColumn || column == TimeColumn) && a.place->value != b.place->value)
                return a.place->value < b.place->value;
            if (column == TypeColumn) {
                const int types = a.type->compare(*b.type);
                if (types != 0)
                    return types < 0;
            }
            const int names = a.name->compare(*b.name);
            return names != 0 ? names < 0 : a.place->name < b.place->name;
        };
        std::sort(entries.begin(), entries.end(), before);
        if (criteria.order == Qt::DescendingOrder)
            std::reverse(entries.begin(), entries.end());
        std::vector<void *> nodes;
        nodes.reserve(entries.size());
        for (const Entry &entry : entries)
            nodes.push_back(entry.place->node);
        return nodes;
    }

    Keys here_;
    Keys there_; // the ordering thread's only
    QThreadPool pool_;
};

FolderOrder::FolderOrder(QObject *parent)
    : QAbstractProxyModel(parent)
    , sorter_(std::make_unique<Sorter>())
{
    reader_.setSingleShot(true);
    reader_.setInterval(0);
    connect(&reader_, &QTimer::timeout, this, &FolderOrder::readNewRows);
}

FolderOrder::~FolderOrder()
{
    sorter_.reset(); // an order being made, done before what it reports to goes
}

void FolderOrder::setSourceModel(QAbstractItemModel *source)
{
    beginResetModel();
    for (const QMetaObject::Connection &connection : connections_)
        disconnect(connection);
    connections_.clear();
    folders_.clear();
    waiting_.clear();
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
                        &FolderOrder::beginLayout),
                connect(source, &QAbstractItemModel::layoutChanged, this,
                        [this] {
                            dropGoneFolders();
                            for (auto &[node, folder] : folders_)
                                findAgain(*folder);
                            endLayout();
                        }),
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
        slot->id = nextId_++;
        refill(*slot);
    }
    return slot.get();
}

FolderOrder::Folder *FolderOrder::knownFolder(const QModelIndex &sourceParent) const
{
    const QModelIndex parent = sourceParent.siblingAtColumn(0);
    const auto known = folders_.find(parent.internalPointer());
    if (known == folders_.end() || QModelIndex(known->second->source) != parent)
        return nullptr; // no view has asked for these rows yet
    return known->second.get();
}

FolderOrder::Folder *FolderOrder::shownFolder(std::uint64_t id) const
{
    const auto entry = std::find_if(folders_.begin(), folders_.end(),
                                    [id](const auto &known) { return known.second->id == id; });
    if (entry == folders_.end() || Gone(entry->first, entry->second->source))
        return nullptr;
    return entry->second.get();
}

FolderOrder::Place FolderOrder::placeOf(const QModelIndex &sourceIndex) const
{
    Place place;
    place.node = sourceIndex.internalPointer();
    place.name = sourceIndex.data(Qt::DisplayRole).toString();
    const QFileSystemModel *model = files();
    if (model == nullptr)
        return place;
    place.folder = model->isDir(sourceIndex);
    if (criteria_.column == SizeColumn)
        place.value = model->size(sourceIndex);
    else if (criteria_.column == TimeColumn)
        place.value = model->lastModified(sourceIndex).toMSecsSinceEpoch();
    else if (criteria_.column == TypeColumn)
        place.type = model->type(sourceIndex);
    return place;
}

// The folder's rows read again from the source, as it holds them, and put in order.
void FolderOrder::refill(Folder &folder) const
{
    const QAbstractItemModel *source = sourceModel();
    const int rows = source != nullptr ? source->rowCount(folder.source) : 0;
    folder.rows.clear();
    folder.rows.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row)
        folder.rows.push_back({row, placeOf(source->index(row, 0, folder.source))});
    folder.ordered = 0;
    folder.index(folder.rows.size());
    wantOrder(folder);
}

// After the source has moved its rows round, or shown and hidden some: each row shown is found
// again by its handle, those that are gone are left out and those new go at the end, read.
void FolderOrder::findAgain(Folder &folder) const
{
    const QAbstractItemModel *source = sourceModel();
    const int rows = source != nullptr ? source->rowCount(folder.source) : 0;
    std::vector<QModelIndex> indexes;
    indexes.reserve(static_cast<std::size_t>(rows));
    std::vector<std::pair<void *, int>> now; // handle -> source row, by handle
    now.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        indexes.push_back(source->index(row, 0, folder.source));
        now.emplace_back(indexes.back().internalPointer(), row);
    }
    std::sort(now.begin(), now.end());
    std::vector<bool> kept(now.size());
    std::vector<Row> found;
    found.reserve(now.size());
    std::size_t ordered = 0;
    for (std::size_t at = 0; at < folder.rows.size(); ++at) {
        Row &row = folder.rows[at];
        if (row.place.node == nullptr)
            continue; // not read yet: read below with those new
        const auto it = std::lower_bound(now.begin(), now.end(), std::pair{row.place.node, 0});
        if (it == now.end() || it->first != row.place.node)
            continue;
        row.source = it->second;
        kept[static_cast<std::size_t>(it - now.begin())] = true;
        found.push_back(std::move(row));
        if (at < folder.ordered)
            ++ordered; // what was in order still is, without the rows left out
    }
    for (std::size_t at = 0; at < now.size(); ++at) {
        if (!kept[at]) {
            const auto row = static_cast<std::size_t>(now[at].second);
            found.push_back({now[at].second, placeOf(indexes[row])});
        }
    }
    folder.rows = std::move(found);
    folder.ordered = ordered;
    folder.unread = 0;
    folder.index(folder.rows.size());
    wantOrder(folder);
}

// The rows the source added since, read a slice at a time; each folder read whole is ordered.
void FolderOrder::readNewRows()
{
    QElapsedTimer slice;
    slice.start();
    bool more = false;
    for (auto &[node, folder] : folders_) {
        if (folder->unread == 0 || Gone(node, folder->source))
            continue;
        if (more) // the slice is over; this folder is read in the next
            break;
        // Rows not read yet are all after those in order.
        for (std::size_t at = folder->ordered; at < folder->rows.size() && folder->unread > 0;
             ++at) {
            Row &row = folder->rows[at];
            if (row.place.node != nullptr)
                continue;
            row.place = placeOf(sourceModel()->index(row.source, 0, folder->source));
            --folder->unread;
            if (at % 256 == 0 && slice.nsecsElapsed() > ReadingSliceNs)
                break;
        }
        if (folder->unread == 0)
            orderNowOrLater(*folder);
        more = slice.nsecsElapsed() > ReadingSliceNs || folder->unread > 0;
    }
    if (more)
        reader_.start();
}

// A folder with rows out of order is ordered at once where it is small, else on the ordering
// thread. Called where rows may move: a layout change, or a folder no view has seen yet.
void FolderOrder::wantOrder(Folder &folder) const
{
    if (folder.ordered == folder.rows.size() || folder.unread > 0)
        return; // in order, or to be ordered once read
    if (folder.rows.size() <= OrderedAtOnce) {
        folder.arrange(sorter_->orderNow(folder.places(), criteria_));
        return;
    }
    if (std::find(waiting_.begin(), waiting_.end(), folder.id) == waiting_.end())
        waiting_.push_back(folder.id);
    startOrdering();
}

// Rows moved at once where the folder is small, else once the ordering thread has made its
// order: no layout change is told while none is made.
void FolderOrder::orderNowOrLater(Folder &folder)
{
    if (folder.ordered == folder.rows.size() || folder.unread > 0)
        return;
    if (folder.rows.size() > OrderedAtOnce) {
        wantOrder(folder);
        return;
    }
    beginLayout();
    wantOrder(folder);
    endLayout();
}

void FolderOrder::startOrdering() const
{
    if (ordering_ || waiting_.empty())
        return;
    const std::uint64_t id = waiting_.front();
    waiting_.erase(waiting_.begin());
    const Folder *folder = shownFolder(id);
    if (folder == nullptr || folder->ordered == folder->rows.size() || folder->unread > 0) {
        startOrdering(); // gone, in order since, or to be asked for again once read
        return;
    }
    std::vector<Place> places = folder->places();
    ordering_ = true;
    auto *self = const_cast<FolderOrder *>(this);
    const std::uint64_t criteriaId = criteriaId_;
    sorter_->order(std::move(places), criteria_, [self, id, criteriaId](std::vector<void *> nodes) {
        QMetaObject::invokeMethod(
                self,
                [self, id, criteriaId, nodes = std::move(nodes)] {
                    self->ordered(id, criteriaId, nodes);
                },
                Qt::QueuedConnection);
    });
}

// An order made on the ordering thread: the rows it knew go to their places, those that came
// since stay at the end for the next one.
void FolderOrder::ordered(std::uint64_t id, std::uint64_t criteriaId,
                          const std::vector<void *> &nodes)
{
    ordering_ = false;
    if (Folder *folder = shownFolder(id)) {
        if (criteriaId == criteriaId_) {
            beginLayout();
            folder->arrange(nodes);
            wantOrder(*folder);
            endLayout();
        } else {
            wantOrder(*folder); // under the criteria now
        }
    }
    startOrdering();
}

bool FolderOrder::isOrdered() const
{
    if (ordering_ || !waiting_.empty())
        return false;
    return std::all_of(folders_.begin(), folders_.end(), [](const auto &entry) {
        return entry.second->ordered == entry.second->rows.size();
    });
}

QModelIndex FolderOrder::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || sourceModel() == nullptr)
        return {};
    const auto *folder = static_cast<const Folder *>(proxyIndex.internalPointer());
    const auto row = static_cast<std::size_t>(proxyIndex.row());
    if (row >= folder->rows.size())
        return {};
    const Row &shown = folder->rows[row];
    if (shown.place.node == nullptr) // not read yet
        return sourceModel()->index(shown.source, proxyIndex.column(), folder->source);
    // The source's own index, made without its look-up of the row by name.
    return createSourceIndex(shown.source, proxyIndex.column(), shown.place.node);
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
    if (static_cast<std::size_t>(row) >= folder->rows.size()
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
    return static_cast<int>(folderOf(sourceParent)->rows.size());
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
    beginLayout();
    criteria_ = {std::clamp(column, int{NameColumn}, int{TimeColumn}), order};
    ++criteriaId_;
    waiting_.clear();
    dropGoneFolders();
    for (auto &[node, folder] : folders_) {
        // The values of the new column, read again; the rows keep their places until ordered.
        const std::vector<Row> rows = std::move(folder->rows);
        folder->rows.clear();
        for (const Row &row : rows) {
            folder->rows.push_back(
                    {row.source, placeOf(sourceModel()->index(row.source, 0, folder->source))});
        }
        folder->ordered = 0;
        folder->unread = 0;
        wantOrder(*folder);
    }
    endLayout();
}

std::vector<FolderOrder::Place> FolderOrder::Folder::places() const
{
    std::vector<Place> places;
    places.reserve(rows.size());
    for (const Row &row : rows)
        places.push_back(row.place);
    return places;
}

void FolderOrder::Folder::arrange(const std::vector<void *> &nodes)
{
    std::vector<std::pair<void *, std::size_t>> shown; // handle -> row, by handle
    shown.reserve(rows.size());
    for (std::size_t at = 0; at < rows.size(); ++at)
        shown.emplace_back(rows[at].place.node, at);
    std::sort(shown.begin(), shown.end());
    std::vector<bool> placed(rows.size());
    std::vector<Row> arranged;
    arranged.reserve(rows.size());
    for (void *node : nodes) {
        const auto it =
                std::lower_bound(shown.begin(), shown.end(), std::pair{node, std::size_t{0}});
        if (it == shown.end() || it->first != node)
            continue; // gone since
        placed[it->second] = true;
        arranged.push_back(std::move(rows[it->second]));
    }
    ordered = arranged.size();
    for (std::size_t at = 0; at < rows.size(); ++at) {
        if (!placed[at])
            arranged.push_back(std::move(rows[at]));
    }
    rows = std::move(arranged);
    index(rows.size());
}

void FolderOrder::Folder::index(std::size_t sourceRows)
{
    fromSource.assign(sourceRows, -1);
    for (std::size_t at = 0; at < rows.size(); ++at)
        fromSource[static_cast<std::size_t>(rows[at].source)] = static_cast<int>(at);
}

void FolderOrder::onRowsInserted(const QModelIndex &sourceParent, int first, int last)
{
    Folder *folder = knownFolder(sourceParent);
    if (folder == nullptr)
        return;
    const QModelIndex parent = sourceParent.siblingAtColumn(0);
    const int count = last - first + 1;
    const int end = static_cast<int>(folder->rows.size());
    // The new rows go at the end, as the model itself shows them until the sort it runs next,
    // once the batch is in; what their places rest on is read after, a slice at a time.
    // The rows shown keep pointing at their own source rows, which the source has moved down;
    // views may read them as the insertion is told.
    for (Row &row : folder->rows) {
        if (row.source >= first)
            row.source += count;
    }
    folder->index(folder->rows.size() + static_cast<std::size_t>(count));
    beginInsertRows(mapFromSource(parent), end, end + count - 1);
    for (int row = first; row <= last; ++row)
        folder->rows.push_back({row, {}});
    folder->unread += static_cast<std::size_t>(count);
    folder->index(folder->rows.size());
    endInsertRows();
    reader_.start();
}

void FolderOrder::onRowsAboutToBeRemoved(const QModelIndex &sourceParent, int first, int last)
{
    Folder *folder = knownFolder(sourceParent);
    if (folder == nullptr)
        return;
    std::vector<int> gone;
    for (int row = first; row <= last; ++row)
        gone.push_back(folder->fromSource[static_cast<std::size_t>(row)]);
    std::sort(gone.begin(), gone.end(), std::greater<>());
    const QModelIndex proxyParent = mapFromSource(sourceParent.siblingAtColumn(0));
    // Runs of neighbouring rows, from the bottom up, so that the rows above keep their numbers.
    for (std::size_t at = 0; at < gone.size();) {
        std::size_t run = at + 1;
        while (run < gone.size() && gone[run] == gone[run - 1] - 1)
            ++run;
        const int top = gone[run - 1];
        const int bottom = gone[at];
        beginRemoveRows(proxyParent, top, bottom);
        folder->unread -= static_cast<std::size_t>(
                std::count_if(folder->rows.begin() + top, folder->rows.begin() + bottom + 1,
                              [](const Row &row) { return row.place.node == nullptr; }));
        folder->rows.erase(folder->rows.begin() + top, folder->rows.begin() + bottom + 1);
        // What was in order still is, without these.
        const auto ordered = static_cast<int>(folder->ordered);
        folder->ordered = static_cast<std::size_t>(
                ordered <= top ? ordered : std::max(top, ordered - (bottom - top + 1)));
        folder->index(folder->fromSource.size());
        endRemoveRows();
        at = run;
    }
}

void FolderOrder::onRowsRemoved(const QModelIndex &sourceParent, int first, int last)
{
    if (Folder *folder = knownFolder(sourceParent)) {
        const int count = last - first + 1;
        for (Row &row : folder->rows) {
            if (row.source > last)
                row.source -= count;
        }
        folder->index(folder->rows.size());
    }
    dropGoneFolders();
}

void FolderOrder::onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    Folder *folder = knownFolder(topLeft.parent());
    if (folder == nullptr)
        return;
    if (criteria_.column != NameColumn) {
        // A size, type or date the order rests on may have changed: read again, and the
        // folder ordered again.
        const QModelIndex parent = topLeft.parent().siblingAtColumn(0);
        for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
            const int shown = folder->fromSource[static_cast<std::size_t>(row)];
            if (shown < 0)
                continue;
            Place &place = folder->rows[static_cast<std::size_t>(shown)].place;
            if (place.node == nullptr)
                --folder->unread;
            place = placeOf(sourceModel()->index(row, 0, parent));
        }
        folder->ordered = 0;
        orderNowOrLater(*folder);
    }
    int top = std::numeric_limits<int>::max();
    int bottom = -1;
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        const int shown = folder->fromSource[static_cast<std::size_t>(row)];
        if (shown < 0)
            continue;
        top = std::min(top, shown);
        bottom = std::max(bottom, shown);
    }
    if (bottom < 0)
        return;
    emit dataChanged(createIndex(top, topLeft.column(), folder),
                     createIndex(bottom, bottomRight.column(), folder));
}

void FolderOrder::beginLayout()
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    layoutProxy_ = persistentIndexList();
    layoutSource_.clear();
    layoutSource_.reserve(layoutProxy_.size());
    for (const QModelIndex &index : std::as_const(layoutProxy_))
        layoutSource_.append(QPersistentModelIndex(mapToSource(index)));
}

void FolderOrder::endLayout()
{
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
    waiting_.clear();
    endResetModel();
}

void FolderOrder::dropGoneFolders()
{
    for (auto folder = folders_.begin(); folder != folders_.end();) {
        if (Gone(folder->first, folder->second->source))
            folder = folders_.erase(folder);
        else
            ++folder;
    }
}

} // namespace sulmarix
