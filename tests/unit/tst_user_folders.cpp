// Where the program keeps things per user, by each system's custom, and
// the working folder out of the user's sight.
#include "engine/files/job_folder.h"
#include "engine/files/session_files.h"
#include "engine/files/state_folder.h"
#include "platform/file_moves.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#ifdef _WIN32
#include <windows.h>
#endif

class TestUserFolders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void state_kept_where_the_system_keeps_it();
    void session_files_apart_from_the_profile();
    void working_folder_hidden();
    void file_system_named_data();
    void file_system_named();

private:
    QString m_downloads;
};

void TestUserFolders::initTestCase()
{
    m_downloads = use_temporary_home();
}

// On Windows under %LOCALAPPDATA%, what the first Windows builds left in
// ~\.local\state moved there once, nothing lost; on Linux $XDG_STATE_HOME.
void TestUserFolders::state_kept_where_the_system_keeps_it()
{
#ifdef _WIN32
    const QString local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString former = QDir::home().filePath(QStringLiteral(".local/state/telechargeur"));
    QVERIFY(QDir().mkpath(former));
    QFile record(QDir(former).filePath(QStringLiteral("enregistres.test")));
    QVERIFY(record.open(QIODevice::WriteOnly) && record.write("une ligne\n") == 10);
    record.close();
    const QString folder = engine::state_folder();
    QCOMPARE(QDir::cleanPath(folder), QDir::cleanPath(QDir(local).filePath(QStringLiteral("telechargeur"))));
    QFile moved(QDir(folder).filePath(QStringLiteral("enregistres.test")));
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), QByteArray("une ligne\n"));
    QVERIFY(!QFileInfo::exists(former));
#else
    const QTemporaryDir state;
    const EnvironmentOverride xdg("XDG_STATE_HOME", QFile::encodeName(state.path()));
    QCOMPARE(engine::state_folder(), QDir(state.path()).filePath(QStringLiteral("telechargeur")));
#endif
}

// Windows' runtime location is the profile folder itself: a session's
// files go to the temporary folder there.
void TestUserFolders::session_files_apart_from_the_profile()
{
    engine::SessionFiles session;
    const QString folder = session.folder();
    QVERIFY(!folder.isEmpty());
#ifdef _WIN32
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
#else
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#endif
    QCOMPARE(QDir::cleanPath(QFileInfo(folder).absolutePath()), QDir::cleanPath(expected));
    QVERIFY(QDir::cleanPath(QFileInfo(folder).absolutePath()) != QDir::cleanPath(QDir::homePath()));
}

void TestUserFolders::working_folder_hidden()
{
    QString failure;
    const std::unique_ptr<engine::JobFolder> job = engine::JobFolder::create(m_downloads, {}, &failure);
    QVERIFY2(job, qPrintable(failure));
    QVERIFY(QFileInfo(job->path()).fileName().startsWith(QLatin1Char('.')));
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(QDir::toNativeSeparators(job->path()).toStdWString().c_str());
    QVERIFY(attributes != INVALID_FILE_ATTRIBUTES);
    QVERIFY(attributes & FILE_ATTRIBUTE_HIDDEN);
#endif
    // What a file manager lists without hidden files does not show it.
    QVERIFY(
        !QDir(m_downloads).entryList(QDir::Dirs | QDir::NoDotAndDotDot).contains(QFileInfo(job->path()).fileName()));
}

// A USB key's file system by what stays across plugs: its UUID, else its
// label, as udev names them; its device's number only where neither is told.
void TestUserFolders::file_system_named_data()
{
    QTest::addColumn<QString>("uuid"); // a link in by-uuid to the folder's device, "" none
    QTest::addColumn<QString>("label"); // the same in by-label
    QTest::addColumn<bool>("others"); // links to another device beside them
    QTest::addColumn<QString>("named");

    QTest::newRow("by its UUID") << "1234-ABCD"
                                 << "CLE" << true << "uuid:1234-ABCD";
    QTest::newRow("by its label") << ""
                                  << "CLE" << true << "label:CLE:";
    QTest::newRow("neither: its device's number") << ""
                                                  << "" << true << "number";
}

void TestUserFolders::file_system_named()
{
#ifdef _WIN32
    QSKIP("Windows keeps a job's items wherever their folder is: no file system is noted there");
#endif
    QFETCH(QString, uuid);
    QFETCH(QString, label);
    QFETCH(bool, others);
    QFETCH(QString, named);

    const QTemporaryDir disk;
    const QString device = QString::fromLocal8Bit(QStorageInfo(disk.path()).device());
    if (!device.startsWith(QLatin1Char('/')) || !QFileInfo::exists(device))
        QSKIP(qPrintable(QStringLiteral("the test's folder is on %1, no device's file").arg(device)));
    const QTemporaryDir names;
    const QString by_uuid = QDir(names.path()).filePath(QStringLiteral("by-uuid"));
    const QString by_label = QDir(names.path()).filePath(QStringLiteral("by-label"));
    QVERIFY(QDir().mkpath(by_uuid) && QDir().mkpath(by_label));
    if (others) {
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), QDir(by_uuid).filePath(QStringLiteral("9999-0000"))));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), QDir(by_label).filePath(QStringLiteral("AUTRE"))));
    }
    if (!uuid.isEmpty())
        QVERIFY(QFile::link(device, QDir(by_uuid).filePath(uuid)));
    if (!label.isEmpty())
        QVERIFY(QFile::link(device, QDir(by_label).filePath(label)));

    const QString found = platform::file_system_of(disk.path(), by_uuid, by_label);
    if (named == QLatin1String("number")) {
        bool number = false;
        found.toULongLong(&number);
        QVERIFY2(number, qPrintable(found));
    } else {
        QVERIFY2(found.startsWith(named), qPrintable(found));
    }
    // A note of either kind names the folder's file system, not another's.
    QVERIFY(platform::on_file_system(platform::file_system_of(disk.path()), disk.path()));
    QVERIFY(!platform::on_file_system(QStringLiteral("uuid:0000-0000"), disk.path()));
}

QTEST_GUILESS_MAIN(TestUserFolders)
#include "tst_user_folders.moc"
