#include "box_recorder.h"
#include "download.h"
#include "engine/files/abandoned_jobs.h"
#include "engine/files/job_folder.h"
#include "engine/playlist/saved_items.h"
#include "fixture_server.h"
#include "job_test_case.h"
#include "media.h"
#include "mount.h"
#include "platform/file_moves.h"
#include "platform/process_identity.h"
#include "probe.h"
#include "test_engines.h"
#include "test_environment.h"
#include "test_processes.h"
#include "utils/progress_bar.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSysInfo>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>

// The download folder is the user's: other programs save into it while a job
// runs, and it holds files from before. Whatever the job does, and however it
// ends, those stay as they are, byte for byte and to the modification time.
class TestUserFiles : public JobTestCase
{
    Q_OBJECT

public:
    TestUserFiles() : JobTestCase(Pages::Served) {}

protected:
    void set_up_suite() override;
    void set_up_test() override;

private slots:
    void cleanup();
    void delivery_data();
    void delivery();
    void abandoned_folders_data();
    void abandoned_folders();
    void case_blind_folder_data();
    void case_blind_folder();
    void kept_item_waits_for_its_folder();
    void kept_item_waits_for_its_key_not_its_mount_point();
    void kept_item_found_by_its_file_system_data();
    void kept_item_found_by_its_file_system();
    void left_running_ended_data();
    void left_running_ended();
    void copy_killed_data();
    void copy_killed();
    void copy_cut_short();
    void no_working_folder();
    void full_disk_at_the_move();
    void folder_made_read_only_during_the_job();
    void foreign_files_data();
    void foreign_files();
    void existing_file_kept_data();
    void existing_file_kept();

private:
    // One recorder serves the whole suite. The tests wait for an exact number of boxes, so it has
    // to be emptied between jobs: set_up_test does it between rows, and the tests that start a
    // second job do it themselves.
    std::unique_ptr<BoxRecorder> m_recorder;
};

namespace {

// A process id free now: that of a process that has ended.
qint64 ended_pid()
{
    QProcess gone;
    gone.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
    gone.waitForFinished();
    return gone.readAllStandardOutput().trimmed().toLongLong();
}

// Names, bytes and modification times of a folder's files.
using Snapshot = QMap<QString, QByteArray>;

// Gives one string, the hex digest, a space, then the modification time to the millisecond. With
// the time in it, a file rewritten with the very same bytes still counts as touched, which a
// comparison of contents alone would miss.
QByteArray fingerprint(const QString &file)
{
    return QCryptographicHash::hash(media::read(file), QCryptographicHash::Sha256).toHex() + ' '
        + QFileInfo(file).lastModified().toString(Qt::ISODateWithMs).toUtf8();
}

// The job's own working folder aside.
Snapshot snapshot(const QString &folder)
{
    // Paths are relative to the folder and the prefix is tested at their start, so whatever lies
    // in a top-level folder named `.telechargeur-…` is left out, a user's folder of such a name
    // too. That is why abandoned_folders builds a map of its own. The map sorts its keys, so lists
    // compared with keys() must be sorted.
    Snapshot files;
    for (const QString &file : files_below(folder))
        if (!file.startsWith(QLatin1String(".telechargeur-")))
            files.insert(file, fingerprint(QDir(folder).filePath(file)));
    return files;
}

// Creates the parent folders as needed, so a path such as `fini/1 abc/Intro.mp3` can be written in
// one call, and replaces a file already there.
void write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // In a helper this macro marks the test as failed but returns from the helper alone, so the
    // calling test runs on to its next check.
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

// What a browser or a screenshot tool saves meanwhile, named as pictures,
// documents and streams awaiting a merge are.
const QStringList foreign_names{"photo.jpg",   "capture.png", "image.webp",   "x.final.pdf",
                                "facture.pdf", "notes.txt",   "clip.f137.mp4"};

// Each file's content includes its own name, so no two of them have the same digest and a mix-up
// between two files would show in the snapshot.
void write_foreign_files(const QString &folder)
{
    for (const QString &name : foreign_names)
        write(QDir(folder).filePath(name), "not the job's: " + name.toUtf8());
}

// The engine a row runs with, and the disk it writes to.
enum class Setup { RealEngine, CommandLine, NoFfmpeg, FullDisk };
// How a row's job ends: by itself, or by the window closed at a moment.
enum class End { ByItself, CloseDuringConversion, CloseAtSecondItem };
// What a row of the abandoned folders leaves beside the download folder.
enum class Leftover {
    HeldByRunningJob,
    OwnerGone,
    OwnerGoneNameTaken, // the user has a file of its item's name since
    ReusedProcessId, // its lock names a process that runs, started after it
    LiveProcess, // its lock names a process that runs, as it started
    EmptyLockBeforeBoot, // a power cut as the lock was written
    EmptyLockNow, // a lock being written
    LocklessOld, // named as ours, without a lock, an hour old
    UsersBackup, // the user's .telechargeur-backup, an hour old, with subfolders
    UsersLockNamedFile, // the user's .telechargeur-backup, three days old, with a file `verrou` of one line
    NotOurs,
    LockUncommittedOld, // killed as its lock was written: the lock's unfinished copy alone, an hour old
    LockUncommittedNow, // the same, just made: another window's, its lock coming
    EmptyOld, // named as ours, empty, an hour old
    KilledAfterMove, // its item moved in, the record not written
    KilledAfterMoveNumbered, // the same, the item numbered beside the user's file of its name
};
using JobPlacement = engine::JobFolder::Placement;

} // namespace

// QTest::addColumn and QFETCH carry these values in a QVariant, which needs the types declared to
// Qt's meta-type system. The macro must stand at global scope, after the types are complete, hence
// its place once the unnamed namespace is closed.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(End)
Q_DECLARE_METATYPE(Leftover)
Q_DECLARE_METATYPE(JobPlacement)

void TestUserFiles::set_up_suite()
{
    media::serve_basic_media(*m_server);
    m_server->add_file(QStringLiteral("/long.m4a"), media::long_m4a(), "audio/mp4");
    m_server->add_file(QStringLiteral("/stalled.mp4"), media::video_mp4(), "video/mp4");
    // The second item of the `deux` playlist. foreign_files closes the window as soon as this path
    // has been requested and expects only the first item to be saved; the stall is what keeps the
    // second from being finished at that moment.
    m_server->set_fault(QStringLiteral("/stalled.mp4"), FixtureServer::Fault::Stall);
    // The streams a manifest lists decide what the job has to do. With an m4a alone, music must be
    // converted to get its .mp3; `/direct.mpd` also offers an mp3 stream; `/merge.mpd` has sound
    // and picture apart, so a video needs both joined.
    m_server->add(QStringLiteral("/convert.mpd"), media::dash_manifest({media::m4a_stream}), "application/dash+xml");
    m_server->add(QStringLiteral("/direct.mpd"), media::dash_manifest({media::m4a_stream, media::mp3_320_stream}),
                  "application/dash+xml");
    m_server->add(QStringLiteral("/merge.mpd"), media::dash_manifest({media::m4a_stream, media::mp4_720_stream}),
                  "application/dash+xml");
    // A single long stream, used where the conversion must last: the window is closed in the
    // middle of it, and in another row the download folder is a disk of 1 MiB.
    m_server->add(QStringLiteral("/long.mpd"),
                  media::dash_manifest({{"a32", "audio/mp4", "mp4a.40.2", 32000, 0, "long.m4a"}}),
                  "application/dash+xml");
    media::serve_feed(*m_server, QStringLiteral("deux"),
                      {{QStringLiteral("premier"), m_server->url(QStringLiteral("/pattern.mp4"))},
                       {QStringLiteral("second"), m_server->url(QStringLiteral("/stalled.mp4"))}});
    m_recorder = std::make_unique<BoxRecorder>();
}

