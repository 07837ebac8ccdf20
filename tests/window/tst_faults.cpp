#include "box_recorder.h"
#include "download.h"
#include "engine/engine.h"
#include "engine/ytdlp/ytdlp_engine.h"
#include "engine/ytdlp/ytdlp_options.h"
#include "engine/ytdlp/ytdlp_output.h"
#include "engine/ytdlp/ytdlp_version.h"
#include "engine_install/engine_folder.h"
#include "fake_engine.h"
#include "fixture_server.h"
#include "media.h"
#include "recorded_page.h"
#include "test_engines.h"
#include "test_environment.h"
#include "test_processes.h"
#include "utils/progress_bar.h"
#include "window_job.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QThreadPool>

#include <QtTest>
#include <algorithm>

#include <unistd.h>

// Whatever goes wrong, a job ends with the right box, the window takes input
// again, no process is left, nothing is written outside the download folder
// and no file that was there is changed.
class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void fault_table_data();
    void fault_table();
    void causes_told_first_data();
    void causes_told_first();
    void youtube_page_an_update_cures();
    void download_folder_missing_is_created();
    void download_folder_not_writable();
    void hostile_titles_stay_inside();
    void same_title_twice_data();
    void same_title_twice();
    void stalled_server_then_window_closed();
    void silent_but_working_engine_goes_on();
    void many_jobs_grow_nothing();

private:
    BoxRecorder::Box run_job(const QString &type, const QString &url, int choice = 0);
    void check_window_usable();
    QMap<QString, QByteArray> snapshot_outside_downloads() const;

    QString m_home;
    QString m_downloads;
    QString m_closed_port_url;
    // Members are destroyed in reverse order, so the window goes first, then the recorder, and the
    // server it downloads from last.
    std::unique_ptr<FixtureServer> m_server;
    std::unique_ptr<BoxRecorder> m_recorder;
    std::unique_ptr<Menu_telechargement> m_window;
    // Both are taken anew by init() and compared by cleanup(), so a change is pinned on the test
    // or row that made it.
    QMap<QString, QByteArray> m_outside_before;
    QByteArray m_existing_digest;
};

namespace {

// References rather than copies: binding them reads nothing from objects that another source file
// may not have built yet. They are read once the tests run.
const media::Representation &mp3_320 = media::mp3_320_stream;
const media::Representation &m4a_128 = media::m4a_stream;
const media::Representation &mp4_720 = media::mp4_720_stream;

// Joins the hash of the content to the modification time in milliseconds. A file rewritten with
// the very same bytes therefore still gives another digest, where the hash alone would not tell.
QByteArray digest(const QString &file)
{
    return QCryptographicHash::hash(media::read(file), QCryptographicHash::Sha256)
        + QFileInfo(file).lastModified().toString(Qt::ISODateWithMs).toUtf8();
}

// Present in the download folder at the start of each test. Lists of what a job saved have to
// count it in, unless the test removes the folder.
const QString existing = QStringLiteral("déjà là.mp3");

// The engine a row of the fault table runs with.
// StalledEngine: the stand-in, with the stall limit at 2 s.
enum class Setup { RealEngine, NoEngine, NoFfmpeg, FakeEngine, StalledEngine };

} // namespace

// Lets the enum travel through the QVariant of a data column. It must come before the first use
// with addColumn or QFETCH.
Q_DECLARE_METATYPE(Setup)

