// Which file a confirm in the open dialog opens: an existing name as itself, with or without
// an extension; ".mp3" added only to a typed name that does not exist; a name whose bytes are
// not UTF-8 (pasted as another program shows it) opened by its very bytes, or refused with a
// message when they cannot be told apart. A file dropped anywhere on the window opens the same
// way as a confirm. The dialog's listing: folders first, names in the locale's order with numbers
// by their value, the type filters, a click on a column header.

#include "resources/Resources.h"
#include "tests/ui/FakePlayerWindow.h"
#include "tests/ui/ModalBox.h"
#include "ui/NoSettings.h"
#include "ui/OpenFileDialog.h"
#include "ui/Unit1.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTreeView>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <memory>

using sulmarix::test::BoxSeen;
using sulmarix::test::ModalWatcher;
using sulmarix::test::RecordAndClose;
using Window = sulmarix::test::FakePlayerWindow;

namespace {

// A temporary folder for files whose names are bytes that are not UTF-8. Qt lists such a name
// under a string that does not lead back to it, so QTemporaryDir alone would leave them behind.
struct ByteNamedFolder : QTemporaryDir
{
    ~ByteNamedFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(path()).toStdString(), ignored);
    }
};

// Makes an empty file whose name is exactly `bytes` inside `folder`.
// The system's locale back as the default at the end of a test that set another.
struct LocaleRestored
{
    LocaleRestored() = default;
    LocaleRestored(const LocaleRestored &) = delete;
    LocaleRestored &operator=(const LocaleRestored &) = delete;
    ~LocaleRestored() { QLocale::setDefault(QLocale::system()); }
};

bool makeFile(const QTemporaryDir &folder, const std::string &bytes)
{
    std::ofstream file(QFile::encodeName(folder.path()).toStdString() + "/" + bytes);
    return file.good();
}

// Shows all files and selects the entry named `bytes` in the dialog's list as a click on it would,
// then presses the dialog's Open button.
void pickAndOpen(QFileDialog *dialog, const QString &folder, const std::string &bytes)
{
    dialog->setDirectory(folder);
    // "all files", as the learner would choose it in the list of types.
    if (auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"))) {
        types->setCurrentIndex(1);
        emit types->activated(1);
        emit types->textActivated(types->currentText());
    }
    auto *list = dialog->findChild<QListView *>(QStringLiteral("listView"));
    const QString shown = QFile::decodeName(QByteArray::fromStdString(bytes));
    QModelIndex entry;
    const bool listed = QTest::qWaitFor(
            [&] {
                const QModelIndex root = list->rootIndex();
                for (int row = 0; row < list->model()->rowCount(root); ++row) {
                    const QModelIndex index = list->model()->index(row, 0, root);
                    if (index.data().toString() == shown)
                        entry = index;
                }
                return entry.isValid();
            },
            5000);
    if (listed)
        list->setCurrentIndex(entry);
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    if (listed && buttons && buttons->button(QDialogButtonBox::Open))
        buttons->button(QDialogButtonBox::Open)->click();
    else
        dialog->reject(); // the test then fails instead of waiting
}

} // namespace

class OpenFileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        sulmarix::InitResources();
        sulmarix::KeepNothingBetweenRuns(); // no dialog state from the user's own runs
    }

    void confirmOpens_data();
    void confirmOpens();
    void unreadableNameIsRefused();
    void dialogMadeAtFirstUse();
    void listingOrder_data();
    void listingOrder();
    void pickedInLongListing();
    void sizeText_data();
    void sizeText();
    void detailsFitOnFirstUse();
    void dropOpens_data();
    void dropOpens();
    void textDropIsLeftToTheEdit();
};

void OpenFileTest::confirmOpens_data()
{
    QTest::addColumn<QList<QByteArray>>("onDisk");
    QTest::addColumn<bool>("typed"); // else picked in the list
    QTest::addColumn<QByteArray>("entered");
    QTest::addColumn<QByteArray>("opened");

    const QList<QByteArray> none;
    QTest::newRow("existing, no extension, typed")
            << QList<QByteArray>{"noext"} << true << QByteArray("noext") << QByteArray("noext");
    QTest::newRow("existing, no extension, picked")
            << QList<QByteArray>{"noext"} << false << QByteArray("noext") << QByteArray("noext");
    QTest::newRow("missing, no extension, typed")
            << none << true << QByteArray("lesson") << QByteArray("lesson.mp3");
    QTest::newRow("missing, other extension, typed")
            << none << true << QByteArray("lesson.wav") << QByteArray("lesson.wav");
    QTest::newRow("typed without the extension of an existing mp3")
            << QList<QByteArray>{"talk.mp3"} << true << QByteArray("talk")
            << QByteArray("talk.mp3");
    QTest::newRow("both exist, the typed one wins") << QList<QByteArray>{"talk", "talk.mp3"} << true
                                                    << QByteArray("talk") << QByteArray("talk");
    // Qt lists no name that is not UTF-8, but one can be pasted as another program shows it.
    QTest::newRow("not UTF-8, typed as shown")
            << QList<QByteArray>{"bad\xff\xfe.mp3"} << true << QByteArray("bad\xff\xfe.mp3")
            << QByteArray("bad\xff\xfe.mp3");
    QTest::newRow("not UTF-8, no extension, typed as shown")
            << QList<QByteArray>{"raw\xff"} << true << QByteArray("raw\xff")
            << QByteArray("raw\xff");
    QTest::newRow("Cyrillic, typed") << QList<QByteArray>{"урок.mp3"} << true << QByteArray("урок")
                                     << QByteArray("урок.mp3");
}

