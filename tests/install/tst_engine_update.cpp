#include "engine/ytdlp/ytdlp_options.h"
#include "engine/ytdlp/ytdlp_output.h"
#include "engine_folders.h"
#include "engine_install/engine_update.h"
#include "fixture_server.h"
#include "mount.h"
#include "release_fixture.h"
#include "release_test_case.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>

using engine_install::EngineUpdate;

// Installing the program's own engine from a release server shaped like
// GitHub's (a 302 to a second server that has the files): a real zipimport
// yt-dlp and the npm registry's Deno, the sums signed by a key the test
// makes. Every row ends with the engine folder checked file by file and a
// job run by whichever engine the folder then gives.
class TestEngineUpdate : public ReleaseTestCase
{
    Q_OBJECT

public:
    TestEngineUpdate() : ReleaseTestCase(true) {}

private slots:
    void update_data();
    void update();
    void stop_during_download();
    void full_disk();
    void two_updates_at_once();
};

void TestEngineUpdate::update_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("previous_engine"); // the folder holds an earlier engine of ours
    QTest::addColumn<QString>("reason"); // empty: the update succeeds

    QTest::newRow("fresh install") << Fault::None << false << "";
    QTest::newRow("update of an earlier engine") << Fault::None << true << "";
    QTest::newRow("tampered yt-dlp") << Fault::TamperedYtDlp << true
                                     << "ne correspond pas à la somme de contrôle signée";
    QTest::newRow("sums signed by another key")
        << Fault::OtherKey << true << "n'est pas celle de sa clé de publication";
    QTest::newRow("sums without yt-dlp") << Fault::SumsWithoutYtDlp << true
                                         << "ne donnent pas celle du fichier « yt-dlp »";
    QTest::newRow("signature missing") << Fault::NoSignature << true << "« SHA2-256SUMS.sig » (erreur HTTP 404)";
    QTest::newRow("tampered Deno archive")
        << Fault::TamperedDeno << true << "l'archive de Deno reçue ne correspond pas à sa somme de contrôle";
    QTest::newRow("archive entry ../deno") << Fault::DotDotEntry << true << "ne contient pas de programme « deno »";
    QTest::newRow("archive entry a symbolic link")
        << Fault::LinkEntry << true << "ne contient pas de programme « deno »";
    QTest::newRow("server cuts mid-file")
        << Fault::CutMidFile << true << "a coupé la connexion pendant le téléchargement de « yt-dlp »";
    QTest::newRow("server stalls") << Fault::Stall << true << "ne répond plus";
    QTest::newRow("closed port") << Fault::ClosedPort << true << "refuse la connexion";
    QTest::newRow("yt-dlp older than the one it replaces")
        << Fault::OlderYtDlp << true
        << QStringLiteral("(%1) est plus ancien que celui qu'il remplacerait (%2)")
               .arg(release_versions().older, release_versions().previous);
    QTest::newRow("nothing of ours yet, closed port") << Fault::ClosedPort << false << "refuse la connexion";
}

void TestEngineUpdate::update()
{
    QFETCH(Fault, fault);
    QFETCH(bool, previous_engine);
    QFETCH(QString, reason);

    m_release->serve(fault);
    const QString folder = make_folder(previous_engine);
    const QMap<QString, QByteArray> before = folder_state(folder);

    const UpdateRun run = run_update(m_release->releases(), folder);
    QVERIFY2(run.success == reason.isEmpty(), qPrintable(run.reason));
    QVERIFY2(run.reason.contains(reason), qPrintable(run.reason));

    const EngineJob job = run_engine_job(folder, m_media->url(QStringLiteral("/sine-320.mp3")));
    const QString &engine_used = job.engine;
    QVERIFY2(job.result.success, qPrintable(job.result.message));
    if (reason.isEmpty()) {
        QVERIFY(run.news);
        QCOMPARE(run.versions, QStringLiteral("yt-dlp %1 et Deno 2.9.6").arg(release_versions().current));
        QCOMPARE(run.progress.last(), 100);
        QVERIFY(std::is_sorted(run.progress.begin(), run.progress.end()));
        check_good_install(folder, *m_release);
        QCOMPARE(engine_used, release_versions().current + QLatin1Char(' ') + current_yt_dlp(folder));
        // yt-dlp's official build runs in our helper, as Debian's does.
        QVERIFY2(job.processes.size() == 1 && job.processes.first().contains(QLatin1String("ytdlp_helper.py"))
                     && job.processes.first().contains(current_yt_dlp(folder)),
                 qPrintable(job.processes.join(QLatin1Char('\n'))));
        // The folder's Deno is the one the engine finds.
        QProcess verbose;
        verbose.start(
            current_yt_dlp(folder),
            engine::detail::runtime_options(QStringLiteral("2026.12.06"), QDir(folder).filePath(QStringLiteral("deno")))
                << QStringLiteral("-v"));
        QVERIFY(verbose.waitForFinished(60000));
        const QString said = QString::fromUtf8(verbose.readAllStandardError());
        QVERIFY2(said.contains(QLatin1String("JS runtimes: deno-2.9.6")), qPrintable(said));
    } else {
        // Nothing of the refused release is left, and the previous engine runs.
        QCOMPARE(folder_state(folder), before);
        if (previous_engine)
            QCOMPARE(engine_used, release_versions().previous + QLatin1Char(' ') + current_yt_dlp(folder));
        else
            QVERIFY2(!engine_used.contains(folder), qPrintable(engine_used));
    }
}

