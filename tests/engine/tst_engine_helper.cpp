/*
 * Runs whole audio and video jobs against a local server and checks the files saved, the messages
 * shown and the processes alive along the way. Most tests serve a page, build an engine with or
 * without the helper script, run a worker on its own thread and then inspect the JobResult.
 * Lambdas connected directly to update_status look at the job, or stop it, while it runs. Two
 * tests put a script of their own named yt-dlp first in line through PathOverride, to control how
 * the engine is found and started. After each test, cleanup() checks that no process outlives its
 * job.
 */
#include "engine/ytdlp/ytdlp_engine.h"
#include "engine/ytdlp/ytdlp_version.h"
#include "fixture_server.h"
#include "job_runner.h"
#include "job_test_case.h"
#include "log_capture.h"
#include "media.h"
#include "probe.h"
#include "test_engines.h"
#include "test_environment.h"
#include "test_processes.h"
#include "utils/download_musique.h"
#include "utils/download_video.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// Jobs through our Python helper, which runs a job's inspection and its
// download in one yt-dlp process, on the real engine; and the fall-back to
// yt-dlp's command line when the helper cannot serve.
class TestEngineHelper : public JobTestCase
{
    Q_OBJECT

public:
    TestEngineHelper() : JobTestCase(Pages::Served) {}

protected:
    void set_up_suite() override;

private slots:
    void cleanup();
    void jobs_data();
    void jobs();
    void engine_error();
    void forged_marks_data();
    void forged_marks();
    void stop_during_conversion();
    void without_the_module_the_command_line_serves();
    void version_from_the_helper_data();
    void version_from_the_helper();

private:
    std::shared_ptr<engine::YtDlpEngine> helper_engine(bool warm) const;
};

// Files served to the whole suite; /long.m4a is the one stop_during_conversion() needs.
void TestEngineHelper::set_up_suite()
{
    media::serve_basic_media(*m_server);
    m_server->add_file(QStringLiteral("/long.m4a"), media::long_m4a(), "audio/mp4");
}

// Qt Test calls this after each data row as well as after each plain test, so a process left over
// is reported against the row that started it.
void TestEngineHelper::cleanup()
{
    QTRY_NO_LEFTOVER_PROCESSES(3000);
}

// The program is given by its bare name, so a test can substitute its own yt-dlp by changing the
// path before the job runs.
std::shared_ptr<engine::YtDlpEngine> TestEngineHelper::helper_engine(bool warm) const
{
    return std::make_shared<engine::YtDlpEngine>(
        QStringLiteral("yt-dlp"), warm ? engine::YtDlpEngine::WarmUp::On : engine::YtDlpEngine::WarmUp::Off,
        engine_helper_script());
}

namespace {

// What a job row downloads.
enum class Page {
    Direct, // music with a ready MP3
    Conversion, // music from M4A only
    Merge, // one video, its sound apart
    Playlist, // a feed of two videos
};

} // namespace

// Needed by addColumn and QFETCH to carry a Page; it has to stand at file scope, outside any
// namespace, and before jobs_data().
Q_DECLARE_METATYPE(Page)

void TestEngineHelper::jobs_data()
{
    QTest::addColumn<Page>("kind");
    QTest::addColumn<bool>("helper"); // else yt-dlp's command line alone
    QTest::addColumn<bool>("warm");
    QTest::addColumn<QStringList>("files");

    // Two engines, two starts and four pages make sixteen rows, each with a distinct name such as
    // "audio, direct, helper, cold".
    for (const bool helper : {true, false})
        for (const bool warm : {false, true}) {
            const QByteArray tag = QByteArray(helper ? ", helper" : ", command line") + (warm ? ", warm" : ", cold");
            QTest::addRow("audio, direct%s", tag.constData())
                << Page::Direct << helper << warm << QStringList{"direct.mp3"};
            QTest::addRow("audio, conversion%s", tag.constData())
                << Page::Conversion << helper << warm << QStringList{"convert.mp3"};
            QTest::addRow("video, merge%s", tag.constData())
                << Page::Merge << helper << warm << QStringList{"merge.mp4"};
            // The order matters: the files are compared as a list, and the success message must
            // name them in this order too.
            QTest::addRow("playlist%s", tag.constData())
                << Page::Playlist << helper << warm << QStringList{"Premier épisode.mp4", "Second.mp4"};
        }
}

