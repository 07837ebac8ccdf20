/*
 * Checks that download jobs leave other files in the folder alone, by comparing snapshots of
 * hashes and modification times taken before and after. Two tests drive the working folder class
 * and its cleanup function directly; the other two click through the real window against a local
 * server, one writing files while the job runs, the other starting with a file of the same name.
 * The server and the message box recorder live for the whole run, so init() resets both and
 * empties the folder before each row. After each row, cleanup() requires that no process and no
 * working folder is left.
 */
#include "box_recorder.h"
#include "download.h"
#include "engine/download_folder.h"
#include "fixture_server.h"
#include "media.h"
#include "test_environment.h"
#include "utils/progress_bar.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSysInfo>
#include <QtTest>

#include <unistd.h>

// The download folder is the user's: other programs save into it while a job
// runs, and it holds files from before. Whatever the job does, and however it
// ends, those stay as they are, byte for byte and to the modification time.
class TestUserFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void delivery_data();
    void delivery();
    void abandoned_folders_data();
    void abandoned_folders();
    void foreign_files_data();
    void foreign_files();
    void existing_file_kept_data();
    void existing_file_kept();

private:
    QString m_downloads;
    std::unique_ptr<FixtureServer> m_server;
    // Collects the message boxes shown. Tests wait for exactly one, so a box left from an earlier
    // row would end the wait too soon.
    std::unique_ptr<BoxRecorder> m_recorder;
};

namespace {

// Names, bytes and modification times of a folder's files.
using Snapshot = QMap<QString, QByteArray>;

// Joins the SHA-256 of the content and the modification time to the millisecond. A file rewritten
// with the same bytes still gets a different value, through its time.
QByteArray fingerprint(const QString &file)
{
    return QCryptographicHash::hash(media::read(file), QCryptographicHash::Sha256).toHex() + ' '
        + QFileInfo(file).lastModified().toString(Qt::ISODateWithMs).toUtf8();
}

// The job's own working folder aside.
Snapshot snapshot(const QString &folder)
{
    Snapshot files;
    // The prefix is tested on the path relative to the folder, so only entries directly below it
    // are left out.
    for (const QString &file : files_below(folder))
        if (!file.startsWith(QLatin1String(".telechargeur-")))
            files.insert(file, fingerprint(QDir(folder).filePath(file)));
    return files;
}

// Creates missing parent folders and replaces the content of an existing file. A failed check
// returns from this helper only: the test is marked as failed, but its caller goes on.
void write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

// What a browser or a screenshot tool saves meanwhile, named as pictures,
// documents and streams awaiting a merge are.
const QStringList foreign_names{"photo.jpg",   "capture.png", "image.webp",   "x.final.pdf",
                                "facture.pdf", "notes.txt",   "clip.f137.mp4"};

// Each file's content includes its own name, so one file overwritten by another shows up as a
// changed hash.
void write_foreign_files(const QString &folder)
{
    for (const QString &name : foreign_names)
        write(QDir(folder).filePath(name), "not the job's: " + name.toUtf8());
}

// Mounts a small file system on `folder` while it lives.
class Mount
{
public:
    // A tmpfs of `size` ("1m"), or a FAT image of 32 MiB formatted now.
    Mount(const QString &folder, const QString &kind, const QString &size = QString())
    {
        QStringList arguments;
        if (kind == QLatin1String("vfat")) {
            // The image has a fixed name, so only one FAT mount can exist at a time. The member is
            // set before any step that can fail, so that the destructor removes the image in those
            // cases too.
            m_image = QDir(QDir::tempPath()).filePath(QStringLiteral("fat.img"));
            QFile image(m_image);
            if (!image.open(QIODevice::WriteOnly) || !image.resize(qint64(32) << 20)) {
                m_why = QStringLiteral("no room for a FAT image");
                return;
            }
            // The file must be closed before mkfs.vfat, a separate process, opens and formats it.
            image.close();
            if (QProcess::execute(QStringLiteral("mkfs.vfat"), {QStringLiteral("-n"), QStringLiteral("CLE"), m_image})
                != 0) {
                m_why = QStringLiteral("mkfs.vfat (dosfstools) is missing or failed");
                return;
            }
            // FAT stores no owners, so uid= gives the files to the user running the test. utf8
            // keeps accented names such as "Vidéo" readable through the mount.
            arguments = {QStringLiteral("-o"), QStringLiteral("loop,utf8,uid=%1").arg(::getuid()), m_image, folder};
        } else {
            arguments = {QStringLiteral("-t"),           QStringLiteral("tmpfs"), QStringLiteral("-o"),
                         QStringLiteral("size=") + size, QStringLiteral("tmpfs"), folder};
        }
        QDir().mkpath(folder);
        QString refused = run(QStringLiteral("mount"), arguments);
        // Without the kernel's FAT (a container), the FUSE one reads the image.
        if (!refused.isEmpty() && kind == QLatin1String("vfat")) {
            const QString fuse_refused
                = run(QStringLiteral("fusefat"), {QStringLiteral("-o"), QStringLiteral("rw+"), m_image, folder});
            if (fuse_refused.isEmpty()) {
                m_fuse = true;
                refused.clear();
            } else {
                refused += QStringLiteral("; fusefat: ") + fuse_refused;
            }
        }
        // m_folder is set only once a mount has succeeded, because the destructor takes a
        // non-empty value as the order to unmount.
        if (refused.isEmpty())
            m_folder = folder;
        else
            m_why = QStringLiteral("the machine refuses to mount it (needs root, and a loop device or FUSE for FAT): ")
                + refused;
    }
    // Unmounts before deleting the image, which is in use until then. Callers declare the mount
    // before the window, so that the window is destroyed first and no longer uses the folder.
    ~Mount()
    {
        if (!m_folder.isEmpty())
            QProcess::execute(m_fuse ? QStringLiteral("fusermount") : QStringLiteral("umount"),
                              m_fuse ? QStringList{QStringLiteral("-u"), m_folder} : QStringList{m_folder});
        if (!m_image.isEmpty())
            QFile::remove(m_image);
    }
    // A copy would unmount the same folder and delete the same image a second time. Tests build
    // the object in place with std::optional::emplace(), which needs neither copy nor move.
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;

