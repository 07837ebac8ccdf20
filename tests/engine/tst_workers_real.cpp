/*
 * Runs the download workers against the real yt-dlp engine, on pages that a fixture server hands
 * out, and checks what is saved, what the user is told and what was fetched. A job's test puts
 * files and a page on m_server, gives the page's address to a worker, runs it through
 * run_on_thread, then checks the JobResult, files_below(m_downloads) and the server's request
 * counts. The server and the downloads folder are shared state inherited from JobTestCase. Where a
 * job runs twice, the counts are reset in between, so a zero speaks of the second run alone.
 */
#include "engine/ytdlp/ytdlp_engine.h"
#include "fixture_server.h"
#include "job_runner.h"
#include "job_test_case.h"
#include "media.h"
#include "probe.h"
#include "test_engines.h"
#include "test_environment.h"
#include "utils/download_musique.h"
#include "utils/download_video.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QtTest>

// QTest keeps the values of a data row by meta-type, so a list used as a column type and read back
// by QFETCH is declared here, at global scope and ahead of its first use.
Q_DECLARE_METATYPE(QList<media::Representation>)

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
    void single_webm_made_mp4_data();
    void single_webm_made_mp4();
    void failures_told_in_french_data();
    void failures_told_in_french();
    void playlist_inspection_does_not_fetch_entries();
    void same_item_asked_again_data();
    void same_item_asked_again();
    void playlist_fetches_only_what_is_missing();
    void one_title_twice_asked_again();

private:
};

namespace {

// Offered with no MP3 beside it, this stream makes a music job convert, which the row "audio,
// converted" counts on.
const media::Representation &m4a_128 = media::m4a_stream;

// A file's bytes and modification time, to tell it untouched.
QByteArray fingerprint(const QString &path)
{
    // The hash alone would miss a file fetched again with the same bytes; the time, to the
    // millisecond, gives such a rewrite away.
    return QCryptographicHash::hash(media::read(path), QCryptographicHash::Sha256).toHex() + ' '
        + QFileInfo(path).lastModified().toString(Qt::ISODateWithMs).toUtf8();
}

// Puts a file in place that no job made. It returns void because QVERIFY leaves a function by a
// bare return.
void write_file(const QString &path, const QByteArray &content)
{
    // The folder may not be there yet, as this can run before the first job has saved anything.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // setFileTime works on an open file, so it has to come before the destructor closes it.
    QVERIFY(file.setFileTime(QDateTime(QDate(2021, 5, 6), QTime(7, 8, 9)), QFileDevice::FileModificationTime));
}

} // namespace

namespace {

// A "Playlist entière" video job on the command line's engine, its trace
// lines kept out of the log.
JobResult run_playlist_video_job(const QString &url)
{
    // The second argument of the worker is false for a whole playlist and true for a single item,
    // as the !playlist of single_webm_made_mp4 shows. A new worker and a new engine are built on
    // each call, so a job asked again gets nothing from the objects of the first.
    StdoutCapture capture;
    DownloadVideoWorker worker(url, false, std::make_shared<engine::YtDlpEngine>());
    const JobResult result = run_on_thread(worker);
    capture.text();
    return result;
}

} // namespace

void TestWorkersReal::set_up_suite()
{
    media::serve_basic_media(*m_server);
    // One short video stands behind three names: the heights that a job chooses from are those the
    // page declares, not those of the file. The names must match the base_url that
    // video_takes_the_2160_format gives its streams.
    for (const char *height : {"4320", "2160", "1080"})
        m_server->add_file(QStringLiteral("/v%1.mp4").arg(QLatin1String(height)), media::video_mp4(), "video/mp4");
    m_server->add_file(QStringLiteral("/pattern.webm"), media::video_webm(), "video/webm");
}

