#include "engine/files/owned_folder.h"
#include "engine/ytdlp/ytdlp_engine.h"
#include "engine_folders.h"
#include "engine_install/engine_folder.h"
#include "engine_install/engine_update.h"
#include "fixture_server.h"
#include "job_runner.h"
#include "media.h"
#include "release_fixture.h"
#include "release_test_case.h"
#include "test_engines.h"
#include "test_environment.h"
#include "utils/download_musique.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// What the program's own engine trusts, and how it stays whole: a release
// counts only when signed by yt-dlp's key and no older than what is
// installed, whatever the installed engine answers; an update never breaks a
// job that runs meanwhile; a damaged Deno is mended; nothing of an update
// that was killed stays.
class TestEngineTrust : public ReleaseTestCase
{
    Q_OBJECT

public:
    TestEngineTrust() : ReleaseTestCase(true) {}

private slots:
    void refused_releases_data();
    void refused_releases();
    void damaged_deno_mended();
    void job_on_the_previous_release_ends_on_it();
    void leftovers_removed_at_start();
    void a_start_during_an_update_keeps_its_release();
    void unpacked_release_data();
    void unpacked_release();
};

namespace {

// How a refused row sets the scene.
enum class Scene {
    Served, // only the fault served
    InstalledCannotAnswer, // the installed yt-dlp fails `--version`
    InstalledSignedLater, // the installed release's sums were signed after the served ones
    GpgvBesideProgram, // a gpgv that says yes to anything, first on PATH
    PlainHttp, // the release address is HTTP on another host
};

} // namespace

Q_DECLARE_METATYPE(Scene)

void TestEngineTrust::refused_releases_data()
{
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("reason");

    QTest::newRow("an older release, the installed version unreadable")
        << Scene::InstalledCannotAnswer << Fault::OlderYtDlp
        << QStringLiteral("(%1) est plus ancien que celui qu'il remplacerait (%2)")
               .arg(release_versions().older, release_versions().previous);
    QTest::newRow("sums signed before the installed ones: replayed")
        << Scene::InstalledSignedLater << Fault::None << "sont plus anciennes que celles du moteur installé";
    QTest::newRow("signed by a second key of the key file")
        << Scene::Served << Fault::SecondKeyInKeyFile << "n'est pas celle de sa clé de publication";
    QTest::newRow("a gpgv in the folder beside the program is not run")
        << Scene::GpgvBesideProgram << Fault::OtherKey << "n'est pas celle de sa clé de publication";
    QTest::newRow("a trickling server") << Scene::Served << Fault::Trickle << "est trop lent";
    QTest::newRow("a release address in plain HTTP") << Scene::PlainHttp << Fault::None << "n'est pas sûre";
    QTest::newRow("Deno's address redirected to plain HTTP on another host")
        << Scene::Served << Fault::DenoOverPlainHttp << "http://127.0.0.2:";
}

void TestEngineTrust::refused_releases()
{
    QFETCH(Scene, scene);
    QFETCH(Fault, fault);
    QFETCH(QString, reason);

    m_release->serve(fault);
    engine_install::Releases releases = m_release->releases();
    const qint64 signed_at
        = scene == Scene::InstalledSignedLater ? QDateTime::currentSecsSinceEpoch() + 86400 : 1764547200;
    const QString folder = make_engine_folder(m_scene.work.path(), *m_release, PreviousEngine::Versioned, signed_at);
    std::optional<PathOverride> path;
    const QString marker = m_scene.work.filePath(QStringLiteral("gpgv-ran"));
    switch (scene) {
    case Scene::Served:
    case Scene::InstalledSignedLater:
        break;
    case Scene::InstalledCannotAnswer: {
        const QString installed = current_yt_dlp(folder);
        QVERIFY(QFile::remove(installed));
        ReleaseFixture::write_file(installed, "#!/bin/sh\nexit 3\n", true);
        break;
    }
    case Scene::GpgvBesideProgram: {
        const QString beside = m_scene.work.filePath(QStringLiteral("ffmpeg"));
        QDir().mkpath(beside);
        ReleaseFixture::write_file(QDir(beside).filePath(QStringLiteral("gpgv")),
                                   "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\necho '[GNUPG:] VALIDSIG "
                                       + m_release->key_fingerprint + " 2026-12-17 1797465600 0 4 0 22 10 00 "
                                       + m_release->key_fingerprint + "'\n",
                                   true);
        path.emplace(beside);
        break;
    }
    case Scene::PlainHttp:
        releases.yt_dlp = QUrl(QStringLiteral("http://releases.example/yt-dlp/"));
        break;
    }
    const QMap<QString, QByteArray> before = folder_state(folder);

    const UpdateRun run = run_update(releases, folder);
    QVERIFY2(!run.success, qPrintable(run.versions));
    QVERIFY2(run.reason.contains(reason), qPrintable(run.reason));
    QCOMPARE(folder_state(folder), before);
    QVERIFY(!QFileInfo::exists(marker));
    if (scene == Scene::PlainHttp)
        QCOMPARE(m_release->github().total_requests(), 0);
    if (scene != Scene::InstalledCannotAnswer) {
        const EngineJob job = run_engine_job(folder, sine_url());
        QVERIFY2(job.result.success, qPrintable(job.result.message));
        QCOMPARE(job.engine, release_versions().previous + QLatin1Char(' ') + current_yt_dlp(folder));
    }
}