    // Empty when mounted, else why not.
    QString why_not() const { return m_why; }

private:
    // What went wrong, or nothing.
    static QString run(const QString &program, const QStringList &arguments)
    {
        // Waits at most 20 seconds. A program that cannot start has written nothing to its error
        // output, so the text then comes from QProcess. The program's name is put first, so a
        // failure never gives an empty string, which callers read as success.
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return program + QStringLiteral(": ")
                + (process.error() == QProcess::FailedToStart
                       ? process.errorString()
                       : QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return {};
    }

    // Tells the destructor which unmount command matches the way the folder was mounted.
    bool m_fuse = false;
    QString m_folder;
    QString m_image;
    QString m_why;
};

// The engine a row runs with, and the disk it writes to.
enum class Setup { RealEngine, NoFfmpeg, FullDisk };
// How a row's job ends: by itself, or by the window closed at a moment.
enum class End { ByItself, CloseDuringConversion, CloseAtSecondItem };
// What a row of the abandoned folders leaves beside the download folder.
enum class Leftover { HeldByRunningJob, OwnerGone, EarlierVersionAside, LocklessJustMade, NotOurs };

} // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(End)
Q_DECLARE_METATYPE(Leftover)

void TestUserFiles::initTestCase()
{
    m_downloads = use_temporary_home();
    install_running_object_check();
    m_server = std::make_unique<FixtureServer>();
    media::serve_basic_media(*m_server);
    // The long sound gives the tests time to act while it is converted, and is the one used to
    // fill the small disk.
    m_server->add_file(QStringLiteral("/long.m4a"), media::long_m4a(), "audio/mp4");
    m_server->add_file(QStringLiteral("/stalled.mp4"), media::video_mp4(), "video/mp4");
    // The second item of the feed stalls, so a playlist job stays in the middle of it until the
    // window is closed.
    m_server->set_fault(QStringLiteral("/stalled.mp4"), FixtureServer::Fault::Stall);
    // Only an AAC stream is offered here, so an MP3 has to come from a conversion. The next
    // manifest adds an MP3 stream, which can be taken as it is.
    m_server->add(QStringLiteral("/convert.mpd"), media::dash_manifest({media::m4a_stream}), "application/dash+xml");
    m_server->add(QStringLiteral("/direct.mpd"), media::dash_manifest({media::m4a_stream, media::mp3_320_stream}),
                  "application/dash+xml");
    // Sound and picture are separate streams, so a video from this page needs a merge.
    m_server->add(QStringLiteral("/merge.mpd"), media::dash_manifest({media::m4a_stream, media::mp4_720_stream}),
                  "application/dash+xml");
    m_server->add(QStringLiteral("/long.mpd"),
                  media::dash_manifest({{"a32", "audio/mp4", "mp4a.40.2", 32000, 0, "long.m4a"}}),
                  "application/dash+xml");
    media::serve_feed(*m_server, QStringLiteral("deux"),
                      {{QStringLiteral("premier"), m_server->url(QStringLiteral("/pattern.mp4"))},
                       {QStringLiteral("second"), m_server->url(QStringLiteral("/stalled.mp4"))}});
    m_recorder = std::make_unique<BoxRecorder>();
}

void TestUserFiles::init()
{
    QDir(m_downloads).removeRecursively();
    // Made again after the removal, since tests write into the folder or mount over it before any
    // job has started.
    QDir().mkpath(m_downloads);
    m_recorder->boxes.clear();
    m_server->reset_counts();
}

void TestUserFiles::cleanup()
{
    // A process that outlived its job could still write into the folder during the next row.
    QTRY_NO_LEFTOVER_PROCESSES(3000);
    // No working folder outlives its job.
    QCOMPARE(QDir(m_downloads).entryList({QStringLiteral(".telechargeur-*")}, QDir::AllEntries | QDir::Hidden),
             QStringList());
}

void TestUserFiles::delivery_data()
{
    QTest::addColumn<QStringList>("there_before");
    QTest::addColumn<QStringList>("finished");
    QTest::addColumn<QStringList>("finished_again"); // after a first delivery
    QTest::addColumn<QStringList>("present"); // named as already there

    const QStringList none;
    QTest::newRow("a new item is moved in") << none << QStringList{"a.mp3"} << none << none;
    QTest::newRow("the name is the user's file")
        << QStringList{"a.mp3"} << QStringList{"a.mp3"} << none << QStringList{"a.mp3"};
    // The second a.mp4 meets a file that the job itself delivered, not one of the user's, so
    // nothing is expected in the last column.
    QTest::newRow("a title twice in a playlist") << none << QStringList{"a.mp4"} << QStringList{"a.mp4"} << none;
    // b.mp4 belongs to the user, so only a.mp4 and c.mp4 are expected as new files, and b.mp4 is
    // named as already there.
    QTest::newRow("items of a playlist, one there already")
        << QStringList{"b.mp4"} << QStringList{"a.mp4", "b.mp4"} << QStringList{"c.mp4"} << QStringList{"b.mp4"};
}

void TestUserFiles::delivery()
{
    QFETCH(QStringList, there_before);
    QFETCH(QStringList, finished);
    QFETCH(QStringList, finished_again);
    QFETCH(QStringList, present);

    for (const QString &name : there_before)
        write(QDir(m_downloads).filePath(name), "the user's");
    const Snapshot before = snapshot(m_downloads);
    {
        // The working folder lives only inside this block. It is destroyed before the second
        // snapshot, which therefore shows what remains once the job is over.
        const std::unique_ptr<engine::JobFolder> work = engine::JobFolder::create(m_downloads);
        QVERIFY(work);
        QVERIFY(work->finished_path().startsWith(m_downloads + QLatin1Char('/')));
        // An unfinished file must not be delivered: if it were, z.mp4.part would appear among the
        // new files below.
        write(QDir(work->unfinished_path()).filePath(QStringLiteral("z.mp4.part")), "partial");
        for (const QString &name : finished)
            write(QDir(work->finished_path()).filePath(name), "the job's");
        work->deliver();
        for (const QString &name : finished_again)
            write(QDir(work->finished_path()).filePath(name), "the job's, again");
        work->deliver();
        QStringList expected;
        for (const QString &name : present)
            expected.append(QDir(m_downloads).filePath(name));
        // Checked after both deliveries: the list holds full paths, and a name met in the first
        // delivery must still be there, once, after the second.
        QCOMPARE(work->already_present(), expected);
    }
    Snapshot after = snapshot(m_downloads);
    // take() removes each of the user's files from the map, so only what the job added is left. A
    // file that has vanished gives an empty value, which matches no fingerprint.
    for (auto it = before.begin(); it != before.end(); ++it)
        QCOMPARE(after.take(it.key()), it.value());
    QStringList made = after.keys();
    // In the row with b.mp4 there before, a, b and c minus b leaves a and c. A title delivered
    // twice counts once, and the list is sorted because the keys of a QMap come out in order.
    QStringList expected_made = finished + finished_again;
    for (const QString &name : there_before)
        expected_made.removeAll(name);
    expected_made.removeDuplicates();
    expected_made.sort();
    QCOMPARE(made, expected_made);
    // Nine characters are the length of "the job's", so the content of a first or of a second
    // delivery passes, while "the user's" does not.
    for (const QString &name : made)
        QCOMPARE(media::read(QDir(m_downloads).filePath(name)).left(9), QByteArray("the job's"));
}

void TestUserFiles::abandoned_folders_data()
{
    QTest::addColumn<Leftover>("leftover");
    QTest::addColumn<bool>("removed");

    QTest::newRow("held by a running job") << Leftover::HeldByRunningJob << false;
    QTest::newRow("its program has ended") << Leftover::OwnerGone << true;
    QTest::newRow("links aside of an earlier version") << Leftover::EarlierVersionAside << true;
    QTest::newRow("without a lock, made this instant") << Leftover::LocklessJustMade << false;
    QTest::newRow("another program's folders") << Leftover::NotOurs << false;
}

void TestUserFiles::abandoned_folders()
{
    QFETCH(Leftover, leftover);
    QFETCH(bool, removed);

    const QDir downloads(m_downloads);
    write(downloads.filePath(QStringLiteral("chanson.mp3")), "the user's song");
    const QString folder = downloads.filePath(QStringLiteral(".telechargeur-a1B2c3"));
    QStringList expected_after{QStringLiteral("chanson.mp3")};
    // Has to stay alive during the call to remove_abandoned_job_folders(), since its row is about
    // a folder whose job is still running.
    std::unique_ptr<engine::JobFolder> running;
    // Two hours back. The leftover folder is given this time further down so that it does not look
    // just made; an invalid date means that it keeps its real one.
    QDateTime long_ago = QDateTime::currentDateTime().addSecs(-2 * 3600);

    switch (leftover) {
    case Leftover::HeldByRunningJob:
        running = engine::JobFolder::create(m_downloads);
        write(QDir(running->finished_path()).filePath(QStringLiteral("fini.mp3")), "done");
        break;
    case Leftover::OwnerGone: {
        // The lock of a program that has ended: its process id is free.
        QProcess gone;
        gone.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
        QVERIFY(gone.waitForFinished());
        // Three lines, in the order QLockFile writes them: process id, application name, machine
        // name. The id is that of the shell above, which has been waited for and is gone.
        write(QDir(folder).filePath(QStringLiteral("verrou")),
              gone.readAllStandardOutput().trimmed() + '\n' + QCoreApplication::applicationName().toUtf8() + '\n'
                  + QSysInfo::machineHostName().toUtf8() + '\n');
        // The finished file is expected to be moved out into the download folder, while the
        // partial one disappears with the working folder.
        write(QDir(folder).filePath(QStringLiteral("fini/terminé.mp3")), "finished before the crash");
        write(QDir(folder).filePath(QStringLiteral("partiel/x.mp4.part")), "partial");
        expected_after << QStringLiteral("terminé.mp3");
        break;
    }
    case Leftover::EarlierVersionAside: {
        // Hard links of the folder's files, kept aside while yt-dlp could
        // rewrite them: one file was rewritten, one deleted by the user since.
        write(downloads.filePath(QStringLiteral("retouché.mp3")), "the user's original");
        write(downloads.filePath(QStringLiteral("effacé.mp3")), "deleted later");
        QDir().mkpath(folder);
        // A hard link shares its content with the original name, so these links are made before
        // the originals are changed or deleted.
        for (const QString name : {"chanson.mp3", "retouché.mp3", "effacé.mp3"})
            QCOMPARE(::link(QFile::encodeName(downloads.filePath(name)).constData(),
                            QFile::encodeName(QDir(folder).filePath(name)).constData()),
                     0);
        // Removed before it is written again: write() truncates, and through the shared content
        // that would change the link kept aside as well. The new file is separate, so the link
        // still holds the original text.
        QFile::remove(downloads.filePath(QStringLiteral("retouché.mp3")));
        write(downloads.filePath(QStringLiteral("retouché.mp3")), "rewritten by yt-dlp");
        // The user deleted this one, so it must not come back: it is absent from expected_after
        // although its link is still aside.
        QFile::remove(downloads.filePath(QStringLiteral("effacé.mp3")));
        expected_after << QStringLiteral("retouché.mp3");
        break;
    }
    case Leftover::LocklessJustMade:
        write(QDir(folder).filePath(QStringLiteral("fini/en route.mp3")), "being made");
        // The invalid date skips the touch below, so the folder keeps the time at which it was
        // made, a moment ago.
        long_ago = QDateTime();
        break;
    case Leftover::NotOurs:
        write(downloads.filePath(QStringLiteral(".telechargeur-réglages/a.txt")), "a");
        write(downloads.filePath(QStringLiteral("photos/b.jpg")), "b");
        expected_after << QStringLiteral(".telechargeur-réglages/a.txt") << QStringLiteral("photos/b.jpg");
        break;
    }
    // Done last, because creating an entry in a folder updates the folder's own modification time.
    if (long_ago.isValid() && QFileInfo(folder).isDir())
        QVERIFY(
            QProcess::execute(QStringLiteral("touch"), {QStringLiteral("-d"), long_ago.toString(Qt::ISODate), folder})
            == 0);
    const Snapshot before = snapshot(m_downloads);

    engine::remove_abandoned_job_folders(m_downloads);

    if (!removed) {
        // A file wrongly delivered from a folder still in use, such as fini.mp3, would show up
        // here as a new name.
        QCOMPARE(snapshot(m_downloads), before);
        // Ends the running job and removes by hand what the function rightly kept, since cleanup()
        // fails on any entry starting with .telechargeur-.
        running.reset();
        QDir(folder).removeRecursively();
        QDir(downloads.filePath(QStringLiteral(".telechargeur-réglages"))).removeRecursively();
        return;
    }
    QVERIFY(!QFileInfo::exists(folder));
    expected_after.sort();
    QCOMPARE(files_below(m_downloads), expected_after);
    QCOMPARE(media::read(downloads.filePath(QStringLiteral("chanson.mp3"))), QByteArray("the user's song"));
    // The original kept aside takes the place of the rewritten file.
    if (leftover == Leftover::EarlierVersionAside)
        QCOMPARE(media::read(downloads.filePath(QStringLiteral("retouché.mp3"))), QByteArray("the user's original"));
}

void TestUserFiles::foreign_files_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<End>("end");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("page");
    // The index selected in the window's ChoiceDownload list.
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
    QTest::newRow("a conversion that fails, no FFmpeg") << Setup::NoFfmpeg << End::ByItself << "Musique"
                                                        << "/convert.mpd" << 0 << "Erreur" << QStringList();
    // The disk holds 1 MiB in this row, so the job runs out of room and has to end with an error
    // box.
    QTest::newRow("a full disk") << Setup::FullDisk << End::ByItself << "Musique"
                                 << "/long.mpd" << 0 << "Erreur" << QStringList();
    // The first item was complete before the window closed, so it stays; nothing of the stalled
    // second one may remain.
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

