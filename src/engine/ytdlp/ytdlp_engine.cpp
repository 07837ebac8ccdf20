#include "engine/ytdlp/ytdlp_engine.h"

#include "engine/cookies.h"
#include "engine/files/download_folder.h"
#include "engine/files/present_items.h"
#include "engine/files/session_files.h"
#include "engine/playlist/pacing.h"
#include "engine/playlist/playlist_report.h"
#include "engine/playlist/saved_items.h"
#include "engine/ytdlp/ytdlp_advice.h"
#include "engine/ytdlp/ytdlp_launcher.h"
#include "engine/ytdlp/ytdlp_playlist.h"
#include "engine/ytdlp/ytdlp_options.h"
#include "engine/ytdlp/ytdlp_output.h"

#include <QDate>
#include <QDir>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTemporaryFile>

#include <algorithm>
#include <optional>

namespace engine {

using detail::ChildProcess;
using detail::RunOutcome;

// What one job shares between its instances: how it starts yt-dlp, and
// what its inspection found. Used on the job's thread, but for stops.
struct detail::YtDlpJob
{
    struct Inspection
    {
        QString url;
        QByteArray json;
        bool playlist = false;
        // What yt-dlp would name each item (a playlist's, in its order), as
        // the file-name template gave it; empty when it was not asked.
        QStringList names;
    };

    YtDlpJob(QString program, QString helper_script, QString deno, bool warm_up)
        : launcher(std::move(program), std::move(helper_script), std::move(deno), warm_up)
    {}

    const Inspection *inspection_of(const QStringList &urls) const
    {
        if (inspection && urls.size() == 1 && urls.first() == inspection->url)
            return &*inspection;
        return nullptr;
    }

    // A failure of the engine's own, with what may cure it; a stop needs none.
    // `playlist_text`, when given, tells the items of a playlist that failed
    // (with their reasons) in place of the engine's lines.
    DownloadError advised(const DownloadError &error, const RunOutcome &outcome, const QString &playlist_text = {})
    {
        if (outcome.stopped || launcher.stopped())
            return error;
        QString text = error.text();
        if (!cookie_copy.isEmpty())
            text.replace(cookie_copy, cookies.file); // the user knows their own file
        if (const QString unread = cookie_failure_text(text, cookies); !unread.isEmpty())
            return DownloadError(unread, {}, {false, true});
        const EngineState state{launcher.engine_version(), outcome.runtime_missing || runtime_missing};
        const bool playlist = !playlist_text.isEmpty();
        const bool youtube = youtube_job();
        const QStringList lines = playlist ? outcome.error_lines : QStringList{text};
        const auto any_line = [&](const std::function<bool(const QString &)> &test) {
            return std::any_of(lines.begin(), lines.end(), test);
        };
        const bool account
            = any_line([&](const QString &line) { return diagnose(line, youtube).remedies & Session; });
        const Diagnosis diagnosis = diagnose(text, youtube);
        Remedies remedies{any_line([&](const QString &line) {
                              return engine_update_helps(line, state, QDate::currentDate(), youtube);
                          }),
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
        advice.removeAll(QString());
        return DownloadError(playlist ? playlist_text : text, advice.join(QStringLiteral("\n\n")), remedies,
                             playlist ? QString() : diagnosis.sentence);
    }

    // Whether the job's page is YouTube's, as the extractor that read it says.
    bool youtube_job() const
    {
        if (!inspection)
            return false;
        const QJsonObject record = QJsonDocument::fromJson(inspection->json).object();
        const QString extractor = record.value(QLatin1String("extractor_key")).toString();
        return extractor.startsWith(QLatin1String("Youtube"), Qt::CaseInsensitive);
    }

    // The options that hand yt-dlp the user's session; none without one.
    // A cookies file is copied once per job, at its first call.
    QStringList session_options()
    {
        if (!cookies.file.isEmpty() && cookie_copy.isEmpty()) {
            cookie_copy = session_files.private_copy(cookies.file, QStringLiteral("cookies.txt"));
            if (cookie_copy.isEmpty())
                throw DownloadError(QStringLiteral("Le fichier de cookies « %1 » ne peut pas être lu.")
                                        .arg(cookies.file));
        }
        return cookie_options(cookies, cookie_copy);
    }

    YtDlpLauncher launcher;
    std::optional<Inspection> inspection;
    // The inspection's yt-dlp found no JavaScript runtime: what fails later
    // in the job may come of it.
    bool runtime_missing = false;
    Cookies cookies;
    QString cookie_copy;
    std::shared_ptr<Pacing> pacing; // a test's; else the user's, made for each playlist
    SessionFiles session_files; // go with the job, and the copy with them
};

namespace {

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
            check_usable();
            return QJsonDocument::fromJson(m_job.inspection->json).object();
        }
        m_job.inspection.reset();
        // The names yt-dlp would give, written aside while it prints the record.
        std::unique_ptr<QTemporaryFile> names = names_file();
        QJsonObject metadata;
        m_job.launcher.inspect(
            url,
            [&](const QString &version) {
                check_usable();
                QStringList options = detail::inspection_options(version, m_job.launcher.deno())
                    << m_job.session_options();
                if (names)
                    options << detail::name_options(m_settings.file_name, names->fileName());
                return options;
            },
            [&](const RunOutcome &outcome) { metadata = take_inspection(url, outcome); });
        if (names && m_job.inspection)
            m_job.inspection->names = detail::read_names(names->fileName());
        return metadata;
    }

