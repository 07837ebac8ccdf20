#include "box_recorder.h"
#include "download.h"
#include "engine/ytdlp_engine.h"
#include "engine/ytdlp_protocol.h"
#include "engine/ytdlp_version.h"
#include "engine_folders.h"
#include "engine_install/engine_folder.h"
#include "engine_install/engine_update.h"
#include "engine_install/release_files.h"
#include "fake_engine.h"
#include "fixture_server.h"
#include "job_runner.h"
#include "media.h"
#include "release_fixture.h"
#include "test_environment.h"
#include "utils/download_musique.h"
#include "utils/progress_bar.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using engine_install::EngineUpdate;
using engine_install::Releases;

// Installing the program's own engine from a release server shaped like
// GitHub's (a 302 to a second server that has the files): a real zipimport
// yt-dlp and the npm registry's Deno, the sums signed by a key the test
// makes. Every row ends with the engine folder checked file by file and a
// job run by whichever engine the folder then gives.
class TestEngineInstall : public QObject
{
    Q_OBJECT

public:
    using Fault = ReleaseFixture::Fault;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void sums_data();
    void sums();
    void armor_data();
    void armor();
    void deno_versions_data();
    void deno_versions();
    void choice_of_engine_data();
    void choice_of_engine();
    void daily_check_data();
    void daily_check();

    void update_data();
    void update();
    void stop_during_download();
    void full_disk();
    void two_updates_at_once();

    void error_box_offers_the_update_data();
    void error_box_offers_the_update();
    void daily_check_in_the_window();
    void nothing_fetched_unless_asked();

private:
    QString make_folder(bool previous_engine) const;

    QTemporaryDir m_work;
    std::unique_ptr<ReleaseFixture> m_release;
    std::unique_ptr<FixtureServer> m_media;
};

namespace {

QByteArray read_all(const QString &path)
{
    return ReleaseFixture::read_all(path);
}

void write_file(const QString &path, const QByteArray &content, bool executable = false)
{
    ReleaseFixture::write_file(path, content, executable);
}

QByteArray sum_of(const QByteArray &data)
{
    return ReleaseFixture::sum_of(data);
}

} // namespace

void TestEngineInstall::initTestCase()
{
    use_temporary_home();
    install_running_object_check();
    QVERIFY(m_work.isValid());
    m_release = std::make_unique<ReleaseFixture>(m_work.path());
    if (!m_release->error().isEmpty())
        QFAIL(qPrintable(m_release->error()));
    m_media = std::make_unique<FixtureServer>();
    media::serve_basic_media(*m_media);
}

void TestEngineInstall::cleanupTestCase()
{
    m_release.reset();
    m_media.reset();
}

void TestEngineInstall::init()
{
    m_release->serve(Fault::None);
    m_release->github().reset_counts();
    m_release->files().reset_counts();
}

QString TestEngineInstall::make_folder(bool previous_engine) const
{
    return make_engine_folder(m_work.path(), *m_release,
                              previous_engine ? PreviousEngine::Versioned : PreviousEngine::None);
}