    // Both are declared before the window, so they are destroyed after it: the changed PATH and
    // the small disk last until the job is over, even when a check returns early.
    std::optional<PathOverride> path;
    std::optional<Mount> mount;
    switch (setup) {
    case Setup::RealEngine:
        break;
    case Setup::NoFfmpeg:
        path.emplace(PathOverride::only(engine_without_ffmpeg_folder()));
        break;
    case Setup::FullDisk:
        mount.emplace(m_downloads, QStringLiteral("tmpfs"), QStringLiteral("1m"));
        if (!mount->why_not().isEmpty())
            QSKIP(qPrintable(mount->why_not()));
        break;
    }
    // Copied after the mount, which would otherwise hide it.
    const QString existing = QDir(m_downloads).filePath(QStringLiteral("déjà là.mp3"));
    QVERIFY(QFile::copy(media::mp3_320(), existing));

    auto window = std::make_unique<Menu_telechargement>(real_engine_factory());
    window->show();
    window->combo_box->setCurrentText(type);
    window->ChoiceDownload->setCurrentIndex(choice);
    window->input->setText(m_server->url(page));
    // Slow answers leave time to write the other program's files before the job delivers anything.
    m_server->set_latency(200);
    // The server is shared with later rows, so the latency is taken back however this function is
    // left.
    const auto no_latency = qScopeGuard([&] { m_server->set_latency(0); });
    QTest::mouseClick(window->button, Qt::LeftButton);

