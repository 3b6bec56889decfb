// Nothing kept between runs: Qt's open dialog neither takes its state from the user's
// QtProject.conf nor writes it back, once the program has said so.

#include "ui/NoSettings.h"
#include "ui/OpenFileDialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>

class NoSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void dialogReadsAndWritesNothing();
};

namespace {

QByteArray Contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void NoSettingsTest::dialogReadsAndWritesNothing()
{
    QTemporaryDir config;
    QVERIFY(config.isValid());
    // Read by Qt at its first use of settings, which is below.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QString shared = config.filePath(QStringLiteral("QtProject.conf"));
    {
        QFile file(shared);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[FileDialog]\nviewMode=List\n");
    }
    {
        // Qt's own way, for comparison: the view another program left is taken, and the
        // dialog's state is written back when it goes.
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        QCOMPARE(dialog.viewMode(), QFileDialog::List);
    }
    const QByteArray left = Contents(shared);
    QVERIFY2(left.contains("lastVisited"), left.constData());

    sulmarix::KeepNothingBetweenRuns();
    {
        sulmarix::OpenFileDialog dialog(nullptr);
        QCOMPARE(dialog.viewMode(), QFileDialog::Detail);
        dialog.setViewMode(QFileDialog::List); // a state that would be written
        dialog.setDirectory(config.path());
    }
    QCOMPARE(Contents(shared), left);
    QCOMPARE(QDir(config.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("QtProject.conf")});
}

QTEST_MAIN(NoSettingsTest)
#include "NoSettingsTest.moc"