void TestUserFiles::set_up_test()
{
    QDir().mkpath(m_downloads);
    // Each test from no job's folder apart: what an earlier one left
    // waiting there (a key unplugged) is no business of the next.
    QDir(engine::apart_folder()).removeRecursively();
    m_recorder->boxes.clear();
}

void TestUserFiles::cleanup()
{
    // The processes are waited for first, since one still running could yet write into a working
    // folder. The listing after it needs the Hidden flag, as names that begin with a dot are
    // otherwise left out.
    QTRY_NO_LEFTOVER_PROCESSES(3000);
    // No working folder outlives its job.
    QCOMPARE(QDir(m_downloads).entryList({QStringLiteral(".telechargeur-*")}, QDir::AllEntries | QDir::Hidden),
             QStringList());
}

// Each row runs once with the working folder inside the download folder and once with it
// elsewhere, and must give the same names both times. A name in `delivered` is also in `taken`
// only if a file that is not the job's held the item's own name.
void TestUserFiles::delivery_data()
{
    QTest::addColumn<JobPlacement>("placement");
    QTest::addColumn<QStringList>("there_before");
    QTest::addColumn<QStringList>("finished");
    QTest::addColumn<QStringList>("finished_again"); // after a first delivery
    QTest::addColumn<QStringList>("delivered"); // the names given, in order
    QTest::addColumn<QStringList>("taken"); // those given since another file held the item's own

    const QStringList none;
    for (const JobPlacement placement : {JobPlacement::Beside, JobPlacement::Apart}) {
        const char *where = placement == JobPlacement::Beside ? "moved" : "copied";
        QTest::addRow("a new item, %s", where)
            << placement << none << QStringList{"a.mp3"} << none << QStringList{"a.mp3"} << none;
        // Never removed: the user's file stays, the item goes beside it.
        QTest::addRow("the name is the user's file, %s", where)
            << placement << QStringList{"a.mp3"} << QStringList{"a.mp3"} << none << QStringList{"a (2).mp3"}
            << QStringList{"a (2).mp3"};
        QTest::addRow("a title twice in a playlist, %s", where)
            << placement << none << QStringList{"a.mp4"} << QStringList{"a.mp4"} << QStringList{"a.mp4", "a (2).mp4"}
            << none;
        // Traced: the first a.mp4 finds its name free. The second finds a.mp4 held by the job's
        // own first item and `a (2).mp4` by the user's file, so it becomes `a (3).mp4`. `taken`
        // stays empty, because the item's own name was held by another item of the job, not by the
        // user.
        QTest::addRow("a title three times, the user's file in the way, %s", where)
            << placement << QStringList{"a (2).mp4"} << QStringList{"a.mp4"} << QStringList{"a.mp4"}
            << QStringList{"a.mp4", "a (3).mp4"} << none;
        QTest::addRow("items of a playlist, one name taken already, %s", where)
            << placement << QStringList{"b.mp4"} << QStringList{"a.mp4", "b.mp4"} << QStringList{"c.mp4"}
            << QStringList{"a.mp4", "b (2).mp4", "c.mp4"} << QStringList{"b (2).mp4"};
        // yt-dlp puts each item in a folder of its own, numbered in the
        // playlist's order, and two may be finished at one delivery.
        QTest::addRow("a title twice, finished together in their items' folders, %s", where)
            << placement << none << QStringList{"2 xyz/a.mp4", "10 abc/a.mp4"} << none
            << QStringList{"a.mp4", "a (2).mp4"} << none;
        QTest::addRow("items' folders, the user's file in the way, %s", where)
            << placement << QStringList{"a.mp4"} << QStringList{"1 x/a.mp4", "3 y/a.mp4"} << QStringList{"4 z/b.mp4"}
            << QStringList{"a (2).mp4", "a (3).mp4", "b.mp4"} << QStringList{"a (2).mp4", "a (3).mp4"};
    }
}

