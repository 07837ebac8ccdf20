// A lock that many hold on a file at once, each while it uses what the file
// stands for, and that one takes alone only once none holds it.
#include "platform/file_use.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

class TestFileUse : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { install_running_object_check(); }
    void granted_data();
    void granted();
    void made_when_missing();
};

Q_DECLARE_METATYPE(FileUse::Mode)

void TestFileUse::granted_data()
{
    QTest::addColumn<QList<FileUse::Mode>>("held"); // taken first, and kept
    QTest::addColumn<FileUse::Mode>("asked");
    QTest::addColumn<bool>("granted");

    using Mode = FileUse::Mode;
    QTest::newRow("shared, by none") << QList<Mode>{} << Mode::Shared << true;
    QTest::newRow("alone, by none") << QList<Mode>{} << Mode::Alone << true;
    QTest::newRow("shared beside two shared") << QList<Mode>{Mode::Shared, Mode::Shared} << Mode::Shared << true;
    QTest::newRow("alone while one shares") << QList<Mode>{Mode::Shared} << Mode::Alone << false;
    QTest::newRow("alone while one has it alone") << QList<Mode>{Mode::Alone} << Mode::Alone << false;
}

void TestFileUse::granted()
{
    QFETCH(QList<FileUse::Mode>, held);
    QFETCH(FileUse::Mode, asked);
    QFETCH(bool, granted);

    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("moteur.utilise"));
    std::vector<std::unique_ptr<FileUse>> holders;
    for (const FileUse::Mode mode : held) {
        holders.push_back(FileUse::take(path, mode));
        QVERIFY(holders.back());
    }
    QCOMPARE(bool(FileUse::take(path, asked)), granted);
    // Once every holder has let go, it can be had alone.
    holders.clear();
    QVERIFY(FileUse::take(path, FileUse::Mode::Alone));
}

void TestFileUse::made_when_missing()
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("neuf"));
    QVERIFY(!QFile::exists(path));
    QVERIFY(FileUse::take(path, FileUse::Mode::Shared));
    QVERIFY(QFile::exists(path));
    // Not where no file can be made.
    QVERIFY(!FileUse::take(folder.filePath(QStringLiteral("absent/dossier/neuf")), FileUse::Mode::Shared));
}

QTEST_GUILESS_MAIN(TestFileUse)
#include "tst_file_use.moc"
