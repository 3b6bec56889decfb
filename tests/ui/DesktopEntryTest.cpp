// What the desktop sees of the program: its entry passes desktop-file-validate, starts the
// program with the chosen file, names every sound format the player opens, and an install
// puts the program, the entry, the icons in every size and the sample recording in place.

#include "tests/fixtures/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeDatabase>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class DesktopEntryTest : public QObject
{
    Q_OBJECT

private slots:
    void validates();
    void keys_data();
    void keys();
    void namesEveryFormatThePlayerOpens();
    void installPutsEverythingInPlace();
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

} // namespace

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
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(SULMARIX_CMAKE),
                  {QStringLiteral("--install"), QStringLiteral(SULMARIX_BUILD_DIR),
                   QStringLiteral("--prefix"), prefix.path()});
    QVERIFY(install.waitForFinished(60000));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());

    const QDir root(prefix.path());
    QVERIFY(QFileInfo(root.filePath(QStringLiteral("bin/sulmarix"))).isExecutable());
    QVERIFY(QFileInfo::exists(
            root.filePath(QStringLiteral("share/applications/sulmarix.desktop"))));
    const QString sample = root.filePath(QStringLiteral("share/sulmarix/sample.mp3"));
    QVERIFY(QFileInfo::exists(sample));
    QCOMPARE(QFileInfo(sample).size(), QFileInfo(QStringLiteral(SULMARIX_SAMPLE)).size());

    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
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

QTEST_GUILESS_MAIN(DesktopEntryTest)
#include "DesktopEntryTest.moc"
