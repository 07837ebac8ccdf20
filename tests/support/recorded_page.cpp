/*
 * Serves imitation video pages: a JSON record in yt-dlp's field names, and small FFmpeg-made media
 * for every format it lists. A Layout selects itags, each itag finds its row in `formats`, and
 * format_record() makes the row's media, puts it on the server and describes it. serve_page()
 * joins these into one record, on which the gated, changed and listing variants build. What a
 * record states (height, rate, codecs) comes from the table, while the served files are tiny;
 * tests recognise them by the widths and durations that video_width() and audio_seconds() return.
 * The order of the table matters, as widths are derived from it.
 */
#include "recorded_page.h"

#include "fixture_server.h"
#include "media.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <string_view>
#include <tuple>

namespace recorded {
namespace {

// Selects how media_of() makes a format and which fields its record gets. A new kind needs a case
// there and a look at the three tests below: has_video() lists exceptions, so it would count as
// video, while has_audio() and is_hls() would say no.
enum class Media { OpusWebm, AacM4a, H264, Av1, Vp9Webm, H264Hls, Vp9Hls, Muxed, ThreeGp, Storyboard };

// One format as YouTube lists it. `seconds` is the served audio's duration;
// videos last 1 s and differ by their pixel width.
struct Format
{
    // The key for find(), also used in the names of the made file and of its URL.
    const char *itag;
    Media media;
    const char *ext;
    // "none" marks an absent stream, but only in the record: the code decides by `media`, so the
    // two must agree.
    const char *vcodec;
    const char *acodec;
    // Null leaves format_note out of the record.
    const char *note;
    int height; // as YouTube states it; the served picture is 64 lines
    int fps;
    double bitrate; // abr for audio, tbr otherwise, kbit/s
    int quality; // YouTube's quality label as yt-dlp ranks it
    double seconds;
};

// YouTube's quality labels as its extractor ranks them: tiny 0,
// audio_quality_low 2, audio_quality_medium 3, small 5, medium 6, large 7,
// hd720 8, hd1080 9, hd1440 10, hd2160 11, highres 13.
const Format formats[] = {
    {"139", Media::AacM4a, "m4a", "none", "mp4a.40.5", "low", 0, 0, 48.8, 2, 1.2},
    {"140", Media::AacM4a, "m4a", "none", "mp4a.40.2", "medium", 0, 0, 129.5, 3, 1.4},
    {"249", Media::OpusWebm, "webm", "none", "opus", "low", 0, 0, 53.2, 2, 1.6},
    {"250", Media::OpusWebm, "webm", "none", "opus", "low", 0, 0, 69.7, 2, 1.8},
    {"251", Media::OpusWebm, "webm", "none", "opus", "medium", 0, 0, 124.3, 3, 2.0},
    {"17", Media::ThreeGp, "3gp", "mp4v.20.3", "mp4a.40.2", "144p", 144, 8, 80.0, 0, 1.0},
    {"18", Media::Muxed, "mp4", "avc1.42001E", "mp4a.40.2", "360p", 360, 30, 503.1, 6, 1.0},
    {"160", Media::H264, "mp4", "avc1.4d400c", "none", "144p", 144, 30, 80.2, 0, 0},
    {"134", Media::H264, "mp4", "avc1.4d401e", "none", "360p", 360, 30, 290.7, 6, 0},
    {"136", Media::H264, "mp4", "avc1.4d401f", "none", "720p", 720, 30, 1127.0, 8, 0},
    {"137", Media::H264, "mp4", "avc1.640028", "none", "1080p", 1080, 30, 2171.3, 9, 0},
    {"394", Media::Av1, "mp4", "av01.0.00M.08", "none", "144p", 144, 30, 70.1, 0, 0},
    {"396", Media::Av1, "mp4", "av01.0.01M.08", "none", "360p", 360, 30, 250.4, 6, 0},
    {"398", Media::Av1, "mp4", "av01.0.05M.08", "none", "720p", 720, 30, 750.9, 8, 0},
    {"399", Media::Av1, "mp4", "av01.0.08M.08", "none", "1080p", 1080, 30, 1380.2, 9, 0},
    {"400", Media::Av1, "mp4", "av01.0.12M.08", "none", "1440p", 1440, 30, 3912.5, 10, 0},
    {"401", Media::Av1, "mp4", "av01.0.12M.08", "none", "2160p", 2160, 30, 7780.3, 11, 0},
    {"571", Media::Av1, "mp4", "av01.0.16M.08", "none", "4320p", 4320, 30, 20148.0, 13, 0},
    {"278", Media::Vp9Webm, "webm", "vp9", "none", "144p", 144, 30, 77.6, 0, 0},
    {"243", Media::Vp9Webm, "webm", "vp9", "none", "360p", 360, 30, 265.2, 6, 0},
    {"247", Media::Vp9Webm, "webm", "vp9", "none", "720p", 720, 30, 739.5, 8, 0},
    {"248", Media::Vp9Webm, "webm", "vp9", "none", "1080p", 1080, 30, 1292.8, 9, 0},
    {"271", Media::Vp9Webm, "webm", "vp9", "none", "1440p", 1440, 30, 4152.0, 10, 0},
    {"313", Media::Vp9Webm, "webm", "vp9", "none", "2160p", 2160, 30, 8230.6, 11, 0},
    {"269", Media::H264Hls, "mp4", "avc1.4D400C", "none", nullptr, 144, 30, 290.0, 0, 0},
    {"230", Media::H264Hls, "mp4", "avc1.4D401E", "none", nullptr, 360, 30, 1209.0, 6, 0},
    {"232", Media::H264Hls, "mp4", "avc1.4D401F", "none", nullptr, 720, 30, 3352.0, 8, 0},
    {"270", Media::H264Hls, "mp4", "avc1.640028", "none", nullptr, 1080, 30, 5732.0, 9, 0},
    {"603", Media::Vp9Hls, "mp4", "vp09.00.11.08", "none", nullptr, 144, 30, 153.0, 0, 0},
    {"605", Media::Vp9Hls, "mp4", "vp09.00.21.08", "none", nullptr, 360, 30, 641.0, 6, 0},
    {"609", Media::Vp9Hls, "mp4", "vp09.00.31.08", "none", nullptr, 720, 30, 1858.0, 8, 0},
    {"614", Media::Vp9Hls, "mp4", "vp09.00.40.08", "none", nullptr, 1080, 30, 3233.0, 9, 0},
    {"616", Media::Vp9Hls, "mp4", "vp09.00.40.08", "none", "Premium", 1080, 30, 5870.0, 9, 0},
    {"sb2", Media::Storyboard, "mhtml", "none", "none", "storyboard", 27, 0, 0, 0, 0},
    {"sb1", Media::Storyboard, "mhtml", "none", "none", "storyboard", 45, 0, 0, 0, 0},
    {"sb0", Media::Storyboard, "mhtml", "none", "none", "storyboard", 90, 0, 0, 0, 0},
};

// The pointer returned points into `formats`, which lets video_width() work out the row's
// position; null for an unknown itag.
const Format *find(const QString &itag)
{
    for (const Format &format : formats)
        if (itag == QLatin1String(format.itag))
            return &format;
    return nullptr;
}

// The HLS kinds count as video, as do the two that carry both sound and picture.
bool has_video(const Format &format)
{
    return format.media != Media::OpusWebm && format.media != Media::AacM4a && format.media != Media::Storyboard;
}

bool has_audio(const Format &format)
{
    return format.media == Media::OpusWebm || format.media == Media::AacM4a || format.media == Media::Muxed
        || format.media == Media::ThreeGp;
}

// For these media_of() returns a folder rather than a file, so callers must treat them apart.
bool is_hls(const Format &format)
{
    return format.media == Media::H264Hls || format.media == Media::Vp9Hls;
}

// One second at 10 pictures per second, whatever fps the table states; only the width tells one
// format from another.
QStringList lavfi_video(int width)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=%1x64:rate=10:duration=1").arg(width)};
}

// Each audio-only row has a duration of its own, so the length of a downloaded file shows which
// format was taken.
QStringList lavfi_audio(double seconds)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=500:duration=%1").arg(seconds)};
}

