#include "engine_folders.h"
#include "engine_install/engine_check.h"
#include "engine_install/engine_folder.h"
#include "engine_install/own_engine_care.h"
#include "fixture_server.h"
#include "platform/system.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

// The program's own engine as Windows keeps it: yt-dlp.exe fetched from
// releases served on loopback as yt-dlp publishes them (the tests'
// stand-in, signed by a key of the tests' that stands for yt-dlp's,
// make_windows_releases.sh), its signature read by the program and checked
// by CNG, tried, switched to; the way back; then a music job on it.
class TestWindowsEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void install_then_a_job();
    void refused_with_the_folder_unchanged_data();
    void refused_with_the_folder_unchanged();
    void update_and_the_way_back();
    void build_of_the_day();
    void engine_that_vanishes();
    void tls_by_windows();
    void hand_placed_engine_told();

private:
    // Serves `release` as the latest of `channel`, in place of what was served.
    void serve(const QString &release, const QString &channel = QStringLiteral("stable"));
    engine_install::Releases releases() const;
    QString version(const QString &release) const;
    // Every file under the engine folder with its sum.
    QStringList snapshot() const;

    QDir m_releases{QStringLiteral(WINDOWS_RELEASES)};
    FixtureServer m_server;
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_folder;
};

void TestWindowsEngine::initTestCase()
{
    if (platform::this_system() != platform::System::Windows)
        QSKIP("yt-dlp.exe is Windows' release; Linux's is held against the ZIP in the other suites");
    if (!m_releases.exists(QStringLiteral("versions")))
        QSKIP("no releases: make_windows_releases.sh (gpg) did not run");
}

void TestWindowsEngine::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    m_folder = QDir(m_work->path()).filePath(QStringLiteral("moteur"));
}

void TestWindowsEngine::serve(const QString &release, const QString &channel)
{
    m_server.clear();
    for (const QString &name :
         {QStringLiteral("yt-dlp.exe"), QStringLiteral("SHA2-256SUMS"), QStringLiteral("SHA2-256SUMS.sig")})
        m_server.add_file(QLatin1Char('/') + channel + QLatin1Char('/') + name,
                          QDir(m_releases.filePath(release)).filePath(name), "application/octet-stream");
}

engine_install::Releases TestWindowsEngine::releases() const
{
    engine_install::Releases releases;
    releases.yt_dlp = QUrl(m_server.url(QStringLiteral("/stable/")));
    releases.yt_dlp_nightly = QUrl(m_server.url(QStringLiteral("/nightly/")));
    releases.deno = QUrl(m_server.url(QStringLiteral("/deno/")));
    releases.key_file = m_releases.filePath(QStringLiteral("key.asc"));
    QFile fingerprint(m_releases.filePath(QStringLiteral("fingerprint")));
    if (fingerprint.open(QIODevice::ReadOnly))
        releases.key_fingerprint = fingerprint.readAll().trimmed();
    return releases;
}

QString TestWindowsEngine::version(const QString &release) const
{
    QFile file(m_releases.filePath(QStringLiteral("versions")));
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.startsWith(release.toUtf8() + ' '))
                return QString::fromUtf8(line.mid(release.size() + 1));
    return {};
}

QStringList TestWindowsEngine::snapshot() const
{
    QStringList files;
    QDirIterator it(m_folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        const QByteArray sum = file.open(QIODevice::ReadOnly)
            ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
            : QByteArray("unreadable");
        files << QDir(m_folder).relativeFilePath(path) + QLatin1Char(' ') + QString::fromLatin1(sum);
    }
    files.sort();
    return files;
}

