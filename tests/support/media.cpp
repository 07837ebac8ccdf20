/*
 * Encodes small audio and video files with the ffmpeg program, keeps them in one folder between
 * runs, and serves them together with DASH manifests and RSS feeds written as text. The functions
 * for single files are argument lists over make(), which, like make_hls(), returns a finished
 * result at once and otherwise encodes under a private name and moves it into place. The
 * ready-made Representation constants name files by relative URL, so they work once
 * serve_basic_media() and serve_dash() have been called on the same server. A failed encoding ends
 * the test program, so callers check no errors.
 */
#include "media.h"

#include "fixture_server.h"
#include "platform/file_moves.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace media {
namespace {

QString media_folder()
{
    const QString folder = QStringLiteral(TEST_MEDIA_DIR);
    QDir().mkpath(folder);
    return folder;
}

// Waits without a time limit, since a long encoding may pass QProcess's default of 30 s. A missing
// ffmpeg makes waitForFinished() return false and ends the program like a failed run does. The -y
// stops ffmpeg from asking before it writes over a leftover file.
void run_ffmpeg(const QString &name, const QStringList &arguments)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0)
        qFatal("ffmpeg failed for %s: %s", qPrintable(name), ffmpeg.readAllStandardError().constData());
}

// Made under a private name and renamed, so parallel tests never read half
// a file or folder.
QString partial_name(const QString &target)
{
    // Process 4711 makes "sine.m4a" as "sine.m4a.4711.part". The extension no longer tells the
    // format, hence the explicit -f in make().
    return target + QStringLiteral(".%1.part").arg(QCoreApplication::applicationPid());
}

// Starts with a space so that calls can be chained after an element's name. Escaping covers the
// double quote, which would otherwise end the value. Both arguments go in by one arg() call, so a
// "%1" inside a value stays as it is.
QString attribute(const QString &name, const QString &value)
{
    return QStringLiteral(" %1=\"%2\"").arg(name, value.toHtmlEscaped());
}

} // namespace

// The name alone decides whether a file is made: after a change to the arguments, the old file is
// returned until it is deleted or the name changes.
QString make(const QString &name, const QString &muxer, const QStringList &ffmpeg_arguments)
{
    const QString target = QDir(media_folder()).filePath(name);
    if (QFileInfo::exists(target))
        return target;
    const QString partial = partial_name(target);
    run_ffmpeg(name, QStringList(ffmpeg_arguments) << QStringLiteral("-f") << muxer << partial);
    // Suites running at once make the same file. QFile::rename() would copy
    // over one another's finished file when they rename together, and a
    // suite reading it meanwhile would serve a file cut short: the first one
    // in place stays, whole.
    platform::move_no_replace(partial, target);
    // Does nothing after a successful move; when another suite was first, this deletes the copy
    // that lost.
    QFile::remove(partial);
    return target;
}

QString make_hls(const QString &name, const QStringList &ffmpeg_arguments)
{
    const QString target = QDir(media_folder()).filePath(name);
    // The playlist stands for the whole folder, which gets its final name only after ffmpeg has
    // ended well.
    if (QFileInfo::exists(QDir(target).filePath(QStringLiteral("index.m3u8"))))
        return target;
    const QString partial = partial_name(target);
    // A process that had the same id may have left a folder of this name; its old segments must
    // not mix with the new ones.
    QDir(partial).removeRecursively();
    QDir().mkpath(partial);
    const QDir folder(partial);
    // The init file is named without a folder because ffmpeg places it beside the playlist, while
    // segments and playlist need full paths. Segments are numbered from seg0.m4s, and a cut waits
    // for a key frame, so 0.5 s is a target rather than an exact length.
    run_ffmpeg(name,
               QStringList(ffmpeg_arguments)
                   << QStringLiteral("-f") << QStringLiteral("hls") << QStringLiteral("-hls_segment_type")
                   << QStringLiteral("fmp4") << QStringLiteral("-hls_time") << QStringLiteral("0.5")
                   << QStringLiteral("-hls_playlist_type") << QStringLiteral("vod")
                   << QStringLiteral("-hls_fmp4_init_filename") << QStringLiteral("init.mp4")
                   << QStringLiteral("-hls_segment_filename") << folder.filePath(QStringLiteral("seg%d.m4s"))
                   << folder.filePath(QStringLiteral("index.m3u8")));
    // Renaming onto a folder that holds files fails, so the first finished stream stays and this
    // one is dropped.
    if (!QDir().rename(partial, target))
        QDir(partial).removeRecursively(); // made meanwhile by another test
    return target;
}

