// What the desktop sees of the program: its entry passes desktop-file-validate, starts the
// program with the chosen file, names every sound format the player opens, and an install
// puts the program, the entry, the icons in every size, the sample recording, the manual pages
// and the AppStream metadata in place; what it installs passes appstreamcli and man's checks.

#include "tests/fixtures/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeDatabase>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class DesktopEntryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void validates();
    void keys_data();
    void keys();
    void namesEveryFormatThePlayerOpens();
    void installPutsEverythingInPlace();
    void installedMetadataValidates();
    void installedManualPagesRead_data();
    void installedManualPagesRead();

private:
    QTemporaryDir prefix_;
};

namespace {

const QString EntryPath = QStringLiteral(SULMARIX_DESKTOP_ENTRY);

// The value of `key` in the entry's [Desktop Entry] group, as written.
QString EntryValue(const QString &key)
{
    QFile file(EntryPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (const QString &line : lines) {
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1);
    }
    return {};
}

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run RunProgram(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

void DesktopEntryTest::initTestCase()
{
    QVERIFY(prefix_.isValid());
    const Run install = RunProgram(QStringLiteral(SULMARIX_CMAKE),
                                   {QStringLiteral("--install"), QStringLiteral(SULMARIX_BUILD_DIR),
                                    QStringLiteral("--prefix"), prefix_.path()});
    QVERIFY2(install.exitCode == 0, qPrintable(install.out + install.err));
}

void DesktopEntryTest::validates()
{
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {EntryPath});
    QVERIFY2(validate.waitForFinished(20000), "desktop-file-validate did not run");
    const QString said = QString::fromUtf8(validate.readAll());
    QCOMPARE(validate.exitStatus(), QProcess::NormalExit);
    QVERIFY2(validate.exitCode() == 0, qPrintable(said));
    QVERIFY2(said.trimmed().isEmpty(), qPrintable(said)); // no hints or warnings either
}

void DesktopEntryTest::keys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("Type") << "Type"
                          << "Application";
    QTest::newRow("Name") << "Name"
                          << "SULMARIX";
    QTest::newRow("Name[ru]") << "Name[ru]"
                              << "SULMARIX";
    QTest::newRow("Exec") << "Exec"
                          << "sulmarix %f";
    QTest::newRow("Icon") << "Icon"
                          << "sulmarix";
    QTest::newRow("Categories") << "Categories"
                                << "Education;Languages;";
    QTest::newRow("Terminal") << "Terminal"
                              << "false";
}

void DesktopEntryTest::keys()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QCOMPARE(EntryValue(key), value);
    QVERIFY(!EntryValue(QStringLiteral("Comment")).isEmpty());
    QVERIFY(!EntryValue(QStringLiteral("Comment[ru]")).isEmpty());
}

void DesktopEntryTest::namesEveryFormatThePlayerOpens()
{
    const QStringList listed =
            EntryValue(QStringLiteral("MimeType")).split(u';', Qt::SkipEmptyParts);
    QVERIFY(!listed.isEmpty());
    const QMimeDatabase types;
    // Every recording the player's tests open, by the type the desktop gives its file.
    const QDir fixtures(
            QFileInfo(QString::fromStdString(sulmarix::test::FixturePath("ladder.wav"))).path());
    const QStringList notSound{QStringLiteral("picture.png"), QStringLiteral("video-only.mp4")};
    int checked = 0;
    for (const QFileInfo &file : fixtures.entryInfoList(QDir::Files)) {
        if (notSound.contains(file.fileName()) || file.fileName().startsWith(u"partial-"))
            continue;
        const QString type = types.mimeTypeForFile(file).name();
        QVERIFY2(listed.contains(type), qPrintable(file.fileName() + u' ' + type));
        ++checked;
    }
    QVERIFY(checked >= 10);
    QVERIFY(listed.contains(types.mimeTypeForFile(QStringLiteral(SULMARIX_SAMPLE)).name()));
    // And each listed name is one the desktop knows.
    for (const QString &type : listed)
        QVERIFY2(types.mimeTypeForName(type).isValid(), qPrintable(type));
}

