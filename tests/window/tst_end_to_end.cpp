/*
 * Runs whole jobs through the download window with yt-dlp and a local media server, then checks
 * the box shown, the files written, the printed trace and the processes left. The first three
 * tests share one window, one recorder and one server, made once in initTestCase, and init empties
 * the download folder and the recorder before each test. The last test makes a window of its own
 * whose engine starts a process ahead of time, and follows that process from its start to the
 * closing of the window.
 */
#include "box_recorder.h"
#include "download.h"
#include "engine/ytdlp/ytdlp_engine.h"
#include "fixture_server.h"
#include "media.h"
#include "probe.h"
#include "test_engines.h"
#include "test_environment.h"
#include "test_processes.h"
#include "utils/progress_bar.h"
#include "window_job.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

// The whole program as a user drives it, on the real yt-dlp and FFmpeg.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void music();
    void single_video_from_a_playlist_link();
    void unreachable_url();
    void warm_engine_inspects_data();
    void warm_engine_inspects();

private:
    BoxRecorder::Box run_job(const QString &type, const QString &url, int choice = 0);
    QString m_downloads;
    std::unique_ptr<FixtureServer> m_server;
    std::unique_ptr<BoxRecorder> m_recorder;
    // Declared last, so it is destroyed first, while the recorder and the server still exist.
    std::unique_ptr<Menu_telechargement> m_window;
};