QStringList codec(const char *name)
{
    return {QStringLiteral("-c:v"), QLatin1String(name)};
}

// testsrc draws in RGB, which libx264 would otherwise encode as 4:4:4, a form many players refuse.
const QStringList h264{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                       QStringLiteral("yuv420p")};
// The realtime deadline trades compression for speed; the pictures need no quality.
const QStringList vp9{QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"), QStringLiteral("-deadline"),
                      QStringLiteral("realtime")};
// libaom is slow by default, and -cpu-used 8 is among its fastest settings.
const QStringList av1{QStringLiteral("-c:v"), QStringLiteral("libaom-av1"), QStringLiteral("-cpu-used"),
                      QStringLiteral("8")};
const QStringList aac{QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("64k")};
const QStringList no_audio{QStringLiteral("-an")};

// Makes the media of one format; returns a file, or the folder of an HLS stream.
QString media_of(const Format &format)
{
    // Itag 140 gives "yt-140.m4a". The itag in the name keeps apart formats of the same kind,
    // since media::make() keeps files by name.
    const QString name = QStringLiteral("yt-%1").arg(QLatin1String(format.itag));
    // 0 for the audio and storyboard kinds, whose cases do not use it.
    const int width = video_width(QLatin1String(format.itag));
    switch (format.media) {
    case Media::OpusWebm:
        return media::make(name + QStringLiteral(".webm"), QStringLiteral("webm"),
                           lavfi_audio(format.seconds) << QStringLiteral("-c:a") << QStringLiteral("libopus")
                                                       << QStringLiteral("-b:a") << QStringLiteral("48k"));
    case Media::AacM4a:
        return media::make(name + QStringLiteral(".m4a"), QStringLiteral("mp4"), lavfi_audio(format.seconds) + aac);
    case Media::H264:
        return media::make(name + QStringLiteral(".mp4"), QStringLiteral("mp4"), lavfi_video(width) + h264 + no_audio);
    case Media::Av1:
        return media::make(name + QStringLiteral(".mp4"), QStringLiteral("mp4"), lavfi_video(width) + av1 + no_audio);
    case Media::Vp9Webm:
        return media::make(name + QStringLiteral(".webm"), QStringLiteral("webm"), lavfi_video(width) + vp9 + no_audio);
    case Media::H264Hls:
        return media::make_hls(name, lavfi_video(width) + h264 + no_audio);
    case Media::Vp9Hls:
        return media::make_hls(name, lavfi_video(width) + vp9 + no_audio);
    case Media::Muxed:
        // FFmpeg applies options to the file that follows them, so both inputs come first and the
        // codecs after. -shortest ends the file with the shorter of the two streams.
        return media::make(name + QStringLiteral(".mp4"), QStringLiteral("mp4"),
                           lavfi_video(width) + lavfi_audio(format.seconds) + h264 + aac
                               + QStringList{QStringLiteral("-shortest")});
    case Media::ThreeGp:
        return media::make(name + QStringLiteral(".3gp"), QStringLiteral("3gp"),
                           lavfi_video(width) + lavfi_audio(format.seconds) + codec("mpeg4") + aac);
    case Media::Storyboard:
        // A single picture of 48 by 64; the width is fixed here because video_width() gives 0 for
        // storyboards.
        return media::make(name + QStringLiteral(".jpg"), QStringLiteral("mjpeg"),
                           lavfi_video(48) << QStringLiteral("-frames:v") << QStringLiteral("1"));
    }
    return {};
}

