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

Q_DECLARE_METATYPE(platform::FileUse::Mode)

void TestFileUse::granted_data()
{
    QTest::addColumn<QList<platform::FileUse::Mode>>("held"); // taken first, and kept
    QTest::addColumn<platform::FileUse::Mode>("asked");
    QTest::addColumn<bool>("granted");

    using Mode = platform::FileUse::Mode;
    QTest::newRow("shared, by none") << QList<Mode>{} << Mode::Shared << true;
    QTest::newRow("alone, by none") << QList<Mode>{} << Mode::Alone << true;
    QTest::newRow("shared beside two shared") << QList<Mode>{Mode::Shared, Mode::Shared} << Mode::Shared << true;
    QTest::newRow("alone while one shares") << QList<Mode>{Mode::Shared} << Mode::Alone << false;
    QTest::newRow("alone while one has it alone") << QList<Mode>{Mode::Alone} << Mode::Alone << false;
}

void TestFileUse::granted()
{
    QFETCH(QList<platform::FileUse::Mode>, held);
    QFETCH(platform::FileUse::Mode, asked);
    QFETCH(bool, granted);

    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("moteur.utilise"));
    std::vector<std::unique_ptr<platform::FileUse>> holders;
    for (const platform::FileUse::Mode mode : held) {
        holders.push_back(platform::FileUse::take(path, mode));
        QVERIFY(holders.back());
    }
    QCOMPARE(bool(platform::FileUse::take(path, asked)), granted);
    // Once every holder has let go, it can be had alone.
    holders.clear();
    QVERIFY(platform::FileUse::take(path, platform::FileUse::Mode::Alone));
}

void TestFileUse::made_when_missing()
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("neuf"));
    QVERIFY(!QFile::exists(path));
    QVERIFY(platform::FileUse::take(path, platform::FileUse::Mode::Shared));
    QVERIFY(QFile::exists(path));
    // Not where no file can be made.
    QVERIFY(!platform::FileUse::take(folder.filePath(QStringLiteral("absent/dossier/neuf")),
                                     platform::FileUse::Mode::Shared));
}

QTEST_GUILESS_MAIN(TestFileUse)
#include "tst_file_use.moc"