void TestEngineTrust::damaged_deno_mended()
{
    const QString folder = make_engine_folder(m_scene.work.path(), *m_release, PreviousEngine::None);
    QVERIFY(run_update(m_release->releases(), folder).success);
    // Cut short, as a power cut before it reached the disk would leave it.
    QFile deno(QDir(folder).filePath(QStringLiteral("deno")));
    QVERIFY(deno.resize(deno.size() / 2));
    m_release->files().reset_counts();

    const UpdateRun look = run_update(m_release->releases(), folder);
    QVERIFY2(look.success, qPrintable(look.reason));
    QVERIFY(look.news);
    QCOMPARE(m_release->files().request_count(QStringLiteral("/yt-dlp/yt-dlp")), 0);
    QCOMPARE(m_release->files().request_count(QStringLiteral("/deno/") + ReleaseFixture::deno_archive), 1);
    check_good_install(folder, *m_release);

    // Whole again: the next look fetches nothing.
    m_release->files().reset_counts();
    const UpdateRun again = run_update(m_release->releases(), folder);
    QVERIFY(again.success);
    QVERIFY(!again.news);
    QCOMPARE(m_release->files().request_count(QStringLiteral("/deno/") + ReleaseFixture::deno_archive), 0);
}

void TestEngineTrust::job_on_the_previous_release_ends_on_it()
{
    // Another window's job runs the previous release while this one updates.
    const QString folder = make_engine_folder(m_scene.work.path(), *m_release, PreviousEngine::Versioned);
    const QString previous = current_yt_dlp(folder);
    std::optional<engine_install::EngineChoice> choice = engine_install::choose_engine(QString(), folder);
    QCOMPARE(choice->yt_dlp, previous);
    auto engine = std::make_shared<engine::YtDlpEngine>(choice->yt_dlp, engine::YtDlpEngine::WarmUp::Off,
                                                        engine_helper_script(), choice->deno);
    m_media->set_rate(6 * 1024); // the job lasts some twenty seconds
    DownloadAudioWorker worker(m_media->url(QStringLiteral("/sine-320.mp3")), engine);
    QThread job_thread;
    worker.moveToThread(&job_thread);
    bool done = false;
    bool success = false;
    QString message;
    QObject context;
    connect(&job_thread, &QThread::started, &worker, &DownloadWorker::run);
    connect(&worker, &DownloadWorker::finished, &context, [&](const JobOutcome &outcome) {
        done = true;
        success = outcome.success;
        message = outcome.message;
    });
    m_media->reset_counts();
    job_thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_media->request_count(QStringLiteral("/sine-320.mp3")) > 0, 60000);

    const UpdateRun run = run_update(m_release->releases(), folder);
    QVERIFY2(run.success, qPrintable(run.reason));
    QVERIFY(run.news);
    QVERIFY(current_yt_dlp(folder) != previous);
    QVERIFY2(!done, "the job ended before the new release was in place");
    QTRY_VERIFY_WITH_TIMEOUT(done, 120000);
    m_media->set_rate(0);
    job_thread.quit();
    job_thread.wait();
    QVERIFY2(success, qPrintable(message));

    // Kept while that engine may run it, and a week for a way back; removed
    // after that once none runs it.
    QVERIFY(QFileInfo::exists(previous));
    engine_install::remove_leftovers(folder);
    QVERIFY(QFileInfo::exists(previous));
    engine.reset();
    choice.reset();
    engine_install::remove_leftovers(folder);
    QVERIFY(QFileInfo::exists(previous));
    engine_install::remove_leftovers(folder,
                                     QDateTime::currentDateTimeUtc().addDays(engine_install::previous_kept_days + 1));
    QVERIFY(!QFileInfo::exists(previous));
    check_good_install(folder, *m_release);
}