void TestWindowsEngine::install_then_a_job()
{
    QVERIFY(!engine_install::own_engine_installed(m_folder));
    serve(QStringLiteral("current"));
    QElapsedTimer clock;
    clock.start();
    const UpdateRun run = run_update(releases(), m_folder);
    qInfo("install: %lld ms, its trial %lld ms", clock.elapsed(), run.check_ms); // a figure, not a limit
    QVERIFY2(run.success, qPrintable(run.reason));
    QVERIFY(run.news);
    QCOMPARE(run.versions, QStringLiteral("yt-dlp %1").arg(version(QStringLiteral("current"))));
    QVERIFY(engine_install::own_engine_installed(m_folder));
    const std::optional<engine_install::InstalledRelease> installed = engine_install::installed_release(m_folder);
    QVERIFY(installed);
    QCOMPARE(installed->version, version(QStringLiteral("current")));
    // `actuel` is a file naming the release's folder: no link, which Windows
    // lets users make only with a right they lack.
    QFile current(QDir(m_folder).filePath(QStringLiteral("actuel")));
    QVERIFY(current.open(QIODevice::ReadOnly));
    QVERIFY(current.readAll().startsWith("versions/"));
    const engine_install::EngineChoice choice = engine_install::choose_engine(QString(), m_folder);
    QVERIFY(choice.program_release);
    QVERIFY2(choice.yt_dlp.endsWith(QStringLiteral("/yt-dlp.exe")), qPrintable(choice.yt_dlp));

    const EngineJob job = run_engine_job(m_folder, QStringLiteral("fake://converts"), false);
    QVERIFY2(job.result.success, qPrintable(job.result.message));
}

void TestWindowsEngine::refused_with_the_folder_unchanged_data()
{
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("reason"); // a part of it

    QTest::newRow("a tampered yt-dlp.exe") << "tampered-exe"
                                           << "ne correspond pas à la somme de contrôle signée";
    QTest::newRow("tampered sums") << "tampered-sums"
                                   << "n'est pas celle de sa clé de publication";
    QTest::newRow("another key's signature") << "other-key"
                                             << "n'est pas celle de sa clé de publication";
    QTest::newRow("a release that is no program") << "broken"
                                                  << "le yt-dlp reçu ne démarre pas";
    QTest::newRow("a release whose trial fails") << "failing"
                                                 << "le yt-dlp reçu ne démarre pas";
    QTest::newRow("an older release, signed later") << "older"
                                                    << "est plus ancien que celui qu'il remplacerait";
}

void TestWindowsEngine::refused_with_the_folder_unchanged()
{
    QFETCH(QString, release);
    QFETCH(QString, reason);

    serve(QStringLiteral("current"));
    QVERIFY(run_update(releases(), m_folder).success);
    const QStringList before = snapshot();
    serve(release);
    const UpdateRun run = run_update(releases(), m_folder);
    QVERIFY(!run.success);
    QVERIFY2(run.reason.contains(reason), qPrintable(run.reason));
    QCOMPARE(snapshot(), before);
    QCOMPARE(engine_install::installed_release(m_folder)->version, version(QStringLiteral("current")));
}

void TestWindowsEngine::update_and_the_way_back()
{
    serve(QStringLiteral("current"));
    QVERIFY(run_update(releases(), m_folder).success);
    serve(QStringLiteral("next"));
    QElapsedTimer clock;
    clock.start();
    const UpdateRun update = run_update(releases(), m_folder);
    qInfo("update: %lld ms", clock.elapsed()); // a figure, not a limit
    QVERIFY2(update.success, qPrintable(update.reason));
    QCOMPARE(engine_install::installed_release(m_folder)->version, version(QStringLiteral("next")));
    const std::optional<engine_install::PreviousRelease> previous = engine_install::previous_release(m_folder);
    QVERIFY(previous);
    QCOMPARE(previous->release.version, version(QStringLiteral("current")));

    QCOMPARE(engine_install::return_to_previous(m_folder), QString());
    QCOMPARE(engine_install::installed_release(m_folder)->version, version(QStringLiteral("current")));
    QVERIFY(engine_install::choose_engine(QString(), m_folder).yt_dlp.startsWith(previous->release.folder));
    // The release left is not taken again by the next look.
    const UpdateRun again = run_update(releases(), m_folder);
    QVERIFY2(again.success, qPrintable(again.reason));
    QVERIFY(!again.news);
    QCOMPARE(again.passed_over, version(QStringLiteral("next")));
    QCOMPARE(engine_install::installed_release(m_folder)->version, version(QStringLiteral("current")));
}