void TestFaults::initTestCase()
{
    // The temporary home comes first, so that what the later steps install or create goes there.
    // The home itself is taken as the parent of the download folder.
    m_downloads = use_temporary_home();
    recorded::install_extractor();
    m_home = QFileInfo(m_downloads).path();
    m_server = std::make_unique<FixtureServer>();
    media::serve_basic_media(*m_server);
    // The faults are tied to addresses of their own, so the media the other manifests point to is
    // still served whole.
    m_server->add_file(QStringLiteral("/cut.mp3"), media::mp3_320(), "audio/mpeg");
    m_server->set_fault(QStringLiteral("/cut.mp3"), FixtureServer::Fault::CloseHalfway);
    m_server->add_file(QStringLiteral("/stalled.m4a"), media::m4a(), "audio/mp4");
    m_server->set_fault(QStringLiteral("/stalled.m4a"), FixtureServer::Fault::Stall);
    // The streams on offer decide the work left for a job: "direct" has an MP3 ready to take,
    // "convert" only an M4A that must become an MP3, "merge" a sound and a picture to be joined.
    m_server->add(QStringLiteral("/direct.mpd"), media::dash_manifest({m4a_128, mp3_320}), "application/dash+xml");
    m_server->add(QStringLiteral("/convert.mpd"), media::dash_manifest({m4a_128}), "application/dash+xml");
    m_server->add(QStringLiteral("/merge.mpd"), media::dash_manifest({m4a_128, mp4_720}), "application/dash+xml");
    // The representation is written out by hand because its last field must name the faulty
    // address. The manifest itself arrives whole, so the failure strikes in the transfer of the
    // media and not in the reading of the page.
    m_server->add(QStringLiteral("/cut.mpd"),
                  media::dash_manifest({{"a320", "audio/mpeg", "mp3", 320000, 0, "cut.mp3"}}), "application/dash+xml");
    m_server->add(QStringLiteral("/stalled.mpd"),
                  media::dash_manifest({{"a128", "audio/mp4", "mp4a.40.2", 128000, 0, "stalled.m4a"}}),
                  "application/dash+xml");

    m_closed_port_url = closed_port_url();
    // A page that answers normally but holds no media, which sets it apart from the 404 of an
    // address never added to the server.
    m_server->add(QStringLiteral("/sans-media.html"),
                  "<html><head><title>Rien</title></head><body>Rien ici</body></html>", "text/html");

    m_recorder = std::make_unique<BoxRecorder>();
    m_window = std::make_unique<Menu_telechargement>(real_engine_factory());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// Order matters: the folder is emptied and filled before the digests are taken, or the preparation
// itself would count as a change. The recorder is cleared last, so a test sees only its own boxes.
void TestFaults::init()
{
    QDir(m_downloads).removeRecursively();
    QDir().mkpath(m_downloads);
    QFile::copy(media::mp3_320(), QDir(m_downloads).filePath(existing));
    m_existing_digest = digest(QDir(m_downloads).filePath(existing));
    m_outside_before = snapshot_outside_downloads();
    m_recorder->boxes.clear();
}

// Waits for the processes first: an engine still running could write after the comparison and go
// unnoticed.
void TestFaults::cleanup()
{
    QTRY_NO_LEFTOVER_PROCESSES(3000);
    QCOMPARE(snapshot_outside_downloads(), m_outside_before);
    // Some tests remove the whole download folder, this file with it. Its absence is therefore
    // accepted here, but a copy that is still there must be untouched.
    if (QFileInfo::exists(QDir(m_downloads).filePath(existing)))
        QCOMPARE(digest(QDir(m_downloads).filePath(existing)), m_existing_digest);
    QVERIFY(QDir::temp().entryList({QStringLiteral("telechargeur-*")}).isEmpty());
}

// Maps each path, relative to the home, to its digest. Comparing two such maps reveals a file that
// was added, removed, rewritten or merely touched. The paths skipped are those that a run may
// change legitimately; a new exception here also blinds cleanup() to real strays below it.
QMap<QString, QByteArray> TestFaults::snapshot_outside_downloads() const
{
    QMap<QString, QByteArray> files;
    // The tests' own extractor aside too, which Python caches as it loads it.
    for (const QString &file : files_below(m_home))
        if (!file.startsWith(QStringLiteral("Downloads/")) && !file.startsWith(QStringLiteral("tmp/"))
            && !file.startsWith(QStringLiteral(".config/yt-dlp/plugins/"))
            && !file.startsWith(QStringLiteral(".local/state/telechargeur/enregistres.")))
            files.insert(file, digest(QDir(m_home).filePath(file)));
    return files;
}

// Expects the window idle after a job: no progress popup, no modal box still holding the input,
// the controls enabled and the link field emptied for the next address.
void TestFaults::check_window_usable()
{
    QVERIFY(!m_window->job_running());
    QVERIFY(!m_window->progress_popup->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(m_window->button->isEnabled() && m_window->input->isEnabled());
    QVERIFY(m_window->input->text().isEmpty());
}

// Runs one job in the shared window and checks that window before handing the box back. A check
// that fails there returns from check_window_usable() alone: the test is marked as failed, yet the
// caller still gets its box and goes on.
BoxRecorder::Box TestFaults::run_job(const QString &type, const QString &url, int choice)
{
    const BoxRecorder::Box box = run_window_job(*m_window, *m_recorder, type, url, choice);
    check_window_usable();
    return box;
}

void TestFaults::fault_table_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    const QString server = m_server->url(QString());
    QTest::newRow("yt-dlp not installed")
        << Setup::NoEngine << "Musique" << server + "/direct.mpd" << engine::missing_engine_text();
    // Older engines say "ffprobe and ffmpeg not found", current ones "ffmpeg not found".
    QTest::newRow("FFmpeg missing, conversion") << Setup::NoFfmpeg << "Musique" << server + "/convert.mpd"
                                                << "ERROR: Postprocessing: ";
    QTest::newRow("FFmpeg missing, merge") << Setup::NoFfmpeg << "Vidéo" << server + "/merge.mpd"
                                           << "ERROR: ";
    QTest::newRow("404") << Setup::RealEngine << "Musique" << server + "/absent.mpd"
                         << "HTTP Error 404";
    QTest::newRow("connection refused") << Setup::RealEngine << "Vidéo" << m_closed_port_url + "/x"
                                        << "Connection refused";
    QTest::newRow("closed halfway through a file") << Setup::RealEngine << "Musique" << server + "/cut.mpd"
                                                   << "ERROR: ";
    QTest::newRow("engine crash mid-transfer") << Setup::FakeEngine << "Musique"
                                               << "fake://crash"
                                               << "signal 11";
    QTest::newRow("engine garbage") << Setup::FakeEngine << "Musique"
                                    << "fake://garbage"
                                    << "illisible";
    QTest::newRow("engine huge stderr") << Setup::FakeEngine << "Musique"
                                        << "fake://huge-stderr"
                                        << "ERROR: boom after the noise";
    // As FFmpeg reading the console it was handed for "CON.webm.part".
    QTest::newRow("engine silent and idle, at 100 %") << Setup::StalledEngine << "Musique"
                                                      << "fake://stall"
                                                      << "ne donnait plus signe de vie";
    QTest::newRow("engine error line of 2 MiB") << Setup::FakeEngine << "Musique"
                                                << "fake://huge-error"
                                                << "ERROR: [generic] un mot très long";
    QTest::newRow("URL with a leading dash") << Setup::RealEngine << "Musique"
                                             << "-x" << QStringLiteral("« -x » n'est pas un lien.");
    QTest::newRow("URL with two leading dashes")
        << Setup::RealEngine << "Vidéo"
        << "--exec touch " + m_home + "/pwned" << QStringLiteral("n'est pas un lien.");
    QTest::newRow("URL of 100 000 characters")
        << Setup::RealEngine << "Musique" << server + "/" + QString(100000, 'a') << "ERROR: ";
    QTest::newRow("URL with control characters") << Setup::RealEngine << "Musique"
                                                 << server
            + "/a\x01\x7f"
              "b"
                                                 << "ERROR: ";
    QTest::newRow("URL with a newline") << Setup::RealEngine << "Musique"
                                        << server + "/absent\n" + server + "/direct.mpd"
                                        << "ERROR: ";
    QTest::newRow("local file") << Setup::RealEngine << "Musique"
                                << "file:///etc/passwd"
                                << "ERROR: ";
    QTest::newRow("non-ASCII URL") << Setup::RealEngine << "Musique" << m_closed_port_url + QStringLiteral("/vidéo/été")
                                   << "Connection refused";
    QTest::newRow("spaces only") << Setup::RealEngine << "Vidéo"
                                 << "   " << QStringLiteral("le champ ne contient que des espaces.");
}

void TestFaults::fault_table()
{
    QFETCH(Setup, setup);
    QFETCH(QString, type);
    QFETCH(QString, url);
    QFETCH(QString, expected);

    std::optional<PathOverride> path;
    std::optional<EnvironmentOverride> stall;
    switch (setup) {
    case Setup::RealEngine:
        break;
    case Setup::NoEngine:
        path.emplace(PathOverride::without_path());
        break;
    case Setup::NoFfmpeg:
        path.emplace(PathOverride::only(engine_without_ffmpeg_folder()));
        break;
    case Setup::FakeEngine:
        path.emplace(fake_engine_folder());
        break;
    case Setup::StalledEngine:
        path.emplace(fake_engine_folder());
        stall.emplace("TELECHARGEUR_STALL_SECONDS", "2");
        break;
    }

    const BoxRecorder::Box box = run_job(type, url, 1);
    QCOMPARE(box.title, QStringLiteral("Erreur"));
    QCOMPARE(box.kind, message_box::Kind::Warning);
    QVERIFY2(box.text.startsWith(QStringLiteral("Erreur de téléchargement : ")), qPrintable(box.text));
    QVERIFY2(box.text.contains(expected), qPrintable(box.text));
    // What an engine says is cut as it is read: a box of megabytes would
    // hold the window for a minute.
    QVERIFY2(box.text.size() < 64 * 1024, qPrintable(QString::number(box.text.size())));
    // Whichever engine: the same word on what is missing.
    if (setup == Setup::NoFfmpeg)
        QVERIFY2(box.text.contains(QStringLiteral("ffmpeg not found"))
                     || box.text.contains(QStringLiteral("ffmpeg is not installed")),
                 qPrintable(box.text));
    // The cause first, whatever the engine's words.
    QCOMPARE(box.lead.startsWith(QStringLiteral("FFmpeg, qui convertit et assemble les fichiers, est introuvable")),
             setup == Setup::NoFfmpeg);
    QVERIFY(!QFileInfo::exists(QDir(m_home).filePath(QStringLiteral("pwned"))));
    // No part, stream awaiting a merge or unconverted source stays behind.
    QCOMPARE(files_below(m_downloads), QStringList{existing});
}

// Each row pairs a link with the start of the sentence that explains its failure. The column holds
// only the beginning, so the sentence may go on with details.
void TestFaults::causes_told_first_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("cause"); // how the box's first sentence begins

    const QString server = m_server->url(QString());
    QTest::newRow("not a link") << "bonjour"
                                << "Ce texte n'est pas un lien";
    QTest::newRow("a refused connection") << "http://127.0.0.1:9/x"
                                          << "Le serveur du site refuse la connexion";
    // The .invalid domain is reserved and never resolves, so this row fails on the name itself and
    // not on a server that happens to be down.
    QTest::newRow("a name that does not resolve") << "http://telechargeur.invalid/x"
                                                  << "Le nom du site est introuvable";
    QTest::newRow("404") << server + "/absent.mpd"
                         << "La page n'existe pas ou plus";
    QTest::newRow("a page without media") << server + "/sans-media.html"
                                          << "Cette page ne contient aucune vidéo";
}