void DesktopEntryTest::installPutsEverythingInPlace()
{
    const QDir root(prefix_.path());
    QVERIFY(QFileInfo(root.filePath(QStringLiteral("bin/sulmarix"))).isExecutable());
    QVERIFY(QFileInfo::exists(
            root.filePath(QStringLiteral("share/applications/sulmarix.desktop"))));
    const QString sample = root.filePath(QStringLiteral("share/sulmarix/sample.mp3"));
    QVERIFY(QFileInfo::exists(sample));
    QCOMPARE(QFileInfo(sample).size(), QFileInfo(QStringLiteral(SULMARIX_SAMPLE)).size());
    for (const char *page : {"share/man/man1/sulmarix.1", "share/man/ru/man1/sulmarix.1"})
        QVERIFY2(QFileInfo::exists(root.filePath(QLatin1String(page))), page);
    QCOMPARE(QDir(root.filePath(QStringLiteral("share/metainfo")))
                     .entryList({QStringLiteral("*.metainfo.xml")}, QDir::Files)
                     .size(),
             1);

    for (const int size : {SULMARIX_ICON_SIZES}) {
        const QString path = root.filePath(
                QStringLiteral("share/icons/hicolor/%1x%1/apps/sulmarix.png").arg(size));
        const QImage icon(path);
        QVERIFY2(!icon.isNull(), qPrintable(path));
        QCOMPARE(icon.size(), QSize(size, size));
        // Drawn in full colour on a transparent ground.
        QVERIFY(icon.hasAlphaChannel());
        QCOMPARE(qAlpha(icon.pixel(0, size - 1)), 0);
        QCOMPARE(qAlpha(icon.pixel(size / 2, size / 2)), 255);
        QVERIFY(!icon.isGrayscale());
    }
}

void DesktopEntryTest::installedMetadataValidates()
{
    // The metadata with the entry it launches and the icons beside it, as software centres read
    // it (--no-net: the screenshots' address is not fetched).
    const Run validate = RunProgram(QStringLiteral("appstreamcli"),
                                    {QStringLiteral("validate-tree"), QStringLiteral("--pedantic"),
                                     QStringLiteral("--no-net"), prefix_.path()});
    QVERIFY2(validate.exitCode == 0, qPrintable(validate.out + validate.err));
    // Not even a hint, but that the id is not under a known domain (it is under .example until
    // the project has an address of its own).
    static const QRegularExpression Hint(QStringLiteral("^\\s*[EWIP]: \\S+ (\\S+)"),
                                         QRegularExpression::MultilineOption);
    for (auto hint = Hint.globalMatch(validate.out); hint.hasNext();) {
        const QString tag = hint.next().captured(1);
        QVERIFY2(tag == QStringLiteral("cid-maybe-not-rdns"), qPrintable(validate.out));
    }
    // Every type the entry opens is listed for software centres too.
    const QStringList metainfo =
            QDir(prefix_.filePath(QStringLiteral("share/metainfo")))
                    .entryList({QStringLiteral("*.metainfo.xml")}, QDir::Files);
    QVERIFY(!metainfo.isEmpty());
    QFile file(prefix_.filePath(QStringLiteral("share/metainfo/") + metainfo.front()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    const QStringList types =
            EntryValue(QStringLiteral("MimeType")).split(u';', Qt::SkipEmptyParts);
    QVERIFY(!types.isEmpty());
    for (const QString &type : types)
        QVERIFY2(text.contains(QStringLiteral("<mediatype>%1</mediatype>").arg(type)),
                 qPrintable(type));
    QCOMPARE(text.count(QStringLiteral("<mediatype>")), types.size());
    QVERIFY(text.contains(QStringLiteral("<release version=\"%1\"").arg(SULMARIX_VERSION)));
}

void DesktopEntryTest::installedManualPagesRead_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("heading");
    QTest::newRow("English") << "share/man/man1/sulmarix.1"
                             << "NAME";
    QTest::newRow("Russian") << "share/man/ru/man1/sulmarix.1"
                             << "ИМЯ";
}

void DesktopEntryTest::installedManualPagesRead()
{
    QFETCH(QString, page);
    QFETCH(QString, heading);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    // As lintian reads it: groff's warnings are faults of the page.
    const Run man =
            RunProgram(QStringLiteral("man"),
                       {QStringLiteral("--warnings"), QStringLiteral("-E"), QStringLiteral("UTF-8"),
                        QStringLiteral("-l"), prefix_.filePath(page)},
                       environment);
    QVERIFY2(man.exitCode == 0, qPrintable(man.err));
    QVERIFY2(man.err.isEmpty(), qPrintable(man.err));
    QVERIFY2(man.out.contains(u'\n' + heading + u'\n'), qPrintable(man.out));
    QVERIFY(man.out.contains(QStringLiteral("sulmarix %1").arg(SULMARIX_VERSION)));
    QVERIFY(man.out.contains(QStringLiteral("--version")));
}

QTEST_GUILESS_MAIN(DesktopEntryTest)
#include "DesktopEntryTest.moc"