void TestUserFiles::delivery()
{
    QFETCH(JobPlacement, placement);
    QFETCH(QStringList, there_before);
    QFETCH(QStringList, finished);
    QFETCH(QStringList, finished_again);
    QFETCH(QStringList, delivered);
    QFETCH(QStringList, taken);

    for (const QString &name : there_before)
        write(QDir(m_downloads).filePath(name), "the user's");
    // Taken before the job's folder exists, with the user's files alone in place, so that
    // everything found later beyond this snapshot comes from the job.
    const Snapshot before = snapshot(m_downloads);
    QStringList expected_delivered;
    for (const QString &name : delivered)
        expected_delivered.append(QDir(m_downloads).filePath(name));
    {
        // The enclosing block is the job's lifetime. The work object is destroyed at its end,
        // before the second snapshot and before the last check, which wants the folder for jobs
        // worked apart to be empty.
        const std::unique_ptr<engine::JobFolder> work = engine::JobFolder::create(m_downloads, placement);
        QVERIFY(work);
        QCOMPARE(work->finished_path().startsWith(m_downloads + QLatin1Char('/')), placement == JobPlacement::Beside);
        // A partial file that no delivery may pick up: the exact comparison of names at the end
        // fails if it reaches the download folder.
        write(QDir(work->unfinished_path()).filePath(QStringLiteral("z.mp4.part")), "partial");
        for (const QString &name : finished)
            write(QDir(work->finished_path()).filePath(name), "the job's " + name.toUtf8());
        work->deliver();
        for (const QString &name : finished_again)
            write(QDir(work->finished_path()).filePath(name), "the job's, again: " + name.toUtf8());
        // The second call must hand over only what was finished since the first, while delivered()
        // and deliveries() go on growing over both. In rows where `finished_again` is empty it
        // finds nothing new and must change nothing.
        work->deliver();
        QCOMPARE(work->delivered(), expected_delivered);
        QStringList given_free_names;
        for (const engine::Delivery &delivery : work->deliveries())
            if (delivery.name_taken)
                given_free_names << QFileInfo(delivery.path).fileName();
        QCOMPARE(given_free_names, taken);
        // The map of items that could not be moved, each path with its error number; empty means
        // that every move succeeded.
        QCOMPARE(work->kept(), (QHash<QString, int>()));
        // Each finished item in turn, by the name yt-dlp gave it.
        QStringList handed;
        QStringList expected;
        for (const engine::Delivery &delivery : work->deliveries())
            handed << delivery.name;
        // The order counts here. For `2 xyz/a.mp4` and `10 abc/a.mp4` the playlist's order puts 2
        // first, whereas a sort of the names as text would put `10 abc` first and give the plain
        // name to the wrong item.
        for (const QString &name : finished + finished_again)
            expected << QFileInfo(name).fileName();
        QCOMPARE(handed, expected);
        // And each where its own file went.
        for (qsizetype index = 0; index < finished.size(); ++index) {
            // Covers the first delivery only, whose items fill the first places of the list; the
            // second may reuse the same source path. The content includes the item's folder, so of
            // two files both named a.mp4 it tells which one went to which name.
            const engine::Delivery &delivery = work->deliveries().at(index);
            QCOMPARE(delivery.source, QDir(work->finished_path()).filePath(finished.at(index)));
            QCOMPARE(media::read(delivery.path), "the job's " + finished.at(index).toUtf8());
        }
    }
    Snapshot after = snapshot(m_downloads);
    // take() removes the user's file from the map as it checks it, and gives an empty value if the
    // file is gone, which fails the comparison. What is left afterwards must be exactly the
    // delivered names.
    for (auto it = before.begin(); it != before.end(); ++it)
        QCOMPARE(after.take(it.key()), it.value());
    // The map's keys come sorted, while `delivered` is in delivery order: `a (2).mp4` sorts before
    // `a.mp4`, as a space comes before a dot.
    QStringList sorted = delivered;
    sorted.sort();
    QCOMPARE(after.keys(), sorted);
    // The user's files as they were, none taken for an item.
    for (const QString &name : delivered)
        QVERIFY(media::read(QDir(m_downloads).filePath(name)).startsWith("the job's"));
    if (delivered.size() == 2 && finished == finished_again) // the first item kept its name, the second another
        QCOMPARE(media::read(QDir(m_downloads).filePath(delivered.at(1))),
                 "the job's, again: " + finished.first().toUtf8());
    QCOMPARE(QDir(engine::apart_folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void TestUserFiles::abandoned_folders_data()
{
    QTest::addColumn<Leftover>("leftover");
    QTest::addColumn<bool>("removed");

    QTest::newRow("held by a running job") << Leftover::HeldByRunningJob << false;
    QTest::newRow("its program has ended") << Leftover::OwnerGone << true;
    QTest::newRow("its program has ended, its item's name taken since") << Leftover::OwnerGoneNameTaken << true;
    QTest::newRow("a lock of a reused process id") << Leftover::ReusedProcessId << true;
    QTest::newRow("a lock of a live process") << Leftover::LiveProcess << false;
    // Our locks are written whole or not at all: an empty one is not ours.
    QTest::newRow("an empty lock older than the machine's start") << Leftover::EmptyLockBeforeBoot << false;
    QTest::newRow("an empty lock, just written") << Leftover::EmptyLockNow << false;
    QTest::newRow("named as ours, without a lock, an hour old") << Leftover::LocklessOld << false;
    QTest::newRow("the user's .telechargeur-backup") << Leftover::UsersBackup << false;
    QTest::newRow("the user's .telechargeur-backup with a file of our lock's name")
        << Leftover::UsersLockNamedFile << false;
    QTest::newRow("another program's folders") << Leftover::NotOurs << false;
    QTest::newRow("its lock never in place, an hour old") << Leftover::LockUncommittedOld << true;
    QTest::newRow("its lock never in place, just made") << Leftover::LockUncommittedNow << false;
    QTest::newRow("named as ours, empty, an hour old") << Leftover::EmptyOld << false;
    QTest::newRow("killed between its item's move and the record") << Leftover::KilledAfterMove << true;
    QTest::newRow("killed between its numbered item's move and the record")
        << Leftover::KilledAfterMoveNumbered << true;
}

void TestUserFiles::abandoned_folders()
{
    QFETCH(Leftover, leftover);
    QFETCH(bool, removed);

    const QDir downloads(m_downloads);
    write(downloads.filePath(QStringLiteral("chanson.mp3")), "the user's song");
    const QString folder = downloads.filePath(QStringLiteral(".telechargeur-a1B2c3"));
    const QString lock = QDir(folder).filePath(QStringLiteral("verrou"));
    QStringList expected_after{QStringLiteral("chanson.mp3")};
    std::unique_ptr<engine::JobFolder> running;
    QProcess live;
    const auto cleanup_live = qScopeGuard([&] {
        live.kill();
        live.waitForFinished();
    });
    QDateTime long_ago = QDateTime::currentDateTime().addSecs(-3600);
    const auto finished_item = [&] {
        write(QDir(folder).filePath(QStringLiteral("fini/terminé.mp3")), "finished before the crash");
        write(QDir(folder).filePath(QStringLiteral("partiel/x.mp4.part")), "partial");
    };

    switch (leftover) {
    case Leftover::HeldByRunningJob:
        running = engine::JobFolder::create(m_downloads);
        write(QDir(running->finished_path()).filePath(QStringLiteral("fini.mp3")), "done");
        break;
    case Leftover::OwnerGone:
        write(lock, engine::owned_folder_lock(ended_pid(), "boot:123"));
        finished_item();
        expected_after << QStringLiteral("terminé.mp3");
        break;
    case Leftover::OwnerGoneNameTaken:
        write(lock, engine::owned_folder_lock(ended_pid(), "boot:123"));
        finished_item();
        write(downloads.filePath(QStringLiteral("terminé.mp3")), "the user's own");
        expected_after << QStringLiteral("terminé.mp3") << QStringLiteral("terminé (2).mp3");
        break;
    case Leftover::ReusedProcessId:
    case Leftover::LiveProcess: {
        live.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(live.waitForStarted());
        const QByteArray start = platform::process_start(live.processId());
        QVERIFY(!start.isEmpty());
        // The same id, and a start that is not that process's: another, earlier one.
        write(lock,
              engine::owned_folder_lock(live.processId(), leftover == Leftover::LiveProcess ? start : start + "0"));
        finished_item();
        if (leftover == Leftover::ReusedProcessId)
            expected_after << QStringLiteral("terminé.mp3");
        break;
    }
    case Leftover::EmptyLockBeforeBoot:
    case Leftover::EmptyLockNow:
        write(lock, QByteArray());
        finished_item();
        if (leftover == Leftover::EmptyLockBeforeBoot) {
            const QDateTime boot = platform::boot_time();
            if (!boot.isValid())
                QSKIP("the machine's start cannot be told here");
            QFile file(lock);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(boot.addSecs(-60), QFileDevice::FileModificationTime));
        }
        long_ago = QDateTime();
        break;
    case Leftover::LocklessOld:
        finished_item();
        break;
    case Leftover::UsersBackup:
        // The user's own: a file of its name newer in the download folder.
        write(downloads.filePath(QStringLiteral(".telechargeur-backup/notes.txt")), "the backup's notes");
        write(downloads.filePath(QStringLiteral(".telechargeur-backup/2025/janvier/a.txt")), "a");
        write(downloads.filePath(QStringLiteral(".telechargeur-backup/fini/b.txt")), "b");
        QVERIFY(QProcess::execute(QStringLiteral("touch"),
                                  {QStringLiteral("-d"), long_ago.toString(Qt::ISODate),
                                   downloads.filePath(QStringLiteral(".telechargeur-backup"))})
                == 0);
        write(downloads.filePath(QStringLiteral("notes.txt")), "the user's newer notes");
        break;
    case Leftover::UsersLockNamedFile: {
        const QString backup = downloads.filePath(QStringLiteral(".telechargeur-backup"));
        write(QDir(backup).filePath(QStringLiteral("verrou")), "cadenas du vélo : 1234");
        write(QDir(backup).filePath(QStringLiteral("photos/plage.jpg")), "a photo");
        write(QDir(backup).filePath(QStringLiteral("fini/b.txt")), "b");
        const QString days_ago = QDateTime::currentDateTime().addDays(-3).toString(Qt::ISODate);
        for (const QString &path : {QDir(backup).filePath(QStringLiteral("verrou")), backup})
            QVERIFY(QProcess::execute(QStringLiteral("touch"), {QStringLiteral("-d"), days_ago, path}) == 0);
        break;
    }
    case Leftover::LockUncommittedOld:
    case Leftover::LockUncommittedNow:
        write(QDir(folder).filePath(QStringLiteral("verrou.aB3dE9")), "telechargeur\n12");
        if (leftover == Leftover::LockUncommittedNow)
            long_ago = QDateTime();
        break;
    case Leftover::EmptyOld:
        QVERIFY(QDir().mkpath(folder));
        break;
    case Leftover::KilledAfterMove:
    case Leftover::KilledAfterMoveNumbered: {
        write(lock, engine::owned_folder_lock(ended_pid(), "boot:123"));
        write(QDir(folder).filePath(QStringLiteral("elements.json")), "{\"0\":\"youtube abc\"}");
        QVERIFY(QDir().mkpath(QDir(folder).filePath(QStringLiteral("fini/0 abc"))));
        const QString name
            = leftover == Leftover::KilledAfterMove ? QStringLiteral("terminé.mp3") : QStringLiteral("terminé (2).mp3");
        if (leftover == Leftover::KilledAfterMoveNumbered)
            write(downloads.filePath(QStringLiteral("terminé.mp3")), "the user's own");
        // As the job noted it, then moved it, the record still to write.
        const QString moved = downloads.filePath(name);
        write(moved, "finished before the crash");
        const QFileInfo item(moved);
        const QByteArray line
            = QJsonDocument(QJsonObject{{"item", QStringLiteral("0 abc/terminé.mp3")},
                                        {"name", QStringLiteral("terminé.mp3")},
                                        {"size", double(item.size())},
                                        {"modified", double(item.lastModified().toMSecsSinceEpoch())}})
                  .toJson(QJsonDocument::Compact);
        write(QDir(folder).filePath(QStringLiteral("placements")), line + '\n');
        expected_after << name;
        if (leftover == Leftover::KilledAfterMoveNumbered)
            expected_after << QStringLiteral("terminé.mp3");
        break;
    }
    case Leftover::NotOurs:
        write(downloads.filePath(QStringLiteral(".telechargeur-réglages/a.txt")), "a");
        write(downloads.filePath(QStringLiteral("photos/b.jpg")), "b");
        // A lock of another program's, of the same name.
        write(QDir(folder).filePath(QStringLiteral("verrou")), "1\nautre-programme\nhôte\n");
        break;
    }
    if (long_ago.isValid() && QFileInfo(folder).isDir())
        QVERIFY(
            QProcess::execute(QStringLiteral("touch"), {QStringLiteral("-d"), long_ago.toString(Qt::ISODate), folder})
            == 0);
    const QMap<QString, QByteArray> before = [&] {
        // Every file this time, the folders named as ours among them.
        QMap<QString, QByteArray> files;
        for (const QString &file : files_below(m_downloads))
            files.insert(file, fingerprint(downloads.filePath(file)));
        return files;
    }();

    const QHash<QString, QString> salvaged = engine::remove_abandoned_job_folders(m_downloads);

    if (!removed) {
        for (auto it = before.begin(); it != before.end(); ++it)
            QCOMPARE(fingerprint(downloads.filePath(it.key())) + " " + it.key().toUtf8(),
                     it.value() + " " + it.key().toUtf8());
        QCOMPARE(files_below(m_downloads), before.keys());
        running.reset();
        for (const char *name : {".telechargeur-a1B2c3", ".telechargeur-réglages", ".telechargeur-backup"})
            QDir(downloads.filePath(name)).removeRecursively();
        return;
    }
    QVERIFY(!QFileInfo::exists(folder));
    expected_after.sort();
    QCOMPARE(files_below(m_downloads), expected_after);
    QCOMPARE(fingerprint(downloads.filePath(QStringLiteral("chanson.mp3"))),
             before.value(QStringLiteral("chanson.mp3")));
    // The item moved in before the kill is known as the item's, and only it.
    if (leftover == Leftover::KilledAfterMove || leftover == Leftover::KilledAfterMoveNumbered) {
        const QString name
            = leftover == Leftover::KilledAfterMove ? QStringLiteral("terminé.mp3") : QStringLiteral("terminé (2).mp3");
        QCOMPARE(salvaged, (QHash<QString, QString>{{QStringLiteral("youtube abc"), downloads.filePath(name)}}));
    }
    if (leftover == Leftover::OwnerGoneNameTaken) {
        QCOMPARE(media::read(downloads.filePath(QStringLiteral("terminé.mp3"))), QByteArray("the user's own"));
        QCOMPARE(media::read(downloads.filePath(QStringLiteral("terminé (2).mp3"))),
                 QByteArray("finished before the crash"));
    }
}

void TestUserFiles::case_blind_folder_data()
{
    QTest::addColumn<QStringList>("there_before");
    QTest::addColumn<QStringList>("finished"); // in their items' folders
    QTest::addColumn<QStringList>("delivered");
    QTest::addColumn<QStringList>("taken");

    // `intro.mp3` gets a number because the job's own `Intro.mp3` already holds that name on such
    // a disk, so it is not listed as taken. In the next row the name is held by the user's
    // `INTRO.MP3`, and there it is.
    QTest::newRow("two items whose titles differ by case")
        << QStringList() << QStringList{"1 a/Intro.mp3", "2 b/intro.mp3"} << QStringList{"Intro.mp3", "intro (2).mp3"}
        << QStringList();
    QTest::newRow("the user's file of the name in other letters")
        << QStringList{"INTRO.MP3"} << QStringList{"1 a/Intro.mp3"} << QStringList{"Intro (2).mp3"}
        << QStringList{"Intro (2).mp3"};
}

void TestUserFiles::case_blind_folder()
{
    QFETCH(QStringList, there_before);
    QFETCH(QStringList, finished);
    QFETCH(QStringList, delivered);
    QFETCH(QStringList, taken);

    // FAT, as USB keys are: one name, whatever its case.
    const QString key = QDir(m_downloads).filePath(QStringLiteral("clé"));
    // Mounting needs rights that a machine may refuse; why_not() then gives the reason and the row
    // is skipped rather than failed. The mount is declared before the job's folder, so it outlives
    // it.
    Mount mount(key, Mount::Kind::Fat);
    if (!mount.why_not().isEmpty())
        QSKIP(qPrintable(mount.why_not()));
    for (const QString &name : there_before)
        write(QDir(key).filePath(name), "the user's");
    const Snapshot before = snapshot(key);
    {
        const std::unique_ptr<engine::JobFolder> work = engine::JobFolder::create(key, JobPlacement::Fitting);
        QVERIFY(work);
        for (const QString &name : finished)
            write(QDir(work->finished_path()).filePath(name), "the job's " + name.toUtf8());
        work->deliver();
        QStringList names;
        QStringList given_free_names;
        for (const engine::Delivery &delivery : work->deliveries()) {
            names << QFileInfo(delivery.path).fileName();
            if (delivery.name_taken)
                given_free_names << QFileInfo(delivery.path).fileName();
        }
        QCOMPARE(names, delivered);
        QCOMPARE(given_free_names, taken);
        QCOMPARE(work->kept(), (QHash<QString, int>()));
    }
    // Every item whole under its name, the user's file as it was.
    for (qsizetype index = 0; index < finished.size(); ++index)
        QCOMPARE(media::read(QDir(key).filePath(delivered.at(index))), "the job's " + finished.at(index).toUtf8());
    // The user's files are taken out of the map as they are checked, then the rest is counted. The
    // contents were read above by name, which on this disk ignores case, so the count is what
    // rules out an extra file.
    Snapshot after = snapshot(key);
    for (auto it = before.begin(); it != before.end(); ++it)
        QCOMPARE(after.take(it.key()), it.value());
    QCOMPARE(after.size(), delivered.size());
}

void TestUserFiles::kept_item_waits_for_its_folder()
{
    // A job worked apart for a USB key, then ended with its item kept; at
    // the next start the key is unplugged.
    const QString key = QDir(m_downloads).filePath(QStringLiteral("clé"));
    QVERIFY(QDir().mkpath(key));
    QString kept;
    QString folder;
    {
        const std::unique_ptr<engine::JobFolder> work = engine::JobFolder::create(key, JobPlacement::Apart);
        QVERIFY(work);
        folder = work->path();
        kept = QDir(work->finished_path()).filePath(QStringLiteral("1 abc/Intro.mp3"));
        write(kept, "the job's Intro");
        QVERIFY(QDir(key).removeRecursively()); // unplugged before the move
        work->deliver();
        QVERIFY(!work->kept().isEmpty());
    }
    QVERIFY(QFileInfo(kept).isFile());
    engine::KeptItems report;
    engine::remove_abandoned_job_folders(m_downloads, engine::apart_folder(), &report);
    QVERIFY2(QFileInfo(kept).isFile(), "a kept item went while its folder was away");
    // The start says what still waits, and for which folder.
    QCOMPARE(report.placed, QStringList());
    QCOMPARE(report.waiting, QStringList{kept});
    QCOMPARE(report.waiting_for, QStringList{key});
    QVERIFY2(engine::kept_items_report(report).startsWith(QStringLiteral("« Intro.mp3 » attend toujours le dossier ")
                                                          + QDir::toNativeSeparators(key)),
             qPrintable(engine::kept_items_report(report)));

    // Plugged in again: delivered, said, and the working folder goes.
    QVERIFY(QDir().mkpath(key));
    report = {};
    engine::remove_abandoned_job_folders(m_downloads, engine::apart_folder(), &report);
    QCOMPARE(media::read(QDir(key).filePath(QStringLiteral("Intro.mp3"))), QByteArray("the job's Intro"));
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(report.placed, QStringList{QDir(key).filePath(QStringLiteral("Intro.mp3"))});
    QCOMPARE(report.waiting, QStringList());
    QVERIFY2(engine::kept_items_report(report).startsWith(
                 QStringLiteral("« Intro.mp3 », conservé en attendant son dossier, y est maintenant : ")),
             qPrintable(engine::kept_items_report(report)));
}

void TestUserFiles::kept_item_found_by_its_file_system_data()
{
    QTest::addColumn<QString>("noted"); // what its job noted of the key's file system
    QTest::addColumn<bool>("placed");

    QTest::newRow("as this version notes it") << "now" << true;
    QTest::newRow("the device's number an earlier version noted") << "number" << true;
    QTest::newRow("another file system's UUID") << "uuid:1234-ABCD" << false;
    QTest::newRow("another device's number") << "other number" << false;
}

void TestUserFiles::kept_item_found_by_its_file_system()
{
    QFETCH(QString, noted);
    QFETCH(bool, placed);

    const QString key = QDir(m_downloads).filePath(QStringLiteral("clé"));
    QVERIFY(QDir().mkpath(key));
    struct stat status
    {};
    QCOMPARE(::stat(QFile::encodeName(key).constData(), &status), 0);
    if (noted == QLatin1String("now"))
        noted = platform::file_system_of(key);
    else if (noted == QLatin1String("number"))
        noted = QString::number(quint64(status.st_dev));
    else if (noted == QLatin1String("other number"))
        noted = QString::number(quint64(status.st_dev) + 1);
    const QString working = QDir(engine::apart_folder()).filePath(QStringLiteral(".telechargeur-n0t3d1"));
    write(QDir(working).filePath(QStringLiteral("verrou")), engine::owned_folder_lock(ended_pid(), "boot:1"));
    write(QDir(working).filePath(QStringLiteral("destination")), key.toUtf8());
    write(QDir(working).filePath(QStringLiteral("systeme-de-fichiers")), noted.toUtf8());
    write(QDir(working).filePath(QStringLiteral("fini/1 abc/Intro.mp3")), "the job's Intro");

    engine::KeptItems report;
    engine::remove_abandoned_job_folders(m_downloads, engine::apart_folder(), &report);
    QCOMPARE(QFileInfo::exists(QDir(key).filePath(QStringLiteral("Intro.mp3"))), placed);
    // Of this folder's, among what earlier rows left waiting.
    QCOMPARE(report.placed.contains(QDir(key).filePath(QStringLiteral("Intro.mp3"))), placed);
    QCOMPARE(report.waiting.filter(working).size(), placed ? 0 : 1);
    QCOMPARE(QFileInfo::exists(working), !placed);
    QDir(working).removeRecursively();
}

void TestUserFiles::kept_item_waits_for_its_key_not_its_mount_point()
{
    // A job worked apart for a USB key, then ended with its item kept; at
    // the next start the key is unplugged, its mount point left empty on
    // the system's disk.
    const QString key = QDir(m_downloads).filePath(QStringLiteral("clé montée"));
    QVERIFY(QDir().mkpath(key));
    QString kept;
    QString folder;
    {
        std::optional<Mount> mount;
        mount.emplace(key, Mount::Kind::Tmpfs, QStringLiteral("1m"));
        if (!mount->why_not().isEmpty())
            QSKIP(qPrintable(mount->why_not()));
        const std::unique_ptr<engine::JobFolder> work = engine::JobFolder::create(key, JobPlacement::Apart);
        QVERIFY(work);
        folder = work->path();
        kept = QDir(work->finished_path()).filePath(QStringLiteral("1 abc/Intro.mp3"));
        write(kept, "the job's Intro");
        // Full, so that the item cannot go in before the job ends.
        write(QDir(key).filePath(QStringLiteral("plein")), QByteArray(1024 * 1024, 'x'));
        work->deliver();
        QVERIFY(!work->kept().isEmpty());
        mount.reset(); // unplugged before the job ends
    }
    QVERIFY2(QDir(key).isEmpty(), "the job's end placed its item under the mount point");
    QVERIFY(QFileInfo(kept).isFile());
    // The next start, the key still unplugged.
    engine::remove_abandoned_job_folders(m_downloads);
    QVERIFY2(QDir(key).isEmpty(), "a kept item went under the mount point, onto the system's disk");
    QVERIFY(QFileInfo(kept).isFile());
}

void TestUserFiles::left_running_ended_data()
{
    QTest::addColumn<bool>("leader_gone"); // its yt-dlp died with the program, FFmpeg goes on
    QTest::addColumn<bool>("same_start"); // the note names that very leader
    QTest::addColumn<bool>("marked"); // the member carries the job's mark
    QTest::addColumn<bool>("mark_noted"); // the note names that mark
    QTest::addColumn<bool>("ended");

    QTest::newRow("FFmpeg left after its yt-dlp") << true << true << true << true << true;
    QTest::newRow("the job's group, its leader still there") << false << true << true << true << true;
    QTest::newRow("another process of that id now") << false << false << true << true << false;
    // The leader gone, another program may have led a group of that id
    // since: a pipeline's or a launcher's member, an editor.
    QTest::newRow("another program's group, its leader gone") << true << true << false << true << false;
    // An unpacked archive's folder shaped like ours, or an earlier build's.
    QTest::newRow("a note without the job's mark") << true << true << true << false << false;
}

void TestUserFiles::left_running_ended()
{
    QFETCH(bool, leader_gone);
    QFETCH(bool, same_start);
    QFETCH(bool, marked);
    QFETCH(bool, mark_noted);
    QFETCH(bool, ended);

    // A group of its own: a shell as the leader, a sleep as its FFmpeg.
    const QByteArray mark = "TELECHARGEUR_RUN_MARK=essai" + QByteArray::number(QRandomGenerator::global()->generate());
    QProcess group;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (marked)
        environment.insert(QString::fromLatin1(mark.left(mark.indexOf('='))),
                           QString::fromLatin1(mark.mid(mark.indexOf('=') + 1)));
    group.setProcessEnvironment(environment);
    group.start(QStringLiteral("setsid"),
                {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("sleep 600 & echo $!; exec sleep 600")});
    QVERIFY(group.waitForStarted());
    QVERIFY(group.waitForReadyRead(10000));
    const qint64 member = group.readLine().trimmed().toLongLong();
    const qint64 leader = group.processId();
    const auto cleanup = qScopeGuard([&] {
        ::kill(pid_t(member), SIGKILL);
        group.kill();
        group.waitForFinished();
    });
    QVERIFY(member > 0);
    const QByteArray start = platform::process_start(leader);
    QVERIFY(!start.isEmpty());

    const QString folder = QDir(m_downloads).filePath(QStringLiteral(".telechargeur-gr0upe"));
    write(QDir(folder).filePath(QStringLiteral("verrou")), engine::owned_folder_lock(ended_pid(), "boot:1"));
    write(QDir(folder).filePath(QStringLiteral("groupe")),
          QByteArray::number(leader) + '\n' + (same_start ? start : start + "0") + '\n'
              + (mark_noted ? mark + '\n' : QByteArray()));
    if (leader_gone) {
        group.kill();
        QVERIFY(group.waitForFinished());
    }
    engine::remove_abandoned_job_folders(m_downloads);
    const auto alive = [&] { return ::kill(pid_t(member), 0) == 0 && !platform::process_start(member).isEmpty(); };
    if (ended)
        QTRY_VERIFY_WITH_TIMEOUT(!alive(), 10000);
    else
        QVERIFY(alive());
    QVERIFY(!QFileInfo::exists(folder));
}

void TestUserFiles::copy_killed_data()
{
    QTest::addColumn<bool>("copy_left"); // the copy still in its staging folder
    QTest::addColumn<QByteArray>("under_its_name"); // what the item's name holds on the key
    QTest::addColumn<bool>("item_left"); // the item still in the working folder
    QTest::addColumn<bool>("before_the_note"); // what holds the name was there before the copy noted it
    QTest::addColumn<QStringList>("names"); // on the key afterwards

    const QByteArray whole(256 * 1024, 'i');
    const QStringList once{"Intro.mp3"};
    // Where no hard link can be made, an empty file takes the name first.
    QTest::newRow("after the empty file took the name") << true << QByteArray() << true << false << once;
    QTest::newRow("after the copy took the name, before the item left") << false << whole << true << false << once;
    QTest::newRow("after the item left") << false << whole << false << false << once;
    // An empty file of someone else's, older than the note: left as it is.
    QTest::newRow("an empty file of the user's under the name")
        << true << QByteArray() << true << true << QStringList{"Intro (2).mp3", "Intro.mp3"};
}

void TestUserFiles::copy_killed()
{
    QFETCH(bool, copy_left);
    QFETCH(QByteArray, under_its_name);
    QFETCH(bool, item_left);
    QFETCH(bool, before_the_note);
    QFETCH(QStringList, names);

    const QString key = QDir(m_downloads).filePath(QStringLiteral("clé tuée"));
    Mount mount(key, Mount::Kind::Tmpfs, QStringLiteral("4m"));
    if (!mount.why_not().isEmpty())
        QSKIP(qPrintable(mount.why_not()));
    const QByteArray whole(256 * 1024, 'i');
    const QString working = QDir(engine::apart_folder()).filePath(QStringLiteral(".telechargeur-k1ll3d"));
    const QString staging = QDir(key).filePath(QStringLiteral(".telechargeur-c0p1e5"));
    const qint64 ended = ended_pid();
    write(QDir(working).filePath(QStringLiteral("verrou")), engine::owned_folder_lock(ended, "boot:1"));
    write(QDir(working).filePath(QStringLiteral("destination")), key.toUtf8());
    if (item_left)
        write(QDir(working).filePath(QStringLiteral("fini/1 abc/Intro.mp3")), whole);
    write(QDir(staging).filePath(QStringLiteral("verrou")), engine::owned_folder_lock(ended, "boot:1"));
    write(QDir(staging).filePath(QStringLiteral("vers")), "Intro.mp3");
    if (copy_left)
        write(QDir(staging).filePath(QStringLiteral("copie")), whole);
    const QString held = QDir(key).filePath(QStringLiteral("Intro.mp3"));
    write(held, under_its_name);
    if (before_the_note) {
        QFile file(held);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }

    // The next start: the item once, whole, under its own name, or beside
    // what was the user's.
    engine::remove_abandoned_job_folders(key);
    QCOMPARE(QDir(key).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), names);
    QCOMPARE(media::read(QDir(key).filePath(names.first())), whole);
    if (before_the_note)
        QCOMPARE(media::read(held), under_its_name);
    QVERIFY(!QFileInfo::exists(working));
}

void TestUserFiles::copy_cut_short()
{
    // A job apart was killed in the middle of copying its item in: the
    // copy was written under a name of its own, in a folder of ours. The
    // key is a disk of its own, so that its items are copied in.
    const QString key = QDir(m_downloads).filePath(QStringLiteral("clé"));
    Mount mount(key, Mount::Kind::Tmpfs, QStringLiteral("4m"));
    if (!mount.why_not().isEmpty())
        QSKIP(qPrintable(mount.why_not()));
    const QByteArray whole(256 * 1024, 'i');
    const QDir apart(engine::apart_folder());
    const QString working = apart.filePath(QStringLiteral(".telechargeur-k1ll3d"));
    const QString staging = QDir(key).filePath(QStringLiteral(".telechargeur-c0p1e5"));
    const qint64 ended = ended_pid();
    for (const QString &folder : {working, staging})
        write(QDir(folder).filePath(QStringLiteral("verrou")), engine::owned_folder_lock(ended, "boot:1"));
    write(QDir(working).filePath(QStringLiteral("destination")), key.toUtf8());
    write(QDir(working).filePath(QStringLiteral("fini/1 abc/Intro.mp3")), whole);
    write(QDir(staging).filePath(QStringLiteral("copie")), whole.left(1000));
    QVERIFY(!QFileInfo::exists(QDir(key).filePath(QStringLiteral("Intro.mp3"))));

    // A copy made now lands whole, or not at all, under the item's name.
    QString placed;
    int error = 0;
    const QString source = QDir(working).filePath(QStringLiteral("fini/1 abc/Intro.mp3"));
    const QString copy_of = QDir(m_downloads).filePath(QStringLiteral("source.mp3"));
    write(copy_of, whole);
    QVERIFY(engine::move_to_free_name(copy_of, key, QStringLiteral("Autre.mp3"), &placed, &error));
    QCOMPARE(media::read(placed), whole);

    // The next start delivers the item whole, and removes the cut copy.
    engine::remove_abandoned_job_folders(m_downloads);
    engine::remove_abandoned_job_folders(key);
    QCOMPARE(media::read(QDir(key).filePath(QStringLiteral("Intro.mp3"))), whole);
    QVERIFY(!QFileInfo::exists(source));
    QVERIFY(!QFileInfo::exists(working));
    QCOMPARE(QDir(key).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"Autre.mp3", "Intro.mp3"}));
}