void TestFaults::causes_told_first()
{
    QFETCH(QString, url);
    QFETCH(QString, cause);

    // On whichever engine the pass runs, the oldest among them: none of these
    // is the engine's, so nothing is said of it and no engine is offered.
    const BoxRecorder::Box box = run_job(QStringLiteral("Musique"), url);
    QCOMPARE(box.title, QStringLiteral("Erreur"));
    QVERIFY2(box.lead.startsWith(cause), qPrintable(box.lead + QStringLiteral(" / ") + box.text));
    // The engine's own line, but for a text that is no link, refused before it.
    QVERIFY2(box.text.startsWith(engine::is_link(url) ? QStringLiteral("Erreur de téléchargement : ERROR: ")
                                                      : QStringLiteral("Erreur de téléchargement : « ")),
             qPrintable(box.text));
    QVERIFY2(!box.informative.contains(QStringLiteral("trop ancien")), qPrintable(box.informative));
    QVERIFY(!box.actions.contains(QStringLiteral("Installer un moteur à jour")));
}

void TestFaults::youtube_page_an_update_cures()
{
    // A page that YouTube's extractor can no longer read: what a newer
    // engine cures. The paragraph on the outdated engine, and the button
    // that installs one, come with it on an outdated engine alone.
    const QString page = recorded::serve_gated_page(
        *m_server, QStringLiteral("nsig1"), QStringLiteral("Titre"), recorded::Layout::Avc1Hd,
        QStringLiteral("nsig extraction failed: Some formats may be missing"), "SID=nobody-has-it");
    QProcess version;
    version.start(QStringLiteral("yt-dlp"), {QStringLiteral("--version")});
    QVERIFY(version.waitForFinished(30000));
    const bool outdated = engine::outdated(QString::fromUtf8(version.readAllStandardOutput()).trimmed());

    Menu_telechargement window(real_engine_factory());
    // Releases configured, never fetched: no button is pressed.
    engine_install::Releases releases;
    releases.yt_dlp = QUrl(QStringLiteral("https://releases.invalid/yt-dlp/"));
    releases.yt_dlp_nightly = QUrl(QStringLiteral("https://releases.invalid/yt-dlp-nightly/"));
    releases.deno = QUrl(QStringLiteral("https://releases.invalid/deno/"));
    offer_engine_updates(window, releases, QDir(m_home).filePath(QStringLiteral("moteur")));
    window.show();
    const BoxRecorder::Box box = run_window_job(window, *m_recorder, QStringLiteral("Musique"), page, 0);
    QCOMPARE(box.title, QStringLiteral("Erreur"));
    QVERIFY2(box.lead.startsWith(QStringLiteral("YouTube a changé sa page")), qPrintable(box.lead));
    QCOMPARE(box.informative.contains(QStringLiteral("est trop ancien")), outdated);
    QCOMPARE(box.actions.contains(QStringLiteral("Installer un moteur à jour")), outdated);
}