// Runs one job per row and expects the same files and messages from the helper and from the
// command line, started ahead or not. Only the check on the process's name depends on which of the
// two served.
void TestEngineHelper::jobs()
{
    QFETCH(Page, kind);
    QFETCH(bool, helper);
    QFETCH(bool, warm);
    QFETCH(QStringList, files);

    QString page;
    switch (kind) {
    case Page::Direct:
        // An MP3 and an M4A are both offered, so the later request counts can show which one was
        // chosen.
        page = media::serve_dash(*m_server, QStringLiteral("direct"), {media::m4a_stream, media::mp3_320_stream});
        break;
    case Page::Conversion:
        page = media::serve_dash(*m_server, QStringLiteral("convert"), {media::m4a_stream});
        break;
    case Page::Merge:
        page = media::serve_dash(*m_server, QStringLiteral("merge"), {media::m4a_stream, media::mp4_720_stream});
        break;
    case Page::Playlist:
        // Both items point to the same video; the saved names can therefore only come from the
        // titles.
        page = media::serve_feed(*m_server, QStringLiteral("liste"),
                                 {{QStringLiteral("Premier épisode"), m_server->url(QStringLiteral("/pattern.mp4"))},
                                  {QStringLiteral("Second"), m_server->url(QStringLiteral("/pattern.mp4"))}});
        break;
    }

    const auto engine = std::make_shared<engine::YtDlpEngine>(
        QStringLiteral("yt-dlp"), warm ? engine::YtDlpEngine::WarmUp::On : engine::YtDlpEngine::WarmUp::Off,
        helper ? engine_helper_script() : QString());
    // Called in cold rows too, so that warm and cold rows differ only in the WarmUp value given to
    // the engine.
    engine->warm_up();
    std::unique_ptr<DownloadWorker> worker;
    StdoutCapture capture;
    if (kind == Page::Direct || kind == Page::Conversion)
        worker = std::make_unique<DownloadAudioWorker>(page, engine);
    else
        worker = std::make_unique<DownloadVideoWorker>(page, kind == Page::Merge, engine);
    // Between the inspection and the download the job has one process: the
    // helper, or the download's yt-dlp waiting for its options. What those
    // run in turn (the helper asks FFmpeg ahead) is not counted.
    QStringList between;
    // The direct connection runs the lambda in the thread that emits, during the emission, so the
    // processes are listed at that very point of the job. A queued call would list them later.
    // Only the first list that is not empty is kept.
    QObject::connect(
        worker.get(), &DownloadWorker::update_status, worker.get(),
        [&](const QString &) {
            if (between.isEmpty())
                between = job_processes();
        },
        Qt::DirectConnection);
    // The engine was created and warmed up in the test's thread but serves a worker on another,
    // hence the hand-over.
    const JobResult result = run_on_thread(*worker, 120000, [&](QThread &thread) { engine->move_to_thread(&thread); });
    capture.text();

    QVERIFY2(result.success, qPrintable(result.message));
    // One line for the success, then one for each file: the playlist rows expect three lines in
    // all.
    QString saved_text = QStringLiteral("Téléchargement réussi !");
    for (const QString &file : files)
        saved_text += QStringLiteral("\nFichier enregistré : ") + file;
    QCOMPARE(result.message, saved_text);
    QVERIFY2(between.size() == 1, qPrintable(between.join(QLatin1Char('\n'))));
    // An equality, so it checks both ways: helper rows must show the helper's script, and command
    // line rows must not.
    QVERIFY2(between.first().contains(QLatin1String("ytdlp_helper.py")) == helper, qPrintable(between.first()));
    QVERIFY(!result.progress.isEmpty());
    QCOMPARE(result.progress.last(), 100);
    QCOMPARE(files_below(m_downloads), files);
    const QString first = QDir(m_downloads).filePath(files.first());
    switch (kind) {
    case Page::Direct:
        // The MP3 offered, as it was served; the M4A never fetched.
        QCOMPARE(result.statuses.value(0), QStringLiteral("Téléchargement sans conversion en cour."));
        QVERIFY(media::read(first) == media::read(media::mp3_320()));
        QCOMPARE(m_server->request_count(QStringLiteral("/sine.m4a")), 0);
        QCOMPARE(m_server->request_count(QStringLiteral("/sine-320.mp3")), 1);
        break;
    case Page::Conversion:
        QCOMPARE(result.statuses.value(0),
                 QStringLiteral("Pas de MP3 disponible, telechargement et conversion requise."));
        QVERIFY(result.statuses.contains(QStringLiteral("Conversion en cours...")));
        // The measured rate may stray by less than 8 kb/s: 313 passes, 312 does not.
        QVERIFY2(qAbs(audio_kbps(first) - 320.0) < 8.0, qPrintable(QString::number(audio_kbps(first))));
        break;
    case Page::Merge:
        QCOMPARE(stream_summary(first), QStringLiteral("audio=1 video=1"));
        break;
    case Page::Playlist:
        break;
    }
    // The page is read once: the download took the inspection's record.
    QCOMPARE(m_server->request_count(QUrl(page).path()), 1);
    QVERIFY(QDir::temp().entryList({QStringLiteral("telechargeur-*")}).isEmpty()); // nothing left behind
}