void TestUserFiles::no_working_folder()
{
    // The cache's folder is a file (a run as another user, a mistake): a
    // job that must work apart has nowhere to work, and says so.
    const QString cache = engine::apart_folder();
    // The path must be free before a plain file can take its place. The guard below removes that
    // file again, as the tests that work apart need a folder to be creatable at this path.
    QDir(cache).removeRecursively();
    write(cache, "not a folder");
    const auto restore = qScopeGuard([&] { QFile::remove(cache); });
    QString failure;
    QVERIFY(!engine::JobFolder::create(m_downloads, JobPlacement::Apart, &failure));
    // The name in the message still ends in XXXXXX, the pattern for a random name, since no folder
    // was made that could have given it real letters.
    QCOMPARE(failure,
             QStringLiteral("Le dossier de travail %1 n'a pas pu être créé : %2 est un fichier, pas un "
                            "dossier.")
                 .arg(QDir(cache).filePath(QStringLiteral(".telechargeur-XXXXXX")), cache));
    QCOMPARE(files_below(m_downloads), QStringList());
}

void TestUserFiles::full_disk_at_the_move()
{
    // A key of its own, so that the disk can be filled.
    const QString key = QDir(m_downloads).filePath(QStringLiteral("clé"));
    Mount mount(key, Mount::Kind::Ext4);
    if (!mount.why_not().isEmpty())
        QSKIP(qPrintable(mount.why_not()));
    const QDir folder(key);
    QString kept;
    {
        const std::unique_ptr<engine::JobFolder> work = engine::JobFolder::create(key, JobPlacement::Beside);
        QVERIFY(work);
        kept = QDir(work->finished_path()).filePath(QStringLiteral("Intro.mp3"));
        // Written while there is still room, so that the later failure can only come from the
        // move.
        write(kept, QByteArray(64 * 1024, 'm'));
        // Then the disk fills: no block is left, and the folder's own block
        // has no room for one more name, so the move needs a block.
        QFile filler(folder.filePath(QStringLiteral("remplissage")));
        // Unbuffered, so that each write reaches the disk and a full one shows at once in the
        // count returned, instead of when the buffer is flushed.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(64 * 1024, 'f');
        while (filler.write(block) == block.size()) {
        }
        // Fills what is left in ever smaller pieces, 65536, 32768, and so on down to 1 byte, each
        // size until it no longer fits.
        for (int size = 64 * 1024; size > 0; size /= 2)
            while (filler.write(QByteArray(size, 'f')) == size) {
            }
        filler.close();
        // Empty files need no data block, only an entry in the folder, so names of over 200
        // characters use up the folder's block quickly. The short numeric names after them fill
        // the gaps too small for a long one, until not even `Intro.mp3` would fit.
        for (int i = 0;; ++i)
            if (!QFile(folder.filePath(QStringLiteral("nom-%1-%2").arg(i).arg(QString(200, QLatin1Char('n')))))
                     .open(QIODevice::WriteOnly))
                break;
        for (int i = 0;; ++i)
            if (!QFile(folder.filePath(QString::number(i))).open(QIODevice::WriteOnly))
                break;
        work->deliver();
        QCOMPARE(work->kept(), (QHash<QString, int>{{kept, ENOSPC}}));
        QCOMPARE(work->delivered(), QStringList());
        QCOMPARE(engine::kept_items_text(work->kept()),
                 QStringLiteral("« Intro » n'a pas pu être placé dans le dossier de téléchargement : le disque est "
                                "plein. Il est conservé sous %1, et il y sera placé au prochain démarrage du "
                                "programme.")
                     .arg(kept));
    }
    // The job has ended: its item stays, and nothing else of it.
    QCOMPARE(media::read(kept), QByteArray(64 * 1024, 'm'));
    // `partiel` lies next to `fini` in the working folder. It must be gone although the folder
    // itself stays for the kept item.
    QVERIFY(!QFileInfo::exists(QDir(QFileInfo(kept).path()).filePath(QStringLiteral("../partiel"))));
    QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("Intro.mp3"))));

    // Once there is room again, the next start delivers it.
    QVERIFY(QFile::remove(folder.filePath(QStringLiteral("remplissage"))));
    // Only the large file was removed. The many small names are still there, so the folder still
    // needs a new block for the item's name, and now it can have one.
    engine::remove_abandoned_job_folders(key);
    QCOMPARE(media::read(folder.filePath(QStringLiteral("Intro.mp3"))), QByteArray(64 * 1024, 'm'));
    QCOMPARE(folder.entryList({QStringLiteral(".telechargeur-*")}, QDir::AllEntries | QDir::Hidden), QStringList());
}

