/*
 * Runs whole download jobs against a local fixture server and checks what they leave in the
 * download folder. A typical test builds a page with serve(), passes its URL to run_job(), then
 * compares the JobResult, the files saved and, for those that carry tags, what ffprobe reports. Qt
 * Test calls each slot ending in _data first, then runs its partner once per row, with QFETCH
 * reading the columns by name. The tests share the server, the download folder and the page
 * counter, so a test that spoils a stream must restore it before its first assertion can return.
 */
#include "engine/ytdlp/ytdlp_engine.h"
#include "fixture_server.h"
#include "job_runner.h"
#include "job_test_case.h"
#include "media.h"
#include "probe.h"
#include "recorded_page.h"
#include "test_engines.h"
#include "test_environment.h"
#include "utils/download_musique.h"
#include "utils/download_video.h"

#include <QDir>
#include <QJsonArray>
#include <QtTest>

using recorded::Layout;
using recorded::Thumbnails;

// QTest::addColumn and QFETCH carry values in a QVariant, which needs the enum known as a
// metatype. The macro has to stand at global scope, before the first use of the type in a column.
Q_DECLARE_METATYPE(recorded::Thumbnails)

// What a saved file tells a player: its tags, chapters and cover, as
// ffprobe reads them, on pages laid out as YouTube's.
class TestTags : public JobTestCase
{
    Q_OBJECT

public:
    TestTags() : JobTestCase(Pages::Recorded) {}

private slots:
    void music_tagged_data();
    void music_tagged();
    void video_tagged_data();
    void video_tagged();
    void thumbnail_that_fails_data();
    void thumbnail_that_fails();
    void failed_job_leaves_no_thumbnail_data();
    void failed_job_leaves_no_thumbnail();
    void ready_mp3_saved_as_served();
    void record_of_megabytes_data();
    void record_of_megabytes();
    void cut_transfer_is_a_failure_data();
    void cut_transfer_is_a_failure();
    void feed_item_tagged_with_its_page();

private:
    // Publishes one page on the fixture server and returns the URL a job is given. That same URL
    // is later expected in the comment tag.
    QString serve(const QString &title, Layout layout, const recorded::Details &details);
    JobResult run_job(bool music, const QString &url);

    // Pages served so far by this object. serve() raises it for each page, so ids run tags1, tags2
    // and so on without repeating between rows or tests.
    int m_pages = 0;
};

namespace {

// Tags of the file as a whole, not those of a stream or chapter. A missing level turns into an
// empty object, so callers see empty strings instead of an error when a file has no tags.
QJsonObject tags_of(const QJsonObject &probed)
{
    return probed.value(QStringLiteral("format")).toObject().value(QStringLiteral("tags")).toObject();
}

// The embedded picture, or nothing.
QJsonObject cover_of(const QJsonObject &probed)
{
    // ffprobe lists a cover as one more video stream, told apart from real video by its
    // attached_pic disposition being 1. The first match wins, and an empty object means there is
    // none, which thumbnail_that_fails relies on.
    for (const QJsonValue &value : probed.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject stream = value.toObject();
        if (stream.value(QStringLiteral("disposition")).toObject().value(QStringLiteral("attached_pic")).toInt() == 1)
            return stream;
    }
    return {};
}

// What FFmpeg copies from an M4A or a WebM, or writes of itself.
const QStringList &container_tags()
{
    static const QStringList tags{QStringLiteral("major_brand"),       QStringLiteral("minor_version"),
                                  QStringLiteral("compatible_brands"), QStringLiteral("encoder"),
                                  QStringLiteral("handler_name"),      QStringLiteral("vendor_id")};
    return tags;
}

// Major version of the ID3v2 tag at the head of the file, or 0 when there is no complete header.
// The header is ten bytes: "ID3", then the major version at index 3, so a file starting with 49 44
// 33 03 gives 3, for ID3v2.3.
int id3v2_version(const QString &file)
{
    const QByteArray head = media::read(file).left(10);
    return head.startsWith("ID3") && head.size() == 10 ? head.at(3) : 0;
}

// Used both as input in video_tagged_data and as the expected result in video_tagged. The second
// chapter starts where the first ends, at 1.0, so neither a gap nor an overlap has to be filled.
const QJsonArray two_chapters{
    QJsonObject{
        {QStringLiteral("start_time"), 0.0}, {QStringLiteral("end_time"), 1.0}, {QStringLiteral("title"), "Intro"}},
    QJsonObject{
        {QStringLiteral("start_time"), 1.0}, {QStringLiteral("end_time"), 2.0}, {QStringLiteral("title"), "Fin"}}};

} // namespace

