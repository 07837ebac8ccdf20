/*
 * Keeps page counts and item numbers right while a playlist's runs report progress. A single run
 * over many items gets a hook that counts pages as "item" records arrive, wrapped by a renumbering
 * hook when only a selection is fetched. The paced way loops over the listing instead: it pauses,
 * announces and counts each item itself, then makes a run of one. Neither way counts an item whose
 * archive key was saved before, and item numbers start at 1 throughout.
 */
#include "engine/ytdlp/ytdlp_playlist.h"

#include <QJsonObject>
#include <QSet>

namespace engine::detail {

std::vector<ProgressCallback> counting_pages(std::vector<ProgressCallback> hooks, const QList<PlaylistEntry> &entries,
                                             const std::optional<PlaylistArchive> &archive,
                                             const std::shared_ptr<Pacing> &pacing)
{
    if (!pacing || !archive)
        return hooks;
    const QSet<QString> saved = archive->saved_before();
    // The hook outlives this call, so it holds its own copies of the listing and the saved keys,
    // and shares the pacing.
    hooks.push_back([entries, saved, pacing](const QJsonObject &record) {
        if (record.value(QLatin1String("status")).toString() != QLatin1String("item"))
            return;
        const int index = record.value(QLatin1String("index")).toInt();
        // A missing index reads as 0 and fails the range check, so the lookup at index - 1 stays
        // inside the list.
        if (index >= 1 && index <= entries.size() && !saved.contains(entries.at(index - 1).archive_key))
            pacing->count_page();
    });
    return hooks;
}

RunOutcome run_paced(const PlaylistRun &run, const std::vector<ProgressCallback> &hooks,
                     const QList<PlaylistEntry> &entries, const PlaylistArchive &archive, const Pacing &pacing,
                     const std::function<bool()> &stopped, const QList<int> &passed_over)
{
    // yt-dlp counts the item of a run of one as "1 of 1": ours is said instead.
    std::vector<ProgressCallback> item_hooks;
    for (const ProgressCallback &hook : hooks)
        item_hooks.push_back([hook](const QJsonObject &record) {
            if (record.value(QLatin1String("status")).toString() != QLatin1String("item"))
                hook(record);
        });
    const auto tell = [&](const QJsonObject &record) {
        for (const ProgressCallback &hook : hooks)
            hook(record);
    };
    const QSet<QString> saved = archive.saved_before();
    const QSet<int> skipped(passed_over.begin(), passed_over.end());
    RunOutcome all;
    for (int index = 1; index <= entries.size(); ++index) {
        if (saved.contains(entries.at(index - 1).archive_key) || skipped.contains(index))
            continue;
        const auto tick = [&](qint64 left) { tell(pause_record(left)); };
        // A false answer is taken as a stop: the outcome gathered so far is returned, and this
        // item is neither announced nor counted.
        if (!pacing.pause(tick, stopped)) {
            all.stopped = true;
            return all;
        }
        tell(item_record(index, int(entries.size())));
        // Counted before the run, so a page whose run then fails still weighs on the next pause.
        pacing.count_page();
        const RunOutcome one = run({QStringLiteral("--playlist-items"), QString::number(index)}, item_hooks);
        all.error_lines << one.error_lines;
        for (qsizetype line = 0; line < one.error_lines.size(); ++line)
            all.error_items << index; // a run of one item says "1 of 1"
        all.runtime_missing = all.runtime_missing || one.runtime_missing;
        // An item's plain failure does not end the loop, and the first non-zero code is kept:
        // codes 0, 1, 2 leave 1.
        if (one.exit_code != 0 && all.exit_code == 0)
            all.exit_code = one.exit_code;
        // These end the whole playlist, and the last run's exit code replaces the one kept.
        if (one.stopped || one.rate_limited || !one.bad_output.isEmpty() || one.crashed) {
            all.stopped = one.stopped;
            all.rate_limited = one.rate_limited;
            all.bad_output = one.bad_output;
            all.crashed = one.crashed;
            all.exit_code = one.exit_code;
            return all;
        }
    }
    return all;
}

std::vector<ProgressCallback> renumbered(const std::vector<ProgressCallback> &hooks, const QList<int> &selection,
                                         int count)
{
    return {[hooks, selection, count](const QJsonObject &record) {
        QJsonObject told = record;
        if (record.value(QLatin1String("status")).toString() == QLatin1String("item")) {
            const int position = record.value(QLatin1String("index")).toInt();
            // With items 2, 5 and 9 selected out of 12, position 2 is told as item 5 of 12; a
            // position past the selection keeps its own number.
            told = item_record(selection.value(position - 1, position), count);
        }
        for (const ProgressCallback &hook : hooks)
            hook(told);
    }};
}

} // namespace engine::detail