void TestWorkersReal::video_takes_the_2160_format()
{
    // The declared rate grows with the height, from 1080000 to 4320000, so a choice by rate, like
    // one by height without the 2160 limit, would take the 4320 and fail the counts below.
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
    // More than zero, not exactly one: a download may take several requests, and their number is
    // not what is tested. The two zeros after it rule out the format above the limit and the one
    // below the best.
    QVERIFY(m_server->request_count(QStringLiteral("/v2160.mp4")) > 0);
    QCOMPARE(m_server->request_count(QStringLiteral("/v4320.mp4")), 0);
    QCOMPARE(m_server->request_count(QStringLiteral("/v1080.mp4")), 0);
}

void TestWorkersReal::video_without_mp4_is_merged()
{
    // The one picture on offer is a WebM. The M4A beside it does not count as an MP4 with a
    // picture, so the first status must announce a conversion, and the saved file must still be an
    // MP4 with both streams.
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

void TestWorkersReal::single_webm_made_mp4_data()
{
    // Decides whether the engine is given the helper's script or an empty path; the row with the
    // empty path is the one named for the command line.
    QTest::addColumn<bool>("helper");
    QTest::addColumn<bool>("playlist"); // the file as a feed's item, else linked directly

    QTest::newRow("linked, command line") << false << false;
    QTest::newRow("linked, helper") << true << false;
    QTest::newRow("a feed's item, helper") << true << true;
}

void TestWorkersReal::single_webm_made_mp4()
{
    QFETCH(bool, helper);
    QFETCH(bool, playlist);

    // The name holds a plain space while the address below writes it as %20. A linked file has no
    // other title than its address, so the saved "Mire Opus.mp4" shows that the escape was
    // decoded.
    m_server->add_file(QStringLiteral("/Mire Opus.webm"), media::muxed_webm(), "video/webm");
    const QString file = m_server->url(QStringLiteral("/Mire%20Opus.webm"));
    // Both ways lead to the same file: as a feed's item its title comes from the feed, linked
    // directly it comes from the address. That is why one expected name serves the three rows.
    const QString page = playlist
        ? media::serve_feed(*m_server, QStringLiteral("mires"), {{QStringLiteral("Mire Opus"), file}})
        : file;
    DownloadVideoWorker worker(page, !playlist,
                               std::make_shared<engine::YtDlpEngine>(QStringLiteral("yt-dlp"),
                                                                     engine::YtDlpEngine::WarmUp::Off,
                                                                     helper ? engine_helper_script() : QString()));
    StdoutCapture capture;
    const JobResult result = run_on_thread(worker);
    capture.text();

    QVERIFY2(result.success, qPrintable(result.message));
    // Exactly one file: the WebM must not stay beside the MP4 made of it.
    QCOMPARE(files_below(m_downloads), QStringList{QStringLiteral("Mire Opus.mp4")});
    QVERIFY2(result.message.endsWith(QStringLiteral("Fichier enregistré : Mire Opus.mp4")), qPrintable(result.message));
    const QString saved = QDir(m_downloads).filePath(QStringLiteral("Mire Opus.mp4"));
    // WebM does not carry AAC, so finding it here means the sound was encoded anew, while vp9
    // shows that the picture kept its codec.
    QStringList codecs;
    for (const QJsonValue &stream : probe_streams(saved))
        codecs << stream.toObject().value(QLatin1String("codec_name")).toString();
    // Sorted so that the order of the streams in the file does not matter.
    codecs.sort();
    QCOMPARE(codecs, (QStringList{"aac", "vp9"}));
}

void TestWorkersReal::failures_told_in_french_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QList<media::Representation>>("offered");
    QTest::addColumn<QString>("cause");

    // The page lists these files but the test never puts them on the server. The page itself is
    // read without trouble and the failure comes later, when the job asks for the stream.
    const media::Representation gone{"v720", "video/mp4", "avc1.64001f", 900000, 720, "retire.mp4"};
    const media::Representation gone_sound{"a320", "audio/mpeg", "mp3", 320000, 0, "retire.mp3"};
    QTest::newRow("a video asked of a page of sound alone")
        << "video" << QList<media::Representation>{m4a_128, media::mp3_320_stream}
        << "Cette page n'a que du son : choisissez « Musique ».";
    QTest::newRow("a page whose video file is gone")
        << "video" << QList<media::Representation>{gone} << "Le fichier de cette page n'est plus disponible (404)";
    QTest::newRow("a page whose sound file is gone") << "music" << QList<media::Representation>{gone_sound}
                                                     << "Le fichier de cette page n'est plus disponible (404)";
}