// Makes the media, adds it to `server` and returns the record that points to it. Storyboards
// return early with fields of their own; HLS streams and single files differ in address and
// protocol, then share the fields on quality, picture and sound.
QJsonObject format_record(FixtureServer &server, const Format &format)
{
    const QString itag = QLatin1String(format.itag);
    const QString made = media_of(format);
    QJsonObject record{{QStringLiteral("format_id"), itag},
                       {QStringLiteral("ext"), QLatin1String(format.ext)},
                       {QStringLiteral("vcodec"), QLatin1String(format.vcodec)},
                       {QStringLiteral("acodec"), QLatin1String(format.acodec)}};
    // Tested first because QLatin1String would turn a null note into an empty one, and the key
    // would then be present.
    if (format.note)
        record.insert(QStringLiteral("format_note"), QLatin1String(format.note));

    if (format.media == Media::Storyboard) {
        const QString path = QStringLiteral("/yt/%1/M0.jpg").arg(itag);
        server.add_file(path, made, "image/jpeg");
        record.insert(QStringLiteral("protocol"), QStringLiteral("mhtml"));
        record.insert(QStringLiteral("url"), server.url(path));
        // The one picture is both the format's address and its only fragment.
        record.insert(
            QStringLiteral("fragments"),
            QJsonArray{QJsonObject{{QStringLiteral("url"), server.url(path)}, {QStringLiteral("duration"), 2.0}}});
        record.insert(QStringLiteral("height"), format.height);
        // The multiplication must come first, in whole numbers: 27 * 16 / 9 = 432 / 9 = 48,
        // whereas 16 / 9 alone would be 1.
        record.insert(QStringLiteral("width"), format.height * 16 / 9);
        record.insert(QStringLiteral("rows"), 10);
        record.insert(QStringLiteral("columns"), 10);
        record.insert(QStringLiteral("fps"), 0.5);
        return record;
    }

    if (is_hls(format)) {
        const QDir folder(made);
        // The playlist, the init file and the segments all go under one path, such as /yt/269/, so
        // that relative names in the playlist resolve beside it.
        for (const QString &file : folder.entryList(QDir::Files))
            server.add_file(QStringLiteral("/yt/%1/%2").arg(itag, file), folder.filePath(file),
                            file.endsWith(QLatin1String(".m3u8")) ? "application/vnd.apple.mpegurl" : "video/mp4");
        const QString playlist = server.url(QStringLiteral("/yt/%1/index.m3u8").arg(itag));
        record.insert(QStringLiteral("protocol"), QStringLiteral("m3u8_native"));
        record.insert(QStringLiteral("url"), playlist);
        record.insert(QStringLiteral("manifest_url"), playlist);
    } else {
        // Itag 140 is served at /yt/140.m4a.
        const QString path = QStringLiteral("/yt/%1.%2").arg(itag, QLatin1String(format.ext));
        server.add_file(path, made, "application/octet-stream");
        record.insert(QStringLiteral("protocol"), QStringLiteral("https"));
        record.insert(QStringLiteral("url"), server.url(path));
        // The true size of the made file, unlike the bit rate below, which comes from the table.
        record.insert(QStringLiteral("filesize"), QFileInfo(made).size());
        // Whatever is neither WebM nor M4A is labelled mp4_dash, itags 17 and 18 included.
        record.insert(QStringLiteral("container"),
                      format.media == Media::OpusWebm || format.media == Media::Vp9Webm ? QStringLiteral("webm_dash")
                          : format.media == Media::AacM4a                               ? QStringLiteral("m4a_dash")
                                                                                        : QStringLiteral("mp4_dash"));
        // 10485760 bytes are 10 MiB, the size of the ranges yt-dlp then asks for one after the
        // other.
        record.insert(QStringLiteral("downloader_options"), QJsonObject{{QStringLiteral("http_chunk_size"), 10485760}});
        // Read by yt-dlp's "source" sort field, which serve_page() names in the sort order. HLS
        // records do not carry it.
        record.insert(QStringLiteral("source_preference"), -1);
    }
    record.insert(QStringLiteral("quality"), format.quality);
    record.insert(QStringLiteral("tbr"), format.bitrate);
    if (has_video(format)) {
        // The stated picture, not the served one: 1080 gives 1080 * 16 / 9 = 1920, while the file
        // is 64 lines high and video_width() wide.
        record.insert(QStringLiteral("height"), format.height);
        record.insert(QStringLiteral("width"), format.height * 16 / 9);
        record.insert(QStringLiteral("fps"), format.fps);
    }
    // Only the audio-only kinds get here, as storyboards have already returned.
    if (!has_video(format)) {
        record.insert(QStringLiteral("abr"), format.bitrate);
        record.insert(QStringLiteral("vbr"), 0);
        record.insert(QStringLiteral("resolution"), QStringLiteral("audio only"));
    }
    if (has_audio(format)) {
        // Opus decodes at 48 kHz; 44100 is the default rate of FFmpeg's sine source, which the AAC
        // files keep.
        record.insert(QStringLiteral("asr"), format.media == Media::OpusWebm ? 48000 : 44100);
        record.insert(QStringLiteral("audio_channels"), 2);
    }
    return record;
}

} // namespace