void TestUserFiles::folder_made_read_only_during_the_job()
{
    const auto writable = [&](bool yes) { return set_folder_writable(m_downloads, yes); };
    const auto restore = qScopeGuard([&] { writable(true); });

    m_server->set_latency(200);
    const auto no_latency = qScopeGuard([&] { m_server->set_latency(0); });
    Menu_telechargement window(real_engine_factory());
    window.show();
    window.combo_box->setCurrentText(QStringLiteral("Musique"));
    window.input->setText(m_server->url(QStringLiteral("/convert.mpd")));
    QTest::mouseClick(window.button, Qt::LeftButton);
    // The job has made its working folder: then the folder is made read-only.
    QTRY_VERIFY_WITH_TIMEOUT(
        !QDir(m_downloads).entryList({QStringLiteral(".telechargeur-*")}, QDir::Dirs | QDir::Hidden).isEmpty()
            || !m_recorder->boxes.isEmpty(),
        60000);
    if (!writable(false))
        QSKIP("the folder cannot be made read-only here (chattr refused)");
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->boxes.size(), 1, 120000);
    const QStringList working
        = QDir(m_downloads).entryList({QStringLiteral(".telechargeur-*")}, QDir::Dirs | QDir::Hidden);
    QCOMPARE(working.size(), 1);
    const QStringList finished = files_below(QDir(m_downloads).filePath(working.first() + QStringLiteral("/fini")));
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().endsWith(QLatin1String("/convert.mp3")));
    const QString kept = QDir(m_downloads).filePath(working.first() + QStringLiteral("/fini/") + finished.first());
    QCOMPARE(m_recorder->boxes.first().title, QStringLiteral("Erreur"));
    QCOMPARE(m_recorder->boxes.first().text,
             QStringLiteral("Erreur de téléchargement : « convert » n'a pas pu être placé dans le dossier de "
                            "téléchargement : le dossier n'est pas accessible en écriture. Il est conservé sous %1, "
                            "et il y sera placé au prochain démarrage du programme.")
                 .arg(kept));
    QVERIFY(QFileInfo(kept).isFile());
    QVERIFY(!QFileInfo::exists(QDir(m_downloads).filePath(QStringLiteral("convert.mp3"))));

    // Writable again, the next start delivers it, as the job's own.
    QVERIFY(writable(true));
    engine::deliver_abandoned_items(m_downloads);
    QCOMPARE(files_below(m_downloads), QStringList{QStringLiteral("convert.mp3")});
    QVERIFY(
        stream_summary(QDir(m_downloads).filePath(QStringLiteral("convert.mp3"))).startsWith(QLatin1String("audio=1")));
    m_server->set_latency(0);
    m_server->reset_counts();
    m_recorder->boxes.clear();
    window.combo_box->setCurrentText(QStringLiteral("Musique"));
    window.input->setText(m_server->url(QStringLiteral("/convert.mpd")));
    QTest::mouseClick(window.button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->boxes.size(), 1, 120000);
    QCOMPARE(m_recorder->boxes.first().text, QStringLiteral("Déjà enregistré : convert.mp3"));
    QCOMPARE(m_server->request_count(QStringLiteral("/sine.m4a")), 0);
}

