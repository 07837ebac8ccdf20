// Where the program keeps things per user, by each system's custom, and
// the working folder out of the user's sight.
#include "engine/files/job_folder.h"
#include "engine/files/session_files.h"
#include "engine/files/state_folder.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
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

QTEST_GUILESS_MAIN(TestUserFolders)
#include "tst_user_folders.moc"
