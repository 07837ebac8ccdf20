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
#include <QFileInfo>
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
        QJsonObject metadata;
        m_job.launcher.inspect(
            url,
            [&](const QString &version) {
                check_usable();
                return detail::inspection_options(version, m_job.launcher.deno()) << m_job.session_options();
            },
            [&](const RunOutcome &outcome) { metadata = take_inspection(url, outcome); });
        return metadata;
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
                                                            == QLatin1String("playlist")};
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
        // The record of what was saved, and each item's identity in it by
        // index (0: a single item); the job's deliveries recorded so far.
        std::optional<SavedItems> record;
        QHash<int, QString> identities;
        qsizetype recorded = 0;
        // The items whose file, saved by an earlier job, is in the download
        // folder unchanged, by index: never fetched again.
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
        // download folder is written but the finished items moved in. None
        // made, no job: yt-dlp would write there itself.
        if (!m_settings.file_name.isEmpty()) {
            QString failure;
            plan.work = JobFolder::create(m_settings.folder, JobFolder::Placement::Fitting, &failure);
            if (!plan.work)
                throw DownloadError(failure);
            plan.paths = {plan.work->finished_path(), plan.work->unfinished_path()};
        }

        const QJsonObject page = inspection ? QJsonDocument::fromJson(inspection->json).object() : QJsonObject();
        if (inspection && inspection->playlist)
            plan.entries = playlist_entries(page);
        if (inspection && plan.work)
            find_present(plan, *inspection, page);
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

    // The items that an earlier job saved, whose files are in the download
    // folder as it left them: as the record of what was saved tells, never
    // by a name alone, which another item or the user's own file may hold.
    void find_present(DownloadPlan &plan, const detail::YtDlpJob::Inspection &inspection,
                      const QJsonObject &record) const
    {
        const QString extension = saved_extension(m_settings, record);
        if (extension.isEmpty())
            return; // the file's name cannot be told ahead: nothing known of it
        if (inspection.playlist) {
            for (qsizetype index = 0; index < plan.entries.size(); ++index) {
                const PlaylistEntry &entry = plan.entries.at(index);
                const QString identity = !entry.archive_key.isEmpty() ? entry.archive_key : entry.url;
                if (!identity.isEmpty())
                    plan.identities.insert(int(index) + 1, identity);
            }
        } else {
            const QString page = record.value(QLatin1String("webpage_url")).toString();
            plan.identities.insert(0,
                                   item_identity(record.value(QLatin1String("extractor_key")).toString(),
                                                 record.value(QLatin1String("id")).toString(),
                                                 page.isEmpty() ? inspection.url : page));
        }
        plan.record.emplace(SavedItems::default_folder());
        plan.work->name_items(plan.identities);
        const QHash<QString, QString> saved = plan.record->files(extension);
        const QString folder = QFileInfo(m_settings.folder).absoluteFilePath();
        for (auto it = plan.identities.begin(); it != plan.identities.end(); ++it) {
            const QString file = saved.value(it.value());
            if (!file.isEmpty() && QFileInfo(file).absolutePath() == folder)
                plan.present.insert(it.key(), file);
        }
        if (!inspection.playlist) {
            plan.nothing_to_fetch = !plan.present.isEmpty();
            return;
        }
        // Passed over from the listing by yt-dlp itself, their pages never
        // read, where the listing names each item's extractor and id, as
        // YouTube's does; told as saved before, not as files found.
        const bool keyed = std::all_of(plan.entries.begin(), plan.entries.end(),
                                       [](const PlaylistEntry &entry) { return !entry.archive_key.isEmpty(); });
        const QString private_folder = m_job.session_files.folder();
        QList<int> passed_over;
        if (keyed && !private_folder.isEmpty()) {
            plan.archive.emplace(*plan.record, plan.entries, private_folder, extension);
            plan.given << plan.archive->options();
            const QSet<QString> before = plan.archive->saved_before();
            for (int index = 1; index <= plan.entries.size(); ++index)
                if (before.contains(plan.entries.at(index - 1).archive_key)) {
                    passed_over << index;
                    plan.present.remove(index);
                }
        }
        if (plan.present.isEmpty())
            return;
        plan.selection = items_to_fetch(int(plan.entries.size()), plan.present, passed_over);
        plan.nothing_to_fetch = plan.selection.isEmpty();
    }

    // What the runs delivered so far, into the record of what was saved:
    // each item by the folder yt-dlp finished it in, under the name it was
    // moved to in the end.
    void record_deliveries(DownloadPlan &plan) const
    {
        if (!plan.work || !plan.record)
            return;
        const QList<Delivery> &deliveries = plan.work->deliveries();
        QHash<QString, QString> saved;
        for (; plan.recorded < deliveries.size(); ++plan.recorded) {
            const Delivery &delivery = deliveries.at(plan.recorded);
            const QString identity = plan.identities.value(delivered_item(delivery));
            if (!identity.isEmpty())
                saved.insert(identity, delivery.path);
        }
        plan.record->add(saved);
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
                record_deliveries(plan);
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
    DownloadReport report(DownloadPlan &plan, const RunOutcome &outcome)
    {
        const std::optional<DownloadError> error = detail::failure_of(outcome);
        const bool stopped = outcome.stopped || m_job.launcher.stopped();
        JobFolder *const work = plan.work.get();
        QStringList delivered;
        QStringList renamed;
        if (work) {
            work->deliver();
            record_deliveries(plan);
            delivered = work->delivered();
            for (const Delivery &delivery : work->deliveries())
                if (delivery.name_taken)
                    renamed << delivery.path;
            // An item finished but not moved in is not saved: it waits in
            // the working folder, which the next start empties.
            if (!work->kept().isEmpty() && !stopped) {
                DownloadError kept(kept_items_text(work->kept())
                                   + (error ? QStringLiteral("\n") + error->text() : QString()));
                kept.set_saved(delivered);
                throw kept;
            }
        }
        const int already = plan.archive ? plan.archive->already_saved() : 0;
        const QStringList present = plan.present.values();
        if (!error)
            return {present, already, delivered, renamed, m_job.youtube_job()};
        // A playlist names the items it could not save; the others are.
        if (plan.entries.isEmpty() || stopped)
            throw m_job.advised(*error, outcome);
        const int saved = already + int(present.size()) + int(delivered.size());
        const int total = int(plan.entries.size());
        DownloadError failure = m_job.advised(
            *error, outcome,
            outcome.rate_limited ? playlist_rate_limit_text(saved, total, already)
                                 : playlist_failure_text(saved, plan.entries, outcome.error_lines, already,
                                                         failed_items(plan, outcome.error_items)));
        failure.set_saved(delivered);
        throw failure;
    }

    // The item under way at each error line, as the run told it. yt-dlp's
    // command line says each item on standard output and its errors on
    // standard error, read apart: a line read after the next item began is
    // told of the last item before it that was neither saved nor there
    // already, since an item saved did not fail. The helper's own marks
    // need no such care, and pass through unchanged.
    QList<int> failed_items(const DownloadPlan &plan, QList<int> items) const
    {
        QSet<int> done;
        for (const Delivery &delivery : plan.work ? plan.work->deliveries() : QList<Delivery>())
            done.insert(delivered_item(delivery));
        const QSet<QString> before = plan.archive ? plan.archive->saved_before() : QSet<QString>();
        const auto not_fetched = [&](int index) {
            return done.contains(index) || plan.present.contains(index)
                || before.contains(plan.entries.value(index - 1).archive_key);
        };
        for (int &item : items) {
            if (!done.contains(item))
                continue;
            for (int earlier = item - 1; earlier >= 1; --earlier)
                if (!not_fetched(earlier)) {
                    item = earlier;
                    break;
                }
        }
        return items;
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