void TestEngineInstall::sums_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("lone_sum");
    QTest::addColumn<QByteArray>("sum"); // empty: none

    const QByteArray a = QByteArray(64, 'a');
    const QByteArray b = QByteArray(64, 'b');
    QTest::newRow("text mode") << "0000  x\n" + a + "  yt-dlp\n"
                               << "yt-dlp" << false << a;
    QTest::newRow("binary mode, CRLF, upper case") << a.toUpper() + " *yt-dlp\r\n"
                                                   << "yt-dlp" << false << a;
    QTest::newRow("a longer name is not the name") << a + "  yt-dlp_linux\n" + b + "  yt-dlp.exe\n"
                                                   << "yt-dlp" << false << QByteArray();
    QTest::newRow("a name with a folder is not the name") << a + "  ../yt-dlp\n"
                                                          << "yt-dlp" << false << QByteArray();
    QTest::newRow("listed twice alike") << a + "  yt-dlp\n" + a + "  yt-dlp\n"
                                        << "yt-dlp" << false << a;
    QTest::newRow("listed twice apart: neither") << a + "  yt-dlp\n" + b + "  yt-dlp\n"
                                                 << "yt-dlp" << false << QByteArray();
    QTest::newRow("short sum") << QByteArray(63, 'a') + "  yt-dlp\n"
                               << "yt-dlp" << false << QByteArray();
    QTest::newRow("not hex") << QByteArray(64, 'g') + "  yt-dlp\n"
                             << "yt-dlp" << false << QByteArray();
    QTest::newRow("lone sum taken when asked") << a + "\n"
                                               << "deno.zip" << true << a;
    QTest::newRow("lone sum not taken otherwise") << a + "\n"
                                                  << "deno.zip" << false << QByteArray();
    QTest::newRow("lone sum among others: none") << a + "\n" + b + "  other\n"
                                                 << "deno.zip" << true << QByteArray();
    QTest::newRow("empty") << QByteArray() << "yt-dlp" << true << QByteArray();
    QTest::newRow("binary junk") << QByteArray("\x00\xff\n\n  \x01", 7) << "yt-dlp" << true << QByteArray();
}

void TestEngineInstall::sums()
{
    QFETCH(QByteArray, list);
    QFETCH(QString, name);
    QFETCH(bool, lone_sum);
    QFETCH(QByteArray, sum);
    const std::optional<QByteArray> found = engine_install::listed_sum(list, name, lone_sum);
    QCOMPARE(found.value_or(QByteArray()), sum);
}

void TestEngineInstall::armor_data()
{
    QTest::addColumn<QByteArray>("armored");
    QTest::addColumn<bool>("readable");

    const QByteArray real = read_all(QStringLiteral(RELEASE_KEY));
    QTest::newRow("yt-dlp's key as published") << real << true;
    QTest::newRow("the test's key") << read_all(m_release->key_file) << true;
    QByteArray flipped = real;
    flipped[flipped.indexOf("\n\n") + 40] = flipped[flipped.indexOf("\n\n") + 40] == 'A' ? 'B' : 'A';
    QTest::newRow("a character changed: checksum fails") << flipped << false;
    QByteArray cut = real;
    cut.truncate(cut.indexOf("-----END"));
    QTest::newRow("no end line") << cut << false;
    QTest::newRow("not armor") << QByteArray("hello") << false;
    QTest::newRow("a private key block") << QByteArray("-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nAAAA\n-----END PGP "
                                                       "PRIVATE KEY BLOCK-----\n")
                                         << false;
}

void TestEngineInstall::armor()
{
    QFETCH(QByteArray, armored);
    QFETCH(bool, readable);
    const std::optional<QByteArray> key = engine_install::dearmor(armored);
    QCOMPARE(key.has_value(), readable);
    if (readable) { // what gpg --dearmor gives, byte for byte
        const QString input = m_work.filePath(QStringLiteral("key.asc"));
        const QString output = m_work.filePath(QStringLiteral("key.gpg"));
        write_file(input, armored);
        QProcess gpg;
        gpg.start(QStringLiteral("gpg"),
                  {QStringLiteral("--batch"), QStringLiteral("--yes"), QStringLiteral("--output"), output,
                   QStringLiteral("--dearmor"), input});
        QVERIFY(gpg.waitForFinished(30000) && gpg.exitCode() == 0);
        QCOMPARE(*key, read_all(output));
    }
}

void TestEngineInstall::deno_versions_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("supported");

    QTest::newRow("2.9.6") << QByteArray("deno 2.9.6 (stable, release, x86_64-unknown-linux-gnu)\nv8 14.0\n") << "2.9.6"
                           << true;
    QTest::newRow("2.3.0, the oldest accepted")
        << QByteArray("deno 2.3.0 (stable, release, x86_64)\n") << "2.3.0" << true;
    QTest::newRow("2.2.12") << QByteArray("deno 2.2.12 (stable, release, x86_64)\n") << "2.2.12" << false;
    QTest::newRow("1.46.3") << QByteArray("deno 1.46.3 (stable, release, x86_64)\n") << "1.46.3" << false;
    QTest::newRow("10.0.0") << QByteArray("deno 10.0.0\n") << "10.0.0" << true;
    QTest::newRow("another program") << QByteArray("v20.19.2\n") << "" << false;
    QTest::newRow("version on a later line") << QByteArray("warning\ndeno 2.9.6\n") << "" << false;
    QTest::newRow("nothing") << QByteArray() << "" << false;
}