// The bit rate must agree with the bandwidth of 320000 that mp3_320_stream declares.
QString mp3_320()
{
    return make(QStringLiteral("sine-320.mp3"), QStringLiteral("mp3"),
                {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("sine=frequency=440:duration=3"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                 QStringLiteral("-b:a"), QStringLiteral("320k")});
}

QString m4a()
{
    return make(QStringLiteral("sine.m4a"), QStringLiteral("mp4"),
                {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("sine=frequency=660:duration=3"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                 QStringLiteral("-b:a"), QStringLiteral("128k")});
}

// The test pattern comes as RGB; without yuv420p, x264 would keep full colour resolution in a
// profile many players cannot read.
QString video_mp4()
{
    return make(QStringLiteral("pattern.mp4"), QStringLiteral("mp4"),
                {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("testsrc=size=320x240:rate=25:duration=2"), QStringLiteral("-c:v"),
                 QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                 QStringLiteral("-an")});
}

// The realtime deadline trades quality for speed, as VP9 is slow to encode.
QString video_webm()
{
    return make(QStringLiteral("pattern.webm"), QStringLiteral("webm"),
                {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("testsrc=size=160x120:rate=10:duration=2"), QStringLiteral("-c:v"),
                 QStringLiteral("libvpx-vp9"), QStringLiteral("-deadline"), QStringLiteral("realtime"),
                 QStringLiteral("-an")});
}

// Two generated inputs, from which ffmpeg takes one video and one audio stream by default.
QString muxed_webm()
{
    return make(QStringLiteral("mire-opus.webm"), QStringLiteral("webm"),
                {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("testsrc=size=160x120:rate=10:duration=2"), QStringLiteral("-f"),
                 QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=2"),
                 QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"), QStringLiteral("-deadline"),
                 QStringLiteral("realtime"), QStringLiteral("-c:a"), QStringLiteral("libopus"),
                 QStringLiteral("-shortest")});
}

// 1200 s at 32 kbit/s come to about 4.8 MB: long to convert yet small to keep.
QString long_m4a()
{
    return make(QStringLiteral("long.m4a"), QStringLiteral("mp4"),
                {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("sine=frequency=330:duration=1200"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                 QStringLiteral("-b:a"), QStringLiteral("32k")});
}

// An unreadable file and an empty one both give an empty array.
QByteArray read(const QString &file)
{
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        return {};
    return source.readAll();
}

// Puts each representation in an adaptation set of its own, so streams of different types can
// share a list.
QByteArray dash_manifest(const QList<Representation> &representations)
{
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" mediaPresentationDuration=\"PT3S\""
        " minBufferTime=\"PT1S\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n<Period>\n");
    for (const Representation &r : representations) {
        xml += QStringLiteral("<AdaptationSet") + attribute(QStringLiteral("mimeType"), r.mime) + QStringLiteral(">\n");
        xml += QStringLiteral("<Representation") + attribute(QStringLiteral("id"), r.id)
            + attribute(QStringLiteral("codecs"), r.codecs)
            + attribute(QStringLiteral("bandwidth"), QString::number(r.bandwidth));
        // Assumes 16:9 and multiplies before dividing, as 16 / 9 alone is 1 in integers: 720 gives
        // 11520 / 9 = 1280.
        if (r.height > 0)
            xml += attribute(QStringLiteral("width"), QString::number(r.height * 16 / 9))
                + attribute(QStringLiteral("height"), QString::number(r.height));
        xml += QStringLiteral("><BaseURL>") + r.base_url.toHtmlEscaped()
            + QStringLiteral("</BaseURL></Representation>\n</AdaptationSet>\n");
    }
    xml += QStringLiteral("</Period>\n</MPD>\n");
    return xml.toUtf8();
}

// The enclosure's type and its length of 1 are fixed, whatever the item's URL leads to.
QByteArray rss_feed(const QString &title, const QList<FeedItem> &items)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>")
        + QStringLiteral("<title>") + title.toHtmlEscaped() + QStringLiteral("</title>")
        + QStringLiteral("<link>http://127.0.0.1/</link><description>tests</description>\n");
    for (const FeedItem &item : items)
        xml += QStringLiteral("<item><title>") + item.title.toHtmlEscaped() + QStringLiteral("</title><enclosure")
            + attribute(QStringLiteral("url"), item.url) + QStringLiteral(" type=\"video/mp4\" length=\"1\"/>")
            + (item.guid.isEmpty() ? QString()
                                   : QStringLiteral("<guid>") + item.guid.toHtmlEscaped() + QStringLiteral("</guid>"))
            + QStringLiteral("</item>\n");
    xml += QStringLiteral("</channel></rss>\n");
    return xml.toUtf8();
}

// The base URLs are relative: under a manifest at the server's root, "sine-320.mp3" becomes
// /sine-320.mp3. These objects are built at program start, so static initialisers in other source
// files must not rely on them.
const Representation mp3_320_stream{"a320", "audio/mpeg", "mp3", 320000, 0, "sine-320.mp3"};
const Representation m4a_stream{"a128", "audio/mp4", "mp4a.40.2", 128000, 0, "sine.m4a"};
// The height is what the manifest declares, giving 1280x720; the frames in pattern.mp4 are
// 320x240.
const Representation mp4_720_stream{"v720", "video/mp4", "avc1.64001f", 900000, 720, "pattern.mp4"};

// The paths must match the base URLs of the constants above. The first call in a new build tree
// runs ffmpeg three times.
void serve_basic_media(FixtureServer &server)
{
    server.add_file(QStringLiteral("/sine-320.mp3"), mp3_320(), "audio/mpeg");
    server.add_file(QStringLiteral("/sine.m4a"), m4a(), "audio/mp4");
    server.add_file(QStringLiteral("/pattern.mp4"), video_mp4(), "video/mp4");
}

QString serve_dash(FixtureServer &server, const QString &name, const QList<Representation> &representations)
{
    // Stays at the root, where relative base URLs lead to the files of serve_basic_media().
    const QString path = QLatin1Char('/') + name + QStringLiteral(".mpd");
    server.add(path, dash_manifest(representations), "application/dash+xml");
    return server.url(path);
}

// The name serves twice, as the path and as the feed's title.
QString serve_feed(FixtureServer &server, const QString &name, const QList<FeedItem> &items)
{
    const QString path = QLatin1Char('/') + name + QStringLiteral(".xml");
    server.add(path, rss_feed(name, items), "application/rss+xml");
    return server.url(path);
}

} // namespace media