// The build of the day, offered when YouTube changes before a release: the
// same files from yt-dlp's nightly repository, checked as a release is.
void TestWindowsEngine::build_of_the_day()
{
    serve(QStringLiteral("current"));
    QVERIFY(run_update(releases(), m_folder).success);
    serve(QStringLiteral("nightly"), QStringLiteral("nightly"));
    const UpdateRun run = run_update(releases(), m_folder, {}, true);
    QVERIFY2(run.success, qPrintable(run.reason));
    const std::optional<engine_install::InstalledRelease> installed = engine_install::installed_release(m_folder);
    QCOMPARE(installed->version, version(QStringLiteral("nightly")));
    QCOMPARE(installed->channel, engine_install::Channel::Nightly);
}

// An antivirus that quarantines yt-dlp.exe: the job says so in French and
// offers the install, the window's line says there is no engine, and the
// next update puts the same release back.
void TestWindowsEngine::engine_that_vanishes()
{
    serve(QStringLiteral("current"));
    QVERIFY(run_update(releases(), m_folder).success);
    const QString program = engine_install::choose_engine(QString(), m_folder).yt_dlp;
    QVERIFY(QFile::remove(program));

    QVERIFY(!engine_install::own_engine_installed(m_folder));
    QVERIFY(engine_install::check_engine(engine_install::choose_engine(QString(), m_folder)).missing);
    const EngineJob job = run_engine_job(m_folder, QStringLiteral("fake://converts"), false);
    QVERIFY(!job.result.success);
    QVERIFY2(
        job.result.message.contains(QStringLiteral("yt-dlp, le moteur qui fait les téléchargements, est introuvable")),
        qPrintable(job.result.message));

    const UpdateRun again = run_update(releases(), m_folder);
    QVERIFY2(again.success, qPrintable(again.reason));
    QVERIFY(engine_install::own_engine_installed(m_folder));
    const engine_install::EngineChoice back = engine_install::choose_engine(QString(), m_folder);
    QVERIFY(back.program_release);
    QVERIFY(QFileInfo(back.yt_dlp).isFile());
    QCOMPARE(engine_install::installed_release(m_folder)->version, version(QStringLiteral("current")));
}

// yt-dlp's releases come over HTTPS, by Windows' own TLS: Qt's Schannel
// backend, which the package carries in tls/.
void TestWindowsEngine::tls_by_windows()
{
    QVERIFY2(QSslSocket::availableBackends().contains(QStringLiteral("schannel")),
             qPrintable(QSslSocket::availableBackends().join(QLatin1Char(' '))));
    QVERIFY(QSslSocket::supportsSsl());
    QCOMPARE(QSslSocket::activeBackend(), QStringLiteral("schannel"));
}

// A user of an earlier version put yt-dlp.exe in the "ffmpeg" folder, which
// comes first: the install says that this one stands in its way.
void TestWindowsEngine::hand_placed_engine_told()
{
    const QString tools = QDir(m_work->path()).filePath(QStringLiteral("ffmpeg"));
    QVERIFY(QDir().mkpath(tools));
    QVERIFY(QFile::copy(m_releases.filePath(QStringLiteral("current/yt-dlp.exe")),
                        QDir(tools).filePath(QStringLiteral("yt-dlp.exe"))));
    serve(QStringLiteral("current"));
    engine_install::OwnEngineCare care(releases(), m_folder,
                                       [&] { return engine_install::choose_engine(tools, m_folder); });
    QSignalSpy finished(&care, &engine_install::EngineCare::update_finished);
    care.start_update(false);
    QVERIFY(finished.wait(60000));
    const auto result = finished.first().first().value<engine_install::UpdateResult>();
    QVERIFY2(result.success, qPrintable(result.message));
    QVERIFY2(result.message.startsWith(QStringLiteral("Moteur installé : yt-dlp ")), qPrintable(result.message));
    QVERIFY2(result.message.contains(QStringLiteral("passe avant lui : retirez-le")), qPrintable(result.message));
    QVERIFY(result.message.contains(QDir::toNativeSeparators(QDir(tools).filePath(QStringLiteral("yt-dlp.exe")))));
}

QTEST_GUILESS_MAIN(TestWindowsEngine)
#include "tst_windows_engine.moc"
