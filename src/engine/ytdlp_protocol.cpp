#include "engine/ytdlp_protocol.h"

#include "engine/child_process.h"
#include "engine/ytdlp_version.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

namespace engine {

namespace {

constexpr int max_error_lines = 50;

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
    return arguments;
}

} // namespace

QString missing_engine_text()
{
    return QStringLiteral("yt-dlp est introuvable. Installez yt-dlp (par exemple avec "
                          "« sudo apt install yt-dlp ») ou placez-le dans le dossier "
                          "« ffmpeg » à côté du programme.");
}

QByteArray progress_marker()
{
    static const QByteArray marker
        = QByteArray(progress_prefix) + '-' + QByteArray::number(QRandomGenerator::system()->generate64(), 36) + ' ';
    return marker;
}

QStringList download_arguments(const Settings &settings, const QString &engine_version, const QString &deno,
                               const WorkPaths &paths)
{
    QStringList arguments = common_arguments() << detail::runtime_options(engine_version, deno);
    arguments << QStringLiteral("--newline") << QStringLiteral("--no-mtime") << QStringLiteral("--progress-template")
              << QStringLiteral("download:") + QString::fromLatin1(progress_marker()) + QStringLiteral("%(progress)j");
    if (!settings.format.isEmpty())
        arguments << QStringLiteral("-f") << settings.format;
    if (settings.tags)
        arguments << detail::tag_arguments(*settings.tags);
    if (!paths.finished.isEmpty())
        arguments << QStringLiteral("--paths") << QStringLiteral("home:") + paths.finished << QStringLiteral("--paths")
                  << QStringLiteral("temp:") + paths.unfinished << QStringLiteral("-o")
                  << QFileInfo(settings.output_template).fileName() << widened_title_arguments();
    else if (!settings.output_template.isEmpty())
        arguments << QStringLiteral("-o") << settings.output_template << widened_title_arguments();
    if (settings.extract_audio)
        arguments << QStringLiteral("-x") << QStringLiteral("--audio-format") << settings.extract_audio->codec
                  << QStringLiteral("--audio-quality") << settings.extract_audio->quality;
    if (!settings.merge_output_format.isEmpty())
        arguments << QStringLiteral("--merge-output-format") << settings.merge_output_format;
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
    arguments << QStringLiteral("--embed-metadata");
    if (!music)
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
                             "EmbedThumbnail+ffmpeg_o:-c:v mjpeg -q:v 2 -vf \"crop='min(iw,ih)':'min(iw,ih)'\"");
    }
    return arguments;
}

QStringList runtime_options(const QString &engine_version, const QString &deno)
{
    if (!knows_js_runtimes(engine_version))
        return {};
    QStringList options;
    // Deno is enabled by default; naming it again only gives its place.
    if (!deno.isEmpty())
        options << QStringLiteral("--js-runtimes") << QStringLiteral("deno:") + deno;
    // These are added to it, in yt-dlp's order.
    return options << QStringLiteral("--js-runtimes") << QStringLiteral("node") << QStringLiteral("--js-runtimes")
                   << QStringLiteral("quickjs") << QStringLiteral("--js-runtimes") << QStringLiteral("bun");
}

QStringList version_arguments()
{
    return common_arguments() << QStringLiteral("--version");
}

QStringList inspection_options(const QString &engine_version, const QString &deno)
{
    // A playlist is listed, not extracted entry by entry; an item is
    // inspected just the same with or without it. Any format will do for
    // the record: the engine's default choice wants video and fails on an
    // item that has none, which a music job can still save.
    return common_arguments() << runtime_options(engine_version, deno) << QStringLiteral("-J")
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

OutputReader::OutputReader(const std::vector<ProgressCallback> *hooks, const std::atomic<bool> &stop, QByteArray marker)
    : m_hooks(hooks), m_stop(stop), m_marker(std::move(marker))
{}

namespace {

const QByteArray step_mark = "telechargeur-step-end ";
const QByteArray helper_version_mark = "telechargeur-helper-version ";

} // namespace

QString helper_version(const QByteArray &line)
{
    if (!line.startsWith(helper_version_mark))
        return {};
    return QString::fromUtf8(line.mid(helper_version_mark.size())).trimmed().left(100);
}

QByteArray helper_request(const QStringList &arguments)
{
    return QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n';
}

void OutputReader::on_stdout_line(const QByteArray &line)
{
    if (m_helper) {
        if (line.startsWith(step_mark)) {
            m_stdout_ended = true;
            m_step_status = line.mid(step_mark.size()).trimmed().toInt();
            return;
        }
        if (line == "telechargeur-helper-unavailable") {
            m_unavailable = true;
            return;
        }
        if (line.startsWith(helper_version_mark))
            return; // read at the helper's start, when the version was not known

        if (m_collect) {
            outcome.standard_output += line + '\n';
            return;
        }
    }
    // Said before each item of a playlist, from its first: passed on as a
    // record of its own, {"status": "item", "index": k, "count": n}.
    static const QRegularExpression item(QStringLiteral("^\\[download\\] Downloading item (\\d+) of (\\d+)$"));
    if (line.startsWith("[download] Downloading item ")) {
        const QRegularExpressionMatch match = item.match(QString::fromUtf8(line).trimmed());
        if (match.hasMatch() && m_hooks && !m_stop.load()) {
            const QJsonObject record{{QStringLiteral("status"), QStringLiteral("item")},
                                     {QStringLiteral("index"), match.captured(1).toInt()},
                                     {QStringLiteral("count"), match.captured(2).toInt()}};
            for (const ProgressCallback &hook : *m_hooks)
                hook(record);
        }
        return;
    }
    if (line.startsWith(m_marker)) {
        if (unreadable() || m_stop.load())
            return;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line.mid(m_marker.size()), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            outcome.bad_output = QStringLiteral("yt-dlp a envoyé une ligne de progression illisible : %1")
                                     .arg(QString::fromUtf8(line.left(200)));
            return;
        }
        const QJsonObject record = document.object();
        if (m_hooks)
            for (const ProgressCallback &hook : *m_hooks)
                hook(record);
    }
}

