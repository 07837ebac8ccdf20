/*
 * Runs whole download jobs through the window against a test server, then compares the box shown
 * at the end with the files really in the download folder. The server is filled once for the suite
 * with manifests and sounds; a job asks for one of them, or for a playlist of them, and its box is
 * read from a shared recorder. Items of one title are told apart by the length of their sound, 3 s
 * or 5 s, and request counts show whether a second job fetched a file or recognised it.
 */
#include "box_recorder.h"
#include "download.h"
#include "engine/ytdlp/ytdlp_engine.h"
#include "job_test_case.h"
#include "media.h"
#include "probe.h"
#include "test_engines.h"
#include "test_environment.h"
#include "test_processes.h"
#include "utils/download_musique.h"
#include "window_job.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// What the result box says is what is in the download folder: a file of
// an item's name counts as that item's only when a job saved it for that
// item, a playlist cut short names the item that failed and the files it
// saved, and the window's own keys and buttons do what they say.
class TestTrueReports : public JobTestCase
{
    Q_OBJECT

protected:
    void set_up_suite() override;
    void set_up_test() override;

private slots:
    void cleanup();
    void same_title_another_item_data();
    void same_title_another_item();
    void failed_item_mended_asked_again();
    void partial_playlist_told_data();
    void partial_playlist_told();
    void enter_on_the_button_data();
    void enter_on_the_button();
    void folder_that_nothing_opens();

private:
    // Runs one job through `window` and returns its box.
    BoxRecorder::Box run_job(Menu_telechargement &window, const QString &type, const QString &url, int choice = 1);
    // The media requests the server got.
    int media_requests() const;

    // One recorder serves the whole suite. It is emptied between tests, so a position such as
    // boxes.at(1) counts from the start of the current test.
    std::unique_ptr<BoxRecorder> m_recorder;
};

namespace {

const QString success = QStringLiteral("Téléchargement réussi !");

// The hash alone would miss a file written again with the same bytes; the modification time, to
// the millisecond, changes then too.
QByteArray fingerprint(const QString &file)
{
    return QCryptographicHash::hash(media::read(file), QCryptographicHash::Sha256).toHex() + ' '
        + QFileInfo(file).lastModified().toString(Qt::ISODateWithMs).toUtf8();
}

// Seconds of sound in a saved file, which tells which item it holds.
double seconds_of_sound(const QString &file)
{
    for (const QJsonValue &stream : probe_streams(file))
        if (stream[QLatin1String("codec_type")].toString() == QLatin1String("audio"))
            return stream[QLatin1String("duration")].toString().toDouble();
    return 0;
}

// Two different items of one title: a manifest named Intro.mpd in two
// folders, whose sounds last 3 s and 5 s.
const QStringList item_folders{QStringLiteral("/a"), QStringLiteral("/b")};
// Sounds and pictures only, no manifest: a job may read its manifest again to know which item it
// has, and media_requests() still stays at 0.
const QStringList media_paths{"/a/sine.m4a", "/b/sine.m4a", "/a/pattern.mp4", "/b/pattern.mp4", "/un.m4a",
                              "/deux.m4a",   "/trois.m4a",  "/pl-a.m4a",      "/pl-b.m4a",      "/pl-c.m4a"};

QString five_seconds_m4a()
{
    return media::make(QStringLiteral("sine-5s.m4a"), QStringLiteral("mp4"),
                       {"-f", "lavfi", "-i", "sine=frequency=660:duration=5", "-c:a", "aac", "-b:a", "128k"});
}

// A manifest of one sound at `path`, relative to it.
QByteArray sound_manifest(const QString &file)
{
    return media::dash_manifest({{"a128", "audio/mp4", "mp4a.40.2", 128000, 0, file}});
}

} // namespace