void TestWorkersReal::failures_told_in_french()
{
    QFETCH(QString, type);
    QFETCH(QList<media::Representation>, offered);
    QFETCH(QString, cause);

    // Static, so that the count goes on from row to row: the pages are "page-1", "page-2",
    // "page-3", and no row is served under the name of an earlier one.
    static int pages = 0;
    const QString page = media::serve_dash(*m_server, QStringLiteral("page-%1").arg(++pages), offered);
    std::unique_ptr<DownloadWorker> worker;
    const auto engine = std::make_shared<engine::YtDlpEngine>();
    if (type == QLatin1String("video"))
        worker = std::make_unique<DownloadVideoWorker>(page, true, engine);
    else
        worker = std::make_unique<DownloadAudioWorker>(page, engine);
    StdoutCapture capture;
    const JobResult result = run_on_thread(*worker);
    capture.text();

    QVERIFY(!result.success);
    // Just the start is compared, which leaves the cause free to go on after the sentence the row
    // gives.
    QVERIFY2(result.cause.startsWith(cause), qPrintable(result.cause));
    // No hint meant for yt-dlp's command line.
    QVERIFY2(!result.message.contains(QLatin1String("--list-formats")), qPrintable(result.message));
    // A failed job must leave nothing behind, not even a partial file.
    QVERIFY(files_below(m_downloads).isEmpty());
}

void TestWorkersReal::playlist_inspection_does_not_fetch_entries()
{
    // The five entries link to one and the same video, so a single count of zero further down
    // covers them together.
    QList<media::FeedItem> items;
    for (int i = 0; i < 5; ++i)
        items.append({QStringLiteral("Entrée %1").arg(i), m_server->url(QStringLiteral("/v1080.mp4"))});
    const QString feed = media::serve_feed(*m_server, QStringLiteral("cinq"), items);
    // No worker here: the engine is asked directly for what it learns of a feed before any
    // download.
    engine::YtDlpEngine real;
    const QJsonObject metadata = real.open()->inspect(feed);
    QCOMPARE(metadata.value(QStringLiteral("entries")).toArray().size(), 5);
    // The feed read once and the video not at all: the five entries were listed from the feed's
    // own text.
    QCOMPARE(m_server->request_count(QStringLiteral("/cinq.xml")), 1);
    QCOMPARE(m_server->request_count(QStringLiteral("/v1080.mp4")), 0);
}

void TestWorkersReal::same_item_asked_again_data()
{
    // Chooses the worker: the audio one when true, else the video one.
    QTest::addColumn<bool>("music");
    QTest::addColumn<QList<media::Representation>>("offered");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("beside"); // a file of the title in another format, there before; it does not count

    QTest::newRow("audio, the MP3 offered")
        << true << QList<media::Representation>{m4a_128, media::mp3_320_stream} << "deux fois.mp3"
        << "";
    QTest::newRow("audio, converted") << true << QList<media::Representation>{m4a_128} << "deux fois.mp3"
                                      << "";
    QTest::newRow("video, merged") << false << QList<media::Representation>{m4a_128, media::mp4_720_stream}
                                   << "deux fois.mp4"
                                   << "";
    // With the M4A of that title already in the folder, the job must still make its MP3 and leave
    // both files there.
    QTest::newRow("audio, its M4A there: not the job's file")
        << true << QList<media::Representation>{m4a_128} << "deux fois.mp3"
        << "deux fois.m4a";
}