void TestUserFiles::foreign_files_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<End>("end");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("box"); // "" when the window closes first
    QTest::addColumn<QStringList>("saved");

    QTest::newRow("a conversion that succeeds") << Setup::RealEngine << End::ByItself << "Musique"
                                                << "/convert.mpd" << 0 << "Succès" << QStringList{"convert.mp3"};
    QTest::newRow("a merge that succeeds") << Setup::RealEngine << End::ByItself << "Vidéo"
                                           << "/merge.mpd" << 1 << "Succès" << QStringList{"merge.mp4"};
    QTest::newRow("the window closed during a conversion")
        << Setup::RealEngine << End::CloseDuringConversion << "Musique"
        << "/long.mpd" << 0 << "" << QStringList();
    QTest::newRow("the window closed during a conversion, a standalone yt-dlp")
        << Setup::CommandLine << End::CloseDuringConversion << "Musique"
        << "/long.mpd" << 0 << "" << QStringList();
    QTest::newRow("a conversion that fails, no FFmpeg") << Setup::NoFfmpeg << End::ByItself << "Musique"
                                                        << "/convert.mpd" << 0 << "Erreur" << QStringList();
    QTest::newRow("a full disk") << Setup::FullDisk << End::ByItself << "Musique"
                                 << "/long.mpd" << 0 << "Erreur" << QStringList();
    QTest::newRow("a playlist stopped at its second item") << Setup::RealEngine << End::CloseAtSecondItem << "Vidéo"
                                                           << "/deux.xml" << 2 << "" << QStringList{"premier.mp4"};
}