void OpenFileTest::confirmOpens()
{
    QFETCH(QList<QByteArray>, onDisk);
    QFETCH(bool, typed);
    QFETCH(QByteArray, entered);
    QFETCH(QByteArray, opened);

    ByteNamedFolder folder;
    QVERIFY(folder.isValid());
    for (const QByteArray &name : onDisk)
        QVERIFY(makeFile(folder, name.toStdString()));
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));

    ModalWatcher<QFileDialog> confirm([&](QFileDialog *dialog) {
        if (typed) {
            sulmarix::test::EnterFileName(dialog, folder.filePath(QFile::decodeName(entered)));
        } else {
            pickAndOpen(dialog, folder.path(), entered.toStdString());
        }
    });
    w.form->FileOpen1Execute();
    QVERIFY(confirm.found());
    const std::string expected =
            QFile::encodeName(folder.path()).toStdString() + "/" + opened.toStdString();
    QVERIFY2(
            w.player->fileName == expected,
            qPrintable(QString::fromLatin1(QByteArray::fromStdString(w.player->fileName).toHex(' '))
                       + u'\n'
                       + QString::fromLatin1(QByteArray::fromStdString(expected).toHex(' '))));
    QCOMPARE(w.form->exercise().state().SoundFileName, expected);
    QVERIFY(w.player->isOpen);
}

void OpenFileTest::unreadableNameIsRefused()
{
    // Two names that differ only in bytes that are not UTF-8 read the same.
    ByteNamedFolder folder;
    QVERIFY(folder.isValid());
    QVERIFY(makeFile(folder, "x\xff.mp3"));
    QVERIFY(makeFile(folder, "x\xfe.mp3"));
    Window w;
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));

    ModalWatcher<QFileDialog> confirm([&](QFileDialog *dialog) {
        sulmarix::test::EnterFileName(dialog, folder.filePath(QFile::decodeName("x\xff.mp3")));
    });
    BoxSeen seen;
    ModalWatcher<QMessageBox> box(RecordAndClose(seen));
    w.form->FileOpen1Execute();
    QVERIFY(confirm.found());
    QVERIFY(box.found());
    // The name as Qt shows it, and why it does not lead to a file.
    QVERIFY2(seen.text.startsWith(QStringLiteral("Файл «%1» не открыт: ")
                                          .arg(folder.filePath(QFile::decodeName("x\xff.mp3")))),
             qPrintable(seen.text));
    QVERIFY2(seen.text.contains(QStringLiteral("его имя не удаётся прочитать")),
             qPrintable(seen.text));
    QVERIFY(w.player->calls.empty()); // the player was not asked to open another name
}

void OpenFileTest::dialogMadeAtFirstUse()
{
    Window w;
    QVERIFY(w.form->findChildren<QFileDialog *>().isEmpty());
    QFileDialog &dialog = w.form->openDialog();
    QCOMPARE(w.form->findChildren<QFileDialog *>(), QList<QFileDialog *>{&dialog});
    QCOMPARE(&w.form->openDialog(), &dialog); // one dialog, kept
}

namespace {

// The names the dialog's list shows for its folder, top to bottom.
QStringList Listed(QFileDialog *dialog)
{
    auto *list = dialog->findChild<QListView *>(QStringLiteral("listView"));
    QStringList names;
    const QModelIndex root = list->rootIndex();
    for (int row = 0; row < list->model()->rowCount(root); ++row)
        names.append(list->model()->index(row, 0, root).data().toString());
    return names;
}

// Chooses the entry at `index` in the dialog's list of types, as the learner would.
void ChooseType(QFileDialog *dialog, int index)
{
    auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
    types->setCurrentIndex(index);
    emit types->activated(index);
    emit types->textActivated(types->currentText());
}

} // namespace