void TestTrueReports::set_up_suite()
{
    // Both folders serve a manifest of the same name and the same streams, so neither the title
    // nor the description tells the items apart. Only the address does, and the sound behind it:
    // index 0, "/a", gets the 3 s one and index 1, "/b", the 5 s one.
    for (int i = 0; i < item_folders.size(); ++i) {
        const QString &folder = item_folders.at(i);
        m_server->add(folder + QStringLiteral("/Intro.mpd"),
                      media::dash_manifest({media::m4a_stream, media::mp4_720_stream}), "application/dash+xml");
        m_server->add_file(folder + QStringLiteral("/sine.m4a"), i == 0 ? media::m4a() : five_seconds_m4a(),
                           "audio/mp4");
        m_server->add_file(folder + QStringLiteral("/pattern.mp4"), media::video_mp4(), "video/mp4");
    }
    // Playlists of three whose items are manifests of sounds of their own.
    for (const char *name : {"un", "trois", "pl-a", "pl-c"}) {
        const QString stem = QString::fromLatin1(name);
        m_server->add(QLatin1Char('/') + stem + QStringLiteral(".mpd"), sound_manifest(stem + QStringLiteral(".m4a")),
                      "application/dash+xml");
        m_server->add_file(QLatin1Char('/') + stem + QStringLiteral(".m4a"), media::m4a(), "audio/mp4");
    }
    // The second's sound: missing (404), or refused (403), as the test says.
    m_server->add(QStringLiteral("/deux.mpd"), sound_manifest(QStringLiteral("deux.m4a")), "application/dash+xml");
    m_server->add(QStringLiteral("/refus.mpd"), sound_manifest(QStringLiteral("refus.m4a")), "application/dash+xml");
    m_server->add_file(QStringLiteral("/refus.m4a"), media::m4a(), "audio/mp4");
    // This sound exists and is then refused, which gives the 403. The 404 needs no fault:
    // "/deux.m4a" is simply never added.
    m_server->set_fault(QStringLiteral("/refus.m4a"), FixtureServer::Fault::Forbidden);
    // The manifest is served without its sound. failed_item_mended_asked_again() adds "/pl-b.m4a"
    // between its two jobs, and counts on it being absent until then.
    m_server->add(QStringLiteral("/pl-b.mpd"), sound_manifest(QStringLiteral("pl-b.m4a")), "application/dash+xml");
    m_recorder = std::make_unique<BoxRecorder>();
}

// choose_action has to be emptied as well as the boxes: folder_that_nothing_opens() sets it, and a
// button left chosen would be pressed in the boxes of the next test.
void TestTrueReports::set_up_test()
{
    m_recorder->boxes.clear();
    m_recorder->choose_action.clear();
}

// Qt Test calls this after each test, a failed one included. Processes get 3 s to end; only then
// is the folder looked at, since a job still running could own a working folder there.
void TestTrueReports::cleanup()
{
    QTRY_NO_LEFTOVER_PROCESSES(3000);
    // QDir leaves out names that begin with a dot on Unix unless Hidden is asked for; without that
    // flag the list would be empty whatever a job left behind.
    QCOMPARE(QDir(m_downloads).entryList({QStringLiteral(".telechargeur-*")}, QDir::AllEntries | QDir::Hidden),
             QStringList());
}

BoxRecorder::Box TestTrueReports::run_job(Menu_telechargement &window, const QString &type, const QString &url,
                                          int choice)
{
    // Counted before the job is asked for: a box shown quickly would otherwise be taken for an old
    // one, and next_box() would wait for another.
    const qsizetype before = m_recorder->boxes.size();
    ask_window_job(window, type, url, choice);
    return next_box(*m_recorder, before);
}

int TestTrueReports::media_requests() const
{
    int count = 0;
    for (const QString &path : media_paths)
        count += m_server->request_count(path);
    return count;
}

void TestTrueReports::same_title_another_item_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("extension");
    QTest::newRow("music") << "Musique"
                           << ".mp3";
    QTest::newRow("single videos") << "Vidéo"
                                   << ".mp4";
}