void TestFaults::download_folder_missing_is_created()
{
    // Undoes what init() has just prepared. The file that was already there goes too, so the
    // listing below holds the new file alone.
    QDir(m_downloads).removeRecursively();
    const BoxRecorder::Box box = run_job(QStringLiteral("Musique"), m_server->url(QStringLiteral("/direct.mpd")));
    QCOMPARE(box.title, QStringLiteral("Succès"));
    QCOMPARE(files_below(m_downloads), QStringList{QStringLiteral("direct.mp3")});
}

// Covers two ways of making the folder unusable, each with its own wording in the box. The job
// must stop before the transfer, which the count of requests for the media confirms.
void TestFaults::download_folder_not_writable()
{
    // Root writes through permissions: there the folder's name is taken by a file.
    QDir(m_downloads).removeRecursively();
    if (::geteuid() == 0) {
        QFile blocker(m_downloads);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
        // Reading and entering stay allowed, creating does not: the folder exists and can be
        // listed, but nothing new fits in.
        QDir().mkpath(m_downloads);
        QFile::setPermissions(m_downloads, QFile::ReadOwner | QFile::ExeOwner);
    }
    m_server->reset_counts();
    const BoxRecorder::Box box = run_job(QStringLiteral("Musique"), m_server->url(QStringLiteral("/direct.mpd")));
    // Gives the rights back before any check can end the test early, so that the next init() can
    // empty and fill the folder again.
    QFile::setPermissions(m_downloads, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Must be read before the removal below, as it selects the expected wording. That removal
    // matters for a plain file: its path "Downloads" lacks the slash the snapshot skips by, so
    // cleanup() would take it for a stray.
    const bool blocked = QFileInfo(m_downloads).isFile();
    QFile::remove(m_downloads);
    // No working folder, no job: yt-dlp is never let write there itself.
    QCOMPARE(box.title, QStringLiteral("Erreur"));
    const QString shown = QDir::toNativeSeparators(m_downloads);
    // Both values go into a single arg() call, which fills the two places in one pass: a percent
    // sign and digit within the path would not be replaced in turn.
    QCOMPARE(box.text,
             QStringLiteral("Erreur de téléchargement : Le dossier de travail %1 n'a pas pu être créé : %2.")
                 .arg(QDir(shown).filePath(QStringLiteral(".telechargeur-XXXXXX")),
                      blocked ? shown + QStringLiteral(" est un fichier, pas un dossier")
                              : QStringLiteral("le dossier %1 n'est pas accessible en écriture").arg(shown)));
    QCOMPARE(m_server->request_count(QStringLiteral("/sine-320.mp3")), 0);
}

// Titles become file names, so these hold path separators, parent folders, quotes and a leading
// dash. The job has to succeed and still save each item directly in the download folder.
void TestFaults::hostile_titles_stay_inside()
{
    const QStringList titles{QStringLiteral("../../évasion"), QStringLiteral("a/b"), QStringLiteral("-rf"),
                             QStringLiteral("\"guillemets\" et 'apostrophes'"), QStringLiteral("..")};
    QList<media::FeedItem> items;
    for (const QString &title : titles)
        items.append({title, m_server->url(QStringLiteral("/pattern.mp4"))});
    const QString feed = media::serve_feed(*m_server, QStringLiteral("hostile"), items);

    StdoutCapture quiet;
    const BoxRecorder::Box box = run_job(QStringLiteral("Vidéo"), feed, 2);
    quiet.text();
    QVERIFY2(box.title == QStringLiteral("Succès"), qPrintable(box.text));
    const QStringList saved = files_below(m_downloads);
    // Five titles and the file already there make 6. A smaller count would mean that an item was
    // lost or that two titles ended up under one name.
    QCOMPARE(saved.size(), titles.size() + 1);
    for (const QString &file : saved)
        QVERIFY2(!file.contains(QLatin1Char('/')), qPrintable(file)); // directly in the folder
    // Working folders are made inside the download folder. From one of them, ../../ climbs past
    // Downloads to the home, which is where this title would have landed.
    QVERIFY(!QFileInfo::exists(QDir(m_home).filePath(QStringLiteral("évasion.mp4"))));
}

// One row for each way a file is finished: taken as it is, converted or merged. The name comes
// from the manifest's own, with the extension of the final format.
void TestFaults::same_title_twice_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("file");

    QTest::newRow("direct MP3") << "Musique"
                                << "/direct.mpd"
                                << "direct.mp3";
    QTest::newRow("converted MP3") << "Musique"
                                   << "/convert.mpd"
                                   << "convert.mp3";
    QTest::newRow("merged MP4") << "Vidéo"
                                << "/merge.mpd"
                                << "merge.mp4";
}