void TestUserFiles::foreign_files()
{
    QFETCH(Setup, setup);
    QFETCH(End, end);
    QFETCH(QString, type);
    QFETCH(QString, page);
    QFETCH(int, choice);
    QFETCH(QString, box);
    QFETCH(QStringList, saved);

    std::optional<PathOverride> path;
    std::optional<Mount> mount;
    switch (setup) {
    case Setup::RealEngine:
        break;
    case Setup::CommandLine:
        path.emplace(command_line_engine_folder());
        break;
    case Setup::NoFfmpeg:
        path.emplace(PathOverride::only(engine_without_ffmpeg_folder()));
        break;
    case Setup::FullDisk:
        mount.emplace(m_downloads, Mount::Kind::Tmpfs, QStringLiteral("1m"));
        if (!mount->why_not().isEmpty())
            QSKIP(qPrintable(mount->why_not()));
        break;
    }
    const QString existing = QDir(m_downloads).filePath(QStringLiteral("déjà là.mp3"));
    QVERIFY(QFile::copy(media::mp3_320(), existing));

    auto window = std::make_unique<Menu_telechargement>(real_engine_factory());
    window->show();
    window->combo_box->setCurrentText(type);
    window->ChoiceDownload->setCurrentIndex(choice);
    window->input->setText(m_server->url(page));
    m_server->set_latency(200);
    const auto no_latency = qScopeGuard([&] { m_server->set_latency(0); });
    // A job that ends by itself waits at its first stream until the other
    // program has written, however late this test looks.
    const QStringList streams{QStringLiteral("/sine.m4a"), QStringLiteral("/long.m4a"), QStringLiteral("/pattern.mp4")};
    if (end == End::ByItself)
        for (const QString &stream : streams)
            m_server->hold(stream);
    const auto released = qScopeGuard([&] { m_server->release_all(); });
    QTest::mouseClick(window->button, Qt::LeftButton);

    // Another program saves its files while the job runs: once the job
    // converts when the window is closed then, else once a stream is asked for.
    const QLabel *status = window->progress_popup->findChild<QLabel *>();
    const auto media_asked = [&] {
        return m_server->request_count(QStringLiteral("/sine.m4a"))
            + m_server->request_count(QStringLiteral("/long.m4a"))
            + m_server->request_count(QStringLiteral("/pattern.mp4"));
    };
    if (end == End::CloseDuringConversion)
        QTRY_VERIFY_WITH_TIMEOUT(status && status->text() == QStringLiteral("Conversion en cours..."), 60000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(media_asked() > 0 || !m_recorder->boxes.isEmpty(), 60000);
    QVERIFY2(m_recorder->boxes.isEmpty(), "the job ended before the other program wrote");
    write_foreign_files(m_downloads);
    const Snapshot theirs = snapshot(m_downloads);
    m_server->release_all();

    if (end == End::CloseAtSecondItem)
        QTRY_VERIFY_WITH_TIMEOUT(m_server->request_count(QStringLiteral("/stalled.mp4")) > 0, 60000);
    if (end == End::ByItself) {
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->boxes.size(), 1, 120000);
        QCOMPARE(m_recorder->boxes.first().title, box);
    } else {
        QVERIFY(window->close());
        window.reset();
        QCoreApplication::processEvents();
        QVERIFY(m_recorder->boxes.isEmpty());
    }
    window.reset();
    QTRY_NO_LEFTOVER_PROCESSES(3000);

    Snapshot after = snapshot(m_downloads);
    for (auto it = theirs.begin(); it != theirs.end(); ++it)
        QCOMPARE(after.take(it.key()) + " " + it.key().toUtf8(), it.value() + " " + it.key().toUtf8());
    QCOMPARE(after.keys(), saved);
}