// Four jobs in one folder: "/a", "/b", then both again. The first two must end as Intro and Intro
// (2); the last two must each find their own file from the address, though the titles are equal.
void TestTrueReports::same_title_another_item()
{
    QFETCH(QString, type);
    QFETCH(QString, extension);

    const QDir downloads(m_downloads);
    const QString first = downloads.filePath(QStringLiteral("Intro") + extension);
    const QString second = downloads.filePath(QStringLiteral("Intro (2)") + extension);
    StdoutCapture quiet;
    Menu_telechargement window(real_engine_factory());
    window.show();

    BoxRecorder::Box box = run_job(window, type, m_server->url(QStringLiteral("/a/Intro.mpd")));
    QCOMPARE(box.text, success + QStringLiteral("\nFichier enregistré : Intro") + extension);
    // Taken between the first two jobs, to show afterwards that saving the second item did not
    // touch the first one's file.
    const QByteArray first_saved = fingerprint(first);

    // Another item of that title: saved beside the first, and told so.
    box = run_job(window, type, m_server->url(QStringLiteral("/b/Intro.mpd")));
    QCOMPARE(box.title, QStringLiteral("Succès"));
    QCOMPARE(box.text,
             success
                 + QStringLiteral("\nUn autre fichier portait déjà ce nom : celui-ci est enregistré sous "
                                  "Intro (2)")
                 + extension);
    QCOMPARE(fingerprint(first), first_saved);
    // The two lengths are 2 s apart, so a tolerance of 0.2 s allows for what encoding adds and
    // still fails if the files were swapped: |5 - 3| = 2.
    QVERIFY2(std::abs(seconds_of_sound(first) - 3) < 0.2, qPrintable(QString::number(seconds_of_sound(first))));
    QVERIFY2(std::abs(seconds_of_sound(second) - 5) < 0.2, qPrintable(QString::number(seconds_of_sound(second))));

    // Each asked again: found, under its own name, and nothing fetched.
    m_server->reset_counts();
    box = run_job(window, type, m_server->url(QStringLiteral("/a/Intro.mpd")));
    QCOMPARE(box.title, QStringLiteral("Déjà enregistré"));
    QCOMPARE(box.text, QStringLiteral("Déjà enregistré : ") + QFileInfo(first).fileName());
    QCOMPARE(box.informative, QStringLiteral("Dans le dossier ") + QDir::toNativeSeparators(m_downloads));
    box = run_job(window, type, m_server->url(QStringLiteral("/b/Intro.mpd")));
    QCOMPARE(box.text, QStringLiteral("Déjà enregistré : ") + QFileInfo(second).fileName());
    // The counts were reset before the two repeated jobs, so this 0 covers both of them.
    QCOMPARE(media_requests(), 0);
    // "Intro (2)" comes first because a space sorts before the dot of "Intro.mp3".
    QCOMPARE(files_below(m_downloads), (QStringList{"Intro (2)" + extension, "Intro" + extension}));
    quiet.text();
}