QString TestTags::serve(const QString &title, Layout layout, const recorded::Details &details)
{
    // The counter goes up before it is used, so the first page is tags1. thumbnail_that_fails
    // counts on exactly one increment per call.
    return recorded::serve_page(*m_server, QStringLiteral("tags%1").arg(++m_pages), title, layout, details);
}

JobResult TestTags::run_job(bool music, const QString &url)
{
    // Each job gets an engine of its own, so no engine state passes from one job to the next. The
    // worker is a local object, and run_on_thread must be done with it by the time it hands back
    // the result.
    const auto engine = std::make_shared<engine::YtDlpEngine>();
    StdoutCapture quiet; // the video worker's trace lines
    if (music) {
        DownloadAudioWorker worker(url, engine);
        return run_on_thread(worker);
    }
    DownloadVideoWorker worker(url, true, engine);
    return run_on_thread(worker);
}

void TestTags::music_tagged_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QJsonObject>("tags"); // the ones expected, beyond the page URL; absent ones must be absent

    // The file is named after the page's title, while the title tag prefers the track. Characters
    // a file name can't hold become lookalikes: "/" turns into "⧸" and "|" into "｜". Only the year
    // of the upload date is kept, 19920815 giving 1992.
    QTest::newRow("music fields") << "AC/DC | Highway to Hell (Live)"
                                  << QJsonObject{{"track", "Highway to Hell"},
                                                 {"artist", "AC/DC"},
                                                 {"album", "Live '92"},
                                                 {"upload_date", "19920815"}}
                                  << QStringLiteral("AC⧸DC ｜ Highway to Hell (Live).mp3")
                                  << QJsonObject{{"title", "Highway to Hell"},
                                                 {"artist", "AC/DC"},
                                                 {"album", "Live '92"},
                                                 {"date", "1992"}};
    // The row names no channel, so the expected artist is the one the served page carries by
    // default.
    QTest::newRow("no music fields: the title and the channel")
        << "Concert du soir" << QJsonObject{{"upload_date", "20240102"}} << QStringLiteral("Concert du soir.mp3")
        << QJsonObject{{"title", "Concert du soir"}, {"artist", QStringLiteral("Chaîne de test")}, {"date", "2024"}};
    // An explicit null takes away the page's default channel, which leaves the uploader as the
    // next choice for the artist. With no upload date in the fields, no date tag is expected.
    QTest::newRow("the uploader when there is no channel")
        << "Sans chaîne" << QJsonObject{{"channel", QJsonValue::Null}, {"uploader", "Quelqu'un"}}
        << QStringLiteral("Sans chaîne.mp3")
        << QJsonObject{{"title", QStringLiteral("Sans chaîne")}, {"artist", QStringLiteral("Quelqu'un")}};
    QTest::newRow("nothing to say: nothing made up") << "Rien" << QJsonObject{{"channel", QJsonValue::Null}}
                                                     << QStringLiteral("Rien.mp3") << QJsonObject{{"title", "Rien"}};
    // Windows opens a device for these names: the file's name is made safe, the tag stays.
    QTest::newRow("a device's name") << "CON" << QJsonObject{{"channel", QJsonValue::Null}}
                                     << QStringLiteral("CON_.mp3") << QJsonObject{{"title", "CON"}};
    // Windows reserves the name whatever extension follows it, so the underscore goes before the
    // first dot: com1.live becomes com1_.live. Adding it at the end would still leave a device's
    // name.
    QTest::newRow("a device's name with a dot, in lower case")
        << "com1.live" << QJsonObject{{"channel", QJsonValue::Null}} << QStringLiteral("com1_.live.mp3")
        << QJsonObject{{"title", "com1.live"}};
    // Guards against matching on the first letters alone: "Console" starts with "CON" but must
    // keep its name.
    QTest::newRow("a device's name inside a longer word")
        << "Console" << QJsonObject{{"channel", QJsonValue::Null}} << QStringLiteral("Console.mp3")
        << QJsonObject{{"title", "Console"}};
    // The substitutions belong to the file name only: the slash in the artist and the quotes in
    // the track reach the tags untouched.
    QTest::newRow("CJK, emoji, quotes and slashes") << QStringLiteral("曲/歌 \"引用\" 🎵")
                                                    << QJsonObject{{"track", QStringLiteral("夜に駆ける “YOASOBI” 🎶")},
                                                                   {"artist", QStringLiteral("YOASOBI/Ayase")},
                                                                   {"album", QStringLiteral("THE BOOK 2 'édition' 📖")}}
                                                    << QStringLiteral("曲⧸歌 ＂引用＂ 🎵.mp3")
                                                    << QJsonObject{{"title", QStringLiteral("夜に駆ける “YOASOBI” 🎶")},
                                                                   {"artist", QStringLiteral("YOASOBI/Ayase")},
                                                                   {"album", QStringLiteral("THE BOOK 2 'édition' 📖")}};
}

