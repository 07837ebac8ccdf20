/*
 * Checks which streams the video and music workers take from a page's list of formats, and that
 * the saved file has the right name, container, codecs and length. A test serves a page, mostly
 * through serve(), runs a worker on it, then probes the saved file and compares it with the
 * recorded media behind the expected format ids. The small functions ahead of the tests restate
 * the expected rules on their own: rule_pick for the choice of a video, as_file_name and
 * cut_to_bytes for the saved name. The tests share the counter m_pages, which keeps pages and
 * numbered titles apart.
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
#include <QJsonObject>
#include <QtTest>

using recorded::Layout;
// The layout is a column type in the data tables below, and QTest keeps row values by meta-type.
Q_DECLARE_METATYPE(recorded::Layout)

// Jobs on pages laid out as YouTube lays them out, through the workers on a
// job thread and the real engine.
class TestYoutubeLayout : public JobTestCase
{
    Q_OBJECT

public:
    TestYoutubeLayout() : JobTestCase(Pages::Recorded) {}

private slots:
    void video_saved_as_mp4_data();
    void video_saved_as_mp4();
    void sound_made_aac_data();
    void sound_made_aac();
    void music_from_best_audio_data();
    void music_from_best_audio();
    void video_of_an_item_without_video();
    void long_titles_data();
    void long_titles();

private:
    QString serve(const QString &title, Layout layout);

    // Raised by serve() and, where a page is made without it, by sound_made_aac. Tests that want
    // the number in a title read m_pages + 1 before they call serve().
    int m_pages = 0;
};

namespace {

// Gives an empty list when the file has no stream of that type, so callers compare the size before
// they use first().
QList<QJsonObject> streams_of(const QString &file, const QString &type)
{
    QList<QJsonObject> found;
    for (const QJsonValue &stream : probe_streams(file))
        if (stream.toObject().value(QStringLiteral("codec_type")).toString() == type)
            found.append(stream.toObject());
    return found;
}

double duration_of(const QJsonObject &stream)
{
    return stream.value(QStringLiteral("duration")).toString().toDouble();
}

// The video worker's rule on the engine's own list: the tallest MP4 with
// video of at most 2160 lines, the engine's order deciding between equals.
QString rule_pick(const QJsonArray &formats)
{
    // The strict > keeps the first of equals: from MP4 heights 720, 1080, 1080, 4320 the second
    // entry is picked. Starting from -1 lets a format without a height, read as 0, be picked when
    // there is nothing better. With no MP4 that has video the result is empty.
    QString picked;
    int best = -1;
    for (const QJsonValue &value : formats) {
        const QJsonObject format = value.toObject();
        const int height = format.value(QStringLiteral("height")).toInt();
        if (format.value(QStringLiteral("ext")).toString() == QLatin1String("mp4")
            && format.value(QStringLiteral("vcodec")).toString() != QLatin1String("none") && height <= 2160
            && height > best) {
            best = height;
            picked = format.value(QStringLiteral("format_id")).toString();
        }
    }
    return picked;
}

// The longest start of `title` that holds in `limit` bytes of UTF-8, cut
// between whole characters.
QString cut_to_bytes(const QString &title, int limit)
{
    // Works on code points, not on QChar units, so an emoji made of two units is kept or dropped
    // as a whole.
    QString kept;
    int bytes = 0;
    for (const char32_t code : title.toUcs4()) {
        const QString character = QString::fromUcs4(&code, 1);
        bytes += int(character.toUtf8().size());
        // The size is tested after adding and before keeping. With 3-byte characters and a limit
        // of 200, 66 make 198, the 67th makes 201 and is left out. Exactly 200 is still kept.
        if (bytes > limit)
            break;
        kept += character;
    }
    return kept;
}

// A title as yt-dlp makes a file name of it, for the characters the rows use.
QString as_file_name(QString title)
{
    // Each of these characters grows from one byte to three in UTF-8, so a title has to pass
    // through here before its length is measured.
    return title.replace(QLatin1Char('/'), QChar(0x29f8))
        .replace(QLatin1Char(':'), QChar(0xff1a))
        .replace(QLatin1Char('|'), QChar(0xff5c))
        .replace(QLatin1Char('?'), QChar(0xff1f));
}

QString repeated(const QString &pattern, int characters)
{
    // Counts code points and goes round the pattern: two emoji repeated to 100 give 50 of each.
    // The pattern must not be empty, as its size is the divisor below.
    const QList<uint> codes = pattern.toUcs4();
    QList<uint> out;
    for (int i = 0; i < characters; ++i)
        out.append(codes.at(i % codes.size()));
    // toUcs4() gives uint values while fromUcs4() takes char32_t; both are 32 bits wide, so the
    // buffer is read as it is.
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(out.constData()), out.size());
}

} // namespace

QString TestYoutubeLayout::serve(const QString &title, Layout layout)
{
    // The counter is raised before use, so two calls never serve under the same page name.
    return recorded::serve_page(*m_server, QStringLiteral("page%1").arg(++m_pages), title, layout);
}

void TestYoutubeLayout::video_saved_as_mp4_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<QString>("video"); // empty: the rule's pick on the engine's own list
    QTest::addColumn<QString>("audio");

    // The sound is the page's own AAC, copied: 140 over the Opus 251 that
    // the engine would rank first, 139 where it is the only AAC.
    QTest::newRow("avc1 1080p") << Layout::Avc1Hd << "137"
                                << "140";
    // The 4320p must be passed over although it is the tallest.
    QTest::newRow("av01 2160p under a 4320p") << Layout::Av01Uhd << "401"
                                              << "140";
    QTest::newRow("vp09 in MP4 over HLS") << Layout::Vp09Hls << "614"
                                          << "140";
    // 18 carries its own audio: the engine takes no second audio stream.
    QTest::newRow("muxed 18") << Layout::MuxedOnly << "18"
                              << "18";
    // No id is written down, since several formats share the greatest height allowed. The test
    // asks the engine for its list and applies rule_pick to it.
    QTest::newRow("today's layout, equals at 1080p") << Layout::NewestHd << ""
                                                     << "140";
    QTest::newRow("HE-AAC 139 the only AAC") << Layout::HeAacOnly << "137"
                                             << "139";
}

void TestYoutubeLayout::video_saved_as_mp4()
{
    QFETCH(Layout, layout);
    QFETCH(QString, video);
    QFETCH(QString, audio);

    // The number that serve() is about to give the page, so the title differs from row to row.
    const QString title = QStringLiteral("Vidéo %1").arg(m_pages + 1);
    const QString page = serve(title, layout);
    if (video.isEmpty()) {
        // An engine apart from the job's, used just to read the list of formats.
        engine::YtDlpEngine inspector;
        video = rule_pick(inspector.open()->inspect(page).value(QStringLiteral("formats")).toArray());
        QVERIFY(!video.isEmpty());
    }

    StdoutCapture capture;
    // The address is that of an item opened from within a list. The second argument, true, keeps
    // the job to that one item, and a single file is expected below.
    DownloadVideoWorker worker(page + QStringLiteral("&list=PLtest"), true, std::make_shared<engine::YtDlpEngine>());
    const JobResult result = run_on_thread(worker);
    capture.text();

    QVERIFY2(result.success, qPrintable(result.message));
    QCOMPARE(result.statuses.value(0), QStringLiteral("Téléchargement sans conversion en cours."));
    QCOMPARE(files_below(m_downloads), QStringList{title + QStringLiteral(".mp4")});
    const QString file = QDir(m_downloads).filePath(title + QStringLiteral(".mp4"));
    // contains(), not equality: a probe may name the container by its whole family, MP4 among
    // others.
    QVERIFY2(container_name(file).contains(QLatin1String("mp4")), qPrintable(container_name(file)));

    const QList<QJsonObject> videos = streams_of(file, QStringLiteral("video"));
    QCOMPARE(videos.size(), 1);
    // A saved file does not carry the id of the format it came from, so the width stands for it
    // here.
    QCOMPARE(videos.first().value(QStringLiteral("width")).toInt(), recorded::video_width(video));
    const QList<QJsonObject> audios = streams_of(file, QStringLiteral("audio"));
    QCOMPARE(audios.size(), 1);
    // In the same way the length tells which sound was taken. The tenth of a second leaves room
    // for sound being stored in whole frames.
    QVERIFY2(qAbs(duration_of(audios.first()) - recorded::audio_seconds(audio)) < 0.1,
             qPrintable(QString::number(duration_of(audios.first()))));
    // AAC, as every player takes it, and both streams copied as served.
    QCOMPARE(audios.first().value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    // Equal sums of the stream's data mean that it was copied; an encoder would have changed them.
    QCOMPARE(stream_md5(file, QStringLiteral("a")), stream_md5(recorded::media_file(audio), QStringLiteral("a")));
    // The path can be empty for a video, and then the width above is the sole check of the
    // picture.
    if (const QString source = recorded::media_file(video); !source.isEmpty())
        QCOMPARE(stream_md5(file, QStringLiteral("v")), stream_md5(source, QStringLiteral("v")));
    // The index before the media, so that a player starts it at once.
    const QStringList boxes = top_level_boxes(file);
    // indexOf() gives -1 for a box that is missing, and -1 is less than any position. Without the
    // contains() check, a file with no moov at all would pass.
    QVERIFY2(boxes.contains(QStringLiteral("moov"))
                 && boxes.indexOf(QStringLiteral("moov")) < boxes.indexOf(QStringLiteral("mdat")),
             qPrintable(boxes.join(QLatin1Char(' '))));
}

void TestYoutubeLayout::sound_made_aac_data()
{
    QTest::addColumn<bool>("playlist");
    QTest::addColumn<bool>("helper");
    QTest::newRow("a single item") << false << false;
    QTest::newRow("a single item, our helper") << false << true;
    // Known only as each is merged: our helper's care.
    QTest::newRow("a playlist's item, our helper") << true << true;
}

void TestYoutubeLayout::sound_made_aac()
{
    QFETCH(bool, playlist);
    QFETCH(bool, helper);

    // A page of WebM video and Opus sound alone, as other sites serve.
    // Stereo noise, which an encoder spends its whole rate on.
    const QString opus = media::make(QStringLiteral("noise-4s.webm"), QStringLiteral("webm"),
                                     {"-f", "lavfi", "-i", "anoisesrc=duration=4:color=pink:amplitude=0.3", "-ac", "2",
                                      "-c:a", "libopus", "-b:a", "160k"});
    m_server->add_file(QStringLiteral("/noise-4s.webm"), opus, "audio/webm");
    m_server->add_file(QStringLiteral("/pattern.webm"), media::video_webm(), "video/webm");
    // This page does not go through serve(), so the counter is raised here; the feed's name below
    // uses the same number.
    const QString title = QStringLiteral("Opus %1").arg(++m_pages);
    // The 128000 is what the page declares. The file itself was encoded at 160k, and it is that
    // rate the check further down refers to.
    const QString page = media::serve_dash(*m_server, title,
                                           {{"o128", "audio/webm", "opus", 128000, 0, "noise-4s.webm"},
                                            {"v720", "video/webm", "vp9", 900000, 720, "pattern.webm"}});
    // The feed's one item links to the page, not to a file, so its formats become known when the
    // engine reaches that item.
    const QString url
        = playlist ? media::serve_feed(*m_server, QStringLiteral("opus-%1").arg(m_pages), {{title, page}}) : page;
    StdoutCapture capture;
    DownloadVideoWorker worker(url, !playlist,
                               helper ? std::make_shared<engine::YtDlpEngine>(
                                   QStringLiteral("yt-dlp"), engine::YtDlpEngine::WarmUp::Off, engine_helper_script())
                                      : std::make_shared<engine::YtDlpEngine>());
    const JobResult result = run_on_thread(worker);
    capture.text();
    QVERIFY2(result.success, qPrintable(result.message));
    const QString file = QDir(m_downloads).filePath(title + QStringLiteral(".mp4"));
    QCOMPARE(files_below(m_downloads), QStringList{title + QStringLiteral(".mp4")});
    const QList<QJsonObject> audios = streams_of(file, QStringLiteral("audio"));
    QCOMPARE(audios.size(), 1);
    QCOMPARE(audios.first().value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    // The AAC must have at least the 160 kbit/s that the Opus was encoded at. The test makes its
    // own noise for this: silence or a plain tone could come out far below the rate asked for.
    const double kbps = audio_kbps(file);
    QVERIFY2(kbps >= 160, qPrintable(QString::number(kbps)));
    // Four seconds is the duration given to anoisesrc above.
    QVERIFY2(qAbs(duration_of(audios.first()) - 4) < 0.1, qPrintable(QString::number(duration_of(audios.first()))));
    // The picture is the WebM's, copied.
    QCOMPARE(stream_md5(file, QStringLiteral("v")), stream_md5(media::video_webm(), QStringLiteral("v")));
    // value(0) gives an empty object when there is no video stream, which fails the comparison,
    // where first() on an empty list is not allowed.
    QCOMPARE(streams_of(file, QStringLiteral("video")).value(0).value(QStringLiteral("codec_name")).toString(),
             QStringLiteral("vp9"));
}

void TestYoutubeLayout::music_from_best_audio_data()
{
    QTest::addColumn<Layout>("layout");
    // The id of the expected source. The MP3 is encoded anew, so no sum can be compared, and the
    // source is recognised by its length.
    QTest::addColumn<QString>("audio");

    QTest::newRow("Opus 251 over a richer AAC 140") << Layout::Avc1Hd << "251";
    QTest::newRow("today's layout") << Layout::NewestHd << "251";
    QTest::newRow("one audio format and storyboards") << Layout::NoVideo << "140";
}

void TestYoutubeLayout::music_from_best_audio()
{
    QFETCH(Layout, layout);
    QFETCH(QString, audio);

    const QString title = QStringLiteral("Musique %1").arg(m_pages + 1);
    DownloadAudioWorker worker(serve(title, layout), std::make_shared<engine::YtDlpEngine>());
    const JobResult result = run_on_thread(worker);

    QVERIFY2(result.success, qPrintable(result.message));
    // Compared letter for letter: this status has "telechargement" without accents, unlike the
    // video worker's, and the text here has to stay as the worker sends it.
    QCOMPARE(result.statuses.value(0), QStringLiteral("Pas de MP3 disponible, telechargement et conversion requise."));
    QCOMPARE(files_below(m_downloads), QStringList{title + QStringLiteral(".mp3")});
    const QString file = QDir(m_downloads).filePath(title + QStringLiteral(".mp3"));
    const double kbps = audio_kbps(file);
    // Accepts more than 312 and less than 328, since a measured average does not fall exactly on
    // the rate asked for.
    QVERIFY2(qAbs(kbps - 320.0) < 8.0, qPrintable(QString::number(kbps)));
    const QList<QJsonObject> audios = streams_of(file, QStringLiteral("audio"));
    QCOMPARE(audios.size(), 1);
    QVERIFY2(qAbs(duration_of(audios.first()) - recorded::audio_seconds(audio)) < 0.1,
             qPrintable(QString::number(duration_of(audios.first()))));
}

void TestYoutubeLayout::video_of_an_item_without_video()
{
    StdoutCapture capture;
    DownloadVideoWorker worker(serve(QStringLiteral("Sans image"), Layout::NoVideo), true,
                               std::make_shared<engine::YtDlpEngine>());
    const JobResult result = run_on_thread(worker);
    capture.text();

    // The job must come to its end and report the failure, not merely lack a success.
    QVERIFY(result.finished);
    QVERIFY(!result.success);
    // Without an MP4 the worker first takes the same course as for a page of WebM alone; that
    // there is no picture at all comes out when the engine looks for the format.
    QCOMPARE(result.statuses.value(0), QStringLiteral("Pas de MP4 disponible, téléchargement et conversion requise."));
    QVERIFY2(result.message.startsWith(QStringLiteral("Erreur de téléchargement : ERROR: ")),
             qPrintable(result.message));
    QVERIFY2(result.message.contains(QLatin1String("Requested format is not available")), qPrintable(result.message));
    // The page does have sound, but a video job must not save it in place of the video.
    QCOMPARE(files_below(m_downloads), QStringList());
}

void TestYoutubeLayout::long_titles_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("video");
    QTest::addColumn<QString>("saved_as");

    const QString cjk = QStringLiteral("日本語の題名中文标题한국어제목");
    // 100 characters of 3 bytes: 66 of them fill 198 bytes.
    QTest::newRow("100 CJK characters, video") << repeated(cjk, 100) << true << repeated(cjk, 66);
    // 100 emoji of 4 bytes: 50 of them fill 200 bytes.
    QTest::newRow("100 emoji, music") << repeated(QStringLiteral("🎵🎸"), 100) << false
                                      << repeated(QStringLiteral("🎵🎸"), 50);
    // 66 characters of 3 bytes and 2 of one byte make exactly 200, the last length that is not
    // cut.
    QTest::newRow("200 bytes, kept whole")
        << repeated(cjk, 66) + QStringLiteral("ab") << false << repeated(cjk, 66) + QStringLiteral("ab");
    QTest::newRow("201 bytes, one character less") << repeated(cjk, 67) << true << repeated(cjk, 66);
    // The pattern has 11 characters, so the hundredth is the "T" of a tenth round: the title does
    // not end in a space and nothing is trimmed.
    QTest::newRow("100 ASCII characters, kept whole")
        << repeated(QStringLiteral("Titre long "), 100) << true << repeated(QStringLiteral("Titre long "), 100);
    // 200 bytes that the engine's naming widens to 300.
    QTest::newRow("slashes widened, video")
        << repeated(QStringLiteral("曲/"), 100) << true << repeated(QStringLiteral("曲⧸"), 66);
    // As given, the title takes 33 × 3 + 66 = 165 bytes and would fit. Widened it takes 99 × 3 =
    // 297, and 66 characters are left.
    QTest::newRow("colons and bars widened, music")
        << repeated(QStringLiteral("歌:|"), 99) << false << repeated(QStringLiteral("歌：｜"), 66);
    // The cut falls just after a space, which the saved name does not keep.
    QTest::newRow("cut after a space") << repeated(QStringLiteral("é"), 99) + QStringLiteral(" éé") << false
                                       << repeated(QStringLiteral("é"), 99);
    QTest::newRow("short title, named as the engine names it")
        << QStringLiteral("AC/DC : Live? | 1991") << false << QStringLiteral("AC⧸DC ： Live？ ｜ 1991");
}

void TestYoutubeLayout::long_titles()
{
    QFETCH(QString, title);
    QFETCH(bool, video);
    QFETCH(QString, saved_as);
    // Widening comes first: cut before it, the row of slashes would keep its 200 bytes and then
    // grow to 300.
    QString cut = cut_to_bytes(as_file_name(title), 200);
    // For the row cut after a space, 99 "é" take 198 bytes, the space makes 199 and the next "é"
    // would make 201. The cut thus ends in the space, which is dropped here.
    while (cut.endsWith(QLatin1Char(' ')))
        cut.chop(1);
    // Checks the row against the rule before any job runs, so a mistake in the table is not taken
    // for one in the download.
    QCOMPARE(cut, saved_as); // the row says what it means

    const auto engine = std::make_shared<engine::YtDlpEngine>();
    StdoutCapture capture;
    std::unique_ptr<DownloadWorker> worker;
    // Both layouts have rows of their own in the tests above, so here it is the name that is on
    // trial.
    if (video)
        worker = std::make_unique<DownloadVideoWorker>(serve(title, Layout::Vp09Hls), true, engine);
    else
        worker = std::make_unique<DownloadAudioWorker>(serve(title, Layout::Avc1Hd), engine);
    const JobResult result = run_on_thread(*worker);
    capture.text();

    QVERIFY2(result.success, qPrintable(result.message));
    // The 200 bytes are the title's alone. The extension comes on top, 204 bytes in all at the
    // longest, within the 255 that common file systems allow for a name.
    QCOMPARE(files_below(m_downloads),
             QStringList{saved_as + (video ? QStringLiteral(".mp4") : QStringLiteral(".mp3"))});
}

QTEST_GUILESS_MAIN(TestYoutubeLayout)
#include "tst_youtube_layout.moc"
