#pragma once

#include <QAbstractProxyModel>
#include <QPersistentModelIndex>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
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
// a second. The model's own sort is left with nothing to compare (see the dialog), and the
// order is made on a thread of its own: rows the model adds are shown at the end, as the model
// shows them until its sort, and go to their places when the order comes back. The window's
// thread only reads what each row's place rests on, a few milliseconds at a time, and moves
// rows.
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

    // Whether every folder shown is in its order, no order being made.
    bool isOrdered() const;

private:
    // What a row's place rests on.
    struct Place
    {
        void *node = nullptr; // the source's own handle of the row, the same in every column;
                              // none while the row is not read yet
        QString name;
        QString type; // when the order is by type
        qint64 value = 0; // size or time, when the order is by one of them
        bool folder = false;
    };
    struct Criteria
    {
        int column = 0;
        Qt::SortOrder order = Qt::AscendingOrder;
    };
    // Orders rows by their places, here or on its thread.
    class Sorter;

    // One row as shown: where it is in the source and what its place rests on.
    struct Row
    {
        int source = 0;
        Place place;
    };
    // The rows of one source folder, in the order shown: rows[0, ordered) are in order, those
    // after came since; rows not read yet are among those.
    struct Folder
    {
        QPersistentModelIndex source;
        std::uint64_t id = 0;
        std::vector<Row> rows;
        std::vector<int> fromSource; // source row -> proxy row, -1 for a row being removed
        std::size_t ordered = 0;
        std::size_t unread = 0;
        // What each row's place rests on, in the order shown.
        std::vector<Place> places() const;
        // The rows put in the order of `nodes`, an order made of their handles; rows it does not
        // name (come since it was made) follow as they were.
        void arrange(const std::vector<void *> &nodes);
        // fromSource again from rows, for a source folder of `sourceRows` rows.
        void index(std::size_t sourceRows);
    };

    QFileSystemModel *files() const;
    Folder *folderOf(const QModelIndex &sourceParent) const;
    Folder *knownFolder(const QModelIndex &sourceParent) const;
    // The folder of that id, unless its source folder is gone.
    Folder *shownFolder(std::uint64_t id) const;
    Place placeOf(const QModelIndex &sourceIndex) const;
    void refill(Folder &folder) const;
    void findAgain(Folder &folder) const;
    void readNewRows();
    void wantOrder(Folder &folder) const;
    void orderNowOrLater(Folder &folder);
    void startOrdering() const;
    void ordered(std::uint64_t id, std::uint64_t criteriaId, const std::vector<void *> &nodes);
    void onRowsInserted(const QModelIndex &sourceParent, int first, int last);
    void onRowsAboutToBeRemoved(const QModelIndex &sourceParent, int first, int last);
    void onRowsRemoved(const QModelIndex &sourceParent, int first, int last);
    void onDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    void beginLayout();
    void endLayout();
    void onModelReset();
    void dropGoneFolders();

    Criteria criteria_;
    std::uint64_t criteriaId_ = 0; // changes with criteria_: orders made before are of no use
    // Folders by their source node; made when a view first asks for their rows.
    mutable std::unordered_map<const void *, std::unique_ptr<Folder>> folders_;
    mutable std::uint64_t nextId_ = 1;
    // The folders waiting for an order, by id, and whether one is being made.
    mutable std::vector<std::uint64_t> waiting_;
    mutable bool ordering_ = false;
    // Across a layout change of the source: the persistent indexes and where they point.
    QModelIndexList layoutProxy_;
    QList<QPersistentModelIndex> layoutSource_;
    std::vector<QMetaObject::Connection> connections_;
    // Reads the rows the source added, a slice at a time, while there are any.
    QTimer reader_;
    // Last, so that it is gone first: the ordering thread, with its own names' keys.
    std::unique_ptr<Sorter> sorter_;
};

} // namespace sulmarix