void TestTags::music_tagged()
{
    QFETCH(QString, title);
    QFETCH(QJsonObject, fields);
    QFETCH(QString, file);
    QFETCH(QJsonObject, tags);

    const QString url = serve(title, Layout::Avc1Hd, {fields, Thumbnails::Served});
    const JobResult result = run_job(true, url);
    QVERIFY2(result.success, qPrintable(result.message));
    // Joining the whole listing checks two things at once: the name is right, and no thumbnail or
    // partial stream was left beside it, since a second file would lengthen the string.
    QCOMPARE(files_below(m_downloads).join(QLatin1Char('|')), file);

    const QString saved = QDir(m_downloads).filePath(file);
    QCOMPARE(id3v2_version(saved), 3);
    const QJsonObject probed = probe_everything(saved);
    const QJsonObject written = tags_of(probed);
    // A key the row leaves out reads as an empty string on the expected side, so a tag made up by
    // the engine fails the comparison.
    for (const char *key : {"title", "artist", "album", "date"})
        QCOMPARE(written.value(key).toString(), tags.value(key).toString());
    QCOMPARE(written.value(QStringLiteral("comment")).toString(), url);
    // The item's tags alone: none of the container the sound came in, nor
    // of the engine's own workings.
    for (auto tag = written.begin(); tag != written.end(); ++tag) {
        QVERIFY2(!container_tags().contains(tag.key()), qPrintable(tag.key() + QLatin1Char('=') + tag->toString()));
        QVERIFY2(!tag->toString().contains(QLatin1String("__youtubedl")), qPrintable(tag.key()));
    }
    // The best thumbnail, a WebP, turned into a JPEG cropped to a square.
    const QJsonObject cover = cover_of(probed);
    QCOMPARE(cover.value(QStringLiteral("codec_name")).toString(), QStringLiteral("mjpeg"));
    QCOMPARE(cover.value(QStringLiteral("height")).toInt(), recorded::thumbnail_height);
    // The width is compared with the height's constant because the crop leaves a square as tall as
    // the thumbnail. video_tagged expects the full width instead.
    QCOMPARE(cover.value(QStringLiteral("width")).toInt(), recorded::thumbnail_height);
    // The measured rate must lie strictly between 312 and 328 kbit/s, which leaves room for what a
    // measurement adds or loses around the nominal 320.
    QVERIFY2(qAbs(audio_kbps(saved) - 320.0) < 8.0, qPrintable(QString::number(audio_kbps(saved))));
}