// A page that does not exist must fail with yt-dlp's own error, passed on behind the French
// prefix. No status may have been emitted by then, as the job fails before any download or
// conversion is announced.
void TestEngineHelper::engine_error()
{
    DownloadAudioWorker worker(m_server->url(QStringLiteral("/absent.mpd")), helper_engine(false));
    const JobResult result = run_on_thread(worker);
    QVERIFY(!result.success);
    QVERIFY2(result.message.startsWith(QStringLiteral("Erreur de téléchargement : ERROR: ")),
             qPrintable(result.message));
    QVERIFY2(result.message.contains(QLatin1String("HTTP Error 404")), qPrintable(result.message));
    QVERIFY(result.statuses.isEmpty());
}

void TestEngineHelper::forged_marks_data()
{
    QTest::addColumn<QString>("forged"); // the line a page's text poses as
    QTest::addColumn<bool>("in_guid"); // else in the enclosure's file name

    // Two marks in two places make four rows.
    for (const bool guid : {true, false}) {
        const char *where = guid ? "guid" : "file name";
        QTest::addRow("end of the request, %s", where) << "telechargeur-step-end 0" << guid;
        QTest::addRow("item under way, %s", where) << "telechargeur-item 1" << guid;
    }
}

// Text under the page's control must not be mistaken for the marks the job follows. If a forged
// mark were believed, the failure could be pinned on the wrong item or the request taken for
// finished too early.
void TestEngineHelper::forged_marks()
{
    QFETCH(QString, forged);
    QFETCH(bool, in_guid);

    // The second item's id holds the mark on a line of its own, and its
    // file is missing: it fails, the third is saved all the same.
    const QString pattern = m_server->url(QStringLiteral("/pattern.mp4"));
    media::FeedItem second{QStringLiteral("Beta"), m_server->url(QStringLiteral("/absent.mp4"))};
    // Gives the id "beta\ntelechargeur-item 1\nfin", or the path
    // /beta%0Atelechargeur-item%201%0Afin.mp4, where %0A is an encoded line feed. Either way the
    // mark is alone on its line once the text is printed as it stands.
    if (in_guid)
        second.guid = QStringLiteral("beta\n") + forged + QStringLiteral("\nfin");
    else
        second.url = m_server->url(QStringLiteral("/beta%0A") + QString::fromLatin1(QUrl::toPercentEncoding(forged))
                                   + QStringLiteral("%0Afin.mp4"));
    const QString page = media::serve_feed(*m_server, QStringLiteral("marques"),
                                           {{QStringLiteral("Alpha"), pattern, QStringLiteral("alpha")},
                                            second,
                                            {QStringLiteral("Gamma"), pattern, QStringLiteral("gamma")}});
    DownloadVideoWorker worker(page, false, helper_engine(false));
    StdoutCapture quiet;
    const JobResult result = run_on_thread(worker, 120000);
    quiet.text();

    // One missing item makes the whole job a failure, even though the other two are saved.
    QVERIFY2(!result.success, qPrintable(result.message));
    QCOMPARE(files_below(m_downloads), (QStringList{"Alpha.mp4", "Gamma.mp4"}));
    // Beta is the one said not saved; Alpha, saved, is not blamed.
    const QString missing = result.message.section(QStringLiteral("Non enregistré"), 1)
                                .section(QStringLiteral("Fichier enregistré"), 0, 0);
    // `missing` is what follows « Non enregistré », up to the next « Fichier enregistré » if there
    // is one. Without that heading it is empty and this check fails, so the one on Alpha cannot
    // pass for lack of text.
    QVERIFY2(missing.contains(QStringLiteral("Beta")), qPrintable(result.message));
    QVERIFY2(!missing.contains(QStringLiteral("Alpha")), qPrintable(result.message));
}