void TestFaults::same_title_twice()
{
    QFETCH(QString, type);
    QFETCH(QString, page);
    QFETCH(QString, file);

    StdoutCapture quiet;
    const BoxRecorder::Box first = run_job(type, m_server->url(page), 1);
    QCOMPARE(first.text, QStringLiteral("Téléchargement réussi !\nFichier enregistré : ") + file);
    const QString saved = QDir(m_downloads).filePath(file);
    const QByteArray before = digest(saved);
    // A rewrite would show in the modification time, once the clock has moved past it.
    QVERIFY(QTest::qWaitFor([&] { return QDateTime::currentDateTime() > QFileInfo(saved).lastModified().addMSecs(20); },
                            5000));

    const BoxRecorder::Box second = run_job(type, m_server->url(page), 1);
    quiet.text();
    QCOMPARE(second.title, QStringLiteral("Déjà enregistré"));
    QCOMPARE(second.text, QStringLiteral("Déjà enregistré : ") + QFileInfo(saved).fileName());
    QCOMPARE(digest(saved), before);
    QStringList expected{existing, file};
    expected.sort();
    QCOMPARE(files_below(m_downloads), expected);
}

// Silence alone is no stall: an engine whose FFmpeg converts for longer
// than the limit, saying nothing meanwhile, is working.
void TestFaults::silent_but_working_engine_goes_on()
{
    const PathOverride path(fake_engine_folder());
    // A margin: the stand-in must only be given some processor time in any 3 s.
    const EnvironmentOverride stall("TELECHARGEUR_STALL_SECONDS", "3");
    const BoxRecorder::Box box = run_job(QStringLiteral("Musique"), QStringLiteral("fake://busy"), 0);
    QVERIFY2(box.title == QStringLiteral("Succès"), qPrintable(box.text));
}