void TestTags::video_tagged_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("artist");

    const QJsonObject common{{"upload_date", "20231005"},
                             {"description", QStringLiteral("Une description\nsur deux lignes, « citée »")},
                             {"chapters", two_chapters}};
    // Qt's JSON objects copy on write, so adding the artist here leaves common without one for the
    // second row.
    QJsonObject with_artist = common;
    with_artist.insert(QStringLiteral("artist"), QStringLiteral("AC/DC"));
    QTest::newRow("a music video") << "AC/DC | Live" << with_artist << QStringLiteral("AC⧸DC ｜ Live.mp4") << "AC/DC";
    QTest::newRow("the channel for an artist")
        << QStringLiteral("Vlog: été 🌞") << common << QStringLiteral("Vlog： été 🌞.mp4")
        << QStringLiteral("Chaîne de test");
}

void TestTags::video_tagged()
{
    QFETCH(QString, title);
    QFETCH(QJsonObject, fields);
    QFETCH(QString, file);
    QFETCH(QString, artist);

    const QString url = serve(title, Layout::Avc1Hd, {fields, Thumbnails::Served});
    const JobResult result = run_job(false, url);
    QVERIFY2(result.success, qPrintable(result.message));
    QCOMPARE(files_below(m_downloads).join(QLatin1Char('|')), file);

    const QJsonObject probed = probe_everything(QDir(m_downloads).filePath(file));
    const QJsonObject written = tags_of(probed);
    QCOMPARE(written.value(QStringLiteral("title")).toString(), title);
    QCOMPARE(written.value(QStringLiteral("artist")).toString(), artist);
    // A video keeps the full date, where music_tagged expects the year alone.
    QCOMPARE(written.value(QStringLiteral("date")).toString(), QStringLiteral("20231005"));
    QCOMPARE(written.value(QStringLiteral("description")).toString(),
             fields.value(QStringLiteral("description")).toString());
    QCOMPARE(written.value(QStringLiteral("comment")).toString(), url);
    const QJsonArray chapters = probed.value(QStringLiteral("chapters")).toArray();
    // Comes before the loop so that a missing or extra chapter is reported as a wrong count.
    QCOMPARE(chapters.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject chapter = chapters.at(i).toObject();
        QCOMPARE(chapter.value(QStringLiteral("tags")).toObject().value(QStringLiteral("title")).toString(),
                 two_chapters.at(i).toObject().value(QStringLiteral("title")).toString());
        QCOMPARE(chapter.value(QStringLiteral("start_time")).toString().toDouble(),
                 two_chapters.at(i).toObject().value(QStringLiteral("start_time")).toDouble());
    }
    // The thumbnail as it is, but in JPEG.
    const QJsonObject cover = cover_of(probed);
    QCOMPARE(cover.value(QStringLiteral("codec_name")).toString(), QStringLiteral("mjpeg"));
    QCOMPARE(cover.value(QStringLiteral("width")).toInt(), recorded::thumbnail_width);
    QCOMPARE(cover.value(QStringLiteral("height")).toInt(), recorded::thumbnail_height);
    // The name ffprobe gives to the whole MP4 family, so it proves the container and not just the
    // file's extension.
    QCOMPARE(container_name(QDir(m_downloads).filePath(file)), QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2"));
}

void TestTags::thumbnail_that_fails_data()
{
    QTest::addColumn<bool>("music");
    QTest::addColumn<Thumbnails>("thumbnails");

    // Two kinds of job by three ways to fail make six rows. The label is a plain C string because
    // addRow formats it in the manner of printf.
    for (const bool music : {true, false}) {
        const char *type = music ? "Musique" : "Vidéo";
        QTest::addRow("%s, 404", type) << music << Thumbnails::Missing;
        QTest::addRow("%s, cut halfway", type) << music << Thumbnails::CutHalfway;
        QTest::addRow("%s, closed port", type) << music << Thumbnails::ClosedPort;
    }
}

void TestTags::thumbnail_that_fails()
{
    QFETCH(bool, music);
    QFETCH(Thumbnails, thumbnails);

    // Worked out before serve() raises the counter, so the number matches the page about to be
    // served: with 12 pages behind it, the title ends in 13 and the id is tags13. Each row thus
    // saves under a name of its own.
    const QString title = QStringLiteral("Sans pochette %1").arg(m_pages + 1);
    const JobResult result = run_job(music, serve(title, Layout::Avc1Hd, {{{"track", "Piste"}}, thumbnails}));
    // Saved all the same, tagged, without a cover, and nothing beside it.
    QVERIFY2(result.success, qPrintable(result.message));
    const QString file = title + (music ? QStringLiteral(".mp3") : QStringLiteral(".mp4"));
    QCOMPARE(files_below(m_downloads).join(QLatin1Char('|')), file);
    const QJsonObject probed = probe_everything(QDir(m_downloads).filePath(file));
    QCOMPARE(cover_of(probed), QJsonObject());
    // Both kinds of job are given the track "Piste". Music takes it as its title, while a video
    // keeps the page's title.
    QCOMPARE(tags_of(probed).value(QStringLiteral("title")).toString(), music ? QStringLiteral("Piste") : title);
}

void TestTags::failed_job_leaves_no_thumbnail_data()
{
    QTest::addColumn<bool>("music");
    QTest::addColumn<QString>("failing"); // the stream that is no media: its conversion or merge fails

    QTest::newRow("Musique") << true << "/yt/251.webm";
    QTest::newRow("Vidéo") << false << "/yt/137.mp4";
}

void TestTags::failed_job_leaves_no_thumbnail()
{
    QFETCH(bool, music);
    QFETCH(QString, failing);

    // Served after the thumbnails were fetched and converted.
    const QString url = serve(QStringLiteral("Illisible"), Layout::Avc1Hd, {{}, Thumbnails::Served});
    // Must follow serve(), which publishes the real streams: the 40,000 bytes of "x" then take the
    // place of the one at this path. The download itself can succeed, and the job fails only once
    // the content has to be read as media.
    m_server->add(failing, QByteArray(40000, 'x'), "application/octet-stream");
    const JobResult result = run_job(music, url);
    // Done before the checks, because a failing QVERIFY2 returns at once and would leave the
    // broken stream to the tests that follow.
    serve(QStringLiteral("Remise en état"), Layout::Avc1Hd, {}); // serves the real stream again
    QVERIFY2(!result.success, qPrintable(result.message));
    QCOMPARE(files_below(m_downloads), QStringList());
}

void TestTags::ready_mp3_saved_as_served()
{
    media::serve_basic_media(*m_server);
    DownloadAudioWorker worker(media::serve_dash(*m_server, QStringLiteral("Prête"), {media::mp3_320_stream}),
                               std::make_shared<engine::YtDlpEngine>());
    const JobResult result = run_on_thread(worker);
    QVERIFY2(result.success, qPrintable(result.message));
    // Compared byte for byte: an MP3 offered at the wanted quality is neither encoded again nor
    // given tags or a cover, as either would change the file.
    QCOMPARE(media::read(QDir(m_downloads).filePath(QStringLiteral("Prête.mp3"))), media::read(media::mp3_320()));
}

// Gives the test a main() with a QCoreApplication, so it runs without a display. It needs only the
// class declaration, which is why test functions can be defined below it.
QTEST_GUILESS_MAIN(TestTags)
// A page's record comes as one line: an item's captions, a feed of
// thousands of long titles, make it megabytes. It is read whole, through
// our helper as through the command line.
void TestTags::record_of_megabytes_data()
{
    QTest::addColumn<bool>("helper");
    QTest::newRow("through the helper") << true;
    QTest::newRow("through the command line") << false;
}

void TestTags::record_of_megabytes()
{
    QFETCH(bool, helper);
    // 5 << 20 is 5,242,880 characters, one byte each in the record, so its single line exceeds
    // five megabytes.
    const QJsonObject fields{{"x_padding", QString(5 << 20, QLatin1Char('x'))}};
    const QString url = serve(QStringLiteral("Gros dossier"), Layout::Avc1Hd, {fields, Thumbnails::None});
    // Built here and not through run_job(), because each row chooses whether the engine is given
    // the helper script.
    const auto engine = std::make_shared<engine::YtDlpEngine>(
        QStringLiteral("yt-dlp"), engine::YtDlpEngine::WarmUp::Off, helper ? engine_helper_script() : QString());
    DownloadAudioWorker worker(url, engine);
    const JobResult result = run_on_thread(worker);
    QVERIFY2(result.success, qPrintable(result.message));
    QCOMPARE(files_below(m_downloads), QStringList{QStringLiteral("Gros dossier.mp3")});
}

// A server that closes early without saying how long the file is ends
// yt-dlp's transfer as if the file were whole: the size the page's record
// promised tells it was not. Nothing of it is saved, and the next job
// fetches it whole.
void TestTags::cut_transfer_is_a_failure_data()
{
    QTest::addColumn<bool>("music");
    QTest::addColumn<QString>("file");
    QTest::newRow("music, its sound converted") << true << "Coupé.mp3";
    QTest::newRow("a video, its sound merged") << false << "Coupé.mp4";
}

void TestTags::cut_transfer_is_a_failure()
{
    QFETCH(bool, music);
    QFETCH(QString, file);
    const QString url = serve(QStringLiteral("Coupé"), Layout::Avc1Hd, {{}, Thumbnails::None});
    // All these sound streams are cut, so the outcome doesn't depend on which one the job picks.
    // The video streams stay whole, which makes the sound the sole cause of failure in the second
    // row.
    const QStringList sound{"/yt/139.m4a", "/yt/140.m4a", "/yt/249.webm", "/yt/250.webm", "/yt/251.webm"};
    for (const QString &path : sound)
        m_server->set_fault(path, FixtureServer::Fault::CutWithoutLength);
    const JobResult cut = run_job(music, url);
    // Lifted before any assertion, since one that fails leaves the function, and later jobs would
    // then meet the cut streams.
    for (const QString &path : sound)
        m_server->set_fault(path, FixtureServer::Fault::None);
    QVERIFY2(!cut.success, qPrintable(cut.message));
    // Looks for the words that say the file arrived incomplete, so a job failing for some other
    // reason doesn't pass for the expected failure.
    QVERIFY2(cut.message.contains(QStringLiteral("arrivé incomplet")), qPrintable(cut.message));
    QCOMPARE(files_below(m_downloads), QStringList());

    const JobResult whole = run_job(music, url);
    QVERIFY2(whole.success, qPrintable(whole.message));
    // The same URL is run again, and a message saying the file already existed would mean the cut
    // attempt had left a trace that passes for a finished download.
    QVERIFY2(!whole.message.contains(QStringLiteral("existait")), qPrintable(whole.message));
    QCOMPARE(files_below(m_downloads), QStringList{file});
}

void TestTags::feed_item_tagged_with_its_page()
{
    // A feed's item that names its id: yt-dlp carries the id inside the
    // item's address for its own use ("#__youtubedl_smuggle=…").
    media::serve_basic_media(*m_server);
    const QString item = m_server->url(QStringLiteral("/sine.m4a"));
    // A feed with a single item, given as title, address and id. The file takes its name from that
    // title.
    const QString feed = media::serve_feed(*m_server, QStringLiteral("tagfeed"),
                                           {{QStringLiteral("Morceau"), item, QStringLiteral("id-morceau")}});
    const JobResult result = run_job(true, feed);
    QVERIFY2(result.success, qPrintable(result.message));
    const QJsonObject written = tags_of(probe_everything(QDir(m_downloads).filePath(QStringLiteral("Morceau.mp3"))));
    // Exact equality with the item's address shows that nothing was left appended to it, and that
    // the item's own address is recorded, not the feed's.
    for (const char *tag : {"comment", "purl"})
        QCOMPARE(written.value(QLatin1String(tag)).toString(), item);
    for (auto tag = written.begin(); tag != written.end(); ++tag)
        QVERIFY2(!container_tags().contains(tag.key()), qPrintable(tag.key() + QLatin1Char('=') + tag->toString()));
}

#include "tst_tags.moc"