void OutputReader::on_stderr_line(const QByteArray &raw)
{
    if (m_helper && raw.startsWith(step_mark)) {
        m_stderr_ended = true;
        return;
    }
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty())
        return;
    outcome.last_stderr_line = line.left(2000);
    // Older engines let some errors escape when they download from a loaded
    // record ("yt_dlp.utils.ExtractorError: [youtube] …").
    static const QRegularExpression uncaught(QStringLiteral("^yt_dlp\\.utils\\.\\w+Error: (.+)$"));
    if (const QRegularExpressionMatch match = uncaught.match(line); match.hasMatch())
        outcome.uncaught_error = match.captured(1).left(2000);
    if (line.startsWith(QLatin1String("ERROR:"))) {
        // Older engines ask the user to file a report upstream and to run
        // "yt-dlp -U", which a packaged engine refuses; current ones no
        // longer do for these errors.
        static const QRegularExpression report(QStringLiteral(";\\s*please report this issue on\\s.*$"));
        if (outcome.error_lines.size() < max_error_lines)
            outcome.error_lines.append(QString(line).remove(report));
        if (rate_limit_line(line))
            outcome.rate_limited = true;
    } else if (line.startsWith(QLatin1String("WARNING:"))) {
        // Without FFmpeg yt-dlp leaves the streams unmerged and still exits 0.
        if (line.contains(QLatin1String("ffmpeg is not installed")))
            outcome.merge_warning = line;
        // Said once per run, when YouTube's challenges need a runtime.
        if (line.contains(QLatin1String("No supported JavaScript runtime could be found")))
            outcome.runtime_missing = true;
        if (outcome.cookie_warning.isEmpty() && line.contains(QLatin1String("decrypt"))
            && line.contains(QLatin1String("cookie")))
            outcome.cookie_warning = line.left(500);
    }
}

bool rate_limit_line(const QString &line)
{
    static const QStringList signs{
        QStringLiteral("This content isn't available, try again later"),
        QStringLiteral("This content isn’t available, try again later"),
        QStringLiteral("rate-limited by YouTube"),
        QStringLiteral("requiring a captcha challenge"),
        QStringLiteral("HTTP Error 429"),
    };
    return std::any_of(signs.begin(), signs.end(), [&](const QString &sign) { return line.contains(sign); });
}

bool thumbnail_failed(const RunOutcome &outcome)
{
    return std::any_of(outcome.error_lines.begin(), outcome.error_lines.end(),
                       [](const QString &line) { return line.startsWith(QLatin1String("ERROR: Preprocessing: ")); });
}

std::optional<DownloadError> failure_of(const RunOutcome &outcome)
{
    if (outcome.stopped)
        return DownloadError(stopped_text());
    if (!outcome.bad_output.isEmpty())
        return DownloadError(outcome.bad_output);
    // Ended by us on the rate limit, or by the helper itself.
    if (outcome.rate_limited && !outcome.error_lines.isEmpty())
        return DownloadError(outcome.error_lines.join(QLatin1Char('\n')));
    if (outcome.crashed)
        return DownloadError(QStringLiteral("yt-dlp s'est arrêté brutalement (signal %1).").arg(outcome.exit_code));
    if (outcome.exit_code != 0) {
        if (!outcome.error_lines.isEmpty())
            return DownloadError(outcome.error_lines.join(QLatin1Char('\n')));
        // Worded as current engines word the same error.
        if (!outcome.uncaught_error.isEmpty())
            return DownloadError(QStringLiteral("ERROR: ") + outcome.uncaught_error);
        QString text = QStringLiteral("yt-dlp s'est terminé avec le code %1").arg(outcome.exit_code);
        if (!outcome.last_stderr_line.isEmpty())
            text += QStringLiteral(" : ") + outcome.last_stderr_line;
        return DownloadError(text);
    }
    if (!outcome.merge_warning.isEmpty())
        return DownloadError(outcome.merge_warning);
    return std::nullopt;
}

DownloadError start_failure_error(const StartFailure &failure)
{
    return DownloadError(failure.not_found ? missing_engine_text()
                                           : QStringLiteral("yt-dlp n'a pas pu être lancé : %1").arg(failure.reason));
}

} // namespace detail
} // namespace engine