void TestFaults::stalled_server_then_window_closed()
{
    // Uses its own window because it is closed and destroyed here, while the shared one must
    // remain for the tests that follow.
    auto window = std::make_unique<Menu_telechargement>(real_engine_factory());
    window->show();
    window->combo_box->setCurrentText(QStringLiteral("Musique"));
    window->input->setText(m_server->url(QStringLiteral("/stalled.mpd")));
    // Cleared before the start, so that the request awaited below can only be this job's. Once it
    // is seen, the engine is truly in the middle of a transfer when the window closes.
    m_server->reset_counts();
    window->start_download();
    QTRY_VERIFY_WITH_TIMEOUT(m_server->request_count(QStringLiteral("/stalled.m4a")) > 0, 30000);
    window->progress_popup->hide(); // dismissed by the user

    // The server never sends more: closed all the same, the engine ended.
    QVERIFY(window->close());
    window.reset();
    QTRY_NO_LEFTOVER_PROCESSES(2000);
    // Lets through events still queued from the ended job. A box they raised late would otherwise
    // be missed by the check below.
    QCoreApplication::processEvents();
    QVERIFY(m_recorder->boxes.isEmpty());
}

namespace {

// Counts what a folder holds, or gives 0 if it cannot be read. The System filter is needed for
// descriptors: those of pipes and sockets are links to no real path, which QDir leaves out without
// it.
int count_entries(const char *folder)
{
    return int(
        QDir(QString::fromLatin1(folder)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// What this process's descriptors are open on, to say which one stayed.
QString descriptor_targets()
{
    QStringList targets;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        targets << QFile::symLinkTarget(fds.filePath(fd));
    return targets.join(QStringLiteral(", "));
}

// The names of this process's threads.
QStringList thread_names()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::NoDotAndDotDot | QDir::Dirs)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll().trimmed());
    }
    return names;
}

