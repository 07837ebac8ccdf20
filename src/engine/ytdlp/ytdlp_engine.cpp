/*
 * Runs a job's yt-dlp operations behind the Engine interface. The engine owns one YtDlpJob, and
 * the instances that open() hands out work on it by reference, so what one of them inspected
 * remains for the next. inspect() has the launcher run yt-dlp and stores its JSON in the job;
 * download() passes the same job to detail::run_download(). A stop goes to the launcher, where
 * check_usable() sees it. The functions at the end try a release and locate the helper script.
 */
#include "engine/ytdlp/ytdlp_engine.h"

#include "engine/ytdlp/ytdlp_job.h"
#include "engine/ytdlp/ytdlp_options.h"
#include "engine/ytdlp/ytdlp_output.h"
#include "engine/ytdlp/ytdlp_plan.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

namespace engine {

using detail::RunOutcome;

namespace {

// Refers to the engine's job without owning it, so the engine must outlive the instances it
// opened.
class YtDlpInstance : public Instance
{
public:
    YtDlpInstance(detail::YtDlpJob &job, Settings settings) : m_job(job), m_settings(std::move(settings)) {}

    QJsonObject inspect(const QString &url) override
    {
        // Inspected already for this job (ahead of it, while the user was
        // still choosing): the record serves as it is, with what it started
        // for the download.
        if (m_job.inspection && m_job.inspection->url == url) {
            // This path does not go through the launcher's callbacks, so a closed or stopped
            // instance must be refused here, or it would still answer from the record.
            check_usable();
            return QJsonDocument::fromJson(m_job.inspection->json).object();
        }
        // Dropped before anything can throw: youtube_job() and sentence_of() read the record
        // without comparing its URL, and would judge this page by the previous one.
        m_job.inspection.reset();
        if (!is_link(url)) {
            // Told at once, in French, rather than after yt-dlp's start and
            // its advice in English.
            const QString shown = url.trimmed();
            // A text of up to 80 characters is shown whole; a longer one is cut to 79 plus the
            // ellipsis, 80 in all.
            throw DownloadError(shown.isEmpty() ? QStringLiteral("le champ ne contient que des espaces.")
                                                : QStringLiteral("« %1 » n'est pas un lien.")
                                                      .arg(shown.size() > 80 ? shown.left(79) + QChar(0x2026) : shown),
                                QString(), {}, not_a_link_sentence());
        }
        QJsonObject metadata;
        m_job.launcher.inspect(
            url,
            [&](const QString &version) {
                check_usable();
                return detail::inspection_options(version, m_job.launcher.deno(), m_job.launcher.stop_flag())
                    << m_job.session_options();
            },
            [&](const RunOutcome &outcome) { metadata = take_inspection(url, outcome); });
        return metadata;
    }

    // The record of a finished inspection, remembered for the download.
    QJsonObject take_inspection(const QString &url, const RunOutcome &outcome)
    {
        if (auto error = detail::failure_of(outcome))
            throw m_job.advised(*error, outcome);
        // Kept on the job because a later download fails with an outcome of its own; advised()
        // counts the runtime as missing if either run said so.
        m_job.runtime_missing = outcome.runtime_missing;
        QJsonParseError parse{};
        const QJsonDocument document = QJsonDocument::fromJson(outcome.standard_output, &parse);
        if (parse.error != QJsonParseError::NoError || !document.isObject())
            throw DownloadError(QStringLiteral("yt-dlp a renvoyé des métadonnées illisibles."));
        const QJsonObject metadata = document.object();
        // The raw bytes are kept, and parsed again by inspect() and youtube_job(). A record
        // without "_type" reads as an empty string and so is no playlist.
        m_job.inspection = detail::YtDlpJob::Inspection{url, outcome.standard_output,
                                                        metadata.value(QLatin1String("_type")).toString()
                                                            == QLatin1String("playlist")};
        return metadata;
    }