    // Another program saves its files while the job runs: once the job
    // converts when the window is closed then, else once a stream is asked for.
    const QLabel *status = window->progress_popup->findChild<QLabel *>();
    // Adds up the requests for media files, as rows ask for different ones. init() has set the
    // counts to zero, so any positive sum comes from this job.
    const auto media_asked = [&] {
        return m_server->request_count(QStringLiteral("/sine.m4a"))
            + m_server->request_count(QStringLiteral("/long.m4a"))
            + m_server->request_count(QStringLiteral("/pattern.mp4"));
    };
    // A box also ends the second wait, so a job that stops early is reported at once by the check
    // below instead of after 60 seconds.
    if (end == End::CloseDuringConversion)
        QTRY_VERIFY_WITH_TIMEOUT(status && status->text() == QStringLiteral("Conversion en cours..."), 60000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(media_asked() > 0 || !m_recorder->boxes.isEmpty(), 60000);
    QVERIFY2(m_recorder->boxes.isEmpty(), "the job ended before the other program wrote");
    write_foreign_files(m_downloads);
    // Must be taken before the job delivers: a delivered file would count as one of theirs and
    // then be missing from the comparison with the saved ones.
    const Snapshot theirs = snapshot(m_downloads);

    // The stalled item being asked for shows that the job has moved past the first one.
    if (end == End::CloseAtSecondItem)
        QTRY_VERIFY_WITH_TIMEOUT(m_server->request_count(QStringLiteral("/stalled.mp4")) > 0, 60000);
    if (end == End::ByItself) {
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->boxes.size(), 1, 120000);
        QCOMPARE(m_recorder->boxes.first().title, box);
    } else {
        // The window must accept the close and be destroyed with no question asked. Events still
        // queued are then processed, so that a late box would be recorded and caught.
        QVERIFY(window->close());
        window.reset();
        QCoreApplication::processEvents();
        QVERIFY(m_recorder->boxes.isEmpty());
    }
    // Destroys the window where the job ended by itself; after a close the pointer is already null
    // and this does nothing.
    window.reset();
    QTRY_NO_LEFTOVER_PROCESSES(3000);