    // A file for the names of the items, in the job's own folder; none
    // without a file-name template.
    std::unique_ptr<QTemporaryFile> names_file()
    {
        const QString folder = m_job.session_files.folder();
        if (m_settings.file_name.isEmpty() || folder.isEmpty())
            return nullptr;
        auto file = std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral("noms-XXXXXX.txt")));
        if (!file->open())
            return nullptr;
        file->close();
        return file;
    }

    // The record of a finished inspection, remembered for the download.
    QJsonObject take_inspection(const QString &url, const RunOutcome &outcome)
    {
        if (auto error = detail::failure_of(outcome))
            throw m_job.advised(*error, outcome);
        m_job.runtime_missing = outcome.runtime_missing;
        QJsonParseError parse{};
        const QJsonDocument document = QJsonDocument::fromJson(outcome.standard_output, &parse);
        if (parse.error != QJsonParseError::NoError || !document.isObject())
            throw DownloadError(QStringLiteral("yt-dlp a renvoyé des métadonnées illisibles."));
        const QJsonObject metadata = document.object();
        m_job.inspection = detail::YtDlpJob::Inspection{url, outcome.standard_output,
                                                        metadata.value(QLatin1String("_type")).toString()
                                                            == QLatin1String("playlist"),
                                                        QStringList()};
        return metadata;
    }

    DownloadReport download(const QStringList &urls) override
    {
        // Taken first, so that they end on this thread whatever happens next.
        detail::YtDlpLauncher::Download runs = m_job.launcher.download();
        check_usable();
        DownloadPlan plan = make_plan(urls);
        if (plan.nothing_to_fetch)
            return report(plan, RunOutcome());
        const RunOutcome outcome = run_plan(plan, runs);
        return report(plan, outcome);
    }

    void close() noexcept override { m_closed = true; }