void TestEngineHelper::stop_during_conversion()
{
    // Only an M4A is offered, so an MP3 has to be converted, and its length leaves time to stop
    // the job midway.
    const QString page = media::serve_dash(*m_server, QStringLiteral("longue"),
                                           {{"a32", "audio/mp4", "mp4a.40.2", 32000, 0, "long.m4a"}});
    const std::shared_ptr<engine::YtDlpEngine> engine = helper_engine(false);
    DownloadAudioWorker worker(page, engine);
    bool stopped = false;
    QObject::connect(
        &worker, &DownloadWorker::update_status, &worker,
        [&](const QString &text) {
            // The stop is asked for from inside the signal, in the job's own thread, as soon as
            // the conversion is announced. The flag keeps it to a single request.
            if (text == QStringLiteral("Conversion en cours...") && !stopped) {
                stopped = true;
                engine->request_stop();
            }
        },
        Qt::DirectConnection);
    const JobResult result = run_on_thread(worker);
    // Proves that the conversion was reached; a job that failed earlier would leave the flag
    // false.
    QVERIFY(stopped);
    // Stopped, not converted to the end (how soon: bench_stops).
    QVERIFY(!result.success);
    QCOMPARE(result.message, QStringLiteral("Erreur de téléchargement : Téléchargement interrompu."));
}

