#include "engine/ytdlp/ytdlp_plan.h"

#include "engine/files/job_folder.h"
#include "engine/playlist/pacing.h"
#include "engine/playlist/playlist_report.h"
#include "engine/playlist/present_items.h"
#include "engine/playlist/saved_items.h"
#include "engine/ytdlp/ytdlp_options.h"
#include "engine/ytdlp/ytdlp_playlist.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryFile>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace engine::detail {
namespace {

class JobDownload
{
public:
    JobDownload(YtDlpJob &job, const Settings &settings) : m_job(job), m_settings(settings) {}

    DownloadReport run(const QStringList &urls, YtDlpLauncher::Download &runs)
    {
        DownloadPlan plan = make_plan(urls);
        if (plan.nothing_to_fetch)
            return report(plan, RunOutcome());
        const RunOutcome outcome = run_plan(plan, runs);
        return report(plan, outcome);
    }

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
        QString unrecorded; // the first reason the record could not be written
        // Set while the runs go: each item delivered is recorded at once, so
        // that a kill of the program loses none of them.
        std::shared_ptr<std::function<void()>> on_delivery = std::make_shared<std::function<void()>>();
        // The items whose file, saved by an earlier job, is in the download
        // folder unchanged, by index: never fetched again.
        QMap<int, QString> present;
        QStringList passed_over_files; // those of the items yt-dlp passes over, saved before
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
        const YtDlpJob::Inspection *inspection = m_job.inspection_of(urls);
        if (inspection && !private_folder.isEmpty()) {
            plan.info
                = std::make_unique<QTemporaryFile>(QDir(private_folder).filePath(QStringLiteral("XXXXXX.info.json")));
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
            plan.settings.progress_hooks.push_back([work = plan.work.get(), current = std::make_shared<QString>(),
                                                    delivered = plan.on_delivery](const QJsonObject &record) {
                const QString file = record.value(QLatin1String("filename")).toString();
                // A file cut short: its item is never handed on.
                if (record.value(QLatin1String("cut_short")).toBool())
                    work->refuse_item(file);
                if (file != *current) {
                    *current = file;
                    work->deliver();
                    if (*delivered)
                        (*delivered)();
                }
            });
        return plan;
    }

    // The items that an earlier job saved, whose files are in the download
    // folder as it left them: as the record of what was saved tells, never
    // by a name alone, which another item or the user's own file may hold.
    void find_present(DownloadPlan &plan, const YtDlpJob::Inspection &inspection, const QJsonObject &record) const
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
            plan.archive.emplace(saved, plan.entries, private_folder);
            plan.given << plan.archive->options();
            const QSet<QString> before = plan.archive->saved_before();
            for (int index = 1; index <= plan.entries.size(); ++index)
                if (const QString &key = plan.entries.at(index - 1).archive_key; before.contains(key)) {
                    passed_over << index;
                    plan.present.remove(index);
                    if (const QString file = saved.value(key); !file.isEmpty())
                        plan.passed_over_files << file;
                }
        }
        // Every item saved before: a run would only have yt-dlp pass over
        // each, which costs more than the listing at a few thousand items.
        if (!plan.entries.isEmpty() && passed_over.size() == plan.entries.size()) {
            plan.nothing_to_fetch = true;
            return;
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
        const QString failed = plan.record->add(saved);
        if (plan.unrecorded.isEmpty())
            plan.unrecorded = failed;
    }

    // The plan's runs: one, or one per item when a playlist must be paced.
    RunOutcome run_plan(DownloadPlan &plan, YtDlpLauncher::Download &runs)
    {
        *plan.on_delivery = [this, &plan] { record_deliveries(plan); };
        if (plan.work)
            runs.note_groups_in(plan.work->group_note());
        const auto done = qScopeGuard([&] { *plan.on_delivery = nullptr; });
        // One run over what `extra` selects; a cover that came cut short is
        // left out and the run made again.
        const auto run = [&](const QStringList &extra, const std::vector<ProgressCallback> &hooks) {
            for (;;) {
                const QStringList options = download_arguments(plan.settings, plan.version, m_job.launcher.deno(),
                                                               plan.paths, m_job.launcher.stop_flag())
                    + m_job.session_options() + plan.given + extra;
                const RunOutcome outcome = runs.run(options, plan.positional, hooks);
                if (plan.work)
                    plan.work->deliver();
                record_deliveries(plan);
                // A thumbnail that came cut short fails its conversion
                // before anything else is fetched: saved without a cover.
                const std::optional<Tags> &tags = plan.settings.tags;
                if (failure_of(outcome) && tags && tags->cover && !outcome.stopped && !m_job.launcher.stopped()
                    && thumbnail_failed(outcome)) {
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
            return run_paced(
                run, hooks, plan.entries, *plan.archive, *pacing, [this] { return m_job.launcher.stopped(); }, present);
        const std::vector<ProgressCallback> counted = counting_pages(hooks, plan.entries, plan.archive, pacing);
        if (plan.selection.isEmpty() || plan.present.isEmpty())
            return run(QStringList(), counted);
        QStringList items;
        for (const int index : plan.selection)
            items << QString::number(index);
        RunOutcome outcome = run({QStringLiteral("--playlist-items"), items.join(QLatin1Char(','))},
                                 renumbered(counted, plan.selection, int(plan.entries.size())));
        for (int &item : outcome.error_items)
            item = plan.selection.value(item - 1, item);
        return outcome;
    }

    // What the runs saved, or the failure that tells what they could not.
    DownloadReport report(DownloadPlan &plan, const RunOutcome &outcome)
    {
        const std::optional<DownloadError> error = failure_of(outcome);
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
                kept.set_renamed(renamed);
                throw kept;
            }
        }
        const int already = plan.archive ? plan.archive->already_saved() : 0;
        const QStringList present = plan.present.values() + plan.passed_over_files;
        if (!error)
            return {present, already, delivered, renamed, m_job.youtube_job(), plan.unrecorded};
        // A playlist names the items it could not save; the others are.
        if (plan.entries.isEmpty() || stopped)
            throw m_job.advised(*error, outcome);
        const int saved = already + int(plan.present.size()) + int(delivered.size());
        const int total = int(plan.entries.size());
        QString text = outcome.rate_limited ? playlist_rate_limit_text(saved, total, already)
                                            : playlist_failure_text(saved, plan.entries, outcome.error_lines, already,
                                                                    failed_items(plan, outcome.error_items));
        if (!plan.unrecorded.isEmpty())
            text += QStringLiteral("\nLe programme n'a pas pu noter ce qui a été enregistré : ") + plan.unrecorded;
        DownloadError failure = m_job.advised(*error, outcome, text);
        failure.set_saved(delivered);
        failure.set_renamed(renamed);
        failure.set_already_there(present);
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

    YtDlpJob &m_job;
    const Settings &m_settings;
};

} // namespace

DownloadReport run_download(YtDlpJob &job, const Settings &settings, const QStringList &urls,
                            YtDlpLauncher::Download &runs)
{
    return JobDownload(job, settings).run(urls, runs);
}

} // namespace engine::detail