// The same clash of titles, but inside one playlist and across two jobs. While b has no file, the
// Intro.mp3 on disk is a's and must not be taken for b's; once b can be fetched it gets "Intro
// (2).mp3", and a and c are not fetched again.
void TestTrueReports::failed_item_mended_asked_again()
{
    // [Intro a, Intro b, Outro]: b's sound is missing the first time.
    const QString feed = media::serve_feed(*m_server, QStringLiteral("intros"),
                                           {{QStringLiteral("Intro"), m_server->url(QStringLiteral("/pl-a.mpd"))},
                                            {QStringLiteral("Intro"), m_server->url(QStringLiteral("/pl-b.mpd"))},
                                            {QStringLiteral("Outro"), m_server->url(QStringLiteral("/pl-c.mpd"))}});
    const QDir downloads(m_downloads);
    Menu_telechargement window(real_engine_factory());
    window.show();
    BoxRecorder::Box box = run_job(window, QStringLiteral("Musique"), feed);
    QCOMPARE(box.title, QStringLiteral("Erreur"));
    QCOMPARE(files_below(m_downloads), (QStringList{"Intro.mp3", "Outro.mp3"}));

    // Mended: asked again, b is fetched, and saved beside a.
    m_server->add_file(QStringLiteral("/pl-b.m4a"), five_seconds_m4a(), "audio/mp4");
    m_server->reset_counts();
    box = run_job(window, QStringLiteral("Musique"), feed);
    QCOMPARE(box.title, QStringLiteral("Succès"));
    // The file saved by this job is told first, then those that were there already, in the
    // playlist's order.
    QCOMPARE(box.text,
             success
                 + QStringLiteral("\nUn autre fichier portait déjà ce nom : celui-ci est enregistré sous "
                                  "Intro (2).mp3\nLe fichier existait déjà : Intro.mp3\nLe fichier existait "
                                  "déjà : Outro.mp3"));
    QCOMPARE(m_server->request_count(QStringLiteral("/pl-a.m4a")), 0);
    QCOMPARE(m_server->request_count(QStringLiteral("/pl-c.m4a")), 0);
    // More than 0 rather than an exact number: how many requests a download takes is the engine's
    // affair.
    QVERIFY(m_server->request_count(QStringLiteral("/pl-b.m4a")) > 0);
    QVERIFY(std::abs(seconds_of_sound(downloads.filePath(QStringLiteral("Intro (2).mp3"))) - 5) < 0.2);
    QVERIFY(std::abs(seconds_of_sound(downloads.filePath(QStringLiteral("Intro.mp3"))) - 3) < 0.2);
}

void TestTrueReports::partial_playlist_told_data()
{
    QTest::addColumn<bool>("forbidden");
    QTest::addColumn<bool>("helper");
    // Two ways to run the engine times two refusals: four rows, each with a name of its own.
    for (const bool helper : {false, true}) {
        const char *engine = helper ? "our helper" : "the command line";
        QTest::addRow("the second's media missing (404), %s", engine) << false << helper;
        QTest::addRow("the second's media refused (403), %s", engine) << true << helper;
    }
}

// The middle item of three fails, so the files on both sides of it must still be saved and told.
// The expected text is the same for both engines; only the reason given for the failed item
// changes with the refusal.
void TestTrueReports::partial_playlist_told()
{
    QFETCH(bool, forbidden);
    QFETCH(bool, helper);
    const QString feed
        = media::serve_feed(*m_server, QStringLiteral("partielle"),
                            {{QStringLiteral("Un"), m_server->url(QStringLiteral("/un.mpd"))},
                             {QStringLiteral("Deux"),
                              m_server->url(forbidden ? QStringLiteral("/refus.mpd") : QStringLiteral("/deux.mpd"))},
                             {QStringLiteral("Trois"), m_server->url(QStringLiteral("/trois.mpd"))}});
    Menu_telechargement window(helper ? std::function<std::shared_ptr<engine::Engine>()>([] {
        return std::make_shared<engine::YtDlpEngine>(QStringLiteral("yt-dlp"), engine::YtDlpEngine::WarmUp::Off,
                                                     engine_helper_script());
    })
                                      : real_engine_factory());
    window.show();
    const BoxRecorder::Box box = run_job(window, QStringLiteral("Musique"), feed);
    QCOMPARE(box.title, QStringLiteral("Erreur"));
    // yt-dlp's line names no item: the box names the one that failed, then
    // what was saved.
    QCOMPARE(box.text,
             QStringLiteral("Erreur de téléchargement : 2 des 3 éléments de la playlist ont été "
                            "enregistrés.\nNon enregistrés :\n– Deux : %1\nFichier enregistré : "
                            "Un.mp3\nFichier enregistré : Trois.mp3")
                 .arg(forbidden ? QStringLiteral("Le site refuse l'accès à cette page : elle est peut-être "
                                                 "privée, réservée à des comptes, ou fermée à votre pays.")
                                : QStringLiteral("La page n'existe pas ou plus : vérifiez le lien.")));
    // Keeps the last line only. For "a\nb" the size is 3 and the last line break is at 1, so
    // right(1) gives "b". Without a line break lastIndexOf() is -1, and the whole text is kept.
    QCOMPARE(box.informative.right(box.informative.size() - box.informative.lastIndexOf(QLatin1Char('\n')) - 1),
             QDir::toNativeSeparators(m_downloads));
    QVERIFY2(box.informative.contains(QStringLiteral("2 fichiers dans le dossier « Downloads »")),
             qPrintable(box.informative));
    QVERIFY(box.actions.contains(QStringLiteral("Ouvrir le dossier")));
    QCOMPARE(files_below(m_downloads), (QStringList{"Trois.mp3", "Un.mp3"}));

    // Asked again: the box names the files there already, and their
    // folder once, as the first one named those it saved.
    const BoxRecorder::Box again = run_job(window, QStringLiteral("Musique"), feed);
    QCOMPARE(again.title, QStringLiteral("Erreur"));
    for (const char *name : {"Un.mp3", "Trois.mp3"})
        QVERIFY2(again.text.contains(QStringLiteral("\nLe fichier existait déjà : ") + QString::fromUtf8(name)),
                 qPrintable(again.text));
    QVERIFY2(again.informative.contains(QStringLiteral("2 fichiers dans le dossier « Downloads »")),
             qPrintable(again.informative));
    QVERIFY(again.actions.contains(QStringLiteral("Ouvrir le dossier")));
    // The second job added no "(2)" copy and removed nothing.
    QCOMPARE(files_below(m_downloads), (QStringList{"Trois.mp3", "Un.mp3"}));
}