void TestEngineUpdate::stop_during_download()
{
    m_release->serve(Fault::None);
    m_release->files().set_rate(4 << 20); // Deno's archive then takes some ten seconds
    const QString folder = make_folder(true);
    const QMap<QString, QByteArray> before = folder_state(folder);
    bool asked = false;
    const UpdateRun run = run_update(m_release->releases(), folder, [&](EngineUpdate &update, const UpdateRun &so_far) {
        if (!asked && so_far.statuses.contains(QStringLiteral("Téléchargement de Deno..."))
            && so_far.progress.last() > 20) {
            update.request_stop();
            asked = true;
        }
    });
    QVERIFY(asked);
    QVERIFY(!run.success);
    QCOMPARE(run.reason, QStringLiteral("mise à jour interrompue."));
    QCOMPARE(folder_state(folder), before);
    QCOMPARE(run_engine_job(folder, m_media->url(QStringLiteral("/sine-320.mp3"))).engine,
             release_versions().previous + QLatin1Char(' ') + current_yt_dlp(folder));
}

void TestEngineUpdate::full_disk()
{
    QTemporaryDir mount_point;
    const Mount mount(mount_point.path(), Mount::Kind::Tmpfs, QStringLiteral("24m"));
    if (!mount.why_not().isEmpty())
        QSKIP(qPrintable(mount.why_not()));

    // Room for yt-dlp, not for Deno's archive.
    m_release->serve(Fault::None);
    // The release before, without Deno.
    const QString folder = mount_point.filePath(QStringLiteral("moteur"));
    const QString release = QStringLiteral("versions/%1-previous").arg(release_versions().previous);
    QVERIFY(QDir().mkpath(QDir(folder).filePath(release)));
    ReleaseFixture::write_file(QDir(folder).filePath(release + QStringLiteral("/yt-dlp")), m_release->yt_dlp_previous,
                               true);
    ReleaseFixture::write_file(
        QDir(folder).filePath(release + QStringLiteral("/publication.json")),
        QJsonDocument(QJsonObject{{QStringLiteral("version"), release_versions().previous},
                                  {QStringLiteral("sha256"),
                                   QString::fromLatin1(ReleaseFixture::sum_of(m_release->yt_dlp_previous))}})
            .toJson());
    QVERIFY(QFile::link(release, QDir(folder).filePath(QStringLiteral("actuel"))));
    const QMap<QString, QByteArray> before = folder_state(folder);

    const UpdateRun run = run_update(m_release->releases(), folder);
    QVERIFY(!run.success);
    QVERIFY2(run.reason.contains(QStringLiteral("impossible d'écrire dans le dossier"))
                 && run.reason.endsWith(QStringLiteral(" : le disque est plein.")),
             qPrintable(run.reason));
    QCOMPARE(folder_state(folder), before);
    QCOMPARE(run_engine_job(folder, m_media->url(QStringLiteral("/sine-320.mp3"))).engine,
             release_versions().previous + QLatin1Char(' ') + current_yt_dlp(folder));
}

void TestEngineUpdate::two_updates_at_once()
{
    // Two windows: the second waits for the first, then finds the engine current.
    m_release->serve(Fault::None);
    m_release->files().set_rate(16 << 20);
    const QString folder = make_folder(true);
    UpdateRun second;
    std::unique_ptr<QThread> other;
    const UpdateRun first = run_update(m_release->releases(), folder, [&](EngineUpdate &, const UpdateRun &so_far) {
        if (other || !so_far.statuses.contains(QStringLiteral("Téléchargement de Deno...")))
            return;
        other.reset(QThread::create([&] { second = run_update(m_release->releases(), folder); }));
        other->start();
    });
    QVERIFY(other);
    QVERIFY(first.success);
    QVERIFY(first.news);
    QVERIFY(other->wait(240000));
    QVERIFY2(second.success, qPrintable(second.reason));
    QVERIFY(!second.news);
    QVERIFY(second.statuses.contains(QStringLiteral("Une autre fenêtre met le moteur à jour : en attente...")));
    QCOMPARE(second.versions, QStringLiteral("yt-dlp %1 et Deno 2.9.6").arg(release_versions().current));
    check_good_install(folder, *m_release);
}

QTEST_GUILESS_MAIN(TestEngineUpdate)
#include "tst_engine_update.moc"
