#include "job_test_case.h"
#include "engine/ytdlp/ytdlp_engine.h"
#include "fixture_server.h"
#include "job_runner.h"
#include "media.h"
#include "probe.h"
#include "test_environment.h"
#include "utils/download_musique.h"
#include "utils/download_video.h"

#include <QDir>
#include <QJsonArray>
#include <QtTest>

// The workers' choices on the real engine: the formats a video job takes,
// and a merge when no MP4 is offered. The course of each kind of job, through
// the helper and the command line, is tst_engine_helper's job table.
class TestWorkersReal : public JobTestCase
{
    Q_OBJECT

public:
    TestWorkersReal() : JobTestCase(Pages::Served) {}

protected:
    void set_up_suite() override;

private slots:
    void video_takes_the_2160_format();
    void video_without_mp4_is_merged();
    void playlist_inspection_does_not_fetch_entries();

private:
};

namespace {

const media::Representation &m4a_128 = media::m4a_stream;

} // namespace

void TestWorkersReal::set_up_suite()
{
    media::serve_basic_media(*m_server);
    for (const char *height : {"4320", "2160", "1080"})
        m_server->add_file(QStringLiteral("/v%1.mp4").arg(QLatin1String(height)), media::video_mp4(), "video/mp4");
    m_server->add_file(QStringLiteral("/pattern.webm"), media::video_webm(), "video/webm");
}

void TestWorkersReal::video_takes_the_2160_format()
{
    QList<media::Representation> offered{m4a_128};
    for (int height : {4320, 2160, 1080})
        offered << media::Representation{
            QStringLiteral("v%1").arg(height),    "video/mp4", "avc1.64001f", height * 1000, height,
            QStringLiteral("v%1.mp4").arg(height)};
    StdoutCapture capture;
    DownloadVideoWorker worker(media::serve_dash(*m_server, QStringLiteral("clip"), offered), true,
                               std::make_shared<engine::YtDlpEngine>());
    const JobResult result = run_on_thread(worker);
    capture.text();

    QVERIFY2(result.success, qPrintable(result.message));
    QCOMPARE(result.statuses.value(0), QStringLiteral("Téléchargement sans conversion en cours."));
    QCOMPARE(result.statuses.count(QStringLiteral("Fusion audio/vidéo en cours...")), 2);
    QCOMPARE(files_below(m_downloads), QStringList{QStringLiteral("clip.mp4")});
    QCOMPARE(stream_summary(QDir(m_downloads).filePath(QStringLiteral("clip.mp4"))), QStringLiteral("audio=1 video=1"));
    QVERIFY(m_server->request_count(QStringLiteral("/v2160.mp4")) > 0);
    QCOMPARE(m_server->request_count(QStringLiteral("/v4320.mp4")), 0);
    QCOMPARE(m_server->request_count(QStringLiteral("/v1080.mp4")), 0);
}

void TestWorkersReal::video_without_mp4_is_merged()
{
    const media::Representation webm{"vp9", "video/webm", "vp9", 300000, 120, "pattern.webm"};
    StdoutCapture capture;
    DownloadVideoWorker worker(media::serve_dash(*m_server, QStringLiteral("webm only"), {m4a_128, webm}), false,
                               std::make_shared<engine::YtDlpEngine>());
    const JobResult result = run_on_thread(worker);
    capture.text();

    QVERIFY2(result.success, qPrintable(result.message));
    QCOMPARE(result.statuses.value(0), QStringLiteral("Pas de MP4 disponible, téléchargement et conversion requise."));
    QCOMPARE(files_below(m_downloads), QStringList{QStringLiteral("webm only.mp4")});
    QCOMPARE(stream_summary(QDir(m_downloads).filePath(QStringLiteral("webm only.mp4"))),
             QStringLiteral("audio=1 video=1"));
}

void TestWorkersReal::playlist_inspection_does_not_fetch_entries()
{
    QList<media::FeedItem> items;
    for (int i = 0; i < 5; ++i)
        items.append({QStringLiteral("Entrée %1").arg(i), m_server->url(QStringLiteral("/v1080.mp4"))});
    const QString feed = media::serve_feed(*m_server, QStringLiteral("cinq"), items);
    engine::YtDlpEngine real;
    const QJsonObject metadata = real.open()->inspect(feed);
    QCOMPARE(metadata.value(QStringLiteral("entries")).toArray().size(), 5);
    QCOMPARE(m_server->request_count(QStringLiteral("/cinq.xml")), 1);
    QCOMPARE(m_server->request_count(QStringLiteral("/v1080.mp4")), 0);
}

QTEST_GUILESS_MAIN(TestWorkersReal)
#include "tst_workers_real.moc"