void TestEngineInstall::deno_versions()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, version);
    QFETCH(bool, supported);
    QCOMPARE(engine_install::deno_version(output), version);
    QCOMPARE(engine_install::deno_supported(engine_install::deno_version(output)), supported);
}

void TestEngineInstall::choice_of_engine_data()
{
    QTest::addColumn<bool>("beside_program");
    QTest::addColumn<bool>("own_yt_dlp");
    QTest::addColumn<bool>("own_deno");
    QTest::addColumn<QString>("yt_dlp"); // "ffmpeg", "own" or the bare name
    QTest::addColumn<bool>("deno");

    QTest::newRow("nothing of ours: PATH's") << false << false << false << "yt-dlp" << false;
    QTest::newRow("our folder's") << false << true << true << "own" << true;
    QTest::newRow("the folder beside the program first") << true << true << true << "ffmpeg" << true;
    QTest::newRow("our Deno for PATH's yt-dlp") << false << false << true << "yt-dlp" << true;
}

void TestEngineInstall::choice_of_engine()
{
    QFETCH(bool, beside_program);
    QFETCH(bool, own_yt_dlp);
    QFETCH(bool, own_deno);
    QFETCH(QString, yt_dlp);
    QFETCH(bool, deno);

    const QString tools = make_folder(false);
    const QString own = make_folder(false);
    if (beside_program)
        write_file(QDir(tools).filePath(QStringLiteral("yt-dlp")), "#!/bin/sh\n", true);
    if (own_yt_dlp)
        write_file(QDir(own).filePath(QStringLiteral("yt-dlp")), "#!/bin/sh\n", true);
    if (own_deno)
        write_file(QDir(own).filePath(QStringLiteral("deno")), "#!/bin/sh\n", true);
    // A file that cannot run is no engine.
    write_file(QDir(own).filePath(QStringLiteral("yt-dlp.part")), "x");

    const engine_install::EngineChoice choice = engine_install::choose_engine(tools, own);
    const QString expected = yt_dlp == QLatin1String("ffmpeg") ? QDir(tools).filePath(QStringLiteral("yt-dlp"))
        : yt_dlp == QLatin1String("own")                       ? QDir(own).filePath(QStringLiteral("yt-dlp"))
                                                               : yt_dlp;
    QCOMPARE(choice.yt_dlp, expected);
    QCOMPARE(choice.deno, deno ? QDir(own).filePath(QStringLiteral("deno")) : QString());
    QCOMPARE(engine_install::own_engine_installed(own), own_yt_dlp);

    // The folder's Deno is handed by path, to an engine that can take it.
    const QStringList options = engine::detail::runtime_options(QStringLiteral("2026.12.06"), choice.deno);
    QCOMPARE(options.contains(QStringLiteral("deno:") + choice.deno), deno);
    QVERIFY(engine::detail::runtime_options(QStringLiteral("2025.04.30"), choice.deno).isEmpty());
}

void TestEngineInstall::daily_check_data()
{
    QTest::addColumn<bool>("own_engine");
    QTest::addColumn<int>("checked_hours_ago"); // -1: never
    QTest::addColumn<bool>("due");

    QTest::newRow("no engine of ours: never") << false << -1 << false;
    QTest::newRow("never checked") << true << -1 << true;
    QTest::newRow("checked an hour ago") << true << 1 << false;
    QTest::newRow("checked 23 hours ago") << true << 23 << false;
    QTest::newRow("checked 25 hours ago") << true << 25 << true;
    QTest::newRow("checked in the future (clock set back)") << true << -48 << true;
}