void TestWorkersReal::same_item_asked_again()
{
    QFETCH(bool, music);
    QFETCH(QList<media::Representation>, offered);
    QFETCH(QString, saved);
    QFETCH(QString, beside);

    const QString page = media::serve_dash(*m_server, QStringLiteral("deux fois"), offered);
    const QDir downloads(m_downloads);
    // Before the first run, so that this run already has to decide whether the file is its own.
    if (!beside.isEmpty())
        write_file(downloads.filePath(beside), "the user's own");
    // Worker and engine are built inside the lambda, so the second run cannot lean on anything
    // that the objects of the first remembered.
    const auto run = [&] {
        StdoutCapture capture;
        std::unique_ptr<DownloadWorker> worker;
        if (music)
            worker = std::make_unique<DownloadAudioWorker>(page, std::make_shared<engine::YtDlpEngine>());
        else
            worker = std::make_unique<DownloadVideoWorker>(page, true, std::make_shared<engine::YtDlpEngine>());
        const JobResult result = run_on_thread(*worker);
        capture.text();
        return result;
    };
    JobResult result = run();
    QVERIFY2(result.success, qPrintable(result.message));
    QCOMPARE(result.message, QStringLiteral("Téléchargement réussi !\nFichier enregistré : ") + saved);
    const QString file = downloads.filePath(saved);
    // Taken between the two runs; comparing it after the second shows that the file was not
    // written again, even with equal bytes.
    const QByteArray first = fingerprint(file);

    // Asked again: found at once, nothing of it fetched, the file as it was.
    m_server->reset_counts();
    result = run();
    QVERIFY2(result.success, qPrintable(result.message));
    QCOMPARE(result.message, QStringLiteral("Déjà enregistré : ") + saved);
    // The streams alone are counted. Whether the page is read again is left open.
    for (const media::Representation &stream : offered)
        QCOMPARE(m_server->request_count(QLatin1Char('/') + stream.base_url), 0);
    QCOMPARE(fingerprint(file), first);
    QStringList expected{saved};
    if (!beside.isEmpty())
        expected << beside;
    // The other format is appended last but may sort first: "deux fois.m4a" comes before "deux
    // fois.mp3", as "4" sorts before "p".
    expected.sort();
    QCOMPARE(files_below(m_downloads), expected);
}

void TestWorkersReal::playlist_fetches_only_what_is_missing()
{
    // Of three items, the first's name is held by a file of the user's: a
    // title that yt-dlp names with its own wide characters for ":" and "/".
    for (const char *name : {"/un.mp4", "/deux.mp4", "/trois.mp4"})
        m_server->add_file(QString::fromLatin1(name), media::video_mp4(), "video/mp4");
    const QString feed
        = media::serve_feed(*m_server, QStringLiteral("trois"),
                            {{QStringLiteral("Premier : un/1"), m_server->url(QStringLiteral("/un.mp4"))},
                             {QStringLiteral("Second"), m_server->url(QStringLiteral("/deux.mp4"))},
                             {QStringLiteral("Troisième"), m_server->url(QStringLiteral("/trois.mp4"))}});
    const QDir downloads(m_downloads);
    const QString users = downloads.filePath(QStringLiteral("Premier \uFF1A un\u29F81.mp4"));
    const QString first = QStringLiteral("Premier \uFF1A un\u29F81 (2).mp4");
    // Must come before the first run: the clash of names is what makes the job save its own file
    // with " (2)".
    write_file(users, "the user's own first");
    const QByteArray before = fingerprint(users);
    const auto run = [&] { return run_playlist_video_job(feed); };

    // The user's file is not the item's: the item is saved beside it.
    JobResult result = run();
    QVERIFY2(result.success, qPrintable(result.message));
    QCOMPARE(result.message,
             QStringLiteral("Téléchargement réussi !\nUn autre fichier portait déjà ce nom : "
                            "celui-ci est enregistré sous %1\nFichier enregistré : Second.mp4\n"
                            "Fichier enregistré : Troisième.mp4")
                 .arg(first));
    // Shows that the item was really fetched, not taken as present because of the file that held
    // its name.
    QVERIFY(m_server->request_count(QStringLiteral("/un.mp4")) > 0);
    QCOMPARE(fingerprint(users), before);

    // One of them deleted: asked again, only that one is fetched.
    QVERIFY(QFile::remove(downloads.filePath(QStringLiteral("Second.mp4"))));
    // After the deletion and just before the second run, so that the fetches of the first do not
    // count.
    m_server->reset_counts();
    result = run();
    QVERIFY2(result.success, qPrintable(result.message));
    // The file saved now is told first, then those already there in playlist order. The first item
    // is recognised under its " (2)" name, not as the user's file.
    QCOMPARE(result.message,
             QStringLiteral("Téléchargement réussi !\nFichier enregistré : Second.mp4\nLe fichier "
                            "existait déjà : %1\nLe fichier existait déjà : %2")
                 .arg(first, QStringLiteral("Troisième.mp4")));
    QCOMPARE(m_server->request_count(QStringLiteral("/un.mp4")), 0);
    QVERIFY(m_server->request_count(QStringLiteral("/deux.mp4")) > 0);
    QCOMPARE(m_server->request_count(QStringLiteral("/trois.mp4")), 0);
    QCOMPARE(fingerprint(users), before);
    // The item fetched is told by its place in the playlist, and its title.
    const QString statuses = result.statuses.join(QLatin1Char('\n'));
    // On the list, contains() wants a whole status equal to the text. The two checks after it
    // search the joined text instead, so they catch items 1 and 3 whatever title follows the
    // number.
    QVERIFY2(result.statuses.contains(QStringLiteral("Élément 2 sur 3 : Second")), qPrintable(statuses));
    QVERIFY2(!statuses.contains(QStringLiteral("Élément 1 sur")), qPrintable(statuses));
    QVERIFY2(!statuses.contains(QStringLiteral("Élément 3 sur")), qPrintable(statuses));
}