void TestEndToEnd::initTestCase()
{
    m_downloads = use_temporary_home();
    m_server = std::make_unique<FixtureServer>();
    media::serve_basic_media(*m_server);
    // The saved file takes its name from this path: "/Ma chanson.mpd" becomes "Ma chanson.mp3",
    // which also covers a space in the name.
    m_server->add(QStringLiteral("/Ma chanson.mpd"),
                  media::dash_manifest({{"a128", "audio/mp4", "mp4a.40.2", 128000, 0, "sine.m4a"},
                                        {"a320", "audio/mpeg", "mp3", 320000, 0, "sine-320.mp3"}}),
                  "application/dash+xml");
    // The same streams under another path, so the warm engine's test has a file name and a request
    // count of its own.
    m_server->add(QStringLiteral("/chaude.mpd"),
                  media::dash_manifest({{"a128", "audio/mp4", "mp4a.40.2", 128000, 0, "sine.m4a"},
                                        {"a320", "audio/mpeg", "mp3", 320000, 0, "sine-320.mp3"}}),
                  "application/dash+xml");
    // Sound and picture are separate streams here, so a clip.mp4 holding both shows that they were
    // merged.
    m_server->add(QStringLiteral("/clip.mpd"),
                  media::dash_manifest({{"a128", "audio/mp4", "mp4a.40.2", 128000, 0, "sine.m4a"},
                                        {"v720", "video/mp4", "avc1.64001f", 900000, 720, "pattern.mp4"}}),
                  "application/dash+xml");
    m_recorder = std::make_unique<BoxRecorder>();
    m_window = std::make_unique<Menu_telechargement>(real_engine_factory());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestEndToEnd::init()
{
    // Removes the folder itself, not just its content, so a job has to create it again. The tests
    // compare the full list of files, and one left by an earlier job would make them fail.
    QDir(m_downloads).removeRecursively();
    m_recorder->boxes.clear();
}

BoxRecorder::Box TestEndToEnd::run_job(const QString &type, const QString &url, int choice)
{
    return run_window_job(*m_window, *m_recorder, type, url, choice);
}

void TestEndToEnd::music()
{
    const BoxRecorder::Box box = run_job(QStringLiteral("Musique"), m_server->url(QStringLiteral("/Ma chanson.mpd")));
    QCOMPARE(box.title, QStringLiteral("Succès"));
    QCOMPARE(box.text, QStringLiteral("Téléchargement réussi !\nFichier enregistré : Ma chanson.mp3"));
    QCOMPARE(files_below(m_downloads), QStringList{QStringLiteral("Ma chanson.mp3")});
    QCOMPARE(m_window->progress_popup->progress_bar->value(), 100);
}

void TestEndToEnd::single_video_from_a_playlist_link()
{
    const QString page = m_server->url(QStringLiteral("/clip.mpd"));
    // Has to exist before the job starts, or the first lines of the trace would be missed.
    StdoutCapture capture;
    const BoxRecorder::Box box = run_job(QStringLiteral("Vidéo"), page + QStringLiteral("?list=PL1&t=3"), 1);
    const QString trace = capture.program_output();
    QCOMPARE(box.title, QStringLiteral("Succès"));
    QCOMPARE(files_below(m_downloads), QStringList{QStringLiteral("clip.mp4")});
    QCOMPARE(stream_summary(QDir(m_downloads).filePath(QStringLiteral("clip.mp4"))), QStringLiteral("audio=1 video=1"));
    // `list` is dropped from the link and `t` kept: "?list=PL1&t=3" becomes "?t=3". The whole
    // output is compared, so one more printed line in the program breaks this test.
    QCOMPARE(trace,
             QStringLiteral("noplaylist en entrée : True\n") + QStringLiteral("URL nettoyée : ") + page + "?t=3\n"
                 + QStringLiteral("URL finale utilisée pour le téléchargement : ") + page + "?t=3\n");
}

void TestEndToEnd::unreachable_url()
{
    const QString url = closed_port_url() + QStringLiteral("/gone");
    const BoxRecorder::Box box = run_job(QStringLiteral("Musique"), url);
    QCOMPARE(box.title, QStringLiteral("Erreur"));
    QCOMPARE(box.kind, message_box::Kind::Warning);
    // Only the start is compared, as the rest is the engine's own wording of the failed
    // connection.
    QVERIFY2(box.text.startsWith(QStringLiteral("Erreur de téléchargement : ERROR:")), qPrintable(box.text));
    QVERIFY(files_below(m_downloads).isEmpty());
}

namespace {

// The yt-dlp processes of this test run that wait for their options.
QStringList waiting_engines()
{
    QStringList found;
    for (const QString &process : leftover_processes())
        if (process.contains(QLatin1String("--config-locations")))
            found.append(process.section(QLatin1Char(' '), 0, 0));
    return found;
}

} // namespace

void TestEndToEnd::warm_engine_inspects_data()
{
    QTest::addColumn<bool>("real"); // else the stand-in, which logs what each process did

    QTest::newRow("stand-in yt-dlp") << false;
    QTest::newRow("real yt-dlp") << true;
}

void TestEndToEnd::warm_engine_inspects()
{
    QFETCH(bool, real);

    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("processes"));
    // Set before the window exists, so that the processes it starts inherit it. The folder is
    // declared earlier and so outlives the override.
    const EnvironmentOverride logged("FAKE_YTDLP_LOG", QFile::encodeName(log));
    std::optional<PathOverride> path;
    if (!real)
        path.emplace(fake_engine_folder());
    // Forgets the requests of earlier tests, as the count checked below must be this job's alone.
    m_server->reset_counts();

    Menu_telechargement window([] {
        return std::make_shared<engine::YtDlpEngine>(QStringLiteral("yt-dlp"), engine::YtDlpEngine::WarmUp::On);
    });
    window.show();
    // This also requires that the earlier tests left no such process behind.
    QVERIFY(waiting_engines().isEmpty()); // nothing before a sign of intent
    // Choosing a type is enough to start the process: the link has not been entered yet.
    window.combo_box->setCurrentText(QStringLiteral("Musique"));
    QTRY_COMPARE(waiting_engines().size(), 1);
    // Kept to check afterwards that this process did the inspection and that another has taken its
    // place.
    const QString warm = waiting_engines().first();

    window.input->setText(real ? m_server->url(QStringLiteral("/chaude.mpd")) : QStringLiteral("fake://ok"));
    QTest::mouseClick(window.button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->boxes.size(), 1, 120000);
    QVERIFY2(m_recorder->boxes.first().title == QStringLiteral("Succès"), qPrintable(m_recorder->boxes.first().text));
    if (real) {
        QCOMPARE(files_below(m_downloads), QStringList{QStringLiteral("chaude.mp3")});
        // One request for the whole job: the download must work from what the inspection read, as
        // fetching the manifest again would make 2.
        QCOMPARE(m_server->request_count(QStringLiteral("/chaude.mpd")), 1);
    } else {
        // The waiting process inspected, and no other did.
        const QStringList events = QString::fromUtf8(media::read(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(events.filter(QStringLiteral("inspect ")), QStringList{QStringLiteral("inspect ") + warm});
    }

    // The next one waits already; closing the window ends it.
    QTRY_COMPARE(waiting_engines().size(), 1);
    // A different process, so the first one was used up by the job and not left waiting.
    QVERIFY(waiting_engines().first() != warm);
    QVERIFY(window.close());
    // The window is still in scope, so it is close(), not the destructor, that has to end the
    // process, within 3000 ms.
    QTRY_NO_LEFTOVER_PROCESSES(3000);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