private:
    // What one download runs with, made before its first run; its files go
    // with it.
    struct DownloadPlan
    {
        Settings settings;
        QString version;
        QStringList given; // options of the job's own, after the settings'
        QStringList positional; // the URLs, when the inspection is not handed back
        std::unique_ptr<QTemporaryFile> info; // the inspection's record, handed back
        std::unique_ptr<JobFolder> work; // none: yt-dlp writes where the settings say
        WorkPaths paths;
        QList<PlaylistEntry> entries; // a playlist's listing
        std::optional<PlaylistArchive> archive; // a playlist that saves only what is missing
        // The items whose file was in the download folder before the job,
        // by index: never fetched again.
        QMap<int, QString> present;
        QList<int> selection; // a playlist's items to fetch, when some are present
        bool nothing_to_fetch = false;
    };

    DownloadPlan make_plan(const QStringList &urls)
    {
        DownloadPlan plan;
        plan.settings = m_settings;
        plan.version = m_job.launcher.engine_version();
        // What the inspection fetched is handed back, so the page is not
        // fetched and extracted a second time.
        // In the job's own folder, readable by the user alone (the record can
        // hold the session's cookies), which the next start removes after a crash.
        const QString private_folder = m_job.session_files.folder();
        const detail::YtDlpJob::Inspection *inspection = m_job.inspection_of(urls);
        if (inspection && !private_folder.isEmpty()) {
            plan.info = std::make_unique<QTemporaryFile>(QDir(private_folder).filePath(QStringLiteral("XXXXXX.info.json")));
            if (plan.info->open() && plan.info->write(inspection->json) == inspection->json.size()
                && plan.info->flush()) {
                plan.given << QStringLiteral("--load-info-json") << plan.info->fileName();
                if (inspection->playlist)
                    plan.given << QStringLiteral("--no-clean-info-json"); // keeps the entries
                plan.info->close();
            } else {
                plan.info.reset();
            }
        }
        if (!plan.info)
            plan.positional = urls;

        // yt-dlp works in a folder of the job's own: nothing of the
        // download folder is written but the finished items moved in.
        plan.work = JobFolder::create(m_settings.file_name.isEmpty() ? QString() : m_settings.folder);
        if (plan.work)
            plan.paths = {plan.work->finished_path(), plan.work->unfinished_path()};

        // A playlist saves only what is missing: the items saved before are
        // passed over from its listing, their pages never read.
        if (inspection && inspection->playlist)
            plan.entries = playlist_entries(QJsonDocument::fromJson(inspection->json).object());
        // Only where the listing names each item's extractor and id, as
        // YouTube's does: yt-dlp could not pass over the others unread.
        const bool keyed = std::all_of(plan.entries.begin(), plan.entries.end(),
                                       [](const PlaylistEntry &entry) { return !entry.archive_key.isEmpty(); });
        if (plan.work && !plan.entries.isEmpty() && keyed) {
            plan.archive.emplace(SavedItems(SavedItems::default_folder()), plan.entries, private_folder);
            plan.given << plan.archive->options();
        }
        if (inspection && plan.work)
            find_present(plan, *inspection);
        // Each item goes to its place as soon as it is done: when the next
        // file begins, and at the end.
        if (plan.work)
            plan.settings.progress_hooks.push_back(
                [work = plan.work.get(), current = std::make_shared<QString>()](const QJsonObject &record) {
                    const QString file = record.value(QLatin1String("filename")).toString();
                    if (file != *current) {
                        *current = file;
                        work->deliver();
                    }
                });
        return plan;
    }

    // The items already saved under the names yt-dlp would give them, as yt-dlp
    // itself would count them: the final file there, whoever made it.
    void find_present(DownloadPlan &plan, const detail::YtDlpJob::Inspection &inspection) const
    {
        const int count = inspection.playlist ? int(plan.entries.size()) : 1;
        if (inspection.names.size() != count || count == 0)
            return;
        const QJsonObject record = QJsonDocument::fromJson(inspection.json).object();
        plan.present = items_present(inspection.names, m_settings.folder, saved_extension(m_settings, record));
        if (plan.present.isEmpty())
            return;
        if (!inspection.playlist) {
            plan.nothing_to_fetch = true;
            return;
        }
        QList<int> passed_over; // by the record of saved items
        const QSet<QString> saved = plan.archive ? plan.archive->saved_before() : QSet<QString>();
        for (int index = 1; index <= count; ++index)
            if (saved.contains(plan.entries.at(index - 1).archive_key))
                passed_over << index;
        for (const int index : passed_over)
            plan.present.remove(index); // told as saved before, not as files found
        plan.selection = items_to_fetch(count, plan.present, passed_over);
        plan.nothing_to_fetch = plan.selection.isEmpty();
    }

    // The plan's runs: one, or one per item when a playlist must be paced.
    RunOutcome run_plan(DownloadPlan &plan, detail::YtDlpLauncher::Download &runs)
    {
        // One run over what `extra` selects; a cover that came cut short is
        // left out and the run made again.
        const auto run = [&](const QStringList &extra, const std::vector<ProgressCallback> &hooks) {
            for (;;) {
                const QStringList options
                    = download_arguments(plan.settings, plan.version, m_job.launcher.deno(), plan.paths)
                    + m_job.session_options() + plan.given + extra;
                const RunOutcome outcome = runs.run(options, plan.positional, hooks);
                if (plan.work)
                    plan.work->deliver();
                if (plan.archive)
                    plan.archive->take_saved(plan.work->deliveries());
                // A thumbnail that came cut short fails its conversion
                // before anything else is fetched: saved without a cover.
                const std::optional<Tags> &tags = plan.settings.tags;
                if (detail::failure_of(outcome) && tags && tags->cover && !outcome.stopped
                    && !m_job.launcher.stopped() && detail::thumbnail_failed(outcome)) {
                    plan.settings.tags->cover = false;
                    continue;
                }
                return outcome;
            }
        };
        std::shared_ptr<Pacing> pacing = plan.archive ? m_job.pacing : nullptr;
        if (plan.archive && !pacing)
            pacing = std::make_shared<Pacing>(SavedItems::default_folder());
        const int to_read = int(plan.entries.size()) - (plan.archive ? plan.archive->already_saved() : 0);
        const std::vector<ProgressCallback> &hooks = plan.settings.progress_hooks;
        const QList<int> present = plan.present.keys();
        if (pacing && pacing->pages_in_last_hour() + to_read - int(present.size()) > pacing->budget().threshold)
            return detail::run_paced(run, hooks, plan.entries, *plan.archive, *pacing,
                                     [this] { return m_job.launcher.stopped(); }, present);
        const std::vector<ProgressCallback> counted = detail::counting_pages(hooks, plan.entries, plan.archive, pacing);
        if (plan.selection.isEmpty() || plan.present.isEmpty())
            return run(QStringList(), counted);
        QStringList items;
        for (const int index : plan.selection)
            items << QString::number(index);
        RunOutcome outcome = run({QStringLiteral("--playlist-items"), items.join(QLatin1Char(','))},
                                 detail::renumbered(counted, plan.selection, int(plan.entries.size())));
        for (int &item : outcome.error_items)
            item = plan.selection.value(item - 1, item);
        return outcome;
    }

    // What the runs saved, or the failure that tells what they could not.
    DownloadReport report(const DownloadPlan &plan, const RunOutcome &outcome)
    {
        const std::optional<DownloadError> error = detail::failure_of(outcome);
        const bool stopped = outcome.stopped || m_job.launcher.stopped();
        JobFolder *const work = plan.work.get();
        if (work) {
            work->deliver();
            // An item finished but not moved in is not saved: it waits in
            // the working folder, which the next start empties.
            if (!work->kept().isEmpty() && !stopped)
                throw DownloadError(kept_items_text(work->kept())
                                    + (error ? QStringLiteral("\n") + error->text() : QString()));
        }
        const int already = plan.archive ? plan.archive->already_saved() : 0;
        const QStringList present = plan.present.values() + (work ? work->already_present() : QStringList());
        if (!error)
            return {present, already, work ? work->delivered() : QStringList(), m_job.youtube_job()};
        // A playlist names the items it could not save; the others are.
        if (plan.entries.isEmpty() || stopped)
            throw m_job.advised(*error, outcome);
        const int saved = already + int(present.size()) + (work ? int(work->delivered().size()) : 0);
        const int total = int(plan.entries.size());
        throw m_job.advised(*error, outcome,
                            outcome.rate_limited ? playlist_rate_limit_text(saved, total, already)
                                                 : playlist_failure_text(saved, plan.entries, outcome.error_lines,
                                                                         already, outcome.error_items));
    }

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

} // namespace engine