void TestUserFiles::existing_file_kept_data()
{
    QTest::addColumn<QString>("file_system");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("there_before");

    // `this disk` is just a label, and only `vfat` is tested for. On FAT, as on the machine's own
    // disk, each page is tried, so both ways of putting a file under a free name are covered.
    for (const char *file_system : {"this disk", "vfat"}) {
        // Moved in by a rename, where no hard link can be made.
        QTest::addRow("a new item, %s", file_system) << file_system << "Musique"
                                                     << "/convert.mpd"
                                                     << "convert.mp3" << false;
        QTest::addRow("music, %s", file_system) << file_system << "Musique"
                                                << "/direct.mpd"
                                                << "direct.mp3" << true;
        QTest::addRow("converted music, %s", file_system) << file_system << "Musique"
                                                          << "/convert.mpd"
                                                          << "convert.mp3" << true;
        QTest::addRow("video, %s", file_system) << file_system << "Vidéo"
                                                << "/merge.mpd"
                                                << "merge.mp4" << true;
    }
}

void TestUserFiles::existing_file_kept()
{
    QFETCH(QString, file_system);
    QFETCH(QString, type);
    QFETCH(QString, page);
    QFETCH(QString, file);
    QFETCH(bool, there_before);

    std::optional<Mount> mount;
    if (file_system == QLatin1String("vfat")) {
        mount.emplace(m_downloads, Mount::Kind::Fat);
        if (!mount->why_not().isEmpty())
            QSKIP(qPrintable(mount->why_not()));
    }
    // The user's own file of that name, from long ago, without tags.
    const QString path = QDir(m_downloads).filePath(file);
    write(QDir(m_downloads).filePath(QStringLiteral("autre.txt")), "another file");
    if (there_before)
        QVERIFY(QFile::copy(type == QLatin1String("Vidéo") ? media::video_mp4() : media::mp3_320(), path));
    if (there_before) {
        QFile own(path);
        QVERIFY(own.open(QIODevice::ReadWrite));
        QVERIFY(own.setFileTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 6)), QFileDevice::FileModificationTime));
    }
    const Snapshot before = snapshot(m_downloads);

    Menu_telechargement window(real_engine_factory());
    window.show();
    window.combo_box->setCurrentText(type);
    window.ChoiceDownload->setCurrentIndex(1);
    window.input->setText(m_server->url(page));
    QTest::mouseClick(window.button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->boxes.size(), 1, 120000);
    QCOMPARE(m_recorder->boxes.first().title, QStringLiteral("Succès"));
    if (!there_before) {
        QCOMPARE(m_recorder->boxes.first().text,
                 QStringLiteral("Téléchargement réussi !\nFichier enregistré : ") + file);
        Snapshot after = snapshot(m_downloads);
        QVERIFY(after.remove(file) == 1);
        QCOMPARE(after, before);
        return;
    }
    // The user's file is not the item's: it stays, and the item goes beside it.
    const QString beside = QFileInfo(file).completeBaseName() + QStringLiteral(" (2).") + QFileInfo(file).suffix();
    QCOMPARE(m_recorder->boxes.first().text,
             QStringLiteral("Téléchargement réussi !\nUn autre fichier portait déjà ce nom : celui-ci est "
                            "enregistré sous ")
                 + beside);
    Snapshot after = snapshot(m_downloads);
    QVERIFY(after.remove(beside) == 1);
    QCOMPARE(after, before);

    // Asked again, the item's own file is found, and nothing is fetched.
    const Snapshot saved = snapshot(m_downloads);
    m_server->reset_counts();
    m_recorder->boxes.clear();
    window.combo_box->setCurrentText(type);
    window.ChoiceDownload->setCurrentIndex(1);
    window.input->setText(m_server->url(page));
    QTest::mouseClick(window.button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->boxes.size(), 1, 120000);
    QCOMPARE(m_recorder->boxes.first().text, QStringLiteral("Déjà enregistré : ") + beside);
    QCOMPARE(m_server->request_count(QStringLiteral("/sine.m4a"))
                 + m_server->request_count(QStringLiteral("/sine-320.mp3"))
                 + m_server->request_count(QStringLiteral("/pattern.mp4")),
             0);
    QCOMPARE(snapshot(m_downloads), saved);
}

QTEST_MAIN(TestUserFiles)
#include "tst_user_files.moc"