// Qt gives the main key and the keypad's key two different codes, so code that handles one does
// not thereby handle the other.
void TestTrueReports::enter_on_the_button_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter, of the keypad") << int(Qt::Key_Enter);
}

void TestTrueReports::enter_on_the_button()
{
    QFETCH(int, key);
    Menu_telechargement window(real_engine_factory());
    window.show();
    window.activateWindow();
    window.button->setFocus();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // No URL yet: what a click on « Valider » says.
    QTest::keyClick(window.button, Qt::Key(key));
    // Compared without a wait, so the box has to be recorded before keyClick() returns. Exactly
    // one: a key acted on twice would show two.
    QCOMPARE(m_recorder->boxes.size(), 1);
    QCOMPARE(m_recorder->boxes.first().text, QStringLiteral("Veuillez entrer une URL valide."));
}

void TestTrueReports::folder_that_nothing_opens()
{
    // Neither a file manager on the bus nor anything that opens a folder.
    EnvironmentOverride no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    // The three programs a job needs stay reachable, so the download itself succeeds; a folder
    // opener on the machine's usual PATH, such as xdg-open, is not found.
    const PathOverride no_opener = PathOverride::only(folder_of({"yt-dlp", "ffmpeg", "ffprobe"}));
    // The recorder presses this button in the job's success box, and that is what leads to the
    // second box.
    m_recorder->choose_action = QStringLiteral("Ouvrir le dossier");
    Menu_telechargement window(real_engine_factory());
    window.show();
    const BoxRecorder::Box box = run_job(window, QStringLiteral("Musique"), m_server->url(QStringLiteral("/un.mpd")));
    QCOMPARE(box.title, QStringLiteral("Succès"));
    // The refusal comes some time after the click, so it is waited for, up to 10 s. The job's own
    // box is at 0, this one at 1.
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->boxes.size(), 2, 10000);
    const BoxRecorder::Box told = m_recorder->boxes.at(1);
    QCOMPARE(told.title, QStringLiteral("Erreur"));
    QCOMPARE(told.text,
             QStringLiteral("Le dossier n'a pas pu être ouvert : aucun gestionnaire de fichiers n'est "
                            "disponible. Les fichiers sont dans le dossier %1")
                 .arg(QDir::toNativeSeparators(m_downloads)));
}

QTEST_MAIN(TestTrueReports)
#include "tst_true_reports.moc"