// What the process holds: its own threads, its descriptors, and Qt's pooled
// threads, which its pools (painting scales and converts images on them)
// keep idle for 30 s, as many as they last needed: they are Qt's.
struct Held
{
    int threads = 0;
    int descriptors = 0;
    int pooled = 0;

    static Held now()
    {
        // The global pool is emptied first; another of Qt's may still keep
        // some. One look at the threads, so that one ending meanwhile is
        // counted nowhere rather than on one side only.
        QThreadPool::globalInstance()->waitForDone();
        const QStringList names = thread_names();
        const int pooled = int(names.count(QStringLiteral("Thread (pooled)")));
        return {int(names.size()) - pooled, count_entries("/proc/self/fd"), pooled};
    }

    // Nothing more of the program's than `before`: a pooled thread that
    // came since may hold one descriptor of its own.
    bool within(const Held &before) const
    {
        return threads <= before.threads && descriptors - std::max(0, pooled - before.pooled) <= before.descriptors;
    }
};

// Reads the memory resident now, in KiB. From a line such as "VmRSS:   51200 kB", the first six
// characters are dropped, the spaces trimmed and the first word kept, giving 51200. The result is
// 0 if no line begins that way.
long resident_kb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

} // namespace

void TestFaults::many_jobs_grow_nothing()
{
    BoxRecorder recorder;
    Menu_telechargement window([] {
        auto engine = std::make_shared<FakeEngine>();
        engine->metadata = QJsonObject{{"formats", QJsonArray{}}};
        engine->progress = {QJsonObject{{"status", "downloading"}, {"downloaded_bytes", 1}, {"total_bytes", 2}},
                            QJsonObject{{"status", "finished"}}};
        return engine;
    });
    window.show();
    window.combo_box->setCurrentText(QStringLiteral("Vidéo"));
    StdoutCapture quiet;
    const auto run = [&](int jobs) {
        for (int job = 0; job < jobs; ++job) {
            window.input->setText(QStringLiteral("https://example.test/%1").arg(job));
            window.start_download();
            QTRY_VERIFY(!window.job_running());
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    };
    run(20); // warm-up: caches, first allocations
    // Looked at until two looks agree: a thread of Qt's that the warm-up
    // started (the bus's) may still be coming up, and is not a growth.
    Held before = Held::now();
    for (int look = 0; look < 20; ++look) {
        QTest::qWait(100);
        const Held again = Held::now();
        if (again.threads == before.threads && again.descriptors == before.descriptors)
            break;
        before = again;
    }
    const QString names_before = thread_names().join(QStringLiteral(", "));
    const QString targets_before = descriptor_targets();
    const long memory = resident_kb();
    run(200);
    quiet.text();

    QCOMPARE(recorder.boxes.size(), 220);
    // A joined thread may take a moment more to leave the task list. What
    // is said on failure is the last look's, counts first.
    Held after;
    QString names_after;
    QString targets_after;
    const auto settled = [&] {
        after = Held::now();
        names_after = thread_names().join(QStringLiteral(", "));
        targets_after = descriptor_targets();
        return after.within(before);
    };
    const auto counts = [](const Held &held) {
        return QStringLiteral("%1 threads, %2 descriptors, %3 pooled")
            .arg(held.threads)
            .arg(held.descriptors)
            .arg(held.pooled);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(settled(),
                              qPrintable(counts(before) + QStringLiteral(" -> ") + counts(after) + QStringLiteral("; ")
                                         + names_before + QStringLiteral(" -> ") + names_after + QStringLiteral("; ")
                                         + targets_before + QStringLiteral(" -> ") + targets_after),
                              20000);
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed memory aside on purpose; its leak
    // check at exit stands in for this one there.
    QVERIFY2(resident_kb() - memory < 2048, qPrintable(QStringLiteral("%1 -> %2 KiB").arg(memory).arg(resident_kb())));
#else
    Q_UNUSED(memory)
#endif
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