// Gives the itags of a layout in the order the record lists them. Each must have a row in
// `formats`, because serve_page() uses the result of find() without testing it.
QStringList itags(Layout layout)
{
    const QStringList audio{"139", "140", "249", "250", "251"};
    const QStringList storyboards{"sb2", "sb1", "sb0"};
    const QStringList avc1{"160", "134", "136", "137"};
    // Within this function the name hides the list of encoder options also called vp9.
    const QStringList vp9{"278", "243", "247", "248"};
    const QStringList av01{"394", "396", "398", "399"};
    switch (layout) {
    // H.264 and VP9 both reach 1080p, without any AV1 or HLS.
    case Layout::Avc1Hd:
        return audio + QStringList{"17", "18"} + avc1 + vp9 + storyboards;
    // The codecs stop at different heights: H.264 at 1080p, VP9 at 2160p (313), AV1 at 4320p
    // (571).
    case Layout::Av01Uhd:
        return audio + QStringList{"18"} + avc1 + av01 + QStringList{"400", "401", "571"} + vp9
            + QStringList{"271", "313"} + storyboards;
    // Neither 137 nor 270 is here, so H.264 stops at 720p both as a file and as HLS; 1080p exists
    // only in VP9, as 248 and 614.
    case Layout::Vp09Hls:
        return audio + QStringList{"18", "160", "134", "136", "269", "230", "232", "603", "605", "609", "614"} + vp9
            + storyboards;
    // The only H.264 is in 18, together with its sound; the formats with picture alone are VP9 at
    // 144p and 360p.
    case Layout::MuxedOnly:
        return QStringList{"140", "251", "17", "18", "278", "243"} + storyboards;
    // The H.264 HLS streams go up to 1080p here (270), and VP9 has two at that height, 614 and
    // 616.
    case Layout::NewestHd:
        return audio + QStringList{"18"} + avc1 + av01 + vp9
            + QStringList{"269", "230", "232", "270", "603", "605", "609", "614", "616"} + storyboards;
    case Layout::NoVideo:
        return QStringList{"140"} + storyboards;
    // Without 140 and 18, the only AAC left is 139, whose codec is mp4a.40.5.
    case Layout::HeAacOnly:
        return QStringList{"139", "249", "250", "251"} + avc1 + vp9 + storyboards;
    }
    return {};
}

