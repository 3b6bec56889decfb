// The open dialog's listing order while the rows under it change: folders large enough to be
// ordered on the ordering thread, their rows added, removed and moved round by the source while
// an order is being made. At the end every row is shown once, in its order, and each maps to its
// own source row; on the way every signal agrees with the rows (Qt's model tester).

#include "ui/FolderOrder.h"

#include <QAbstractItemModelTester>
#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using sulmarix::FolderOrder;

namespace {

// A flat list of names whose rows the test moves as a file-system model does: rows come and
// go anywhere, and a sort moves them all round. Each row has a handle of its own.
class Shelf final : public QAbstractItemModel
{
public:
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override
    {
        if (parent.isValid() || column != 0 || row < 0 || row >= rowCount())
            return {};
        return createIndex(row, column, items_[static_cast<std::size_t>(row)].get());
    }
    QModelIndex parent(const QModelIndex &) const override { return {}; }
    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(items_.size());
    }
    int columnCount(const QModelIndex & = {}) const override { return 1; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || role != Qt::DisplayRole)
            return {};
        return items_[static_cast<std::size_t>(index.row())]->name;
    }

    QStringList names() const
    {
        QStringList all;
        for (const auto &item : items_)
            all.append(item->name);
        return all;
    }
    void add(int at, const QStringList &names)
    {
        beginInsertRows({}, at, at + static_cast<int>(names.size()) - 1);
        std::vector<std::unique_ptr<Item>> added;
        for (const QString &name : names)
            added.push_back(std::make_unique<Item>(Item{name}));
        items_.insert(items_.begin() + at, std::make_move_iterator(added.begin()),
                      std::make_move_iterator(added.end()));
        endInsertRows();
    }
    void remove(int at, int count)
    {
        beginRemoveRows({}, at, at + count - 1);
        items_.erase(items_.begin() + at, items_.begin() + at + count);
        endRemoveRows();
    }
    // Every row moved to a place of chance, as a sort by another key does.
    void shuffle(QRandomGenerator &random)
    {
        emit layoutAboutToBeChanged();
        const QModelIndexList before = persistentIndexList();
        std::vector<const Item *> items;
        for (const QModelIndex &index : before)
            items.push_back(static_cast<const Item *>(index.internalPointer()));
        std::shuffle(items_.begin(), items_.end(), random);
        QModelIndexList after;
        for (const Item *item : items) {
            const auto it = std::find_if(items_.begin(), items_.end(),
                                         [item](const auto &held) { return held.get() == item; });
            after.append(index(static_cast<int>(it - items_.begin()), 0));
        }
        changePersistentIndexList(before, after);
        emit layoutChanged();
    }

private:
    struct Item
    {
        QString name;
    };
    std::vector<std::unique_ptr<Item>> items_;
};

QStringList Takes(int first, int last)
{
    QStringList names;
    for (int number = first; number <= last; ++number)
        names.append(QStringLiteral("take %1").arg(number));
    return names;
}

// Names in the order the listing promises: numbers by their value, case aside.
QStringList Ordered(QStringList names)
{
    QCollator collator{QLocale()};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), collator);
    return names;
}

// The proxy's rows under `parent`, each checked to map to a source row of the same name and
// back.
QStringList Shown(const FolderOrder &order, const QModelIndex &parent = {})
{
    QStringList shown;
    for (int row = 0; row < order.rowCount(parent); ++row) {
        const QModelIndex index = order.index(row, 0, parent);
        const QModelIndex source = order.mapToSource(index);
        if (order.mapFromSource(source) != index || source.data() != index.data())
            return {QStringLiteral("row %1 maps to another").arg(row)};
        shown.append(index.data().toString());
    }
    return shown;
}

} // namespace

class FolderOrderTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    void cleanup() { QLocale::setDefault(QLocale::system()); }

    void changesWhileOrdering_data();
    void changesWhileOrdering();
    void filesChangeWhileListed_data();
    void filesChangeWhileListed();
};