void TestEngineTrust::leftovers_removed_at_start()
{
    const QString folder = make_engine_folder(m_scene.work.path(), *m_release, PreviousEngine::Versioned);
    const QDir dir(folder);
    // An update killed while it fetched: its lock names a process that is gone.
    QProcess gone;
    gone.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
    QVERIFY(gone.waitForFinished());
    const QString killed = dir.filePath(QStringLiteral(".mise-a-jour-k1ll3d"));
    QDir().mkpath(killed);
    ReleaseFixture::write_file(
        QDir(killed).filePath(QStringLiteral("verrou")),
        engine::owned_folder_lock(gone.readAllStandardOutput().trimmed().toLongLong(), "boot:12345"));
    ReleaseFixture::write_file(QDir(killed).filePath(QStringLiteral("deno-x86_64-unknown-linux-gnu.zip")),
                               QByteArray(1 << 20, 'z'));
    // One that runs now, in this process.
    const std::unique_ptr<engine::OwnedFolder> running
        = engine::OwnedFolder::create(folder, engine_install::staging_pattern());
    QVERIFY(running);
    // A release replaced earlier, used by nobody.
    const QString replaced = dir.filePath(QStringLiteral("versions/2026.11.01-000000000000"));
    QDir().mkpath(replaced);
    ReleaseFixture::write_file(QDir(replaced).filePath(QStringLiteral("yt-dlp")), "old", true);

    engine_install::remove_leftovers(folder);
    QVERIFY(!QFileInfo::exists(killed));
    QVERIFY(!QFileInfo::exists(replaced));
    QVERIFY(QFileInfo::exists(running->path()));
    QVERIFY(QFileInfo::exists(current_yt_dlp(folder)));
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("deno"))));
}

void TestEngineTrust::a_start_during_an_update_keeps_its_release()
{
    const QString folder = make_engine_folder(m_scene.work.path(), *m_release, PreviousEngine::Versioned);
    const QString before = QFileInfo(current_yt_dlp(folder)).canonicalFilePath();
    {
        // Another window's update has put its release in place and is
        // about to switch `actuel` to it.
        QLockFile update(engine_install::update_lock_path(folder));
        QVERIFY(update.tryLock(0));
        const QString arriving = QDir(folder).filePath(QStringLiteral("versions/2026.12.06-0123456789ab"));
        QVERIFY(QDir().mkpath(arriving));
        ReleaseFixture::write_file(QDir(arriving).filePath(QStringLiteral("yt-dlp")), "new", true);
        engine_install::remove_leftovers(folder);
        QVERIFY(QFileInfo::exists(arriving));
        update.unlock();
        engine_install::remove_leftovers(folder);
        QVERIFY(!QFileInfo::exists(arriving)); // never switched to, used by nobody
    }

    // Windows that start at each step of a real update.
    int starts = 0;
    const UpdateRun run
        = run_update(m_release->releases(), folder, [&](engine_install::EngineUpdate &, const UpdateRun &) {
              engine_install::remove_leftovers(folder);
              ++starts;
          });
    QVERIFY2(run.success, qPrintable(run.reason));
    QVERIFY(starts > 0);
    engine_install::remove_leftovers(folder);
    const QString after = QFileInfo(current_yt_dlp(folder)).canonicalFilePath();
    QVERIFY(after != before);
    QVERIFY(QFileInfo(after).isExecutable());
    check_good_install(folder, *m_release);
}

void TestEngineTrust::unpacked_release_data()
{
    QTest::addColumn<QString>("changed"); // a file of the tree changed before the look; empty: none
    QTest::newRow("as installed") << "";
    QTest::newRow("a module changed") << "yt_dlp/__init__.py";
    QTest::newRow("its bytecode removed") << "yt_dlp/__pycache__";
}

void TestEngineTrust::unpacked_release()
{
    QFETCH(QString, changed);
    const QString folder = make_engine_folder(m_scene.work.path(), *m_release, PreviousEngine::None);
    QVERIFY(run_update(m_release->releases(), folder).success);
    const QString release = QFileInfo(current_yt_dlp(folder)).path();
    if (!changed.isEmpty()) {
        const QString path = QDir(release).filePath(changed);
        if (QFileInfo(path).isDir()) {
            QVERIFY(QDir(path).removeRecursively());
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write("\n# changed\n");
        }
    }
    m_release->files().reset_counts();
    const UpdateRun look = run_update(m_release->releases(), folder);
    QVERIFY2(look.success, qPrintable(look.reason));
    QCOMPARE(look.news, !changed.isEmpty());
    // Made again from the verified file kept beside it: nothing fetched.
    QCOMPARE(m_release->files().request_count(QStringLiteral("/yt-dlp/yt-dlp")), 0);
    QCOMPARE(QFileInfo(current_yt_dlp(folder)).path() == release, changed.isEmpty());
    check_good_install(folder, *m_release);

    // It runs through the helper and through the command line alike.
    for (const bool helper : {true, false}) {
        const EngineJob job = run_engine_job(folder, sine_url(), helper);
        QVERIFY2(job.result.success, qPrintable(job.result.message));
        QVERIFY2(job.processes.size() == 1 && job.processes.first().contains(current_yt_dlp(folder))
                     && job.processes.first().contains(QLatin1String("ytdlp_helper.py")) == helper,
                 qPrintable(job.processes.join(QLatin1Char('\n'))));
    }
}

QTEST_MAIN(TestEngineTrust)
#include "tst_engine_trust.moc"