void OpenFileTest::sizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none") << qint64(0) << "0 байт";
    QTest::newRow("one") << qint64(1) << "1 байт";
    QTest::newRow("two") << qint64(2) << "2 байта";
    QTest::newRow("four") << qint64(4) << "4 байта";
    QTest::newRow("five") << qint64(5) << "5 байт";
    QTest::newRow("twelve: the teens take the many form") << qint64(12) << "12 байт";
    QTest::newRow("seventeen") << qint64(17) << "17 байт";
    QTest::newRow("twenty-two") << qint64(22) << "22 байта";
    QTest::newRow("a hundred and thirteen") << qint64(113) << "113 байт";
    QTest::newRow("the last bytes") << qint64(1023) << "1023 байта";
    QTest::newRow("one kibibyte") << qint64(1024) << "1,0 КиБ";
    QTest::newRow("a decimal below ten") << qint64(4608) << "4,5 КиБ";
    QTest::newRow("whole above ten") << qint64(480754) << "469 КиБ";
    QTest::newRow("mebibytes") << qint64(12) * 1024 * 1024 << "12 МиБ";
    QTest::newRow("gibibytes") << qint64(3) * 1024 * 1024 * 1024 / 2 << "1,5 ГиБ";
}

void OpenFileTest::sizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, shown);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const LocaleRestored restored;
    QCOMPARE(sulmarix::SizeText(bytes), shown);
}

void OpenFileTest::detailsFitOnFirstUse()
{
    // Sizes, types and dates whole in the details the first time they show a folder.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const auto &[name, size] : {std::pair{"урок 1.mp3", 480754}, std::pair{"заметки", 17}}) {
        QFile file(folder.filePath(QString::fromUtf8(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(size, 'x')), size);
    }
    Window w;
    QFileDialog &dialog = w.form->openDialog();
    dialog.setViewMode(QFileDialog::Detail);
    ChooseType(&dialog, 1);
    dialog.setDirectory(folder.path());
    dialog.show();
    auto *details = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    QVERIFY(details);
    QTRY_COMPARE(details->model()->rowCount(details->rootIndex()), 2);
    QVERIFY(details->itemDelegateForColumn(1) != nullptr); // the sizes in Russian units
    // What each cell's delegate needs for its text, against its column's width.
    const auto cut = [details]() -> QString {
        QStyleOptionViewItem option;
        option.initFrom(details->viewport());
        option.font = details->font();
        option.fontMetrics = details->fontMetrics();
        const QModelIndex root = details->rootIndex();
        for (int row = 0; row < details->model()->rowCount(root); ++row) {
            for (int column = 1; column <= 3; ++column) {
                const QModelIndex cell = details->model()->index(row, column, root);
                const int needs =
                        details->itemDelegateForIndex(cell)->sizeHint(option, cell).width();
                if (needs > details->columnWidth(column))
                    return QStringLiteral("\"%1\" needs %2, has %3")
                            .arg(cell.data().toString())
                            .arg(needs)
                            .arg(details->columnWidth(column));
            }
        }
        return {};
    };
    QTRY_VERIFY2(cut().isEmpty(), qPrintable(cut()));
    dialog.hide();
}

void OpenFileTest::listingOrder_data()
{
    QTest::addColumn<int>("type"); // in the list of types: 0 mp3, 1 all files
    QTest::addColumn<int>("column"); // the header clicked: 0 name, 1 size
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::addColumn<QStringList>("shown");

    const QStringList folders{"Б-папка", "папка 9", "папка 10"};
    QTest::newRow("mp3, by name") << 0 << 0 << Qt::AscendingOrder
                                  << folders
                                             + QStringList{"ёлка.mp3", "Урок 2.mp3", "урок 3.mp3",
                                                           "Урок 10.mp3"};
    QTest::newRow("all files, by name")
            << 1 << 0 << Qt::AscendingOrder
            << folders + QStringList{"ёлка.mp3",   "заметки",    "заметки.txt",
                                     "Урок 2.mp3", "урок 3.mp3", "Урок 10.mp3"};
    QTest::newRow("mp3, by name, descending")
            << 0 << 0 << Qt::DescendingOrder
            << QStringList{"Урок 10.mp3", "урок 3.mp3", "Урок 2.mp3", "ёлка.mp3",
                           "папка 10",    "папка 9",    "Б-папка"};
    // Folders first, then by size; names break ties.
    QTest::newRow("mp3, by size") << 0 << 1 << Qt::AscendingOrder
                                  << folders
                                             + QStringList{"Урок 10.mp3", "ёлка.mp3", "урок 3.mp3",
                                                           "Урок 2.mp3"};
}