void FolderOrderTest::changesWhileOrdering_data()
{
    // Steps, in turn: "add AT FIRST LAST" adds "take FIRST" to "take LAST" at row AT of the
    // source; "remove AT COUNT"; "shuffle"; "events" lets queued work in (an order may come
    // back then); "settle" waits until the order is made; "by size" is a click on another
    // column's header.
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("added while ordered")
            << QStringList{"add 0 5001 5600", "events", "add 300 5601 5700", "add 5700 5701 5702"};
    QTest::newRow("removed, read or not yet") << QStringList{
            "add 4000 5001 5600", "remove 3900 200", "events", "remove 0 10", "remove 5000 390"};
    QTest::newRow("moved round by the source")
            << QStringList{"shuffle", "add 10 5001 5300", "shuffle", "events", "shuffle"};
    QTest::newRow("everything, events between") << QStringList{
            "add 0 5001 5400",    "events",  "shuffle", "remove 2500 1500", "events",
            "add 3000 5401 5500", "shuffle", "events",  "remove 0 3000",    "add 0 5501 5510"};
    QTest::newRow("added to an ordered folder, then moved round")
            << QStringList{"settle", "add 100 5001 5100", "shuffle"};
    QTest::newRow("another column clicked meanwhile")
            << QStringList{"add 0 5001 5400", "by size", "events", "shuffle"};
}

void FolderOrderTest::changesWhileOrdering()
{
    QFETCH(QStringList, steps);
    QRandomGenerator random(2024);
    QStringList names = Takes(1, 5000);
    std::shuffle(names.begin(), names.end(), random);
    Shelf shelf;
    shelf.add(0, names);
    FolderOrder order;
    order.setSourceModel(&shelf);
    QAbstractItemModelTester tester(&order, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(order.rowCount(), 5000); // the order is being made now
    QVERIFY(!order.isOrdered());
    for (const QString &step : std::as_const(steps)) {
        const QStringList word = step.split(u' ');
        if (word[0] == u"add")
            shelf.add(word[1].toInt(), Takes(word[2].toInt(), word[3].toInt()));
        else if (word[0] == u"remove")
            shelf.remove(word[1].toInt(), word[2].toInt());
        else if (word[0] == u"shuffle")
            shelf.shuffle(random);
        else if (word[0] == u"events")
            QCoreApplication::processEvents();
        else if (word[0] == u"settle")
            QTRY_VERIFY_WITH_TIMEOUT(order.isOrdered(), 20000);
        else if (step == u"by size")
            order.sort(1); // no sizes here: names alone
        else
            QFAIL(qPrintable(step));
    }
    QTRY_VERIFY_WITH_TIMEOUT(order.isOrdered(), 20000);
    QCOMPARE(Shown(order), Ordered(shelf.names()));
}

void FolderOrderTest::filesChangeWhileListed_data()
{
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("removed"); // from the first
    QTest::addColumn<bool>("narrowed"); // to *.mp3 files
    QTest::newRow("files added") << 400 << 0 << false;
    QTest::newRow("files removed") << 0 << 700 << false;
    QTest::newRow("added, removed and narrowed") << 300 << 500 << true;
}

void FolderOrderTest::filesChangeWhileListed()
{
    QFETCH(int, added);
    QFETCH(int, removed);
    QFETCH(bool, narrowed);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const auto make = [&folder](const QString &name) {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::WriteOnly);
    };
    QStringList present;
    for (int number = 1; number <= 3000; ++number) {
        // Every tenth without the type the narrowed list shows.
        present.append(QStringLiteral("take %1.%2").arg(number).arg(number % 10 ? "mp3" : "txt"));
        QVERIFY(make(present.back()));
    }
    QFileSystemModel files;
    files.setNameFilterDisables(false);
    FolderOrder order;
    order.setSourceModel(&files);
    const QModelIndex root = order.mapFromSource(files.setRootPath(folder.path()));
    QVERIFY(root.isValid());
    QTRY_VERIFY_WITH_TIMEOUT(order.rowCount(root) == 3000 && order.isOrdered(), 20000);
    QCOMPARE(Shown(order, root), Ordered(present));

    // The listing's watcher reports the changes; some come while an order is being made.
    for (int number = 3001; number <= 3000 + added; ++number) {
        present.append(QStringLiteral("take %1.mp3").arg(number));
        QVERIFY(make(present.back()));
    }
    for (int at = 0; at < removed; ++at)
        QVERIFY(QFile::remove(folder.filePath(present.takeFirst())));
    if (narrowed) {
        files.setNameFilters({QStringLiteral("*.mp3")});
        present.removeIf([](const QString &name) { return !name.endsWith(u".mp3"); });
    }
    const QStringList expected = Ordered(present);
    QTRY_VERIFY_WITH_TIMEOUT(order.isOrdered() && Shown(order, root) == expected, 20000);
}

QTEST_MAIN(FolderOrderTest)
#include "FolderOrderTest.moc"