void TestEngineHelper::without_the_module_the_command_line_serves()
{
    // A yt-dlp whose interpreter, as the helper would run it, finds no
    // yt_dlp module: the helper says so and the command line does the job.
    QTemporaryDir folder;
    const QString script = folder.filePath(QStringLiteral("yt-dlp"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // With -S Python skips its site module, so dist-packages is not on the module path. The script
    // adds the folder itself and works when run, but the same interpreter started on another
    // script finds no yt_dlp.
    file.write("#!/usr/bin/python3 -S\n"
               "import sys\n"
               "sys.path.append('/usr/lib/python3/dist-packages')\n"
               "from yt_dlp import main\n"
               "main()\n");
    file.close();
    // A file created this way is not executable, and it must be for the path lookup to find it and
    // for it to run.
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    // Declared after `folder`, so it is destroyed first, while the directory still exists.
    const PathOverride path(folder.path());

    DownloadAudioWorker worker(
        media::serve_dash(*m_server, QStringLiteral("repli"), {media::m4a_stream, media::mp3_320_stream}),
        helper_engine(false));
    QStringList between;
    // Overwritten at each status, so the checks below see the processes of the last one.
    QObject::connect(
        &worker, &DownloadWorker::update_status, &worker, [&](const QString &) { between = job_processes(); },
        Qt::DirectConnection);
    const JobResult result = run_on_thread(worker);
    QVERIFY2(result.success, qPrintable(result.message));
    // The command line's own course: the download's yt-dlp waits for its options.
    QCOMPARE(between.size(), 1);
    // This option belongs to the command line's yt-dlp; its presence shows that the helper did not
    // do the job.
    QVERIFY2(between.first().contains(QLatin1String("--config-locations")), qPrintable(between.first()));
    QCOMPARE(files_below(m_downloads), QStringList{QStringLiteral("repli.mp3")});
}

void TestEngineHelper::version_from_the_helper_data()
{
    QTest::addColumn<bool>("warm");
    QTest::newRow("started ahead") << true;
    QTest::newRow("started by the job") << false;
}

void TestEngineHelper::version_from_the_helper()
{
    QFETCH(bool, warm);
    // The system's yt-dlp behind a script that notes every start of it.
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("starts.log"));
    const QString script = folder.filePath(QStringLiteral("yt-dlp"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // __name__ tells how the script was entered: "__main__" when run as a program, another name
    // when loaded by the helper. In the second case main() is not called, and only the line in the
    // log and the import take place.
    file.write("#!/usr/bin/python3\n"
               "import sys\n"
               "with open('"
               + log.toUtf8()
               + "', 'a') as log:\n"
                 "    log.write(__name__ + ' ' + ' '.join(sys.argv[1:]) + '\\n')\n"
                 "from yt_dlp import main\n"
                 "if __name__ == '__main__':\n"
                 "    main()\n");
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    const PathOverride path(folder.path());
    // A version remembered from an earlier test would hide how this one is obtained. The guard
    // forgets again at the end, even when a failed check returns early, so that later tests do not
    // inherit this script's version.
    engine::forget_known_versions();
    const auto forget = qScopeGuard([] { engine::forget_known_versions(); });

    // Set up before the engine, so that lines logged during the warm-up are captured too.
    const LogCapture said;
    const std::shared_ptr<engine::YtDlpEngine> engine = helper_engine(warm);
    engine->warm_up();
    DownloadAudioWorker worker(
        media::serve_dash(*m_server, QStringLiteral("version"), {media::m4a_stream, media::mp3_320_stream}), engine);
    const JobResult result = run_on_thread(worker, 120000, [&](QThread &thread) { engine->move_to_thread(&thread); });
    // The comparison below is exact: a second start would add a line, and a start as a program
    // would put __main__ at its head.
    QVERIFY2(result.success, qPrintable(result.message));
    // Loaded once, by the helper; never started to say its version.
    QCOMPARE(QString::fromUtf8(media::read(log)),
             QStringLiteral("__telechargeur_helper__ ") + script + QLatin1Char('\n'));
    // Expects a version of four, two and two digits, with an optional tail of digits and dots,
    // then the script's path in brackets. The path is escaped since its dots would otherwise match
    // any character.
    const QRegularExpression version_line(QStringLiteral("^yt-dlp \\d{4}\\.\\d{2}\\.\\d{2}[.\\d]* \\(")
                                          + QRegularExpression::escape(script) + QStringLiteral("\\)$"));
    QVERIFY2(!said.lines().filter(version_line).isEmpty(), qPrintable(said.lines().join(QLatin1Char('\n'))));
}

// Uses a QCoreApplication, so no display is needed. The .moc include after it is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestEngineHelper)
#include "tst_engine_helper.moc"
