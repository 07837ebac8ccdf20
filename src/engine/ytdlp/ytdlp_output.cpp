#include "engine/ytdlp/ytdlp_output.h"

#include "platform/child_process.h"
#include "platform/system.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace engine {

namespace {

// Bounds both error_lines and error_items: of 60 error lines the first 50 are kept, and the lists
// stay the same length, index for index.
constexpr int max_error_lines = 50;

} // namespace

QString missing_engine_text()
{
    if (platform::this_system() == platform::System::Windows)
        return QStringLiteral("yt-dlp, le moteur qui fait les téléchargements, est introuvable : il n'a pas encore été "
                              "installé, ou il a été retiré (un antivirus le met parfois en quarantaine). Le bouton "
                              "« Installer un moteur à jour » l'installe pour ce programme.");
    return QStringLiteral("yt-dlp est introuvable. Installez yt-dlp (par exemple avec "
                          "« sudo apt install yt-dlp ») ou placez-le dans le dossier "
                          "« ffmpeg » à côté du programme.");
}

namespace detail {

// `hooks` may be null; it and `stop` are kept by address, not copied, so both must outlive the
// reader.
OutputReader::OutputReader(const std::vector<ProgressCallback> *hooks, const std::atomic<bool> &stop, QByteArray marker)
    : m_hooks(hooks), m_stop(stop), m_marker(std::move(marker))
{}

namespace {

const QByteArray step_mark = "telechargeur-step-end-" + mark_token() + ' ';
const QByteArray helper_version_mark = "telechargeur-helper-version ";
const QByteArray item_mark = "telechargeur-item-" + mark_token() + ' ';

} // namespace

QString helper_version(const QByteArray &line)
{
    if (!line.startsWith(helper_version_mark))
        return {};
    return QString::fromUtf8(line.mid(helper_version_mark.size())).trimmed().left(100);
}

void OutputReader::on_stdout_line(const QByteArray &line)
{
    if (m_helper) {
        if (line.startsWith(step_mark)) {
            m_stdout_ended = true;
            m_step_status = line.mid(step_mark.size()).trimmed().toInt();
            return;
        }
        if (line == helper_unavailable_mark) {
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
        if (match.hasMatch() && !m_items_on_stderr)
            m_item = match.captured(1).toInt();
        if (match.hasMatch() && m_hooks && !m_stop.load()) {
            const QJsonObject record = item_record(match.captured(1).toInt(), match.captured(2).toInt());
            for (const ProgressCallback &hook : *m_hooks)
                hook(record);
        }
        return;
    }
    if (line.startsWith(m_marker))
        on_progress_line(line);
}

void OutputReader::on_progress_line(const QByteArray &line)
{
    if (unreadable() || m_stop.load())
        return;
    // "SIZE {record}", SIZE empty when the page promised none.
    QByteArray rest = line.mid(m_marker.size());
    qint64 promised = 0;
    if (!rest.startsWith('{')) {
        const qsizetype space = rest.indexOf(' ');
        promised = rest.left(space).toLongLong();
        rest = space < 0 ? QByteArray() : rest.mid(space + 1);
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(rest, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        outcome.bad_output = QStringLiteral("yt-dlp a envoyé une ligne de progression illisible : %1")
                                 .arg(QString::fromUtf8(line.left(200)));
        return;
    }
    QJsonObject record = document.object();
    // Ended by the server before the size the page promised, with
    // nothing said of its length: no success, and not kept.
    const double received = record.value(QLatin1String("downloaded_bytes")).toDouble();
    if (promised > 0 && record.value(QLatin1String("status")).toString() == QLatin1String("finished") && received > 0
        && received < double(promised) && outcome.cut_short.isEmpty()) {
        record.insert(QLatin1String("cut_short"), true);
        outcome.cut_short = cut_short_text(qint64(received), promised);
    }
    if (m_hooks)
        for (const ProgressCallback &hook : *m_hooks)
            hook(record);
}

void OutputReader::on_stderr_line(const QByteArray &raw)
{
    // A step is over only when both outputs have given this mark; the status is read from standard
    // output's alone.
    if (m_helper && raw.startsWith(step_mark)) {
        m_stderr_ended = true;
        return;
    }
    // The helper says each item where its errors come, in their order.
    if (m_helper && raw.startsWith(item_mark)) {
        bool number = false;
        const int item = raw.mid(item_mark.size()).trimmed().toInt(&number);
        if (number) {
            m_item = item;
            m_items_on_stderr = true;
        }
        return;
    }
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty())
        return;
    outcome.last_stderr_line = line.left(2000);
    // Older engines let some errors escape when they download from a loaded
    // record ("yt_dlp.utils.ExtractorError: [youtube] …").
    static const QRegularExpression uncaught(QStringLiteral("^yt_dlp\\.utils\\.\\w+Error: (.+)$"));
    // "yt_dlp.utils.ExtractorError: [youtube] gone" leaves "[youtube] gone"; failure_of() puts
    // "ERROR: " in front.
    if (const QRegularExpressionMatch match = uncaught.match(line); match.hasMatch())
        outcome.uncaught_error = match.captured(1).left(2000);
    if (line.startsWith(QLatin1String("ERROR:"))) {
        // Older engines ask the user to file a report upstream and to run
        // "yt-dlp -U", which a packaged engine refuses; current ones no
        // longer do for these errors.
        static const QRegularExpression report(QStringLiteral(";\\s*please report this issue on\\s.*$"));
        if (outcome.error_lines.size() < max_error_lines) {
            outcome.error_lines.append(QString(line).remove(report));
            outcome.error_items.append(m_item);
        }
        // Outside the cap above, so a rate limit is still seen after 50 errors.
        if (rate_limit_line(line))
            outcome.rate_limited = true;
    } else if (line.startsWith(QLatin1String("WARNING:"))) {
        // Without FFmpeg yt-dlp leaves the streams unmerged and still exits 0.
        if (line.contains(QLatin1String("ffmpeg is not installed")))
            outcome.merge_warning = line;
        // Said once per run, when YouTube's challenges need a runtime.
        if (line.contains(QLatin1String("No supported JavaScript runtime could be found")))
            outcome.runtime_missing = true;
        // The first such warning is kept, unlike the merge warning, where a later one replaces it.
        if (outcome.cookie_warning.isEmpty() && line.contains(QLatin1String("decrypt"))
            && line.contains(QLatin1String("cookie")))
            outcome.cookie_warning = line.left(500);
    }
}

// A sign may stand anywhere in the line, with its case as written; the first sentence is listed
// with both apostrophes.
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
    if (outcome.stalled)
        return DownloadError(stalled_text());
    if (!outcome.cut_short.isEmpty())
        return DownloadError(outcome.cut_short);
    if (!outcome.bad_output.isEmpty())
        return DownloadError(outcome.bad_output);
    // Ended by us on the rate limit, or by the helper itself.
    if (outcome.rate_limited && !outcome.error_lines.isEmpty())
        return DownloadError(outcome.error_lines.join(QLatin1Char('\n')));
    if (outcome.crashed)
        return DownloadError(
            QStringLiteral("yt-dlp s'est arrêté brutalement (%1).").arg(platform::crash_name(outcome.exit_code)));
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

QString cut_short_text(qint64 received, qint64 promised)
{
    const QLocale french(QLocale::French);
    return QStringLiteral("Le fichier est arrivé incomplet : %1 reçus sur les %2 que la page annonce. La connexion "
                          "a été coupée avant la fin ; rien n'en est enregistré. Relancez le téléchargement.")
        .arg(french.formattedDataSize(received), french.formattedDataSize(promised));
}

QString stalled_text()
{
    return QStringLiteral("yt-dlp ne donnait plus signe de vie depuis %1 minutes (ni message, ni calcul, ni "
                          "progression) : le téléchargement a été arrêté. Réessayez ; si cela recommence avec cette "
                          "page, un de ses fichiers bloque le moteur ou FFmpeg.")
        .arg(stall_limit_ms() / 60000);
}

StallWatch::StallWatch(qint64 limit_ms)
    : m_limit(limit_ms), m_interval(std::min<qint64>(5000, limit_ms / 4)),
      // The first look, the base the next ones are told from, soon after
      // the start but not at it: a short run need not pay for it.
      m_next_look(std::min<qint64>(1000, m_interval))
{}

void StallWatch::looked(qint64 now_ms, qint64 cpu_ms)
{
    m_next_look = now_ms + m_interval;
    // Any work counts, however little a loaded machine gives it: a stuck
    // child uses none at all.
    if (m_cpu_seen >= 0 && cpu_ms > m_cpu_seen)
        m_last_sign = now_ms;
    m_cpu_seen = cpu_ms;
}

qint64 stall_limit_ms()
{
#ifdef TELECHARGEUR_TESTING
    // The tests' stand-in hangs for seconds, not minutes.
    if (const int seconds = qEnvironmentVariableIntValue("TELECHARGEUR_STALL_SECONDS"); seconds > 0)
        return qint64(seconds) * 1000;
#endif
    return 5 * 60 * 1000;
}

DownloadError start_failure_error(const platform::StartFailure &failure)
{
    if (!failure.not_found)
        return DownloadError(QStringLiteral("yt-dlp n'a pas pu être lancé : %1").arg(failure.reason));
    // The program installs an engine of its own: the box offers it.
    Remedies remedies;
    remedies.engine_update = true;
    return DownloadError(missing_engine_text(), QString(), remedies);
}

} // namespace detail
} // namespace engine