void TestWorkersReal::one_title_twice_asked_again()
{
    // A feed's record names no item's id: asked again, each item is found
    // by the name the first job gave it, the second Intro as "Intro (2)".
    for (const char *name : {"/intro-a.mp4", "/intro-b.mp4", "/fin.mp4"})
        m_server->add_file(QString::fromLatin1(name), media::video_mp4(), "video/mp4");
    // The two items called Intro link to different files: they are two items, and neither may be
    // dropped as a copy of the other.
    const QString feed = media::serve_feed(*m_server, QStringLiteral("intros"),
                                           {{QStringLiteral("Intro"), m_server->url(QStringLiteral("/intro-a.mp4"))},
                                            {QStringLiteral("Intro"), m_server->url(QStringLiteral("/intro-b.mp4"))},
                                            {QStringLiteral("Fin"), m_server->url(QStringLiteral("/fin.mp4"))}});
    const QDir downloads(m_downloads);
    const auto run = [&] { return run_playlist_video_job(feed); };
    JobResult result = run();
    QVERIFY2(result.success, qPrintable(result.message));
    // In order of name, not of the feed: "Intro (2).mp4" comes before "Intro.mp4" because a space
    // sorts before a dot.
    QCOMPARE(files_below(m_downloads), (QStringList{"Fin.mp4", "Intro (2).mp4", "Intro.mp4"}));

    m_server->reset_counts();
    result = run();
    QVERIFY2(result.success, qPrintable(result.message));
    // Here the order is the feed's again. With nothing new to fetch the opening line differs too:
    // it does not speak of a successful download.
    QCOMPARE(result.message,
             QStringLiteral("Déjà enregistré : rien de nouveau à télécharger.\nLe fichier existait déjà : "
                            "Intro.mp4\nLe fichier existait déjà : Intro (2).mp4\nLe fichier existait déjà : "
                            "Fin.mp4"));
    for (const char *name : {"/intro-a.mp4", "/intro-b.mp4", "/fin.mp4"})
        QCOMPARE(m_server->request_count(QString::fromLatin1(name)), 0);
    // Still three files: the second run must not add an "Intro (3).mp4".
    QCOMPARE(files_below(m_downloads).size(), 3);
}

// Starts a QCoreApplication, so the tests need no display. The .moc is included after it because a
// class with Q_OBJECT is declared in this .cpp.
QTEST_GUILESS_MAIN(TestWorkersReal)
#include "tst_workers_real.moc"