void TestEngineInstall::daily_check()
{
    QFETCH(bool, own_engine);
    QFETCH(int, checked_hours_ago);
    QFETCH(bool, due);

    const QString folder = make_folder(own_engine);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (checked_hours_ago != -1) {
        engine_install::note_check(folder);
        QFile stamp(QDir(folder).filePath(QStringLiteral(".derniere-verification")));
        QVERIFY(stamp.open(QIODevice::ReadWrite));
        QVERIFY(stamp.setFileTime(now.addSecs(-3600 * checked_hours_ago), QFileDevice::FileModificationTime));
    }
    QCOMPARE(engine_install::check_due(folder, now), due);
}

void TestEngineInstall::update_data()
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
        << Fault::OlderYtDlp << true << "(2020.01.01) est plus ancien que celui qu'il remplacerait (2026.12.01)";
    QTest::newRow("nothing of ours yet, closed port") << Fault::ClosedPort << false << "refuse la connexion";
}

void TestEngineInstall::update()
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
        QCOMPARE(run.versions, QStringLiteral("yt-dlp 2026.12.06 et Deno 2.9.6"));
        QCOMPARE(run.progress.last(), 100);
        QVERIFY(std::is_sorted(run.progress.begin(), run.progress.end()));
        check_good_install(folder, *m_release);
        QCOMPARE(engine_used, QStringLiteral("2026.12.06 ") + current_yt_dlp(folder));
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
            QCOMPARE(engine_used, QStringLiteral("2026.12.01 ") + current_yt_dlp(folder));
        else
            QVERIFY2(!engine_used.contains(folder), qPrintable(engine_used));
    }
}

void TestEngineInstall::stop_during_download()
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
             QStringLiteral("2026.12.01 ") + current_yt_dlp(folder));
}

void TestEngineInstall::full_disk()
{
    QTemporaryDir mount_point;
    QProcess mount;
    mount.start(QStringLiteral("mount"),
                {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=24m"),
                 QStringLiteral("tmpfs"), mount_point.path()});
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
        QSKIP("a small tmpfs cannot be mounted here (needs root and leave to mount)");
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mount_point.path()}); });

    // Room for yt-dlp, not for Deno's archive.
    m_release->serve(Fault::None);
    const QString folder = mount_point.filePath(QStringLiteral("moteur"));
    QVERIFY(QDir().mkpath(folder));
    write_file(current_yt_dlp(folder), m_release->yt_dlp_previous, true);
    const QMap<QString, QByteArray> before = folder_state(folder);

    const UpdateRun run = run_update(m_release->releases(), folder);
    QVERIFY(!run.success);
    QVERIFY2(run.reason.contains(QStringLiteral("impossible d'écrire dans le dossier"))
                 && run.reason.endsWith(QStringLiteral(" : le disque est plein.")),
             qPrintable(run.reason));
    QCOMPARE(folder_state(folder), before);
    QCOMPARE(run_engine_job(folder, m_media->url(QStringLiteral("/sine-320.mp3"))).engine,
             QStringLiteral("2026.12.01 ") + current_yt_dlp(folder));
}

void TestEngineInstall::two_updates_at_once()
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
    QCOMPARE(second.versions, QStringLiteral("yt-dlp 2026.12.06 et Deno 2.9.6"));
    check_good_install(folder, *m_release);
}

void TestEngineInstall::error_box_offers_the_update_data()
{
    QTest::addColumn<bool>("engine_update"); // the failure is one a newer engine may cure
    QTest::addColumn<bool>("releases_given");
    QTest::addColumn<bool>("chosen");

    QTest::newRow("outdated engine, button chosen") << true << true << true;
    QTest::newRow("outdated engine, OK chosen") << true << true << false;
    QTest::newRow("another failure: no button") << false << true << false;
    QTest::newRow("no releases given: no button") << true << false << false;
}