// The width is 96 + 8 * position in `formats`, counted from 0: itag 160 is at 7, which gives 96 +
// 56 = 152. Adding or moving a row changes the width of the rows after it. Widths stay even, as
// 4:2:0 video requires.
int video_width(const QString &itag)
{
    const Format *format = find(itag);
    if (!format || !has_video(*format))
        return 0;
    // A width of its own for every format: 8 pixels apart, in table order.
    return 96 + 8 * int(format - formats);
}

// Also answers for 17 and 18, whose sound lasts 1 s; 0 for an unknown itag or one without sound.
double audio_seconds(const QString &itag)
{
    const Format *format = find(itag);
    return format && has_audio(*format) ? format->seconds : 0.0;
}

// Makes the file if need be, without a server. Empty for an unknown itag and for HLS, where
// media_of() would return a folder.
QString media_file(const QString &itag)
{
    const Format *format = find(itag);
    return format && format->media != Media::H264Hls && format->media != Media::Vp9Hls ? media_of(*format) : QString();
}

void install_extractor()
{
    // yt-dlp searches its configuration folder for yt-dlp/plugins/PACKAGE/yt_dlp_plugins.
    // XDG_CONFIG_HOME must be set before this call, to a folder of the tests' own, or the plugin
    // lands relative to the working directory.
    const QString folder = QDir(qEnvironmentVariable("XDG_CONFIG_HOME"))
                               .filePath(QStringLiteral("yt-dlp/plugins/telechargeur-tests/yt_dlp_plugins/extractor"));
    QDir().mkpath(folder);
    const QString target = QDir(folder).filePath(QStringLiteral("recorded_page.py"));
    // QFile::copy() does not overwrite, so a copy left by an earlier run would make it fail.
    QFile::remove(target);
    // The macro holds the plugin's source path, given by the build. qFatal() ends the program, as
    // no recorded page could be read without the plugin.
    if (!QFile::copy(QStringLiteral(RECORDED_PAGE_EXTRACTOR), target))
        qFatal("cannot install the test extractor in %s", qPrintable(folder));
}

