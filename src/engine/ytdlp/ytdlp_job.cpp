/*
 * Turns a failed run into the error the user reads, by the state that a job's inspection and
 * download share. advised() puts the engine's text through the table of causes, weighs it with the
 * runtimes at hand and the session in use, and builds a new DownloadError. The stored inspection
 * tells it whether the page is YouTube's and whether the page itself had been read.
 * session_options() makes the private cookie copy whose path advised() replaces in the text.
 */
#include "engine/ytdlp/ytdlp_job.h"

#include "engine/ytdlp/js_runtimes.h"
#include "engine/ytdlp/ytdlp_advice.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <functional>

namespace engine::detail {

// Points into the job's own record, so the result is valid only until inspection is reset or
// replaced. Several links, or another one, give null.
const YtDlpJob::Inspection *YtDlpJob::inspection_of(const QStringList &urls) const
{
    if (inspection && urls.size() == 1 && urls.first() == inspection->url)
        return &*inspection;
    return nullptr;
}

DownloadError YtDlpJob::advised(const DownloadError &error, const RunOutcome &outcome, const QString &playlist_text)
{
    // A stop is no failure to explain: the error goes back as it came.
    if (outcome.stopped || launcher.stopped())
        return error;
    QString text = error.text();
    if (!cookie_copy.isEmpty())
        text.replace(cookie_copy, cookies.file); // the user knows their own file
    // A hint for yt-dlp's command line, which the user does not type.
    static const QRegularExpression list_formats(
        QStringLiteral("\\s*Use --list-formats for a list of available formats\\.?"));
    text.remove(list_formats);
    if (const QString unread = cookie_failure_text(text, cookies); !unread.isEmpty())
        return DownloadError(unread, {}, {false, true});
    EngineState state{launcher.engine_version(), outcome.runtime_missing || runtime_missing};
    // Judged as before a job: a runtime below yt-dlp's minimum is none.
    if (knows_js_runtimes(state.version)) {
        const std::vector<JsRuntime> runtimes = js_runtimes_at_hand(launcher.deno(), launcher.stop_flag());
        // Can only turn the flag on: a runtime found here does not overrule yt-dlp's word that it
        // had none.
        state.runtime_missing = state.runtime_missing || !any_supported(runtimes);
        state.runtime_refusals = refusals(runtimes);
    }
    const bool playlist = !playlist_text.isEmpty();
    const bool youtube = youtube_job();
    // A playlist is judged line by line, and one line is enough for a remedy: with a private video
    // and a YouTube 403, the first sets account and the second the engine's flag.
    const QStringList lines = playlist ? outcome.error_lines : QStringList{text};
    const auto any_line = [&](const std::function<bool(const QString &)> &test) {
        return std::any_of(lines.begin(), lines.end(), test);
    };
    const bool account = any_line([&](const QString &line) { return diagnose(line, youtube).remedies & Session; });
    const Diagnosis diagnosis = diagnose(text, youtube);
    Remedies remedies{
        any_line([&](const QString &line) { return engine_update_helps(line, state, QDate::currentDate(), youtube); }),
        account, !playlist && (diagnosis.remedies & Later), any_line([&](const QString &line) {
            const Diagnosis of_line = diagnose(line, youtube);
            return of_line.cause == Cause::Engine && of_line.youtube;
        })};
    // A playlist's own text names each item with its cause.
    QStringList advice{playlist ? QString() : error_advice(text, state, this_system(), QDate::currentDate(), youtube)};
    if (remedies.account && !cookies.empty()) {
        advice << session_refused_paragraph(cookies);
        if (!outcome.cookie_warning.isEmpty())
            advice << undecrypted_paragraph(outcome.cookie_warning, cookies);
    }
    // Empty paragraphs, such as a playlist's first, would leave blank gaps in the joined text.
    advice.removeAll(QString());
    return DownloadError(playlist ? playlist_text : text, advice.join(QStringLiteral("\n\n")), remedies,
                         playlist ? QString() : sentence_of(diagnosis, text));
}

QString YtDlpJob::sentence_of(const Diagnosis &diagnosis, const QString &text) const
{
    // The page was read: what is missing is its file.
    if (inspection && diagnosis.cause == Cause::Page && text.contains(QLatin1String("HTTP Error 404")))
        return QStringLiteral("Le fichier de cette page n'est plus disponible (404) : le site l'a retiré, ou son "
                              "lien a changé.");
    // Every failure is told in French first, the engine's words after.
    if (diagnosis.sentence.isEmpty() && text.startsWith(QLatin1String("ERROR")))
        return QStringLiteral("yt-dlp n'a pas pu enregistrer cette page, pour une raison que le programme ne "
                              "reconnaît pas : son message suit.");
    return diagnosis.sentence;
}

bool YtDlpJob::youtube_job() const
{
    if (!inspection)
        return false;
    // Accepts "Youtube" as well as longer keys such as "YoutubeTab".
    const QJsonObject record = QJsonDocument::fromJson(inspection->json).object();
    const QString extractor = record.value(QLatin1String("extractor_key")).toString();
    return extractor.startsWith(QLatin1String("Youtube"), Qt::CaseInsensitive);
}

QStringList YtDlpJob::session_options()
{
    // The copy is made once and used again by later calls; without a cookie file, the options rest
    // on cookies alone.
    if (!cookies.file.isEmpty() && cookie_copy.isEmpty()) {
        cookie_copy = session_files.private_copy(cookies.file, QStringLiteral("cookies.txt"));
        if (cookie_copy.isEmpty())
            throw DownloadError(QStringLiteral("Le fichier de cookies « %1 » ne peut pas être lu.").arg(cookies.file));
    }
    return cookie_options(cookies, cookie_copy);
}

} // namespace engine::detail
