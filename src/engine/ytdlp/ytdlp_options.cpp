#include "engine/ytdlp/ytdlp_options.h"

#include "engine/files/file_names.h"
#include "engine/ytdlp/ytdlp_version.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

namespace engine {

namespace {

// FFmpeg writes its own name into every file it makes ("encoder=Lavf…")
// unless the file is to be bit-exact.
const QString bare_output = QStringLiteral("-fflags +bitexact");

QStringList common_arguments()
{
    return {QStringLiteral("--ignore-config"), QStringLiteral("--no-colors")};
}

// Single-quoted for the shell-like splitting of an options file: everything
// inside stays as it is, a quote is closed, escaped and reopened.
QString quoted(const QString &argument)
{
    QString text = argument;
    text.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// yt-dlp makes a file name of a title after the output template has cut it
// to its byte count, and that widens these characters to 3 bytes each ("/"
// becomes "⧸", ":" a full-width "："). A title of slashes could then outgrow
// the 255 bytes a file name holds. Widened ahead, as yt-dlp would, the cut
// holds and every other name stays the same.
QStringList widened_title_arguments()
{
    QStringList arguments;
    for (const QChar narrow : QStringLiteral("\"*:<>?|/\\")) {
        QChar wide(narrow.unicode() + 0xfee0);
        if (narrow == QLatin1Char('/'))
            wide = QChar(0x29f8);
        else if (narrow == QLatin1Char('\\'))
            wide = QChar(0x29f9);
        arguments << QStringLiteral("--replace-in-metadata") << QStringLiteral("title")
                  << QRegularExpression::escape(QString(narrow)) << QString(wide);
    }
    // A title of dots alone would name a hidden file whose extension Python
    // cannot tell ("...mp4"), and FFmpeg then fails to write its tags.
    arguments << QStringLiteral("--replace-in-metadata") << QStringLiteral("title") << QStringLiteral("^\\.+$")
              << QString(QChar(0xff0e));
    // A device's name ("CON") would open the device instead of a file.
    arguments << QStringLiteral("--replace-in-metadata") << QStringLiteral("title") << device_name_pattern()
              << QStringLiteral("\\g<1>_\\g<2>");
    return arguments;
}

} // namespace

QByteArray mark_token()
{
    static const QByteArray token = QByteArray::number(QRandomGenerator::system()->generate64(), 36);
    return token;
}

QByteArray progress_marker()
{
    static const QByteArray marker = QByteArray(progress_prefix) + '-' + mark_token() + ' ';
    return marker;
}

QStringList download_arguments(const Settings &settings, const QString &engine_version, const QString &deno,
                               const WorkPaths &paths, const std::atomic<bool> *stop)
{
    QStringList arguments = common_arguments() << detail::runtime_options(engine_version, deno, stop);
    // Each record follows the size the page's record promises for the file
    // (empty when it promises none): a server that closes early without
    // saying how long the file is ends yt-dlp's transfer as if it were whole.
    arguments << QStringLiteral("--newline") << QStringLiteral("--no-mtime") << QStringLiteral("--progress-template")
              << QStringLiteral("download:") + QString::fromLatin1(progress_marker())
            + QStringLiteral("%(info.filesize|)s %(progress)j");
    if (!settings.format.isEmpty())
        arguments << QStringLiteral("-f") << settings.format;
    if (settings.tags)
        arguments << detail::tag_arguments(*settings.tags);
    // In the working folder each item has a folder of its own, numbered in
    // the playlist's order: yt-dlp takes a file of the item's name there for
    // the item itself, already downloaded, and the job moves finished items
    // out while yt-dlp goes on. Two items of one title must never meet.
    if (!paths.finished.isEmpty())
        arguments << QStringLiteral("--paths") << QStringLiteral("home:") + paths.finished << QStringLiteral("--paths")
                  << QStringLiteral("temp:") + paths.unfinished << QStringLiteral("-o")
                  << QStringLiteral("%(playlist_index|0)s %(id).60B/") + settings.file_name
                  << widened_title_arguments();
    else if (!settings.file_name.isEmpty())
        arguments << QStringLiteral("-o") << QDir(settings.folder).filePath(settings.file_name)
                  << widened_title_arguments();
    if (settings.extract_audio)
        arguments << QStringLiteral("-x") << QStringLiteral("--audio-format") << settings.extract_audio->codec
                  << QStringLiteral("--audio-quality")
                  << settings.extract_audio->quality
                  // The sound alone: not the tags of the container it came in
                  // (an M4A's brands), which the tagging step would keep.
                  << QStringLiteral("--postprocessor-args")
                  << QStringLiteral("ExtractAudio+ffmpeg_o:-map_metadata -1 ") + bare_output;
    if (!settings.format_sort.isEmpty())
        arguments << QStringLiteral("-S") << settings.format_sort;
    if (!settings.merge_output_format.isEmpty())
        arguments << QStringLiteral("--merge-output-format") << settings.merge_output_format
                  << detail::merge_arguments(settings);
    if (!settings.video_container.isEmpty()) {
        arguments << (settings.recode ? QStringLiteral("--recode-video") : QStringLiteral("--remux-video"))
                  << settings.video_container;
        // A remux copies the sound: made AAC by the same rule as a merge.
        if (settings.sound_to_aac && !settings.recode)
            arguments << QStringLiteral("--postprocessor-args")
                      << QStringLiteral("VideoRemuxer+ffmpeg_o:-c:a aac -b:a 192k");
    }
    if (settings.noplaylist)
        arguments << (*settings.noplaylist ? QStringLiteral("--no-playlist") : QStringLiteral("--yes-playlist"));
    return arguments;
}

namespace detail {

// The tags are taken from the page's fields before the title is widened for
// the file name, into the fields yt-dlp writes in preference ("meta_…").
// A field missing everywhere stays missing ("|" gives nothing, which no
// rule takes), rather than becoming "NA".
QStringList tag_arguments(const Tags &tags)
{
    const bool music = tags.kind == Tags::Kind::Music;
    QStringList arguments{
        QStringLiteral("--parse-metadata"),
        music ? QStringLiteral("%(track,title)s:%(meta_title)s") : QStringLiteral("title:%(meta_title)s"),
        QStringLiteral("--parse-metadata"), QStringLiteral("%(artist,channel,uploader|)s:%(meta_artist)s")};
    if (music)
        arguments << QStringLiteral("--parse-metadata") << QStringLiteral("%(upload_date>%Y|)s:%(meta_date)s");
    // The page's address without what yt-dlp smuggles into it for its own
    // use ("#__youtubedl_smuggle=…"), for the two tags that carry it.
    for (const char *tag : {"purl", "comment"})
        arguments
            << QStringLiteral("--parse-metadata")
            << QStringLiteral("webpage_url:^(?P<meta_%1>.+?)(?:#__youtubedl_smuggle=.*)?$").arg(QLatin1String(tag));
    arguments << QStringLiteral("--embed-metadata");
    if (music)
        arguments << QStringLiteral("--postprocessor-args") << QStringLiteral("Metadata+ffmpeg_o:") + bare_output;
    else
        arguments << QStringLiteral("--embed-chapters");
    if (tags.cover) {
        arguments << QStringLiteral("--embed-thumbnail") << QStringLiteral("--convert-thumbnails")
                  << QStringLiteral("jpg");
        // Music players show covers square: the picture is cropped to its
        // centre as it is embedded (a JPEG thumbnail is not converted, so
        // the crop cannot go with the conversion).
        if (music)
            arguments << QStringLiteral("--postprocessor-args")
                      << QStringLiteral(
                             "EmbedThumbnail+ffmpeg_o:-c:v mjpeg -q:v 2 -vf \"crop='min(iw,ih)':'min(iw,ih)'\" ")
                    + bare_output;
    }
    return arguments;
}

QStringList merge_arguments(const Settings &settings)
{
    // yt-dlp puts the MP4's index at its start itself (-movflags +faststart
    // at every step that writes it). Stereo AAC at 192 kbit/s keeps what
    // Opus or Vorbis carried; the picture stays copied, as yt-dlp merges.
    if (!settings.sound_to_aac)
        return {};
    return {QStringLiteral("--postprocessor-args"), QStringLiteral("Merger+ffmpeg_o:-c:a aac -b:a 192k")};
}

QStringList runtime_options(const QString &engine_version, const std::vector<JsRuntime> &runtimes, const QString &deno)
{
    if (!knows_js_runtimes(engine_version))
        return {};
    QStringList options;
    for (const JsRuntime &runtime : runtimes) {
        if (!runtime.supported)
            continue;
        // Deno is enabled by default; ours is named for its path.
        if (runtime.kind == JsRuntime::Kind::Deno) {
            if (!deno.isEmpty())
                options << QStringLiteral("--js-runtimes") << QStringLiteral("deno:") + deno;
            continue;
        }
        options << QStringLiteral("--js-runtimes") << runtime.name();
    }
    return options;
}

QStringList runtime_options(const QString &engine_version, const QString &deno, const std::atomic<bool> *stop)
{
    if (!knows_js_runtimes(engine_version))
        return {};
    return runtime_options(engine_version, js_runtimes_at_hand(deno, stop), deno);
}

QStringList version_arguments()
{
    return common_arguments() << QStringLiteral("--version");
}

QStringList inspection_options(const QString &engine_version, const QString &deno, const std::atomic<bool> *stop)
{
    // A playlist is listed, not extracted entry by entry; an item is
    // inspected just the same with or without it. Any format will do for
    // the record: the engine's default choice wants video and fails on an
    // item that has none, which a music job can still save.
    return common_arguments() << runtime_options(engine_version, deno, stop) << QStringLiteral("-J")
                              << QStringLiteral("--flat-playlist") << QStringLiteral("--format")
                              << QStringLiteral("b*");
}

QStringList standby_arguments()
{
    return common_arguments() << QStringLiteral("--config-locations") << QStringLiteral("-");
}

bool fit_options_file(const QStringList &options, const QStringList &urls)
{
    const auto carriage_return = [](const QString &argument) { return argument.contains(QLatin1Char('\r')); };
    return std::none_of(urls.begin(), urls.end(), [](const QString &url) { return url.startsWith(QLatin1Char('-')); })
        && std::none_of(options.begin(), options.end(), carriage_return)
        && std::none_of(urls.begin(), urls.end(), carriage_return);
}

QByteArray options_text(const QStringList &arguments)
{
    QStringList words;
    words.reserve(arguments.size());
    for (const QString &argument : arguments)
        words.append(quoted(argument));
    return "# coding: utf-8\n" + words.join(QLatin1Char(' ')).toUtf8() + '\n';
}

QByteArray helper_request(const QStringList &arguments)
{
    return QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace detail
} // namespace engine