namespace {

// Lists the same picture as JPEG and WebP. `thumbnails` decides what stands behind both addresses;
// the list looks alike in every case but None, which gives an empty one.
QJsonArray thumbnails_of(FixtureServer &server, const QString &id, Thumbnails thumbnails)
{
    const QString size
        = QStringLiteral("testsrc=size=%1x%2:rate=1:duration=1").arg(thumbnail_width).arg(thumbnail_height);
    const QStringList picture{QStringLiteral("-f"),        QStringLiteral("lavfi"), QStringLiteral("-i"), size,
                              QStringLiteral("-frames:v"), QStringLiteral("1")};
    const QString jpeg = media::make(QStringLiteral("thumbnail.jpg"), QStringLiteral("mjpeg"), picture);
    const QString webp = media::make(QStringLiteral("thumbnail.webp"), QStringLiteral("webp"), picture);
    QJsonArray list;
    // yt-dlp takes the highest preference as the best, so the WebP (0) comes before the JPEG (-1).
    for (const auto &[file, ext, preference] : {std::tuple{jpeg, "jpg", -1}, std::tuple{webp, "webp", 0}}) {
        const QString path = QStringLiteral("/vi/%1/maxresdefault.%2").arg(id, QLatin1String(ext));
        QString url = server.url(path);
        switch (thumbnails) {
        case Thumbnails::None:
            return {};
        case Thumbnails::Served:
        case Thumbnails::CutHalfway:
            server.add_file(path, file, ext == std::string_view("jpg") ? "image/jpeg" : "image/webp");
            // The file is added all the same: the fault cuts short an answer that would otherwise
            // be complete.
            if (thumbnails == Thumbnails::CutHalfway)
                server.set_fault(path, FixtureServer::Fault::CloseHalfway);
            break;
        case Thumbnails::Missing:
            // The address is listed, but no file is added to the server for it.
            break;
        case Thumbnails::ClosedPort:
            // Same path, but under closed_port_url() instead of this server's address.
            url = closed_port_url() + path;
            break;
        }
        QJsonObject thumbnail{{QStringLiteral("url"), url},
                              {QStringLiteral("preference"), preference},
                              {QStringLiteral("id"), QStringLiteral("maxresdefault_%1").arg(QLatin1String(ext))}};
        // `ext` is a plain char pointer: string_view makes this compare the text, not the
        // addresses. Only the JPEG states its size.
        if (ext == std::string_view("jpg")) {
            thumbnail.insert(QStringLiteral("width"), thumbnail_width);
            thumbnail.insert(QStringLiteral("height"), thumbnail_height);
        }
        list.append(thumbnail);
    }
    return list;
}

} // namespace