void OpenFileTest::listingOrder()
{
    QFETCH(int, type);
    QFETCH(int, column);
    QFETCH(Qt::SortOrder, order);
    QFETCH(QStringList, shown);

    // The learner's locale, for the run as a program has it; the listing's order is made with
    // it.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const LocaleRestored restored;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QList<std::pair<QString, int>> files{{"Урок 10.mp3", 1},  {"Урок 2.mp3", 40},
                                               {"урок 3.mp3", 30},  {"ёлка.mp3", 20},
                                               {"заметки.txt", 10}, {"заметки", 10}};
    for (const auto &[name, size] : files) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(size, 'x')), size);
    }
    for (const char *name : {"папка 10", "Б-папка", "папка 9"})
        QVERIFY(QDir(folder.path()).mkdir(QString::fromUtf8(name)));
    Window w;
    QFileDialog &dialog = w.form->openDialog();
    dialog.setDirectory(folder.path());
    ChooseType(&dialog, type);
    dialog.show();
    auto *details = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    QVERIFY(details != nullptr);
    details->header()->setSortIndicator(column, order); // as a click on the header does
    QTRY_COMPARE(Listed(&dialog), shown);
    dialog.hide();
}

void OpenFileTest::pickedInLongListing()
{
    // Enough names that the listing's thread hands them over in batches, each put in its place
    // among those already shown: the name picked is the file opened.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const LocaleRestored restored;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QStringList natural;
    for (int i = 1; i <= 1500; ++i) {
        natural.append(QStringLiteral("take %1.mp3").arg(i));
        QVERIFY(makeFile(folder, natural.back().toStdString()));
    }
    Window w;
    w.form->openDialog();
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QStringList listed;
    ModalWatcher<QFileDialog> confirm([&](QFileDialog *dialog) {
        dialog->setDirectory(folder.path());
        if (!QTest::qWaitFor([&] { return Listed(dialog) == natural; }, 5000))
            qWarning("the listing did not come in order");
        listed = Listed(dialog);
        pickAndOpen(dialog, folder.path(), "take 742.mp3");
    });
    w.form->FileOpen1Execute();
    QVERIFY(confirm.found());
    QCOMPARE(listed, natural);
    QCOMPARE(w.player->fileName, QFile::encodeName(folder.filePath("take 742.mp3")).toStdString());
}

namespace {

// Drags `data` over `target` and drops it there, as the platform would; whether the drop
// was taken.
bool DragAndDrop(QWidget *target, QMimeData &data)
{
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return move.isAccepted() && drop.isAccepted();
}

QWidget *DropTarget(const Window &w, const QString &name)
{
    auto *widget = w.form->findChild<QWidget *>(name);
    if (auto *area = qobject_cast<QAbstractScrollArea *>(widget))
        return area->viewport();
    return widget;
}

} // namespace

void OpenFileTest::dropOpens_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("panel") << "Panel1";
    QTest::newRow("setting edit") << "EditLongSoundDuration";
    QTest::newRow("score edit") << "EditRightScore";
    QTest::newRow("help text") << "RichEditHelp";
    QTest::newRow("status bar") << "StatusBar1";
}

void OpenFileTest::dropOpens()
{
    QFETCH(QString, target);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(makeFile(folder, "lesson 1.mp3"));
    const QString path = folder.filePath(QStringLiteral("lesson 1.mp3"));
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    const QString editBefore = w.form->findChild<QLineEdit *>("EditLongSoundDuration")->text();
    const QString helpBefore = w.form->findChild<QTextEdit *>("RichEditHelp")->toPlainText();

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    data.setText(QUrl::fromLocalFile(path).toString()); // as file managers send it too
    QVERIFY(DragAndDrop(DropTarget(w, target), data));
    QTRY_COMPARE(w.player->fileName, QFile::encodeName(path).toStdString());
    QVERIFY(w.player->isOpen);
    QCOMPARE(w.status(), path);
    // The edits did not take the name as text.
    QCOMPARE(w.form->findChild<QLineEdit *>("EditLongSoundDuration")->text(), editBefore);
    QCOMPARE(w.form->findChild<QTextEdit *>("RichEditHelp")->toPlainText(), helpBefore);

    // As after a confirm, the dialog starts with that name.
    QStringList preselected;
    ModalWatcher<QFileDialog> look([&preselected](QFileDialog *dialog) {
        preselected = dialog->selectedFiles();
        dialog->reject();
    });
    w.form->FileOpen1Execute();
    QVERIFY(look.found());
    QCOMPARE(preselected, QStringList{path});
}

void OpenFileTest::textDropIsLeftToTheEdit()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QMimeData text;
    text.setText(QStringLiteral("20"));
    QVERIFY(!DragAndDrop(DropTarget(w, QStringLiteral("Panel1")), text));
    auto *edit = w.form->findChild<QLineEdit *>("EditLongSoundDuration");
    edit->clear();
    QVERIFY(DragAndDrop(edit, text));
    QCOMPARE(edit->text(), QStringLiteral("20"));
    QCoreApplication::sendPostedEvents();
    QVERIFY(w.player->calls.empty());
}

QTEST_MAIN(OpenFileTest)
#include "OpenFileTest.moc"