void TestEngineInstall::error_box_offers_the_update()
{
    QFETCH(bool, engine_update);
    QFETCH(bool, releases_given);
    QFETCH(bool, chosen);

    m_release->serve(Fault::None);
    const QString folder = make_folder(false);
    const auto fake = std::make_shared<FakeEngine>();
    fake->inspect_error = QStringLiteral("ERROR: [youtube] x: Requested format is not available");
    fake->error_engine_update = engine_update;
    Menu_telechargement window([fake] { return fake; });
    if (releases_given)
        window.offer_engine_updates(m_release->releases(), folder);
    BoxRecorder recorder;
    recorder.choose_action = chosen;

    window.combo_box->setCurrentText(QStringLiteral("Musique"));
    window.input->setText(QStringLiteral("https://www.youtube.com/watch?v=x"));
    window.button->click();
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.boxes.isEmpty(), 10000);
    const BoxRecorder::Box error = recorder.boxes.first();
    QCOMPARE(error.title, QStringLiteral("Erreur"));
    QCOMPARE(error.action, engine_update && releases_given ? QStringLiteral("Installer un moteur à jour") : QString());
    QCOMPARE(window.engine_update_running(), chosen);
    if (!chosen) {
        QCOMPARE(m_release->github().total_requests(), 0);
        QCOMPARE(folder_state(folder), (QMap<QString, QByteArray>{}));
        return;
    }
    // Followed in the popup like a job, then told in a box.
    QVERIFY(window.progress_popup->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.boxes.size() == 2, 240000);
    QVERIFY(!window.engine_update_running());
    QVERIFY(!window.progress_popup->isVisible());
    QCOMPARE(recorder.boxes.last().title, QStringLiteral("Succès"));
    QCOMPARE(recorder.boxes.last().text, QStringLiteral("Moteur installé : yt-dlp 2026.12.06 et Deno 2.9.6."));
    check_good_install(folder, *m_release);
}

void TestEngineInstall::daily_check_in_the_window()
{
    // An earlier engine of ours, never checked: the first sign of a job
    // looks for a newer one, in the background, and puts it in place.
    m_release->serve(Fault::None);
    const QString folder = make_folder(true);
    const auto fake = std::make_shared<FakeEngine>();
    Menu_telechargement window([fake] { return fake; });
    window.offer_engine_updates(m_release->releases(), folder);
    BoxRecorder recorder;
    window.combo_box->setCurrentText(QStringLiteral("Musique"));
    QVERIFY(window.engine_update_running());
    QVERIFY(!window.progress_popup->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!window.engine_update_running()
                                 && folder_state(folder).contains(QStringLiteral(".derniere-verification")),
                             240000);
    QTRY_COMPARE_WITH_TIMEOUT(
        sum_of(read_all(QFileInfo(current_yt_dlp(folder)).dir().filePath(QStringLiteral("yt-dlp.zip")))),
        sum_of(m_release->yt_dlp), 10000);
    check_good_install(folder, *m_release);
    QCOMPARE(recorder.boxes.size(), 0);

    // Checked: not again today, whatever the user does.
    m_release->github().reset_counts();
    window.input->setText(QStringLiteral("https://www.youtube.com/watch?v=x"));
    window.combo_box->setCurrentText(QStringLiteral("Vidéo"));
    QVERIFY(!window.engine_update_running());
    QCOMPARE(m_release->github().total_requests(), 0);
}

void TestEngineInstall::nothing_fetched_unless_asked()
{
    // Without an engine of ours, nothing is fetched until the user asks.
    m_release->serve(Fault::None);
    const QString folder = make_folder(false);
    const auto fake = std::make_shared<FakeEngine>();
    Menu_telechargement window([fake] { return fake; });
    window.offer_engine_updates(m_release->releases(), folder);
    BoxRecorder recorder;
    window.combo_box->setCurrentText(QStringLiteral("Vidéo"));
    window.input->setText(QStringLiteral("https://www.youtube.com/watch?v=x"));
    window.button->click();
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.boxes.isEmpty(), 10000);
    QTest::qWait(200);
    QVERIFY(!window.engine_update_running());
    QCOMPARE(m_release->github().total_requests(), 0);
    QCOMPARE(m_release->files().total_requests(), 0);
}

QTEST_MAIN(TestEngineInstall)
#include "tst_engine_install.moc"