// Puts on `server` everything one page needs, media and record, and returns the page's address.
// Nothing is added at that address here: the record is stored apart, under record_path().
QString serve_page(FixtureServer &server, const QString &id, const QString &title, Layout layout,
                   const Details &details)
{
    QJsonArray list;
    // Makes and serves the media of every format in the layout, so a first run pays for all the
    // encodings here.
    for (const QString &itag : itags(layout))
        list.append(format_record(server, *find(itag)));
    const QString page = server.url(QStringLiteral("/watch?v=%1").arg(id));
    QJsonObject record{
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("fulltitle"), title},
        {QStringLiteral("duration"), 2},
        {QStringLiteral("channel"), QStringLiteral("Chaîne de test")},
        {QStringLiteral("webpage_url"), page},
        // The order YouTube's extractor asks yt-dlp to sort its formats in.
        {QStringLiteral("_format_sort_fields"),
         QJsonArray{"quality", "res", "fps", "hdr:12", "source", "vcodec:vp9.2", "channels", "acodec", "lang",
                    "proto"}},
        {QStringLiteral("formats"), list},
    };
    // Inserted after the defaults, so a field of the same name replaces the default, "duration" or
    // "formats" included.
    for (auto field = details.fields.begin(); field != details.fields.end(); ++field)
        record.insert(field.key(), field.value());
    // Comes last, and so wins over a "thumbnails" given among the fields. None leaves the key out
    // rather than listing nothing.
    if (details.thumbnails != Thumbnails::None)
        record.insert(QStringLiteral("thumbnails"), thumbnails_of(server, id, details.thumbnails));
    server.add(record_path(id), QJsonDocument(record).toJson(QJsonDocument::Compact), "application/json");
    return page;
}

// Shared by serve_page() and serve_gated_page(), so that the cookie is asked for on the very path
// where the record was stored.
QString record_path(const QString &id)
{
    return QStringLiteral("/records/%1.json").arg(id);
}

// Serves each item's own page, then a list of them at /listings/LIST.json. An item with a refusal
// becomes a gated page, the others plain ones, and its entry names the matching page and
// extractor.
QString serve_listing(FixtureServer &server, const QString &list, const QString &title, const QList<ListedItem> &items)
{
    QJsonArray entries;
    for (const ListedItem &item : items) {
        const bool gated = !item.refusal.isEmpty();
        // The cookie is a made-up one that the tests are not meant to send, so the item answers
        // with its refusal.
        if (gated)
            serve_gated_page(server, item.id, item.title, item.layout, item.refusal, "SID=nobody-has-it");
        else
            serve_page(server, item.id, item.title, item.layout);
        entries.append(
            QJsonObject{{QStringLiteral("id"), item.id},
                        {QStringLiteral("title"), item.title},
                        {QStringLiteral("page"), gated ? QStringLiteral("gated") : QStringLiteral("watch")},
                        {QStringLiteral("ie"), gated ? QStringLiteral("GatedPage") : QStringLiteral("RecordedPage")}});
    }
    server.add(QStringLiteral("/listings/%1.json").arg(list),
               QJsonDocument(QJsonObject{{QStringLiteral("title"), title}, {QStringLiteral("entries"), entries}})
                   .toJson(QJsonDocument::Compact),
               "application/json");
    return server.url(QStringLiteral("/playlist?list=%1").arg(list));
}

// An ordinary page whose record is put behind a cookie. The record is served first, then guarded
// at the same path; the media under /yt/ stay open to requests without the cookie.
QString serve_gated_page(FixtureServer &server, const QString &id, const QString &title, Layout layout,
                         const QString &refusal, const QByteArray &cookie)
{
    serve_page(server, id, title, layout);
    server.require_cookie(record_path(id), cookie,
                          QJsonDocument(QJsonObject{{QStringLiteral("refusal"), refusal}}).toJson());
    // Replaces the /watch address returned by serve_page(), although the record's webpage_url
    // still holds that one.
    return server.url(QStringLiteral("/gated?v=%1").arg(id));
}

// The record is that of an ordinary page; only the address differs, carrying `since` in its query.
QString serve_changed_page(FixtureServer &server, const QString &id, const QString &title, Layout layout,
                           const QString &since)
{
    serve_page(server, id, title, layout);
    // Giving both values to one arg() call fills them in a single pass, so a "%2" inside `id` is
    // not taken for a placeholder.
    return server.url(QStringLiteral("/changed?v=%1&since=%2").arg(id, since));
}

} // namespace recorded
