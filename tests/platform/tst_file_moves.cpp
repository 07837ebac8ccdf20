// The file operations Qt lacks: a move and a copy that never replace
// anything, a rename over a file, whether two names are one file.
#include "platform/file_moves.h"
#include "test_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

// Runs the four file operations on real files, each in a temporary folder that goes away when the
// test function returns. The two _data functions fill tables whose rows no_replace and same_file
// fetch by column name, so a column and its QFETCH must change together. Files are made and read
// back through the small helpers below, and hard_link supplies the one case of two names for one
// file. Results are judged by what is then on disk as well as by the value returned.
class TestFileMoves : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { install_running_object_check(); }
    void no_replace_data();
    void no_replace();
    void rename_over_replaces();
    void same_file_data();
    void same_file();
};

namespace {

bool hard_link(const QString &existing, const QString &link)
{
#ifdef _WIN32
    // CreateHardLinkW takes the new name first and the existing file second, the reverse of link()
    // below; swapped, the call would look for a file not made yet.
    return CreateHardLinkW(reinterpret_cast<const wchar_t *>(link.utf16()),
                           reinterpret_cast<const wchar_t *>(existing.utf16()), nullptr);
#else
    return ::link(QFile::encodeName(existing).constData(), QFile::encodeName(link).constData()) == 0;
#endif
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // WriteOnly truncates, and an empty array gives 0 == 0, so writing nothing succeeds and leaves
    // an empty file, as the row with an empty target needs.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray read(const QString &path)
{
    QFile file(path);
    // The marker keeps a missing file apart from an empty one, which reads as no bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(absent)");
}

} // namespace

void TestFileMoves::no_replace_data()
{
    QTest::addColumn<bool>("copy"); // platform::copy_no_replace, else platform::move_no_replace
    QTest::addColumn<bool>("held"); // a file holds the target's name before
    QTest::addColumn<QByteArray>("there"); // what that file holds
    QTest::addColumn<bool>("done");
    QTest::addColumn<int>("error");

    for (const bool copy : {false, true}) {
        const char *how = copy ? "a copy" : "a move";
        QTest::addRow("%s to a free name", how) << copy << false << QByteArray() << true << 0;
        QTest::addRow("%s onto a user's file", how) << copy << true << QByteArray("the user's") << false << EEXIST;
        // An empty target must count as taken too. Its bytes equal those of the free name's row,
        // so only `held` tells the two apart.
        QTest::addRow("%s onto an empty file", how) << copy << true << QByteArray() << false << EEXIST;
    }
}

void TestFileMoves::no_replace()
{
    QFETCH(bool, copy);
    QFETCH(bool, held);
    QFETCH(QByteArray, there);
    QFETCH(bool, done);
    QFETCH(int, error);

    const QTemporaryDir folder;
    const QString from = folder.filePath(QStringLiteral("élément.mp3"));
    const QString to = folder.filePath(QStringLiteral("Téléchargé.mp3"));
    QVERIFY(write(from, "the item"));
    if (held)
        QVERIFY(write(to, there));

    // Starting from 0 lets the successful rows expect 0 whether or not the call writes a reason
    // when it succeeds.
    int reason = 0;
    const bool result
        = copy ? platform::copy_no_replace(from, to, &reason) : platform::move_no_replace(from, to, &reason);
    QCOMPARE(result, done);
    QCOMPARE(reason, error);
    // The target is the item's when free, else it stays what it was; the
    // source goes only with a move that was made.
    QCOMPARE(read(to), done ? QByteArray("the item") : held ? there : QByteArray("(absent)"));
    // A move done has copy false and done true, so the source must be gone; a refused move has
    // done false and must leave it.
    QCOMPARE(QFile::exists(from), copy || !done);
    // Nothing else left beside them (a copy's half-written part).
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), QFile::exists(from) ? 2 : 1);
}

void TestFileMoves::rename_over_replaces()
{
    const QTemporaryDir folder;
    const QString from = folder.filePath(QStringLiteral("nouveau"));
    const QString to = folder.filePath(QStringLiteral("ancien"));
    QVERIFY(write(from, "new") && write(to, "old"));
    QVERIFY(platform::rename_over(from, to));
    QCOMPARE(read(to), QByteArray("new"));
    QVERIFY(!QFile::exists(from));
}

void TestFileMoves::same_file_data()
{
    QTest::addColumn<QString>("how"); // "itself", "link", "copy", "absent"
    QTest::addColumn<bool>("same");

    QTest::newRow("one name twice") << "itself" << true;
    QTest::newRow("a hard link") << "link" << true;
    // Equal bytes under two names are still two files, which rules out an answer drawn from
    // content.
    QTest::newRow("a copy of the same bytes") << "copy" << false;
    QTest::newRow("a name that is not there") << "absent" << false;
}

void TestFileMoves::same_file()
{
    QFETCH(QString, how);
    QFETCH(bool, same);

    const QTemporaryDir folder;
    const QString first = folder.filePath(QStringLiteral("un"));
    QString second = folder.filePath(QStringLiteral("deux"));
    QVERIFY(write(first, "bytes"));
    // "absent" matches no branch: `second` keeps a name at which nothing was written.
    if (how == QLatin1String("itself"))
        second = first;
    else if (how == QLatin1String("copy"))
        QVERIFY(write(second, "bytes"));
    else if (how == QLatin1String("link") && !hard_link(first, second))
        QSKIP("this file system makes no hard links");
    QCOMPARE(platform::same_file(first, second), same);
}

QTEST_GUILESS_MAIN(TestFileMoves)
#include "tst_file_moves.moc"