    Snapshot after = snapshot(m_downloads);
    // The name is added to both sides only so that a failed comparison tells which file changed.
    for (auto it = theirs.begin(); it != theirs.end(); ++it)
        QCOMPARE(after.take(it.key()) + " " + it.key().toUtf8(), it.value() + " " + it.key().toUtf8());
    // With their files taken out, exactly the expected results must remain, with no partial or
    // intermediate file.
    QCOMPARE(after.keys(), saved);
}

void TestUserFiles::existing_file_kept_data()
{
    QTest::addColumn<QString>("file_system");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("there_before");

    // The four cases run on both file systems, eight rows in all. FAT has no hard links, so a file
    // has to reach its name there by another way.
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
        mount.emplace(m_downloads, file_system);
        if (!mount->why_not().isEmpty())
            QSKIP(qPrintable(mount->why_not()));
    }
    // The user's own file of that name, from long ago, without tags.
    const QString path = QDir(m_downloads).filePath(file);
    write(QDir(m_downloads).filePath(QStringLiteral("autre.txt")), "another file");
    if (there_before)
        QVERIFY(QFile::copy(type == QLatin1String("Vidéo") ? media::video_mp4() : media::mp3_320(), path));
    // The time is set after the copy, on an open file as setFileTime() requires. FAT keeps
    // modification times in steps of two seconds, so the even 6 is stored exactly on both file
    // systems.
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
    // With the new file taken out of the snapshot, the folder must be as it was before; remove()
    // returning 1 proves that the file was there.
    if (!there_before) {
        QCOMPARE(m_recorder->boxes.first().text, QStringLiteral("Téléchargement réussi !"));
        Snapshot after = snapshot(m_downloads);
        QVERIFY(after.remove(file) == 1);
        QCOMPARE(after, before);
        return;
    }
    QCOMPARE(m_recorder->boxes.first().text,
             QStringLiteral("Téléchargement réussi !\nLe fichier existait déjà : ") + path);
    // Equal snapshots show that the user's file kept its bytes and its 2020 date, and that no
    // second copy was saved under another name.
    QCOMPARE(snapshot(m_downloads), before);
}

// The tests show real widgets and click on them, so they need a full application object and not
// just an event loop.
QTEST_MAIN(TestUserFiles)
#include "tst_user_files.moc"