    DownloadReport download(const QStringList &urls) override
    {
        // Taken first, so that they end on this thread whatever happens next.
        detail::YtDlpLauncher::Download runs = m_job.launcher.download();
        check_usable();
        return detail::run_download(m_job, m_settings, urls, runs);
    }

    // Only marks this instance: a run under way goes on, and the job keeps its record.
    void close() noexcept override { m_closed = true; }

private:
    void check_usable() const
    {
        if (m_closed)
            throw DownloadError(QStringLiteral("Instance du moteur déjà fermée."));
        if (m_job.launcher.stopped())
            throw DownloadError(stopped_text());
    }

    detail::YtDlpJob &m_job;
    Settings m_settings;
    bool m_closed = false;
};

} // namespace

YtDlpEngine::YtDlpEngine(QString program, WarmUp warm_up, QString helper_script, QString deno)
    : m_job(std::make_unique<detail::YtDlpJob>(std::move(program), std::move(helper_script), std::move(deno),
                                               warm_up == WarmUp::On))
{}

YtDlpEngine::~YtDlpEngine() = default;

std::unique_ptr<Instance> YtDlpEngine::open(const Settings &settings)
{
    return std::make_unique<YtDlpInstance>(*m_job, settings);
}

void YtDlpEngine::request_stop()
{
    m_job->launcher.request_stop();
}

void YtDlpEngine::warm_up()
{
    m_job->launcher.warm_up();
}

void YtDlpEngine::move_to_thread(QThread *thread)
{
    m_job->launcher.move_to_thread(thread);
}

void YtDlpEngine::use_cookies(const Cookies &cookies)
{
    m_job->cookies = cookies;
}

void YtDlpEngine::pace_with(std::shared_ptr<Pacing> pacing)
{
    m_job->pacing = std::move(pacing);
}

ReleaseTrial try_release(const QString &program, const QString &helper_script, int timeout_ms,
                         const std::atomic<bool> *stop)
{
    ReleaseTrial trial;
    const QStringList helper = detail::helper_command(program, helper_script);
    // No helper command for this program: its --version is then the whole trial.
    if (helper.isEmpty()) {
        const platform::FinishedRun run
            = platform::run_to_end(program, {QStringLiteral("--version")}, timeout_ms, stop);
        if (run.ran && run.code == 0)
            trial.version = QString::fromUtf8(run.output.left(4096)).trimmed().left(100);
        return trial;
    }
    const platform::FinishedRun run
        = platform::run_to_end(helper.first(), helper.mid(1) << QStringLiteral("--check"), timeout_ms, stop);
    for (const QByteArray &line : run.output.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed().left(300);
        // The version is the second word alone, section(' ', 1, 1); the failure below is
        // everything after the first space, section(' ', 1), since it is a phrase of several
        // words.
        if (text.startsWith(QLatin1String("telechargeur-helper-version ")))
            trial.version = text.section(QLatin1Char(' '), 1, 1);
        else if (text.startsWith(QLatin1String("telechargeur-helper-check-failed ")))
            trial.failure = text.section(QLatin1Char(' '), 1);
    }
    // The helper's own words come first. Without them, an exit with code 3 gives "(code 3)", and a
    // run that did not take place gives the other sentence.
    if ((!run.ran || run.code != 0) && trial.failure.isEmpty())
        trial.failure
            = run.ran ? QStringLiteral("il s'est arrêté (code %1)").arg(run.code) : QStringLiteral("il ne répond pas");
    return trial;
}

QString helper_script_beside(const QString &base_folder)
{
    const QDir base(base_folder);
    // The first that exists wins. From /usr/bin, the second becomes
    // /usr/share/telechargeur/ytdlp_helper.py once cleanPath() has removed the "..".
    for (const QString &candidate : {base.filePath(QStringLiteral("ytdlp_helper.py")),
                                     base.filePath(QStringLiteral("../share/telechargeur/ytdlp_helper.py"))})
        if (QFileInfo::exists(candidate))
            return QDir::cleanPath(candidate);
    return {};
}

} // namespace engine
